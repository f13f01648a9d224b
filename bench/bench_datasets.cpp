// The data layer against its raw baselines, on every configured engine:
// - a single-row look-up through client dataset, connection and provider (ReConsultar,
//   as the calculated names run it) against the same statement prepared once and run on
//   the server's read connection;
// - opening 10,000 and 100,000 rows through the dataset against fetching the same rows
//   with a forward-only query into a vector of rows, and the memory each holds.
// Ratios (dataset / raw) are printed after the runs.
#include "BenchRows.h"
#include "BenchRun.h"
#include "DB.h"
#include "Fields.h"
#include "SClientDataSet.h"
#include "SDCOMConnection.h"
#include "ServerDatabase.h"
#include "TestDatabases.h"
#include "Ugnlibre.h"
#include "Ugnnorma.h"

#include <QCoreApplication>
#include <QSqlRecord>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <map>
#include <memory>

using namespace TestDatabases;

namespace {

// Measures what the client data layer costs in time and heap over direct reads of the same
// database. main builds one Engine per configured engine, fills its two companies and registers
// the benchmarks with a plain pointer to it, so the engines stay in BenchEngines until the runs
// and the report are over. The dataset side goes through the engine's SDCOMConnection under the
// global session login, the raw side through the reader of its TServerDatabase. The collector's
// medians then become the ratios that the gate holds against their references.
const QString kServerGuid = QStringLiteral("{8F3C2A71-5B4E-4D19-A6C2-3E7B9D0F1A54}");

// Only the difference between two calls is used, so whatever the process already held cancels out.
std::size_t heapInUse()
{
    return mallinfo2().uordblks;
}

// Rows of NM_LQMRE under their own company, so that a statement reads exactly them.
int companyFor(int rows)
{
    // Every size but 10000 gets 91, so a third size needs a company of its own here or its rows
    // would mix with the 100,000.
    return rows == 10000 ? 90 : 91;
}

// Members are destroyed in reverse order, so the connection and the raw database go before the
// test database they work on.
struct Engine {
    QString name;
    std::unique_ptr<TTestDatabase> db;
    std::unique_ptr<TServerDatabase> raw;
    std::unique_ptr<SDCOMConnection> connection;
};

// Parameters are reached by position, in the order the SQL names them: 0 is P_COD_EMPR, 1 is
// P_COD_MDEJ. The values given to ReConsultar follow the same order.
std::unique_ptr<SClientDataSet> motivoDataSet(Engine& e)
{
    auto ds = std::make_unique<SClientDataSet>();
    ds->SetRemoteServer(e.connection.get());
    ds->SetProviderName(QStringLiteral("DtsPNmMdeja"));
    ds->SetSQL({QStringLiteral("select cod_mdej,nom_mdej"), QStringLiteral("from nm_mdeja"),
                QStringLiteral("where cod_empr = :P_COD_EMPR"), QStringLiteral("and cod_mdej = :P_COD_MDEJ")});
    ds->Params().Items(0)->SetDataType(TFieldType::ftSmallint);
    ds->Params().Items(1)->SetDataType(TFieldType::ftString);
    return ds;
}

void lookupDataset(benchmark::State& state, Engine* e)
{
    // The login lives in globals, and main leaves there that of the last engine it set up, so each
    // run sets its own engine's again.
    UseSession(e->db->Login());
    auto ds = motivoDataSet(*e);
    TDtmGnLibre* libre = EnsureDtmGnLibre();
    for (auto _ : state) {
        libre->ReConsultar(ds.get(), {1, QStringLiteral("01")});
        benchmark::DoNotOptimize(ds->FieldByName(QStringLiteral("NOM_MDEJ"))->AsString());
    }
}

void lookupRaw(benchmark::State& state, Engine* e)
{
    TSqlConnection& reader = e->raw->Reader();
    // Prepared outside the loop, so that the timings hold only the run, the fetch and the reading
    // of the name.
    QSqlQuery& query = reader.Prepared(QStringLiteral("select cod_mdej,nom_mdej from nm_mdeja where cod_empr = ? and cod_mdej = ?"));
    for (auto _ : state) {
        reader.Run(query, {1, QStringLiteral("01")});
        query.next();
        benchmark::DoNotOptimize(query.value(1).toString());
        // Ends the result before the same prepared query runs again.
        query.finish();
    }
}

// The bytes of a value itself: UTF-16 text, 8 for numbers and timestamps, 0 for null.
std::size_t valueBytes(const QVariant& value)
{
    // Tested before the type, so that a null counts 0 whatever its type. Otherwise "ADMIN" counts
    // 10 bytes, and an integer 8 even if it is stored in fewer.
    if (value.isNull())
        return 0;
    if (value.typeId() == QMetaType::QString)
        return std::size_t(value.toString().size()) * 2;
    if (value.typeId() == QMetaType::QByteArray)
        return std::size_t(value.toByteArray().size());
    return 8;
}

// Both sides open this same text, so they read the same rows and columns.
QString openStatement(int rows)
{
    return QStringLiteral("SELECT * FROM NM_LQMRE WHERE COD_EMPR = %1").arg(companyFor(rows));
}

void openDataset(benchmark::State& state, Engine* e)
{
    const int rows = int(state.range(0));
    UseSession(e->db->Login());
    SClientDataSet ds;
    ds.SetRemoteServer(e->connection.get());
    ds.SetProviderName(QStringLiteral("DtsPNmLqmre"));
    ds.SetCommandText(openStatement(rows));
    std::size_t held = 0;
    for (auto _ : state) {
        // Taken anew on each pass, after the previous Close, so held is the growth from this Open
        // alone; the last pass is the one reported.
        const std::size_t before = heapInUse();
        ds.Open();
        held = heapInUse() - before;
        if (ds.RecordCount() != rows)
            state.SkipWithError("wrong row count");
        // Closing is part of the timed pass, as freeing the fetched vector is on the raw side.
        ds.Close();
    }
    state.counters["bytes"] = double(held);
}

void openRaw(benchmark::State& state, Engine* e)
{
    const int rows = int(state.range(0));
    TSqlConnection& reader = e->raw->Reader();
    std::size_t held = 0;
    std::size_t payload = 0;
    for (auto _ : state) {
        const std::size_t before = heapInUse();
        const std::vector<QVariantList> fetched = RawRows(reader.Database(), openStatement(rows), rows);
        // Read while fetched is still alive; it is freed at the end of the pass.
        held = heapInUse() - before;
        if (int(fetched.size()) != rows)
            state.SkipWithError("wrong row count");
        benchmark::DoNotOptimize(fetched.data());
        // Started again on each pass, so that the counter is the size of one fetch and not the sum
        // of all passes.
        payload = 0;
        for (const QVariantList& row : fetched)
            for (const QVariant& value : row)
                payload += valueBytes(value);
    }
    state.counters["bytes"] = double(held);
    state.counters["payload"] = double(payload);
}

} // namespace

