// The module's designed listing of 10,000 parameter rows, on every configured engine, with
// the module loaded as the shell loads it, in process and through a borvan-appserver child
// process on the same database (loopback, TLS):
// - pdf: the listing prepared from the module's dataset (the rows' names gathered as the
//   run starts included) and written to a PDF file, in process and through the service,
//   against the raw baseline: QPdfWriter drawing the same texts and rules at the same
//   places, nothing prepared; the same for 100,000 rows, in fewer repetitions;
// - prepare and write: the two halves of pdf on their own;
// - memory: the heap the prepared pages hold, per page;
// - find: a search over every page of a listing of at least 1,000 pages in the preview;
// - first page: from the preview command to the preview showing its first page.
// - statements: the statements one run of the listing sends to the engine (the server's
//   own count, in process), with the names gathered in bulk and looked up row by row; and
//   the requests for rows a run makes, in process and through the service (the
//   connection's own count), with the statements PostgreSQL ran for it where its
//   statistics of statements are loaded.
// Each benchmark runs in repetitions; the medians and their ratios are printed at the end.
#include "BenchRows.h"
#include "BenchRun.h"
#include "CNmLqmre.h"
#include "DNmLqmre.h"
#include "Forms.h"
#include "Menus.h"
#include "Report.h"
#include "ReportFont_p.h"
#include "ReportOutput.h"
#include "ReportPreview.h"
#include "SClientDataSet.h"
#include "SDCOMConnection.h"
#include "ServiceProcess.h"
#include "TestDatabases.h"
#include "UNmLqmre.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <map>
#include <memory>

using namespace TestDatabases;

namespace {

constexpr int kRows = 10000;
constexpr int kLargeRows = 100000;

struct Engine {
    QString name;
    std::unique_ptr<TTestDatabase> db;
    std::unique_ptr<TServiceProcess> service;
    int rows = 0;   // the parameter rows company 1 holds now
    std::map<std::string, double> requests;   // rows requested by a run, by benchmark
    std::map<std::string, double> serverStatements;   // PostgreSQL's own count, by benchmark
};

// Company 1 with that many parameter rows, each with a motive of its own that has a name,
// so that every look-up of a row finds one.
void loadRows(Engine& e, int rows)
{
    if (e.rows == rows)
        return;
    if (FrmNmLqmre)
        DescargarModulo();
    e.db->Query(QStringLiteral("DELETE FROM NM_LQMRE WHERE COD_EMPR = 1"));
    e.db->Query(QStringLiteral("DELETE FROM NM_MDEJA WHERE COD_EMPR = 1"));
    e.db->Query(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                               "INSERT INTO NM_MDEJA (COD_EMPR, COD_MDEJ, NOM_MDEJ) "
                               "SELECT 1, CAST(i AS varchar(6)), 'Motivo de retiro número ' || CAST(i AS varchar(6)) FROM n"),
                {rows - 1});
    e.db->Query(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                               "INSERT INTO NM_LQMRE (ACT_USUA, ACT_ESTA, COD_EMPR, COD_MDEJ, LIQ_INDE, OTR_INDE, INH_COVA, "
                               "TIP_LIQU, OTR_GPRO, PAG_APVA) "
                               "SELECT 'ADMIN', 'A', 1, CAST(i AS varchar(6)), 'S', 'N', 'S', 'N', 'N', 'S' FROM n"),
                {rows - 1});
    if (e.db->Engine() == QLatin1String("postgresql"))
        e.db->Query(QStringLiteral("ANALYZE"));
    e.rows = rows;
}

// Loads the module on the engine's database with that many rows in company 1, in process
// or through the service.
void loadModuleWithRows(Engine& e, int rows = kRows, bool throughService = false)
{
    loadRows(e, rows);
    if (FrmNmLqmre)
        DescargarModulo();
    // The desktop pins the certificate this engine's service presents.
    if (throughService)
        TrustService(*e.service);
    const TServerLogin login = throughService ? RemoteLogin(*e.db, e.service->Address()) : e.db->DatabaseLogin();
    SERVER_CALL(CargarModulo({login.Protocol, login.Alias, login.Server, login.User, login.Password, QStringLiteral("1"),
                              QString(), QStringLiteral("1.0;2026-12-22")}));
    if (DtmNmLqmre->QryNmLqmre->RecordCount() != rows)
        qFatal("the listing's dataset has %d rows, not %d", DtmNmLqmre->QryNmLqmre->RecordCount(), rows);
}

