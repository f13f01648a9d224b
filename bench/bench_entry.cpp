// A person's entry on the parameter table through the whole client path, on every
// configured engine: a client dataset on the table's provider with its rows open, a data
// source and a data grid shown (offscreen) over it, and the duplicate check of a new row
// run through a scratch dataset before the post, as the maintenance screen runs it.
// - entry: Append, six fields written, Post, ApplyUpdates and the grid's repaint, with
//   1,000 rows open against the same with 100,000 rows open;
// - post: Post and ApplyUpdates alone, against the raw baseline on the same database:
//   the duplicate check's SELECT, then INSERT and COMMIT through Qt SQL.
// Each benchmark runs in repetitions; the medians and their ratios are printed at the end.
#include "BenchRows.h"
#include "BenchRun.h"
#include "DB.h"
#include "DBGrids.h"
#include "Fields.h"
#include "Forms.h"
#include "SClientDataSet.h"
#include "SDCOMConnection.h"
#include "ServerDatabase.h"
#include "TestDatabases.h"
#include "Ugnnorma.h"

#include <QApplication>
#include <QSqlQuery>
#include <benchmark/benchmark.h>
#include <chrono>
#include <map>
#include <memory>

using namespace TestDatabases;

namespace {

const QString kServerGuid = QStringLiteral("{8F3C2A71-5B4E-4D19-A6C2-3E7B9D0F1A54}");
constexpr int kSmall = 1000;
constexpr int kLarge = 100000;
constexpr int kEntries = 200;   // per repetition: each one is a new row in the table

// The rows of each size under a company of their own, so that a statement reads exactly them.
int companyFor(int rows)
{
    return rows == kSmall ? 94 : rows == kLarge ? 95 : 96;
}

struct Engine {
    QString name;
    std::unique_ptr<TTestDatabase> db;
    std::unique_ptr<TServerDatabase> raw;
    std::unique_ptr<SDCOMConnection> connection;
    int nextCode = 36 * 36 * 36 * 36;   // "10000": five characters, above every row added

    QString newCode() { return QString::number(nextCode++, 36).toUpper(); }
};

const QString kDuplicateCheck =
    QStringLiteral("SELECT * FROM NM_LQMRE WHERE COD_EMPR = :COD_EMPR AND COD_MDEJ = :COD_MDEJ ");

// The screen's parts over the rows of one size.
struct Screen {
    TForm* form = new TForm(Application);
    SClientDataSet* ds = new SClientDataSet(form);
    SClientDataSet* scratch = new SClientDataSet(form);
    TDataSource* source = new TDataSource(form);
    TDBGrid* grid = new TDBGrid(form);
    int company;

    Screen(Engine& e, int rows) : company(companyFor(rows))
    {
        UseSession(e.db->Login());
        ds->SetRemoteServer(e.connection.get());
        ds->SetProviderName(QStringLiteral("DtsPNmLqmre"));
        ds->SetCommandText(QStringLiteral("SELECT * FROM NM_LQMRE WHERE COD_EMPR = %1").arg(company));
        scratch->SetRemoteServer(e.connection.get());
        scratch->SetProviderName(QStringLiteral("DtsPTemporal"));
        ds->BeforePost = [this](TDataSet* DataSet) {
            if (DataSet->State() != dsInsert)
                return;
            scratch->Close();
            scratch->SetCommandText(kDuplicateCheck);
            scratch->Params().ParamByName(QStringLiteral("COD_EMPR"))->SetAsInteger(company);
            scratch->Params().ParamByName(QStringLiteral("COD_MDEJ"))->SetAsString(ds->FieldByName(QStringLiteral("COD_MDEJ"))->AsString());
            scratch->Open();
            if (!scratch->IsEmpty())
                throw EDatabaseError(QStringLiteral("duplicado"));
        };
        ds->Open();
        source->SetDataSet(ds);
        form->SetBounds(0, 0, 820, 330);
        grid->SetParent(form);
        grid->SetBounds(0, 0, 802, 212);
        grid->SetDataSource(source);
        form->Show();
        QApplication::processEvents();
    }
    ~Screen() { form->Free(); }

    void fill(Engine& e)
    {
        ds->Append();
        ds->FieldByName(QStringLiteral("COD_EMPR"))->SetAsInteger(company);
        ds->FieldByName(QStringLiteral("COD_MDEJ"))->SetAsString(e.newCode());
        ds->FieldByName(QStringLiteral("LIQ_INDE"))->SetAsString(QStringLiteral("S"));
        ds->FieldByName(QStringLiteral("TIP_LIQU"))->SetAsString(QStringLiteral("N"));
        ds->FieldByName(QStringLiteral("INH_COVA"))->SetAsString(QStringLiteral("N"));
        ds->FieldByName(QStringLiteral("PAG_APVA"))->SetAsString(QStringLiteral("S"));
    }
    bool save()
    {
        ds->Post();
        return ds->ApplyUpdates(0) == 0;
    }
};

void entryDataset(benchmark::State& state, Engine* e)
{
    Screen screen(*e, int(state.range(0)));
    for (auto _ : state) {
        screen.fill(*e);
        if (!screen.save())
            state.SkipWithError("the server refused the row");
        QApplication::processEvents();
    }
}

void postDataset(benchmark::State& state, Engine* e)
{
    Screen screen(*e, int(state.range(0)));
    for (auto _ : state) {
        screen.fill(*e);
        const auto start = std::chrono::steady_clock::now();
        const bool saved = screen.save();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!saved)
            state.SkipWithError("the server refused the row");
        QApplication::processEvents();
    }
}