int main(int argc, char** argv)
{
    PrepareBenchmarkProcess();
    QCoreApplication app(argc, argv);
    InitializeBenchmarks(argc, argv, 5);

    for (const QString& name : Engines()) {
        auto e = std::make_unique<Engine>();
        e->name = name;
        e->db = std::make_unique<TTestDatabase>(name);
        e->raw = std::make_unique<TServerDatabase>(e->db->Settings());
        e->raw->ScopeReader({TServerDatabase::EveryCompany});   // the raw reads see every company, as the user does
        // The row counts must match the sizes registered below, since the open benchmarks reject
        // any other count.
        AddParameterRows(*e->raw, 10000, companyFor(10000));
        AddParameterRows(*e->raw, 100000, companyFor(100000));
        // Must come before the connection opens, which takes its login from these globals.
        UseSession(e->db->Login());
        e->connection = std::make_unique<SDCOMConnection>();
        e->connection->SetServerGUID(kServerGuid);
        e->connection->Open();
        const std::string n = name.toStdString();
        benchmark::RegisterBenchmark(("lookup/dataset/" + n).c_str(), lookupDataset, e.get());
        benchmark::RegisterBenchmark(("lookup/raw/" + n).c_str(), lookupRaw, e.get());
        for (int rows : {10000, 100000}) {
            // Arg adds the row count to the name, giving for example "open/dataset/sqlite/10000",
            // the form in which the report looks it up.
            benchmark::RegisterBenchmark(("open/dataset/" + n).c_str(), openDataset, e.get())->Arg(rows)->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("open/raw/" + n).c_str(), openRaw, e.get())->Arg(rows)->Unit(benchmark::kMillisecond);
        }
        // Moving the pointer into the list leaves the Engine where it is, so the pointers
        // registered above stay valid.
        BenchEngines<Engine>().push_back(std::move(e));
    }

    TMedianCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    TRatioGate gate("bench_datasets");
    std::printf("\nmedians of the repetitions, and their ratios (dataset / raw):\n");
    for (const auto& e : BenchEngines<Engine>()) {
        const std::string n = e->name.toStdString();
        const double lookup = collector.ratio("lookup/dataset/" + n, "lookup/raw/" + n);
        // The look-ups are registered without a unit and so come in nanoseconds; dividing by 1000
        // gives microseconds. The opens are registered in milliseconds and are printed as they
        // come.
        std::printf("  %-10s single-row look-up: dataset %8.1f us, raw %8.1f us: %.2fx\n", n.c_str(),
                    collector.median("lookup/dataset/" + n) / 1000.0, collector.median("lookup/raw/" + n) / 1000.0, lookup);
        gate.Keep(n + "/lookup", lookup);
        for (const char* rows : {"10000", "100000"}) {
            const std::string d = "open/dataset/" + n + "/" + rows, r = "open/raw/" + n + "/" + rows;
            // Looked up by exact name because "open/raw/sqlite/10000" is also a prefix of
            // "open/raw/sqlite/100000": with the smaller size filtered out, a prefix search would
            // return the larger one's time.
            const double time = collector.exact(r) > 0 ? collector.exact(d) / collector.exact(r) : 0.0;
            const double rawBytes = collector.counter(r, "bytes");
            const double memory = rawBytes > 0 ? collector.counter(d, "bytes") / rawBytes : 0.0;
            const double payload = collector.counter(r, "payload");
            // Dataset bytes over the values' own bytes; printed only, not held by the gate.
            const double overValues = payload > 0 ? collector.counter(d, "bytes") / payload : 0.0;
            std::printf("  %-10s open %6s rows: dataset %8.1f ms, raw %8.1f ms: time %.2fx, memory %.2fx of the raw "
                        "fetch (%.1fx the values' own bytes)\n",
                        n.c_str(), rows, collector.exact(d), collector.exact(r), time, memory, overValues);
            // These keys are the ones in the reference file: a renamed key finds no reference and
            // is no longer held. A side that did not run gives a ratio of 0, which Keep drops.
            gate.Keep(n + "/open-" + rows, time);
            gate.Keep(n + "/open-" + rows + "-memory", memory);
        }
    }
    const int status = gate.Finish();
    // The list is a static that would outlive app, so the engines are destroyed here, while the
    // application object still exists and after the last use of their names.
    BenchEngines<Engine>().clear();
    benchmark::Shutdown();
    return status;
}