// The statements PostgreSQL has run on the engine's database so far, whoever sent them,
// by its statistics of statements (kept in the cluster's postgres database, as
// scripts/pg-cluster.sh sets it up); -1 where there are none (SQLite, or a server without
// them).
double serverStatementCount(Engine& e)
{
    if (e.db->Engine() != QLatin1String("postgresql"))
        return -1;
    const QString connection = QStringLiteral("statistics-") + e.db->DatabaseLogin().Alias;
    if (!QSqlDatabase::contains(connection)) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
        db.setHostName(qEnvironmentVariable("BORVAN_TEST_PG_HOST"));
        db.setPort(qEnvironmentVariableIntValue("BORVAN_TEST_PG_PORT"));
        db.setUserName(qEnvironmentVariable("BORVAN_TEST_PG_USER"));
        db.setDatabaseName(QStringLiteral("postgres"));
    }
    QSqlDatabase db = QSqlDatabase::database(connection);
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT coalesce(sum(calls), 0) FROM pg_stat_statements "
                                 "WHERE dbid = (SELECT oid FROM pg_database WHERE datname = ?)"));
    query.addBindValue(e.db->DatabaseLogin().Alias);
    if (!db.isOpen() || !query.exec() || !query.next())
        return -1;
    return query.value(0).toDouble();
}

TReport* listing()
{
    return DtmNmLqmre->frxRNmLqmre;
}

void modulePdf(benchmark::State& state, Engine* e, bool throughService, int rows)
{
    loadModuleWithRows(*e, rows, throughService);
    const QString file = BenchScratch().filePath(QStringLiteral("module.pdf"));
    for (auto _ : state) {
        SERVER_CALL(listing()->Prepare());
        WritePdf(listing()->Prepared(), file, QStringLiteral("Parámetros de liquidación"));
    }
    state.counters["pages"] = double(listing()->Prepared().Pages.size());
}

void modulePrepare(benchmark::State& state, Engine* e, bool throughService)
{
    loadModuleWithRows(*e, kRows, throughService);
    for (auto _ : state)
        SERVER_CALL(listing()->Prepare());
}

// The requests for rows one run of the listing makes (the connection's own count) and the
// statements PostgreSQL ran meanwhile, kept by the engine; timed as the run.
void requests(benchmark::State& state, Engine* e, bool throughService)
{
    loadModuleWithRows(*e, kRows, throughService);
    const std::string key = throughService ? "service" : "in-process";
    for (auto _ : state) {
        const int before = FrmNmLqmre->DCOMCnction->RecordRequestCount();
        const double statementsBefore = serverStatementCount(*e);
        SERVER_CALL(listing()->Prepare());
        e->requests[key] = FrmNmLqmre->DCOMCnction->RecordRequestCount() - before;
        const double statementsAfter = serverStatementCount(*e);
        e->serverStatements[key] = statementsBefore < 0 || statementsAfter < 0 ? -1 : statementsAfter - statementsBefore;
    }
}

void moduleWrite(benchmark::State& state, Engine* e)
{
    loadModuleWithRows(*e);
    SERVER_CALL(listing()->Prepare());
    const QString file = BenchScratch().filePath(QStringLiteral("write.pdf"));
    for (auto _ : state)
        WritePdf(listing()->Prepared(), file, QStringLiteral("Parámetros de liquidación"));
}

// The statements one run sends, reported as a time: one "microsecond" stands for one
// statement.
void statements(benchmark::State& state, Engine* e, bool gathered)
{
    loadModuleWithRows(*e);
    DtmNmLqmre->GatherInBulk = gathered;
    for (auto _ : state) {
        const quint64 before = TSqlConnection::StatementsSent();
        SERVER_CALL(listing()->Prepare());
        state.SetIterationTime(double(TSqlConnection::StatementsSent() - before) * 1e-6);
    }
    DtmNmLqmre->GatherInBulk = true;
}

// What a hand-written program would draw for the same listing: each page's texts at their
// baselines in their fonts, and its rules, straight on a QPdfWriter.
struct RawLine {
    int font;
    QPointF at;   // mm
    QString text;
};
struct RawPage {
    QList<RawLine> lines;
    QList<QPair<QLineF, double>> rules;   // mm
};

