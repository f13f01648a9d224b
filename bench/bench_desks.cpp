// Fifty desks saving at once on shared keys, on PostgreSQL: the saves per second of the
// shared deployment against those of the same statements sent straight to the database.
// - service: fifty desks, each a thread with its own session and connection through a
//   borvan-appserver child process (TLS on loopback, the service's own role), save one
//   changed column of a row chosen at random among a few shared keys, one save after the
//   other, as fast as the answers come;
// - pgbench: the statements the service sends PostgreSQL for such a save (kSaveScript:
//   the claim of the save's name, the row read and locked for its history, the change, the
//   history, in one transaction), run by pgbench from fifty connections of the same role,
//   on the same database, keys and server settings.
// A save locates its row by the key alone (the history reads what the row held), so every
// save succeeds whatever the others did: both sides count the same transactions. Each side
// runs for a few seconds in repetitions; the medians of the saves per second and their
// ratio (higher is better) are printed at the end. Without a configured PostgreSQL server
// there is nothing to measure. BORVAN_BENCH_POOL_SIZE gives the service another pool_size
// than its default, to see how the number of workers bears on the saves.
#include "../tests/appserver/RowEdits.h"
#include "BenchRun.h"
#include "RemoteClient.h"
#include "ServerRegistry.h"
#include "ServiceProcess.h"
#include "TestDatabases.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTemporaryFile>
#include <benchmark/benchmark.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

using namespace TestDatabases;

namespace {

using Clock = std::chrono::steady_clock;

const QString kServerGuid = QStringLiteral("{8F3C2A71-5B4E-4D19-A6C2-3E7B9D0F1A54}");
constexpr int kDesks = 50;
constexpr int kKeys = 20;          // the shared rows: COD_MDEJ "1" to "20"
constexpr int kCompany = 95;       // under a company of their own
constexpr double kSeconds = 3.0;   // of saving, per repetition

// What the service sends PostgreSQL for one save of a desk (see the top of the file), in
// pgbench's terms: :key is the row's motive, :mark the value written, :now the moment.
// Kept in step with the resolver's statements (ProviderApply.cpp, HistoryLog.cpp): when a
// save sends other statements, this is the one place to change.
const char* const kSaveScript = R"(\set key random(1, %KEYS%)
\set mark random(0, 99999999)
\set company %COMPANY%
BEGIN;
INSERT INTO BORVAN_APPLIED (APPLY_KEY, ACT_HORA) VALUES ('PRUEBA' || chr(10) || gen_random_uuid(), localtimestamp(3));
SELECT "act_usua", "act_hora", "act_esta", "cod_empr", "cod_mdej", "liq_inde", "tip_liqu", "otr_inde", "inh_cova", "otr_gpro", "cod_gpro", "pag_apva" FROM "nm_lqmre" WHERE "cod_empr" = :company AND "cod_mdej" = :key FOR UPDATE;
UPDATE "nm_lqmre" SET "act_usua" = :mark WHERE "cod_empr" = :company AND "cod_mdej" = :key;
INSERT INTO GN_HISTORIA (NOM_TABL, LLA_REGI, NOM_CAMP, VAL_ANTE, VAL_NUEV, ACT_USUA, ACT_HORA, TIP_OPER) VALUES ('NM_LQMRE', 'COD_EMPR=' || :company::text || ';COD_MDEJ=' || :key::text, 'ACT_USUA', 'ADMIN', :mark, 'PRUEBA', localtimestamp(3), 'U');
COMMIT;
)";

QString saveScript()
{
    return QString::fromUtf8(kSaveScript)
        .replace(QLatin1String("%KEYS%"), QString::number(kKeys))
        .replace(QLatin1String("%COMPANY%"), QString::number(kCompany));
}

struct TDesk {
    std::unique_ptr<IAppServer> Server;
    std::vector<TDelta> Saves;   // per key: the change of its column, the row located by its key
    int MarkField = -1;          // the column changed, in the deltas' fields
};

struct TSetup {
    std::unique_ptr<TTestDatabase> Db;
    std::unique_ptr<TServiceProcess> Service;
    std::vector<TDesk> Desks;
    QString Failure;   // the first save that failed, for the report
    std::mutex FailureLock;
};

