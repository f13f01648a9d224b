// The shared deployment against the embedded server, on every configured engine: a
// borvan-appserver child process on loopback with TLS in front of the same database that
// an in-process server reads, and the client path alike on both (client dataset,
// connection, provider).
// - look-up: the motive's single-row look-up (ReConsultar on the provider of NM_MDEJA,
//   with its two parameters) through the service, against the same look-up in-process
//   plus one empty call's round trip on the service's channel;
// - open: 10,000 and 100,000 rows of the parameter table opened through the service
//   (rows streamed in parts), against the same in-process, and against the raw read of
//   the same statement into rows of values on a connection of the benchmark's own; the
//   counter first_part_ms is when the first part of the rows reached the dataset.
// - save: one row of the parameter table changed and saved (client dataset, history kept)
//   through the service, against the same save in-process plus one empty call's round
//   trip; each benchmark saves a row of its own, from one value to the other and back;
// - rights (PostgreSQL): the save and the 10,000-row open as an editor of the benchmark's
//   companies alone, whose reads the database narrows, against the same as the
//   administrator, both through the service;
// - pack: the 10,000 rows' packing alone (RowCodec.h), encoded and decoded in-process.
// Each benchmark runs in repetitions; the medians and their ratios are printed at the end.
#include "BenchRows.h"
#include "BenchRun.h"
#include "DB.h"
#include "Fields.h"
#include "RemoteClient.h"
#include "RowCodec.h"
#include "SClientDataSet.h"
#include "SDCOMConnection.h"
#include "ServerDatabase.h"
#include "ServiceProcess.h"
#include "TestDatabases.h"
#include "Ugnlibre.h"
#include "UserStore.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <benchmark/benchmark.h>
#include <memory>

using namespace TestDatabases;

namespace {

const QString kServerGuid = QStringLiteral("{8F3C2A71-5B4E-4D19-A6C2-3E7B9D0F1A54}");
constexpr int kRows = 10000;
constexpr int kCompany = 92;   // the opened rows under a company of their own
constexpr int kLargeRows = 100000;
constexpr int kLargeCompany = 93;

int companyFor(int rows)
{
    return rows == kLargeRows ? kLargeCompany : kCompany;
}

QString openStatement(int rows)
{
    return QStringLiteral("SELECT * FROM NM_LQMRE WHERE COD_EMPR = %1").arg(companyFor(rows));
}

// How a benchmark reaches the server: in process, through the service as the test's
// administrator, or through the service as a user whose rights narrow what it reads.
enum class TRoute { InProcess, Service, Editor };

struct Engine {
    QString name;
    std::unique_ptr<TTestDatabase> db;
    std::unique_ptr<TServiceProcess> service;
    TServerLogin localLogin;
    TServerLogin remoteLogin;
    std::unique_ptr<SDCOMConnection> local;
    std::unique_ptr<SDCOMConnection> remote;
    std::unique_ptr<TServerDatabase> raw;

    // PostgreSQL: an editor of the benchmark's companies alone, through the service.
    TServerLogin editorLogin;
    std::unique_ptr<SDCOMConnection> editor;