void rawPdf(benchmark::State& state, Engine* e, int rows)
{
    loadModuleWithRows(*e, rows);
    SERVER_CALL(listing()->Prepare());
    const TPreparedReport& prepared = listing()->Prepared();
    QList<TReportFont> fonts;
    QList<RawPage> pages;
    for (qsizetype p = 0; p < prepared.Pages.size(); ++p) {
        const TPreparedPage page = prepared.Pages.at(p);
        RawPage raw;
        for (const TPreparedText& t : page.Texts) {
            qsizetype font = fonts.indexOf(t.Font);
            if (font < 0) {
                font = fonts.size();
                fonts.append(t.Font);
            }
            for (const TPreparedLine& l : t.Lines)
                raw.lines.append({int(font), l.Baseline, l.Text});
        }
        for (const TPreparedRule& r : page.Rules)
            raw.rules.append({r.Line, r.Width});
        pages.append(raw);
    }
    const QString file = BenchScratch().filePath(QStringLiteral("raw.pdf"));
    constexpr double dpi = 1200, perMm = dpi / 25.4;
    for (auto _ : state) {
        QPdfWriter writer(file);
        writer.setResolution(int(dpi));
        writer.setPageLayout(QPageLayout(QPageSize(prepared.Page.Size, QPageSize::Millimeter),
                                         prepared.Page.Landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                                         prepared.Page.Margins, QPageLayout::Millimeter));
        QList<QFont> qfonts;
        for (const TReportFont& f : fonts)
            qfonts.append(MakeReportFont(f, f.Size));
        QPainter painter(&writer);
        painter.translate(-prepared.Page.Margins.left() * perMm, -prepared.Page.Margins.top() * perMm);
        for (qsizetype p = 0; p < pages.size(); ++p) {
            if (p > 0)
                writer.newPage();
            for (const auto& [line, width] : pages[p].rules) {
                painter.setPen(QPen(Qt::black, width * perMm));
                painter.drawLine(QLineF(line.p1() * perMm, line.p2() * perMm));
            }
            painter.setPen(Qt::black);
            int current = -1;
            for (const RawLine& l : pages[p].lines) {
                if (l.font != current) {
                    painter.setFont(qfonts[l.font]);
                    current = l.font;
                }
                painter.drawText(l.at * perMm, l.text);
            }
        }
        painter.end();
    }
}

// The heap the prepared pages hold, per page: what one run adds while the pages of the run
// before stay held elsewhere, with every cache of the run warm.
void memoryPerPage(benchmark::State& state, Engine* e)
{
    loadModuleWithRows(*e);
    SERVER_CALL(listing()->Prepare());
    for (auto _ : state) {
        TPreparedReport before = listing()->Prepared();
        const size_t used = mallinfo2().uordblks;
        SERVER_CALL(listing()->Prepare());
        const double added = double(mallinfo2().uordblks) - double(used);
        const double pages = double(listing()->Prepared().Pages.size());
        // Reported as a time: one "microsecond" stands for one byte per page.
        state.SetIterationTime(added / pages * 1e-6);
        state.counters["pages"] = pages;
    }
}

void findText(benchmark::State& state, Engine* e, QString text)
{
    loadModuleWithRows(*e);
    SERVER_CALL(listing()->Prepare());
    // The listing's pages over and over, up to 1,000 pages at least.
    TPreparedReport pages = listing()->Prepared();
    const qsizetype once = pages.Pages.size();
    for (qsizetype i = 0; pages.Pages.size() < 1000; ++i)
        pages.Pages.append(pages.Pages.at(i % once));
    TReportPreview preview;
    preview.resize(900, 700);
    preview.SetReport(pages);
    preview.show();
    QApplication::processEvents();
    if (preview.PageCount() < 1000)
        state.SkipWithError("fewer than 1,000 pages");
    for (auto _ : state)
        benchmark::DoNotOptimize(preview.FindText(text));
    state.counters["pages"] = preview.PageCount();
    state.counters["hits"] = double(preview.Hits().size());
}