// The delta a desk sends to write mark on the row read: the key fields locate the row, the
// other fields are written when changed and never compared.
TDelta keyedChange(const TDataPacket& packet, const QString& mark)
{
    TDelta delta = RowEdits::ModifyDelta(packet, QStringLiteral("ACT_USUA"), mark);
    for (TFieldDef& field : delta.Fields) {
        const bool key = field.Name.compare(QLatin1String("COD_EMPR"), Qt::CaseInsensitive) == 0
                         || field.Name.compare(QLatin1String("COD_MDEJ"), Qt::CaseInsensitive) == 0;
        field.ProviderFlags = key ? (pfInUpdate | pfInWhere | pfInKey) : pfInUpdate;
    }
    return delta;
}

// The shared rows, written by the owner of the tables.
void addSharedRows(const TTestDatabase& db)
{
    TServerDatabase database(db.Settings());
    TSqlConnection& writer = database.Writer();
    database.Begin(writer);
    QSqlQuery& insert = writer.Prepared(QStringLiteral(
        "INSERT INTO NM_LQMRE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_MDEJ, LIQ_INDE, TIP_LIQU, OTR_INDE, "
        "INH_COVA, OTR_GPRO, COD_GPRO, PAG_APVA) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    const QDateTime when(QDate(2026, 12, 1), QTime(8, 30));
    for (int k = 1; k <= kKeys; ++k)
        writer.Run(insert, {QStringLiteral("ADMIN"), when, QStringLiteral("A"), kCompany, QString::number(k), QStringLiteral("S"),
                            QStringLiteral("N"), QStringLiteral("N"), QStringLiteral("N"), QStringLiteral("S"), 1,
                            QStringLiteral("S")});
    database.Commit(writer);
    QSqlQuery(writer.Database()).exec(QStringLiteral("ANALYZE"));
}

// Every desk saves until the time is up; the saves per second of all together.
void service(benchmark::State& state, TSetup* setup)
{
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        std::atomic<qint64> saved{0};
        std::barrier start(kDesks + 1);
        std::vector<std::thread> threads;
        for (int d = 0; d < kDesks; ++d)
            threads.emplace_back([&, d] {
                TDesk& desk = setup->Desks[std::size_t(d)];
                std::minstd_rand random(unsigned(d) * 7919u + unsigned(state.iterations()));
                qint64 mine = 0;
                start.arrive_and_wait();
                while (!stop.load(std::memory_order_relaxed)) {
                    TDelta& delta = desk.Saves[random() % kKeys];
                    // A new value each time, so that the row changes and the history has a line.
                    delta.Rows[0].NewValues[desk.MarkField] = QString::number(qint64(d) * 1000000 + mine, 36);
                    try {
                        const TApplyResult result = desk.Server->ApplyUpdates(RowEdits::Provider, delta, 0);
                        if (result.Applied && result.ErrorCount == 0) {
                            ++mine;
                            continue;
                        }
                        std::lock_guard guard(setup->FailureLock);
                        if (setup->Failure.isEmpty())
                            setup->Failure = result.Errors.empty() ? QStringLiteral("no aplicado") : result.Errors.front().Message;
                    } catch (const Exception& e) {
                        std::lock_guard guard(setup->FailureLock);
                        if (setup->Failure.isEmpty())
                            setup->Failure = e.Message();
                    }
                    stop = true;
                }
                saved += mine;
            });
        start.arrive_and_wait();
        const Clock::time_point began = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
        stop = true;
        for (std::thread& thread : threads)
            thread.join();
        const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
        if (!setup->Failure.isEmpty()) {
            state.SkipWithError(qPrintable(setup->Failure));
            break;
        }
        state.counters["saves_per_s"] = double(saved.load()) / seconds;
    }
}

// The same saves from pgbench's fifty connections, as the service's role.
void pgbench(benchmark::State& state, TSetup* setup)
{
    QTemporaryFile script(BenchScratch().filePath(QStringLiteral("save-XXXXXX.sql")));
    if (!script.open()) {
        state.SkipWithError("the script could not be written");
        return;
    }
    script.write(saveScript().toUtf8());
    script.flush();
    const TDbSettings settings = setup->Db->Settings();
    for (auto _ : state) {
        QProcess run;
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(QStringLiteral("pgbench"),
                  {QStringLiteral("-n"), QStringLiteral("-h"), settings.Host, QStringLiteral("-p"), QString::number(settings.Port),
                   QStringLiteral("-U"), qEnvironmentVariable("BORVAN_TEST_PG_SERVICE"), QStringLiteral("-c"),
                   QString::number(kDesks), QStringLiteral("-j"), QString::number(kDesks), QStringLiteral("-M"),
                   QStringLiteral("prepared"), QStringLiteral("-T"), QString::number(int(kSeconds)), QStringLiteral("-f"),
                   script.fileName(), settings.Database});
        const bool ended = run.waitForFinished(int(kSeconds * 1000) + 60000);
        const QString output = QString::fromLocal8Bit(run.readAll());
        static const QRegularExpression tps(QStringLiteral("tps = ([0-9.]+) \\(without initial connection time\\)"));
        const QRegularExpressionMatch found = tps.match(output);
        if (!ended || run.exitCode() != 0 || !found.hasMatch()) {
            state.SkipWithError(qPrintable(QStringLiteral("pgbench: %1").arg(output.left(800))));
            break;
        }
        state.counters["saves_per_s"] = found.captured(1).toDouble();
    }
}

} // namespace