    SDCOMConnection* connection(TRoute route)
    {
        return route == TRoute::Editor ? editor.get() : route == TRoute::Service ? remote.get() : local.get();
    }
    const TServerLogin& login(TRoute route)
    {
        return route == TRoute::Editor ? editorLogin : route == TRoute::Service ? remoteLogin : localLogin;
    }
};

std::unique_ptr<SDCOMConnection> openConnection(const TServerLogin& login)
{
    UseSession(login);
    auto connection = std::make_unique<SDCOMConnection>();
    connection->SetServerGUID(kServerGuid);
    connection->Open();
    return connection;
}

// The module's look-up of a motive's name, as its data module declares it.
std::unique_ptr<SClientDataSet> motivoDataSet(SDCOMConnection* connection)
{
    auto ds = std::make_unique<SClientDataSet>();
    ds->SetRemoteServer(connection);
    ds->SetProviderName(QStringLiteral("DtsPNmMdeja"));
    ds->SetSQL({QStringLiteral("select cod_mdej,nom_mdej"), QStringLiteral("from nm_mdeja"),
                QStringLiteral("where cod_empr = :P_COD_EMPR"), QStringLiteral("and cod_mdej = :P_COD_MDEJ")});
    ds->Params().Items(0)->SetDataType(TFieldType::ftSmallint);
    ds->Params().Items(1)->SetDataType(TFieldType::ftString);
    return ds;
}

void lookup(benchmark::State& state, Engine* e, TRoute route)
{
    UseSession(e->login(route));
    auto ds = motivoDataSet(e->connection(route));
    TDtmGnLibre* libre = EnsureDtmGnLibre();
    for (auto _ : state) {
        libre->ReConsultar(ds.get(), {1, QStringLiteral("01")});
        if (ds->IsEmpty()) {
            state.SkipWithError("the motive was not found");
            break;
        }
        benchmark::DoNotOptimize(ds->FieldByName(QStringLiteral("NOM_MDEJ"))->AsString());
    }
}

// One empty call on the channel the service's look-ups take.
void ping(benchmark::State& state, Engine* e)
{
    IAppServer* server = e->remote->AppServer();
    for (auto _ : state) {
        if (!PingService(*server)) {
            state.SkipWithError("the connection does not reach the service");
            break;
        }
    }
}

void save(benchmark::State& state, Engine* e, TRoute route)
{
    UseSession(e->login(route));
    SClientDataSet ds;
    ds.SetRemoteServer(e->connection(route));
    ds.SetProviderName(QStringLiteral("DtsPNmLqmre"));
    // The first rows of the opened company: one for each route.
    ds.SetCommandText(QStringLiteral("SELECT * FROM NM_LQMRE WHERE COD_EMPR = %1 AND COD_MDEJ = '%2'")
                          .arg(kCompany)
                          .arg(int(route)));
    ds.Open();
    if (ds.RecordCount() != 1) {
        state.SkipWithError("the row was not found");
        return;
    }
    TField* type = ds.FieldByName(QStringLiteral("TIP_LIQU"));
    QString refusal;
    ds.OnReconcileError = [&](TClientDataSet*, const QString& message, TUpdateKind, TReconcileAction&) { refusal = message; };
    for (auto _ : state) {
        ds.Edit();
        type->SetAsString(type->AsString() == QLatin1String("I") ? QStringLiteral("N") : QStringLiteral("I"));
        ds.Post();
        if (ds.ApplyUpdates(0) != 0) {
            state.SkipWithError(("the save was refused: " + refusal.toStdString()).c_str());
            break;
        }
    }
}

void open(benchmark::State& state, Engine* e, TRoute route)
{
    const int rows = int(state.range(0));
    UseSession(e->login(route));
    SClientDataSet ds;
    ds.SetRemoteServer(e->connection(route));
    ds.SetProviderName(QStringLiteral("DtsPNmLqmre"));
    ds.SetCommandText(openStatement(rows));
    // When the first part of the rows reached the dataset, from the open's start.
    QElapsedTimer clock;
    double firstPartMs = -1, firstPartTotal = 0;
    ds.OnRowsReceived = [&](TClientDataSet*, int) {
        if (firstPartMs < 0)
            firstPartMs = double(clock.nsecsElapsed()) / 1e6;
    };
    for (auto _ : state) {
        firstPartMs = -1;
        clock.start();
        ds.Open();
        firstPartTotal += firstPartMs;
        if (ds.RecordCount() != rows) {
            state.SkipWithError("wrong row count");
            break;
        }
        ds.Close();
    }
    state.counters["first_part_ms"] = state.iterations() > 0 ? firstPartTotal / double(state.iterations()) : 0.0;
}

// The same statement read straight into rows of values, the shortest route there is.
void openRaw(benchmark::State& state, Engine* e)
{
    const int rows = int(state.range(0));
    TSqlConnection& reader = e->raw->Reader();
    for (auto _ : state) {
        const std::vector<QVariantList> fetched = RawRows(reader.Database(), openStatement(rows), rows);
        if (int(fetched.size()) != rows) {
            state.SkipWithError("wrong row count");
            break;
        }
    }
}

// The packing of the 10,000 rows alone, both ways, on the rows the in-process server
// gives: the part of an open through the service that the rows' encoding costs.
void packRows(benchmark::State& state, Engine* e, bool decode)
{
    UseSession(e->localLogin);
    const TDataPacket packet = e->local->AppServer()->GetRecords(
        QStringLiteral("DtsPNmLqmre"), QStringLiteral("SELECT * FROM NM_LQMRE WHERE COD_EMPR = %1").arg(kCompany), {});
    const std::string packed = RowCodec::Encode(packet.Rows);
    state.counters["bytes"] = double(packed.size());
    for (auto _ : state) {
        if (decode) {
            std::vector<TRow> rows;
            RowCodec::Decode(packed, rows);
            benchmark::DoNotOptimize(rows.data());
        } else {
            benchmark::DoNotOptimize(RowCodec::Encode(packet.Rows));
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    PrepareBenchmarkProcess();
    QApplication app(argc, argv);
    // Repetitions and their medians unless the command line says otherwise.
    InitializeBenchmarks(argc, argv, 9);

    for (const QString& name : Engines()) {
        auto e = std::make_unique<Engine>();
        e->db = std::make_unique<TTestDatabase>(name);
        e->name = e->db->Engine();   // the database's own engine, also when reached through a service
        e->raw = std::make_unique<TServerDatabase>(e->db->Settings());
        e->raw->ScopeReader({TServerDatabase::EveryCompany});   // the raw reads see every company, as the user does
        AddParameterRows(*e->raw, kRows, kCompany);
        AddParameterRows(*e->raw, kLargeRows, kLargeCompany);
        // The planner's statistics as they stand after the load, so that no analysis
        // the server starts by itself runs in the middle of a measurement.
        QSqlQuery(e->raw->Writer().Database()).exec(QStringLiteral("ANALYZE"));
        e->service = std::make_unique<TServiceProcess>(*e->db);
        e->service->Start();
        // The desktop pins the certificate the service presents.
        qputenv("BORVAN_SERVER_FINGERPRINT", e->service->Certificate().Fingerprint.toUtf8());
        qunsetenv("BORVAN_SERVER_CA");
        e->localLogin = e->db->DatabaseLogin();
        e->remoteLogin = e->localLogin;
        e->remoteLogin.Protocol = QStringLiteral("remoto");
        e->remoteLogin.Alias.clear();
        e->remoteLogin.Server = e->service->Address();
        e->local = openConnection(e->localLogin);
        e->remote = openConnection(e->remoteLogin);
        if (e->name == QLatin1String("postgresql")) {
            // Rights narrow reads on PostgreSQL alone (SQLite behind the service admits no
            // restricted user): an editor of the two benchmark companies and no other.
            // The companies granted must stand in the company table.
            QSqlQuery companies(e->raw->Writer().Database());
            if (!companies.exec(QStringLiteral("INSERT INTO GN_EMPRE (COD_EMPR, INI_EMPR, NOM_EMPR, NIT_EMPR) VALUES (%1, 'B1', "
                                               "'BANCO DE PRUEBAS UNO', 9001), (%2, 'B2', 'BANCO DE PRUEBAS DOS', 9002)")
                                    .arg(kCompany)
                                    .arg(kLargeCompany)))
                qFatal("the benchmark's companies: %s", qPrintable(companies.lastError().text()));
            TUserStore users(*e->raw);
            const QString password = RandomPassword();
            users.CreateUser(QStringLiteral("EDITA"), password, QStringLiteral("E"));
            for (const int company : {kCompany, kLargeCompany})
                users.SetAccess(QStringLiteral("EDITA"), company, TAccess::Write, e->db->User());
            e->editorLogin = e->remoteLogin;
            e->editorLogin.User = QStringLiteral("EDITA");
            e->editorLogin.Password = password;
            e->editor = openConnection(e->editorLogin);
        }

        const std::string n = e->name.toStdString();
        benchmark::RegisterBenchmark(("lookup/in-process/" + n).c_str(), lookup, e.get(), TRoute::InProcess)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("lookup/service/" + n).c_str(), lookup, e.get(), TRoute::Service)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("ping/service/" + n).c_str(), ping, e.get())->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("save/in-process/" + n).c_str(), save, e.get(), TRoute::InProcess)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("save/service/" + n).c_str(), save, e.get(), TRoute::Service)->Unit(benchmark::kMicrosecond);
        if (e->editor) {
            benchmark::RegisterBenchmark(("save/editor/" + n).c_str(), save, e.get(), TRoute::Editor)->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(("open/editor/" + n).c_str(), open, e.get(), TRoute::Editor)->Arg(kRows)->Unit(benchmark::kMillisecond);
        }
        for (const int rows : {kRows, kLargeRows}) {
            benchmark::RegisterBenchmark(("open/in-process/" + n).c_str(), open, e.get(), TRoute::InProcess)->Arg(rows)->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("open/service/" + n).c_str(), open, e.get(), TRoute::Service)->Arg(rows)->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("open/raw/" + n).c_str(), openRaw, e.get())->Arg(rows)->Unit(benchmark::kMillisecond);
        }
        benchmark::RegisterBenchmark(("pack/encode/" + n).c_str(), packRows, e.get(), false)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("pack/decode/" + n).c_str(), packRows, e.get(), true)->Unit(benchmark::kMillisecond);
        BenchEngines<Engine>().push_back(std::move(e));
    }

    TMedianCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    TRatioGate gate("bench_service");
    std::printf("\nmedians of the repetitions, and their ratios:\n");
    for (const auto& e : BenchEngines<Engine>()) {
        const std::string n = e->name.toStdString();
        const double local = collector.median("lookup/in-process/" + n);
        const double remote = collector.median("lookup/service/" + n);
        const double roundTrip = collector.median("ping/service/" + n);
        if (local > 0 || remote > 0 || roundTrip > 0)
            std::printf("  %-10s look-up: service %8.1f us; in-process %8.1f us + empty call %8.1f us = %8.1f us: "
                        "%.2fx (goal 1.2x)\n",
                        n.c_str(), remote, local, roundTrip, local + roundTrip,
                        local + roundTrip > 0 ? remote / (local + roundTrip) : 0.0);
        gate.Keep(n + "/lookup", local + roundTrip > 0 ? remote / (local + roundTrip) : 0.0);
        const double saveLocal = collector.median("save/in-process/" + n);
        const double saveRemote = collector.median("save/service/" + n);
        if (saveLocal > 0 || saveRemote > 0)
            std::printf("  %-10s save:    service %8.1f us; in-process %8.1f us + empty call %8.1f us = %8.1f us: "
                        "%.2fx (goal 1.15x)\n",
                        n.c_str(), saveRemote, saveLocal, roundTrip, saveLocal + roundTrip,
                        saveLocal + roundTrip > 0 ? saveRemote / (saveLocal + roundTrip) : 0.0);
        gate.Keep(n + "/save", saveLocal + roundTrip > 0 ? saveRemote / (saveLocal + roundTrip) : 0.0);
        for (const int rows : {kRows, kLargeRows}) {
            const std::string arg = "/" + std::to_string(rows);
            // By the whole name: "/10000" is also the beginning of "/100000".
            const auto exact = [&collector](const std::string& name) { return collector.exact(name); };
            const double openLocal = exact("open/in-process/" + n + arg);
            const double openRemote = exact("open/service/" + n + arg);
            const double openRaw = exact("open/raw/" + n + arg);
            if (openLocal > 0 || openRemote > 0)
                std::printf("  %-10s open %6d rows: service %8.2f ms; in-process %8.2f ms; raw %8.2f ms: "
                            "%.2fx of in-process (goal %.1fx), %.2fx of raw\n",
                            n.c_str(), rows, openRemote, openLocal, openRaw, openLocal > 0 ? openRemote / openLocal : 0.0,
                            rows == kLargeRows ? 1.3 : 1.5, openRaw > 0 ? openRemote / openRaw : 0.0);
            gate.Keep(n + "/open-" + std::to_string(rows), openLocal > 0 ? openRemote / openLocal : 0.0);
        }
        // What the rights cost: the same work as the administrator's, through the service.
        const double saveEditor = collector.median("save/editor/" + n);
        const double openEditor = collector.exact("open/editor/" + n + "/" + std::to_string(kRows));
        const double openAdmin = collector.exact("open/service/" + n + "/" + std::to_string(kRows));
        if (saveEditor > 0 || openEditor > 0) {
            std::printf("  %-10s rights:  save as an editor of two companies %8.1f us, as the administrator %8.1f us: %.2fx; "
                        "open %d rows %8.2f ms, %8.2f ms: %.2fx (goal 1.1x)\n",
                        n.c_str(), saveEditor, saveRemote, saveRemote > 0 ? saveEditor / saveRemote : 0.0, kRows, openEditor,
                        openAdmin, openAdmin > 0 ? openEditor / openAdmin : 0.0);
            gate.Keep(n + "/rights-save", saveRemote > 0 ? saveEditor / saveRemote : 0.0);
            gate.Keep(n + "/rights-open-" + std::to_string(kRows), openAdmin > 0 ? openEditor / openAdmin : 0.0);
        }
        const double encode = collector.median("pack/encode/" + n);
        const double decode = collector.median("pack/decode/" + n);
        if (encode > 0 || decode > 0)
            std::printf("  %-10s of which the rows' packing: encode %6.2f ms, decode %6.2f ms\n", n.c_str(), encode, decode);
    }
    const int status = gate.Finish();
    BenchEngines<Engine>().clear();
    benchmark::Shutdown();
    return status;
}