// From the preview command of the form's menu to the preview window showing its first
// page; the preview is closed there, which ends the run.
void firstPage(benchmark::State& state, Engine* e)
{
    loadModuleWithRows(*e);
    TMenuItem* command = FrmNmLqmre->Find<TMenuItem>(QStringLiteral("Imprimir3"));
    if (!command) {
        state.SkipWithError("no preview command");
        return;
    }
    for (auto _ : state) {
        QElapsedTimer clock;
        double shown = -1;
        // Polls for the preview between events: whatever the run does, it lets events through.
        QTimer poll;
        poll.setInterval(0);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                TReportPreview* preview = qobject_cast<TReportPreview*>(w);
                for (TReportPreview* p : w->findChildren<TReportPreview*>())
                    if (p->window() == w)
                        preview = p;
                if (preview && preview->isVisible() && preview->PageCount() > 0 && shown < 0) {
                    shown = double(clock.nsecsElapsed()) * 1e-9;
                    preview->window()->close();
                }
            }
        });
        poll.start();
        clock.start();
        SERVER_CALL(command->Click());
        poll.stop();
        if (shown < 0) {
            state.SkipWithError("the preview never showed a page");
            return;
        }
        state.SetIterationTime(shown);
    }
}

} // namespace

int main(int argc, char** argv)
{
    PrepareBenchmarkProcess();
    QApplication app(argc, argv);
    // Repetitions and their medians unless the command line says otherwise.
    InitializeBenchmarks(argc, argv, 5);

    for (const QString& name : Engines()) {
        auto e = std::make_unique<Engine>();
        e->db = std::make_unique<TTestDatabase>(name);
        e->name = e->db->Engine();   // the database's own engine, also when reached through a service
        e->service = std::make_unique<TServiceProcess>(*e->db);
        e->service->Start();
        const std::string n = e->name.toStdString();
        benchmark::RegisterBenchmark(("listing/pdf/module/" + n).c_str(), modulePdf, e.get(), false, kRows)
            ->Iterations(1)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("listing/pdf/service/" + n).c_str(), modulePdf, e.get(), true, kRows)
            ->Iterations(1)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("listing/pdf/raw/" + n).c_str(), rawPdf, e.get(), kRows)
            ->Iterations(1)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("listing/prepare/" + n).c_str(), modulePrepare, e.get(), false)
            ->Iterations(1)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("listing/prepare-service/" + n).c_str(), modulePrepare, e.get(), true)
            ->Iterations(1)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("listing/write/" + n).c_str(), moduleWrite, e.get())
            ->Iterations(1)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("listing/memory-per-page/" + n).c_str(), memoryPerPage, e.get())
            ->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
        // A text on one record line, one that is nowhere, and one on every record line.
        for (const auto& [kind, text] : {std::pair{"one", QStringLiteral("motivo de retiro número 9999")},
                                         std::pair{"none", QStringLiteral("no está en ninguna página")},
                                         std::pair{"every-line", QStringLiteral("motivo de retiro")}})
            benchmark::RegisterBenchmark(("listing/find/" + std::string(kind) + "/" + n).c_str(), findText, e.get(), text)
                ->Iterations(5)->Unit(benchmark::kMillisecond);
        if (!e->db->Remote()) {
            benchmark::RegisterBenchmark(("listing/statements/gathered/" + n).c_str(), statements, e.get(), true)
                ->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(("listing/statements/alone/" + n).c_str(), statements, e.get(), false)
                ->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
        }
        benchmark::RegisterBenchmark(("listing/requests/in-process/" + n).c_str(), requests, e.get(), false)
            ->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("listing/requests/service/" + n).c_str(), requests, e.get(), true)
            ->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("listing/first-page/" + n).c_str(), firstPage, e.get())
            ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
        // The large listing last: its rows replace the others'. Three repetitions each.
        benchmark::RegisterBenchmark(("listing/pdf-large/module/" + n).c_str(), modulePdf, e.get(), false, kLargeRows)
            ->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("listing/pdf-large/service/" + n).c_str(), modulePdf, e.get(), true, kLargeRows)
            ->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("listing/pdf-large/raw/" + n).c_str(), rawPdf, e.get(), kLargeRows)
            ->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
        BenchEngines<Engine>().push_back(std::move(e));
    }

    TMedianCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    if (FrmNmLqmre)
        DescargarModulo();

    TRatioGate gate("bench_listing");
    std::printf("\nmedians of the repetitions, and their ratios (%d rows):\n", kRows);
    for (const auto& e : BenchEngines<Engine>()) {
        const std::string n = e->name.toStdString();
        const double module = collector.median("listing/pdf/module/" + n + "/");
        const double service = collector.median("listing/pdf/service/" + n + "/");
        const double raw = collector.median("listing/pdf/raw/" + n + "/");
        if (module > 0 || service > 0 || raw > 0) {
            std::printf("  %-10s to PDF: module %8.1f ms (prepare %8.1f ms, write %8.1f ms), raw QPdfWriter %8.1f ms: %.2fx "
                        "(goal 1.3x)\n",
                        n.c_str(), module, collector.median("listing/prepare/" + n + "/"),
                        collector.median("listing/write/" + n + "/"), raw, raw > 0 ? module / raw : 0.0);
            std::printf("  %-10s to PDF through the service: %8.1f ms (prepare %8.1f ms), in process %8.1f ms: %.2fx "
                        "(goal 1.3x)\n",
                        n.c_str(), service, collector.median("listing/prepare-service/" + n + "/"), module,
                        module > 0 ? service / module : 0.0);
        }
        gate.Keep(n + "/pdf/in-process-over-raw", raw > 0 ? module / raw : 0.0);
        gate.Keep(n + "/pdf/service-over-in-process", module > 0 ? service / module : 0.0);
        const double largeModule = collector.median("listing/pdf-large/module/" + n + "/");
        const double largeService = collector.median("listing/pdf-large/service/" + n + "/");
        const double largeRaw = collector.median("listing/pdf-large/raw/" + n + "/");
        if (largeModule > 0 || largeService > 0 || largeRaw > 0)
            std::printf("  %-10s %d rows to PDF: module %8.1f ms, through the service %8.1f ms, raw QPdfWriter %8.1f ms: "
                        "service %.2fx of in process, in process %.2fx of raw (goals 1.3x)\n",
                        n.c_str(), kLargeRows, largeModule, largeService, largeRaw,
                        largeModule > 0 ? largeService / largeModule : 0.0, largeRaw > 0 ? largeModule / largeRaw : 0.0);
        gate.Keep(n + "/pdf-large/in-process-over-raw", largeRaw > 0 ? largeModule / largeRaw : 0.0);
        gate.Keep(n + "/pdf-large/service-over-in-process", largeModule > 0 ? largeService / largeModule : 0.0);
        if (collector.median("listing/memory-per-page/" + n + "/") > 0)
            std::printf("  %-10s memory per prepared page: %8.0f bytes (goal under 20,000)\n", n.c_str(),
                        collector.median("listing/memory-per-page/" + n + "/"));
        if (collector.median("listing/find/every-line/" + n + "/") > 0)
            std::printf("  %-10s find over 1,000 pages: %6.1f ms for a text on one line, %6.1f ms for one on none, %6.1f ms "
                        "for one on every record line (goal under 100 ms)\n",
                        n.c_str(), collector.median("listing/find/one/" + n + "/"),
                        collector.median("listing/find/none/" + n + "/"),
                        collector.median("listing/find/every-line/" + n + "/"));
        if (!e->db->Remote() && collector.median("listing/statements/gathered/" + n + "/") > 0)
            std::printf("  %-10s statements a run sends: %.0f with the names gathered in bulk, %.0f with each row's names "
                        "looked up alone (goal: a handful, at most one per page)\n",
                        n.c_str(), collector.median("listing/statements/gathered/" + n + "/"),
                        collector.median("listing/statements/alone/" + n + "/"));
        const auto figure = [](const std::map<std::string, double>& m, const char* key) {
            const auto it = m.find(key);
            return it == m.end() ? -1.0 : it->second;
        };
        if (!e->requests.empty()) {
            std::printf("  %-10s requests for rows a run makes: %.0f in process, %.0f through the service", n.c_str(),
                        figure(e->requests, "in-process"), figure(e->requests, "service"));
            if (figure(e->serverStatements, "in-process") >= 0 && figure(e->serverStatements, "service") >= 0)
                std::printf("; statements PostgreSQL ran: %.0f in process, %.0f through the service",
                            figure(e->serverStatements, "in-process"), figure(e->serverStatements, "service"));
            std::printf("\n");
        }
        if (collector.median("listing/first-page/" + n + "/") > 0)
            std::printf("  %-10s first page of the preview: %8.1f ms after the command (goal under 300 ms)\n", n.c_str(),
                        collector.median("listing/first-page/" + n + "/"));
    }
    const int status = gate.Finish();
    BenchEngines<Engine>().clear();
    benchmark::Shutdown();
    return status;
}