int main(int argc, char** argv)
{
    PrepareBenchmarkProcess();
    QCoreApplication app(argc, argv);
    InitializeBenchmarks(argc, argv, 5);
    if (!Engines().contains(QStringLiteral("postgresql"))) {
        std::printf("bench_desks: sin servidor PostgreSQL configurado (scripts/with-postgres.sh), nada que medir\n");
        return 0;
    }

    auto setup = std::make_unique<TSetup>();
    setup->Db = std::make_unique<TTestDatabase>(QStringLiteral("postgresql"));
    addSharedRows(*setup->Db);
    setup->Service = std::make_unique<TServiceProcess>(*setup->Db);
    if (qEnvironmentVariableIsSet("BORVAN_BENCH_POOL_SIZE"))
        setup->Service->SetDatabaseSettings(QStringLiteral("pool_size=%1").arg(qEnvironmentVariable("BORVAN_BENCH_POOL_SIZE")));
    setup->Service->Start();
    TrustService(*setup->Service);
    for (int d = 0; d < kDesks; ++d) {
        TDesk desk;
        desk.Server = CreateRemoteServer(kServerGuid, RemoteLogin(*setup->Db, setup->Service->Address()));
        for (int k = 1; k <= kKeys; ++k) {
            const TDataPacket row = RowEdits::ReadRow(*desk.Server, kCompany, QString::number(k));
            desk.MarkField = row.IndexOf(QStringLiteral("ACT_USUA"));
            desk.Saves.push_back(keyedChange(row, QString()));
        }
        setup->Desks.push_back(std::move(desk));
    }

    benchmark::RegisterBenchmark("desks/service/postgresql", service, setup.get())->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("desks/pgbench/postgresql", pgbench, setup.get())->Unit(benchmark::kSecond);

    TMedianCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    TRatioGate gate("bench_desks");
    const double service = collector.counter("desks/service/postgresql", "saves_per_s");
    const double raw = collector.counter("desks/pgbench/postgresql", "saves_per_s");
    std::printf("\nmedians of the repetitions, and their ratio:\n");
    std::printf("  postgresql %d desks on %d shared keys: service %8.0f saves/s; pgbench, the same statements from %d "
                "connections, %8.0f saves/s: %.2fx (goal 0.7x, higher is better)\n",
                kDesks, kKeys, service, raw, kDesks, raw > 0 ? service / raw : 0.0);
    gate.Keep("postgresql/desks", raw > 0 ? service / raw : 0.0, true);
    const int status = gate.Finish();
    setup->Desks.clear();
    setup.reset();
    benchmark::Shutdown();
    return status;
}