// paced: with the screen's untimed work between iterations, as the dataset's loop has it;
// else back to back.
void postRaw(benchmark::State& state, Engine* e, bool paced)
{
    const int company = companyFor(int(state.range(0)));
    TSqlConnection& reader = e->raw->Reader();
    TSqlConnection& writer = e->raw->Writer();
    QSqlQuery& check = reader.Prepared(QStringLiteral("SELECT * FROM NM_LQMRE WHERE COD_EMPR = ? AND COD_MDEJ = ?"));
    QSqlQuery& insert = writer.Prepared(QStringLiteral(
        "INSERT INTO NM_LQMRE (COD_EMPR, COD_MDEJ, LIQ_INDE, TIP_LIQU, INH_COVA, PAG_APVA) VALUES (?, ?, ?, ?, ?, ?)"));
    // Between its timed statements the raw loop does the same untimed screen work as the
    // dataset's loop (a row filled, here cancelled, the grid repainted), so that both
    // commit at the same pace: what a sync to disk costs depends on what ran before it.
    Screen screen(*e, int(state.range(0)));
    for (auto _ : state) {
        if (paced) {
            screen.fill(*e);
            screen.ds->Cancel();
            QApplication::processEvents();
        }
        const QString code = e->newCode();
        const auto start = std::chrono::steady_clock::now();
        reader.Run(check, {company, code});
        const bool duplicate = check.next();
        check.finish();
        e->raw->Begin(writer);
        const bool inserted = writer.Run(insert, {company, code, QStringLiteral("S"), QStringLiteral("N"),
                                                  QStringLiteral("N"), QStringLiteral("S")});
        e->raw->Commit(writer);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (duplicate || !inserted)
            state.SkipWithError("the row was not inserted");
    }
}

} // namespace

int main(int argc, char** argv)
{
    PrepareBenchmarkProcess();
    QApplication app(argc, argv);
    // Repetitions and their medians unless the command line says otherwise.
    InitializeBenchmarks(argc, argv, 7);

    for (const QString& name : Engines()) {
        auto e = std::make_unique<Engine>();
        e->name = name;
        e->db = std::make_unique<TTestDatabase>(name);
        e->raw = std::make_unique<TServerDatabase>(e->db->Settings());
        e->raw->ScopeReader({TServerDatabase::EveryCompany});   // the raw reads see every company, as the user does
        AddParameterRows(*e->raw, kSmall, companyFor(kSmall));
        AddParameterRows(*e->raw, kLarge, companyFor(kLarge));
        // The planner's statistics as they stand after the load, so that no analysis the
        // server starts by itself runs in the middle of a measurement.
        QSqlQuery(e->raw->Writer().Database()).exec(QStringLiteral("ANALYZE"));
        UseSession(e->db->Login());
        e->connection = std::make_unique<SDCOMConnection>();
        e->connection->SetServerGUID(kServerGuid);
        e->connection->Open();
        const std::string n = name.toStdString();
        for (int rows : {kSmall, kLarge}) {
            benchmark::RegisterBenchmark(("entry/dataset/" + n).c_str(), entryDataset, e.get())
                ->Arg(rows)->Iterations(kEntries)->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(("post/dataset/" + n).c_str(), postDataset, e.get())
                ->Arg(rows)->Iterations(kEntries)->UseManualTime()->Unit(benchmark::kMicrosecond);
        }
        benchmark::RegisterBenchmark(("post/raw/" + n).c_str(), postRaw, e.get(), true)
            ->Arg(kSmall)->Iterations(kEntries)->UseManualTime()->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("post/raw-back-to-back/" + n).c_str(), postRaw, e.get(), false)
            ->Arg(kSmall)->Iterations(kEntries)->UseManualTime()->Unit(benchmark::kMicrosecond);
        BenchEngines<Engine>().push_back(std::move(e));
    }

    TMedianCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    std::printf("\nmedians of the repetitions, and their ratios:\n");
    for (const auto& e : BenchEngines<Engine>()) {
        const std::string n = e->name.toStdString();
        const std::string small = "/" + std::to_string(kSmall) + "/", large = "/" + std::to_string(kLarge) + "/";
        const std::string entrySmall = "entry/dataset/" + n + small, entryLarge = "entry/dataset/" + n + large;
        const std::string postSmall = "post/dataset/" + n + small, postLarge = "post/dataset/" + n + large;
        const std::string raw = "post/raw/" + n + "/";
        const std::string rawBackToBack = "post/raw-back-to-back/" + n + "/";
        if (collector.median(entrySmall) == 0 && collector.median(postSmall) == 0)
            continue;   // filtered out
        std::printf("  %-10s entry: %d rows open %8.1f us, %d rows open %8.1f us: %.2fx (goal 1.2x)\n", n.c_str(),
                    kSmall, collector.median(entrySmall), kLarge, collector.median(entryLarge),
                    collector.ratio(entryLarge, entrySmall));
        std::printf("  %-10s post and apply: %8.1f us (%d rows open), %8.1f us (%d rows open); raw check, insert, commit "
                    "%8.1f us: %.2fx, %.2fx (goal 1.3x)\n",
                    n.c_str(), collector.median(postSmall), kSmall, collector.median(postLarge), kLarge,
                    collector.median(raw), collector.ratio(postSmall, raw), collector.ratio(postLarge, raw));
        std::printf("  %-10s the same raw statements back to back, without the screen's work between them: %8.1f us: "
                    "%.2fx, %.2fx\n",
                    n.c_str(), collector.median(rawBackToBack), collector.ratio(postSmall, rawBackToBack),
                    collector.ratio(postLarge, rawBackToBack));
    }
    BenchEngines<Engine>().clear();
    benchmark::Shutdown();
    return 0;
}
