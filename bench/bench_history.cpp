// The history of every change, on every configured engine:
// - save: one row of NM_LQMRE changed and saved through the module's provider, which keeps
//   the history in the same transaction, against the same save through the same provider
//   with the history turned off;
// - as-of: the parameter table of a company as it stood at a moment (DtsPVigentes), over
//   100,000 history rows, with the moment before all of them (every row undone) and in the
//   middle; the baseline is the same table's current rows read through the module's
//   provider.
// - as-of of a small company (3 rows, a few changes) beside the large one and a crowd of
//   other companies (1.1 M rows, 1 M history rows): what it costs should not grow with what
//   the other companies hold; the baseline is its current rows.
// Each benchmark runs in repetitions; the medians and their ratios are printed at the end.
#include "BenchRows.h"
#include "BenchRun.h"
#include "Provider.h"
#include "TestDatabases.h"

#include <QCoreApplication>
#include <QSqlError>
#include <benchmark/benchmark.h>
#include <memory>
#include <string>
#include <vector>

using namespace TestDatabases;

namespace {

constexpr int kRows = 1000;           // parameter rows of the company
constexpr int kHistoryRows = 100000;
constexpr int kCompany = 92;
constexpr int kSmallCompany = 93;
constexpr int kSmallRows = 3;
// The crowd: other companies' rows and changes, of companies numbered from kCrowdCompany.
constexpr int kCrowdCompanies = 11;
constexpr int kCrowdRowsEach = 100000;
constexpr int kCrowdHistoryRows = 1000000;
constexpr int kCrowdCompany = 100;

struct Engine {
    QString name;
    std::unique_ptr<TTestDatabase> db;
    std::unique_ptr<TServerDatabase> database;
    std::unique_ptr<IAppServer> server;
    QDateTime first;    // the moment of the first history row
    QDateTime middle;   // a moment with half the history after it
};

// Changes of the company's rows, one field each, a minute apart, as the server writes them.
void addHistoryRows(TServerDatabase& database, Engine& e)
{
    TSqlConnection& writer = database.Writer();
    database.Begin(writer);
    QSqlQuery& insert = writer.Prepared(QStringLiteral(
        "INSERT INTO GN_HISTORIA (NOM_TABL, LLA_REGI, NOM_CAMP, VAL_ANTE, VAL_NUEV, ACT_USUA, ACT_HORA, TIP_OPER) "
        "VALUES ('NM_LQMRE', ?, ?, ?, ?, 'ADMIN', ?, 'U')"));
    const char* fields[] = {"LIQ_INDE", "TIP_LIQU", "OTR_INDE", "INH_COVA", "PAG_APVA"};
    e.first = QDateTime(QDate(2025, 1, 1), QTime(8, 0));
    for (int i = 0; i < kHistoryRows; ++i) {
        const QString key = QStringLiteral("COD_EMPR=%1;COD_MDEJ=%2").arg(kCompany).arg(QString::number(i % kRows, 36).toUpper());
        const QDateTime when = e.first.addSecs(60 * i);
        writer.Run(insert, {key, QLatin1String(fields[i % 5]), (i / kRows) % 2 ? QStringLiteral("S") : QStringLiteral("N"),
                            (i / kRows) % 2 ? QStringLiteral("N") : QStringLiteral("S"),
                            database.ToDatabase(when, TFieldType::ftDateTime)});
    }
    e.middle = e.first.addSecs(60 * (kHistoryRows / 2));
    database.Commit(writer);
}

// The crowd, written by the engine itself from a series of numbers (a row a statement would
// take minutes on PostgreSQL): each company's rows coded 0 to 99999, and changes of their
// fields spread over the companies, all at one moment after the others' history.
void addCrowd(TServerDatabase& database, const Engine& e)
{
    TSqlConnection& writer = database.Writer();
    database.Begin(writer);
    const QString series = QStringLiteral("WITH RECURSIVE N(I) AS (SELECT 0 UNION ALL SELECT I + 1 FROM N WHERE I < %1) ");
    QSqlQuery rows(writer.Database());
    rows.prepare(series.arg(kCrowdCompanies * kCrowdRowsEach - 1)
                 + QStringLiteral("INSERT INTO NM_LQMRE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_MDEJ, LIQ_INDE, TIP_LIQU, "
                                  "OTR_INDE, INH_COVA, OTR_GPRO, COD_GPRO, PAG_APVA) "
                                  "SELECT 'ADMIN', ?, 'A', %1 + I / %2, CAST(I % %2 AS VARCHAR(5)), 'S', 'N', 'N', 'N', 'S', "
                                  "I % 7, 'S' FROM N")
                       .arg(kCrowdCompany)
                       .arg(kCrowdRowsEach));
    rows.addBindValue(database.ToDatabase(QDateTime(QDate(2026, 12, 1), QTime(8, 30)), TFieldType::ftDateTime));
    if (!rows.exec())
        qFatal("the crowd's rows: %s", qPrintable(rows.lastError().text()));
    QSqlQuery history(writer.Database());
    history.prepare(series.arg(kCrowdHistoryRows - 1)
                    + QStringLiteral("INSERT INTO GN_HISTORIA (NOM_TABL, LLA_REGI, NOM_CAMP, VAL_ANTE, VAL_NUEV, ACT_USUA, ACT_HORA, "
                                     "TIP_OPER) SELECT 'NM_LQMRE', 'COD_EMPR=' || CAST(%1 + I % %2 AS VARCHAR(5)) || "
                                     "';COD_MDEJ=' || CAST(I / %2 AS VARCHAR(5)), 'TIP_LIQU', 'I', 'N', 'ADMIN', ?, 'U' FROM N")
                          .arg(kCrowdCompany)
                          .arg(kCrowdCompanies));
    history.addBindValue(database.ToDatabase(e.first.addSecs(60 * (kHistoryRows + 1)), TFieldType::ftDateTime));
    if (!history.exec())
        qFatal("the crowd's history: %s", qPrintable(history.lastError().text()));
    database.Commit(writer);
}

void save(benchmark::State& state, Engine* e, bool history)
{
    TProvider provider(QStringLiteral("DtsPNmLqmre"));
    provider.AcceptCommandText().ResolveTo(QStringLiteral("NM_LQMRE")).KeepHistory(history);
    // A row of each benchmark's own, located as a client locates it: by every column.
    TDataPacket packet = provider.GetRecords(
        *e->database,
        QStringLiteral("SELECT * FROM NM_LQMRE WHERE COD_EMPR = %1 AND COD_MDEJ = '%2'").arg(kCompany).arg(history ? 0 : 1), {});

    if (packet.Rows.size() != 1) {
        state.SkipWithError("the row was not found");
        return;
    }
    const int type = packet.IndexOf(QStringLiteral("TIP_LIQU"));
    TDeltaRow row;
    row.Kind = TUpdateKind::ukModify;
    row.OldValues = packet.Rows.front();
    row.NewValues = row.OldValues;
    row.ClientRow = 1;
    // Where the last run left the row.
    bool flip = packet.Rows.front().at(type).toString() == QLatin1String("I");
    for (auto _ : state) {
        // From N to I and back: every save changes the field.
        row.OldValues[type] = flip ? QStringLiteral("I") : QStringLiteral("N");
        row.NewValues[type] = flip ? QStringLiteral("N") : QStringLiteral("I");
        const TApplyResult result = provider.ApplyUpdates(*e->database, TDelta{packet.Fields, {row}}, 0, QStringLiteral("ADMIN"));
        if (!result.Applied || result.ErrorCount != 0) {
            state.SkipWithError(result.Errors.empty() ? "the save was refused" : qPrintable(result.Errors.front().Message));
            break;
        }
        flip = !flip;
    }
}

void asOf(benchmark::State& state, Engine* e, bool fromTheStart)
{
    const TParamList params{{QStringLiteral("PROVEEDOR"), TFieldType::ftString, QStringLiteral("DtsPNmLqmre")},
                            {QStringLiteral("FEC_VIGE"), TFieldType::ftDateTime, fromTheStart ? e->first.addSecs(-1) : e->middle},
                            {QStringLiteral("COD_EMPR"), TFieldType::ftSmallint, kCompany}};
    for (auto _ : state) {
        const TDataPacket packet = e->server->GetRecords(QStringLiteral("DtsPVigentes"), {}, params);
        if (int(packet.Rows.size()) != kRows) {
            state.SkipWithError("wrong row count");
            break;
        }
    }
}

void smallAsOf(benchmark::State& state, Engine* e)
{
    const TParamList params{{QStringLiteral("PROVEEDOR"), TFieldType::ftString, QStringLiteral("DtsPNmLqmre")},
                            {QStringLiteral("FEC_VIGE"), TFieldType::ftDateTime, e->first.addSecs(-1)},
                            {QStringLiteral("COD_EMPR"), TFieldType::ftSmallint, kSmallCompany}};
    for (auto _ : state) {
        const TDataPacket packet = e->server->GetRecords(QStringLiteral("DtsPVigentes"), {}, params);
        if (int(packet.Rows.size()) != kSmallRows) {
            state.SkipWithError("wrong row count");
            break;
        }
    }
}

void smallCurrent(benchmark::State& state, Engine* e)
{
    for (auto _ : state) {
        const TDataPacket packet = e->server->GetRecords(
            QStringLiteral("DtsPNmLqmre"), QStringLiteral("SELECT * FROM NM_LQMRE WHERE COD_EMPR = %1").arg(kSmallCompany), {});
        if (int(packet.Rows.size()) != kSmallRows) {
            state.SkipWithError("wrong row count");
            break;
        }
    }
}

void current(benchmark::State& state, Engine* e)
{
    for (auto _ : state) {
        const TDataPacket packet = e->server->GetRecords(
            QStringLiteral("DtsPNmLqmre"), QStringLiteral("SELECT * FROM NM_LQMRE WHERE COD_EMPR = %1").arg(kCompany), {});
        if (int(packet.Rows.size()) != kRows) {
            state.SkipWithError("wrong row count");
            break;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    PrepareBenchmarkProcess();
    QCoreApplication app(argc, argv);
    // The repetitions of the saves with and without history interleaved at random, so that
    // neither meets the machine's busier moments or a longer row version chain alone.
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.push_back(interleave.data());
    InitializeBenchmarks(int(args.size()), args.data(), 9);

    for (const QString& name : Engines()) {
        if (name == QLatin1String("remoto"))
            continue;
        auto e = std::make_unique<Engine>();
        e->db = std::make_unique<TTestDatabase>(name);
        e->name = name;
        e->database = std::make_unique<TServerDatabase>(e->db->Settings());
        e->database->ScopeReader({TServerDatabase::EveryCompany});   // the provider's reads see every company, as the user does
        AddParameterRows(*e->database, kRows, kCompany);
        // The audit time as the server writes it, so that a save can locate the row by it.
        QSqlQuery& stamp = e->database->Writer().Prepared(QStringLiteral("UPDATE NM_LQMRE SET ACT_HORA = ? WHERE COD_EMPR = ?"));
        e->database->Writer().Run(stamp, {e->database->ToDatabase(QDateTime(QDate(2026, 12, 1), QTime(8, 30)), TFieldType::ftDateTime),
                                          kCompany});
        stamp.finish();
        addHistoryRows(*e->database, *e);
        // The small company: its rows, each changed once after the first moment.
        AddParameterRows(*e->database, kSmallRows, kSmallCompany);
        {
            TSqlConnection& writer = e->database->Writer();
            QSqlQuery& insert = writer.Prepared(QStringLiteral(
                "INSERT INTO GN_HISTORIA (NOM_TABL, LLA_REGI, NOM_CAMP, VAL_ANTE, VAL_NUEV, ACT_USUA, ACT_HORA, TIP_OPER) "
                "VALUES ('NM_LQMRE', ?, 'TIP_LIQU', 'I', 'N', 'ADMIN', ?, 'U')"));
            for (int i = 0; i < kSmallRows; ++i)
                writer.Run(insert, {QStringLiteral("COD_EMPR=%1;COD_MDEJ=%2").arg(kSmallCompany).arg(QString::number(i, 36).toUpper()),
                                    e->database->ToDatabase(e->first.addSecs(30 + 60 * i), TFieldType::ftDateTime)});
            insert.finish();
        }
        addCrowd(*e->database, *e);
        // As a live database stands after its automatic maintenance: statistics, and on
        // PostgreSQL the visibility map that lets an index answer alone.
        for (const char* table : {"NM_LQMRE", "GN_HISTORIA"})
            QSqlQuery(e->database->Writer().Database())
                .exec(QStringLiteral("%1 %2").arg(name == QLatin1String("postgresql") ? QStringLiteral("VACUUM ANALYZE") : QStringLiteral("ANALYZE"),
                                                  QLatin1String(table)));
        e->server = e->db->Connect();

        const std::string n = name.toStdString();
        // The as-of views first, while the history holds the rows made for them alone.
        benchmark::RegisterBenchmark(("asof/start/" + n).c_str(), asOf, e.get(), true)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("asof/middle/" + n).c_str(), asOf, e.get(), false)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("asof/current/" + n).c_str(), current, e.get())->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("asof/small/" + n).c_str(), smallAsOf, e.get())->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("asof/small-current/" + n).c_str(), smallCurrent, e.get())->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("save/plain/" + n).c_str(), save, e.get(), false)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("save/history/" + n).c_str(), save, e.get(), true)->Unit(benchmark::kMicrosecond);
        BenchEngines<Engine>().push_back(std::move(e));
    }

    TMedianCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    TRatioGate gate("bench_history");
    std::printf("\nmedians of the repetitions, and their ratios:\n");
    for (const auto& e : BenchEngines<Engine>()) {
        const std::string n = e->name.toStdString();
        const double with = collector.median("save/history/" + n);
        const double without = collector.median("save/plain/" + n);
        std::printf("  %-10s save of one row: with history %8.1f us; without %8.1f us: %.2fx (goal 1.1x)\n", n.c_str(), with,
                    without, without > 0 ? with / without : 0.0);
        std::printf("  %-10s as-of over %d history rows, %d rows: moment before all %6.1f ms, in the middle %6.1f ms "
                    "(goal < 200 ms); the current rows %6.1f ms\n",
                    n.c_str(), kHistoryRows, kRows, collector.median("asof/start/" + n), collector.median("asof/middle/" + n),
                    collector.median("asof/current/" + n));
        const double small = collector.median("asof/small/" + n);
        const double smallRows = collector.median("asof/small-current/" + n);
        std::printf("  %-10s as-of of a company of %d rows beside %d rows and %d history rows of others: %6.2f ms "
                    "(goal 20 ms); its current rows %6.2f ms: %.2fx\n",
                    n.c_str(), kSmallRows, kRows + kCrowdCompanies * kCrowdRowsEach, kHistoryRows + kCrowdHistoryRows, small,
                    smallRows, smallRows > 0 ? small / smallRows : 0.0);
        gate.Keep(n + "/save-history", without > 0 ? with / without : 0.0);
        gate.Keep(n + "/asof-small", smallRows > 0 ? small / smallRows : 0.0);
    }
    const int status = gate.Finish();
    BenchEngines<Engine>().clear();
    benchmark::Shutdown();
    return status;
}
