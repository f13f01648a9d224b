// The spreadsheet import of 10,000 parameter rows through the maintenance form, on every
// configured engine, with the module loaded as the shell loads it:
// - import: the file read (XLSX, and CSV) and every row passed through the record rules
//   on the form's main dataset (defaults, field validation, the allowed values, the
//   motive and group look-ups, the duplicate check), then saved in one ApplyUpdates with
//   its change history; the result dialog, which waits for the person, is left out;
// - dataset: the same 10,000 rows through the normal apply of the same dataset: Append,
//   the same fields written, Post, and one ApplyUpdates, with the same rules running on
//   its events, nothing read from a file;
// - raw: the shortest route to the same result on a connection of the benchmark's own:
//   the same file read by the same reader, the allowed values and the repeats in the file
//   checked in memory, the motives, the groups and the duplicates in the table checked
//   for all the rows in lists of bound values, then in one transaction each row's
//   prepared INSERT with its twelve columns and its history rows (the rows the server's
//   history writes: one per value, the same key and texts), one statement a row on
//   PostgreSQL, the row's and its history's on SQLite.
// Every benchmark starts on a database of its own, so that none finds the history the
// ones before it wrote (the history only grows, and a larger one is slower to add to).
// Both dataset paths keep the grid from following every row. The statements each run
// sends (the server's own count) are kept per imported row. Each benchmark runs in
// repetitions; the medians, their ratios to the raw route's and the statements per row
// are printed at the end and held against bench/reference-ratios.txt.
#include "BenchRun.h"
#include "CNmLqmre.h"
#include "DNmLqmre.h"
#include "Fields.h"
#include "Forms.h"
#include "SClientDataSet.h"
#include "SheetReader.h"
#include "TestDatabases.h"
#include "UImportar.h"
#include "UNmLqmre.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <memory>
#include <xlsxwriter.h>

using namespace TestDatabases;

namespace {

constexpr int kRows = 10000;
const char* const kFields[] = {"COD_MDEJ", "LIQ_INDE", "TIP_LIQU", "OTR_INDE", "INH_COVA", "OTR_GPRO", "COD_GPRO", "PAG_APVA"};

struct Engine {
    QString name;
    std::unique_ptr<TTestDatabase> db;
};

// Counts the statements of one run, per row saved, into the run's counters (their
// medians are printed).
class StatementCount {
public:
    StatementCount() : m_before(TSqlConnection::StatementsSent()) {}
    void done(benchmark::State& state)
    {
        state.counters["statements_per_row"] = double(TSqlConnection::StatementsSent() - m_before) / kRows;
    }

private:
    quint64 m_before;
};

// Row i's values in the order of kFields: every motive its own, every other row with a
// prototype group.
QStringList rowValues(int i)
{
    const bool group = i % 2 == 0;
    return {QString::number(i), i % 3 ? QStringLiteral("S") : QStringLiteral("N"), QStringLiteral("NIJD").mid(i % 4, 1),
            QStringLiteral("N"), QStringLiteral("S"), group ? QStringLiteral("S") : QStringLiteral("N"),
            group ? QString::number(1 + i % 3) : QString(), i % 5 ? QStringLiteral("S") : QStringLiteral("N")};
}

QString filePath(const char* suffix)
{
    return BenchScratch().filePath(QStringLiteral("parametros.") + QLatin1String(suffix));
}

void writeFiles()
{
    lxw_workbook* book = workbook_new(QFile::encodeName(filePath("xlsx")).constData());
    lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
    QByteArray csv;
    for (int c = 0; c < int(std::size(kFields)); ++c) {
        worksheet_write_string(sheet, 0, lxw_col_t(c), kFields[c], nullptr);
        csv += (c ? "," : "") + QByteArray(kFields[c]);
    }
    csv += "\r\n";
    for (int i = 0; i < kRows; ++i) {
        const QStringList values = rowValues(i);
        for (int c = 0; c < values.size(); ++c) {
            if (c == 6 && !values.at(c).isEmpty())
                worksheet_write_number(sheet, lxw_row_t(i + 1), lxw_col_t(c), values.at(c).toDouble(), nullptr);
            else if (!values.at(c).isEmpty())
                worksheet_write_string(sheet, lxw_row_t(i + 1), lxw_col_t(c), values.at(c).toUtf8().constData(), nullptr);
        }
        csv += values.join(QLatin1Char(',')).toUtf8() + "\r\n";
    }
    if (workbook_close(book) != LXW_NO_ERROR)
        qFatal("cannot write the workbook");
    QFile file(filePath("csv"));
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write the CSV file");
    file.write(csv);
}

// A database of the benchmark's own for the engine, and the module loaded on it: company
// 1 with kRows motives, three groups and no parameter row.
void loadModule(Engine& e)
{
    if (FrmNmLqmre)
        DescargarModulo();
    e.db.reset();
    e.db = std::make_unique<TTestDatabase>(e.name);
    e.db->Query(QStringLiteral("DELETE FROM NM_LQMRE WHERE COD_EMPR = 1"));
    e.db->Query(QStringLiteral("DELETE FROM NM_MDEJA WHERE COD_EMPR = 1"));
    e.db->Query(QStringLiteral("DELETE FROM NM_GPROT WHERE COD_EMPR = 1"));
    e.db->Query(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                               "INSERT INTO NM_MDEJA (COD_EMPR, COD_MDEJ, NOM_MDEJ) "
                               "SELECT 1, CAST(i AS varchar(5)), 'Motivo de retiro número ' || CAST(i AS varchar(5)) FROM n"),
                {kRows - 1});
    for (int g = 1; g <= 3; ++g)
        e.db->Query(QStringLiteral("INSERT INTO NM_GPROT (COD_EMPR, COD_GPRO, NOM_GPRO) VALUES (1, ?, 'Grupo')"), {g});
    const TServerLogin login = e.db->Login();
    SERVER_CALL(CargarModulo({login.Protocol, login.Alias, login.Server, login.User, login.Password, QStringLiteral("1"),
                              QString(), QStringLiteral("1.0;2026-12-22")}));
}

// Empties the company's parameters between runs, and the form's dataset with them.
void emptyTable(Engine& e)
{
    e.db->Query(QStringLiteral("DELETE FROM NM_LQMRE WHERE COD_EMPR = 1"));
    FrmNmLqmre->Refrescar1Click(nullptr);
}

void checkSaved(benchmark::State& state, Engine& e)
{
    const int saved = e.db->Query(QStringLiteral("SELECT COUNT(*) FROM NM_LQMRE WHERE COD_EMPR = 1")).value(0).toInt();
    if (saved != kRows)
        state.SkipWithError(qPrintable(QStringLiteral("%1 rows saved, not %2").arg(saved).arg(kRows)));
    const int history = e.db->Query(QStringLiteral("SELECT COUNT(*) FROM GN_HISTORIA WHERE NOM_TABL = 'NM_LQMRE' AND "
                                                   "TIP_OPER = 'I'")).value(0).toInt();
    // Twelve values a row with a group, eleven without, for every run so far.
    if (history % (kRows * 23 / 2) != 0)
        state.SkipWithError(qPrintable(QStringLiteral("%1 history rows").arg(history)));
}

void import(benchmark::State& state, Engine* e, const char* suffix)
{
    loadModule(*e);
    const QString file = filePath(suffix);
    for (auto _ : state) {
        emptyTable(*e);
        QElapsedTimer clock;
        clock.start();
        StatementCount count;
        int accepted = 0;
        SERVER_CALL([&] {
            const TSheetTable table = ReadSheetFile(file);
            FrmNmLqmre->ApplyAsOne([&] {
                const TImportCheck check = CheckImportRows(FrmNmLqmre, table);
                accepted = check.Accepted;
                if (!check.Refused.isEmpty())
                    throw Exception(QStringLiteral("line %1: %2").arg(check.Refused.at(0).Line).arg(check.Refused.at(0).Reason));
            });
        }());
        state.SetIterationTime(double(clock.nsecsElapsed()) * 1e-9);
        count.done(state);
        if (accepted != kRows)
            state.SkipWithError("not every row was accepted");
        checkSaved(state, *e);
    }
}

void baseline(benchmark::State& state, Engine* e)
{
    loadModule(*e);
    QList<QStringList> rows;
    for (int i = 0; i < kRows; ++i)
        rows.append(rowValues(i));
    SClientDataSet* ds = DtmNmLqmre->QryNmLqmre;
    QList<TField*> fields;
    for (const char* name : kFields)
        fields.append(ds->FieldByName(QLatin1String(name)));
    for (auto _ : state) {
        emptyTable(*e);
        QElapsedTimer clock;
        clock.start();
        StatementCount count;
        SERVER_CALL(FrmNmLqmre->ApplyAsOne([&] {
            ds->DisableControls();
            for (const QStringList& values : std::as_const(rows)) {
                ds->Append();
                for (int c = 0; c < fields.size(); ++c)
                    if (!values.at(c).isEmpty())
                        fields.at(c)->SetAsString(values.at(c));
                ds->Post();
            }
            ds->EnableControls();
        }));
        state.SetIterationTime(double(clock.nsecsElapsed()) * 1e-9);
        count.done(state);
        checkSaved(state, *e);
    }
}

// The codes of the list that the statement finds, in lists of bound values of 500.
QSet<QString> found(TSqlConnection& reader, const QString& text, int company, const QStringList& codes)
{
    QSet<QString> out;
    for (qsizetype from = 0; from < codes.size(); from += 500) {
        const QStringList chunk = codes.mid(from, 500);
        QStringList marks(chunk.size(), QStringLiteral("?"));
        QSqlQuery& query = reader.Prepared(text.arg(marks.join(QLatin1Char(','))));
        QVariantList values{company};
        for (const QString& code : chunk)
            values.append(code);
        reader.Run(query, values);
        while (query.next())
            out.insert(query.value(0).toString().trimmed());
        query.finish();
    }
    return out;
}

// A cell as its text: numbers by their digits, as the import writes them to a field.
QString cellText(const QVariant& cell)
{
    if (cell.typeId() == QMetaType::Double)
        return QString::number(qint64(cell.toDouble()));
    return cell.toString().trimmed();
}

void raw(benchmark::State& state, Engine* e, const char* suffix)
{
    loadModule(*e);
    TServerDatabase db(e->db->Settings());
    db.ScopeReader({TServerDatabase::EveryCompany});   // the raw reads see every company, as the user does
    TSqlConnection& reader = db.Reader();
    TSqlConnection& writer = db.Writer();
    const QString file = filePath(suffix);
    const QString user = e->db->User();
    // The columns in the order each row's values are bound: the audit stamp and the
    // company, then the file's.
    QStringList columns{QStringLiteral("ACT_USUA"), QStringLiteral("ACT_HORA"), QStringLiteral("ACT_ESTA"),
                        QStringLiteral("COD_EMPR")};
    for (const char* name : kFields)
        columns.append(QLatin1String(name));
    constexpr int kGroup = 4 + 6;   // COD_GPRO among them
    const QStringList allowed[] = {{}, {QStringLiteral("S"), QStringLiteral("N")},
                                   {QStringLiteral("N"), QStringLiteral("I"), QStringLiteral("J"), QStringLiteral("D")},
                                   {QStringLiteral("S"), QStringLiteral("N")}, {QStringLiteral("S"), QStringLiteral("N")},
                                   {QStringLiteral("S"), QStringLiteral("N")}, {}, {QStringLiteral("S"), QStringLiteral("N")}};
    const bool postgres = db.Dialect() == TSqlDialect::PostgreSQL;
    const QString rowInsert = QStringLiteral("INSERT INTO NM_LQMRE (%1) VALUES (%2)")
                                  .arg(columns.join(QLatin1Char(',')),
                                       QStringList(columns.size(), QStringLiteral("?")).join(QLatin1Char(',')));
    QSqlQuery* insert = postgres ? nullptr : &writer.Prepared(rowInsert);
    // A row's history: one row per value written, twelve with a group and eleven without.
    // On PostgreSQL the row and its history are one statement, a single round trip a row;
    // on SQLite, where a statement costs no trip, the row's INSERT and then its history's.
    const auto historyOf = [&](qsizetype values) -> QSqlQuery& {
        if (postgres)
            return writer.Prepared(
                QStringLiteral("WITH r AS (%1 RETURNING 1) INSERT INTO GN_HISTORIA (NOM_TABL, LLA_REGI, NOM_CAMP, VAL_ANTE, "
                               "VAL_NUEV, ACT_USUA, ACT_HORA, TIP_OPER) SELECT 'NM_LQMRE', CAST(? AS varchar), v.f, NULL, v.n, "
                               "CAST(? AS varchar), CAST(? AS timestamp), 'I' FROM r, (VALUES %2) AS v (f, n)")
                    .arg(rowInsert, QStringList(values, QStringLiteral("(?, ?)")).join(QStringLiteral(", "))));
        return writer.Prepared(QStringLiteral("INSERT INTO GN_HISTORIA (NOM_TABL, LLA_REGI, NOM_CAMP, VAL_ANTE, VAL_NUEV, "
                                              "ACT_USUA, ACT_HORA, TIP_OPER) VALUES %1")
                                   .arg(QStringList(values, QStringLiteral("(?, ?, ?, ?, ?, ?, ?, ?)")).join(QStringLiteral(", "))));
    };
    QSqlQuery& withGroup = historyOf(columns.size());
    QSqlQuery& withoutGroup = historyOf(columns.size() - 1);
    const QVariant nullText(QMetaType::fromType<QString>());
    for (auto _ : state) {
        emptyTable(*e);
        QElapsedTimer clock;
        clock.start();
        StatementCount count;
        const TSheetTable table = ReadSheetFile(file);
        QList<QStringList> rows;
        QStringList motives;
        QSet<QString> inFile;
        QSet<QString> groupCodes;
        for (const TSheetRow& sheetRow : table.Rows) {
            QStringList values;
            for (int c = 0; c < int(std::size(kFields)); ++c) {
                values.append(cellText(sheetRow.Cells.value(c)));
                if (!allowed[c].isEmpty() && !allowed[c].contains(values.last()))
                    state.SkipWithError("a value the checks refuse");
            }
            if (inFile.contains(values.at(0)))
                state.SkipWithError("a motive repeated in the file");
            inFile.insert(values.at(0));
            motives.append(values.at(0));
            if (!values.at(6).isEmpty())
                groupCodes.insert(values.at(6));
            rows.append(values);
        }
        const QSet<QString> known = found(
            reader, QStringLiteral("SELECT COD_MDEJ FROM NM_MDEJA WHERE COD_EMPR = ? AND COD_MDEJ IN (%1)"), 1, motives);
        const QSet<QString> taken = found(
            reader, QStringLiteral("SELECT COD_MDEJ FROM NM_LQMRE WHERE COD_EMPR = ? AND COD_MDEJ IN (%1)"), 1, motives);
        const QSet<QString> groups = found(
            reader, QStringLiteral("SELECT COD_GPRO FROM NM_GPROT WHERE COD_EMPR = ? AND COD_GPRO IN (%1)"), 1,
            QStringList(groupCodes.begin(), groupCodes.end()));
        const QDateTime now = QDateTime::currentDateTime();
        const QVariant when = db.ToDatabase(now, TFieldType::ftDateTime);
        const QString whenText = now.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
        db.Begin(writer);
        for (const QStringList& values : std::as_const(rows)) {
            if (!known.contains(values.at(0)) || taken.contains(values.at(0))
                || (values.at(5) == QLatin1String("S") && !values.at(6).isEmpty() && !groups.contains(values.at(6))))
                state.SkipWithError("a row the checks refuse");
            QVariantList row{user, when, QStringLiteral("A"), 1};
            for (const QString& v : values)
                row.append(v.isEmpty() ? nullText : QVariant(v));
            if (row.at(kGroup).isNull())
                row[kGroup] = QVariant(QMetaType::fromType<int>());
            const QString key = QStringLiteral("COD_EMPR=1;COD_MDEJ=") + values.at(0);
            QVariantList history;
            history.reserve(columns.size() * 8);
            if (postgres)
                history << row << key << user << whenText;
            for (qsizetype c = 0; c < columns.size(); ++c) {
                if (row.at(c).isNull())
                    continue;
                const QString text = c == 1 ? whenText : row.at(c).toString();
                if (postgres)
                    history << columns.at(c) << text;
                else
                    history << QStringLiteral("NM_LQMRE") << key << columns.at(c) << nullText << text << user << when
                            << QStringLiteral("I");
            }
            if (insert)
                writer.Run(*insert, row);
            writer.Run(row.at(kGroup).isNull() ? withoutGroup : withGroup, history);
        }
        db.Commit(writer);
        state.SetIterationTime(double(clock.nsecsElapsed()) * 1e-9);
        count.done(state);
        checkSaved(state, *e);
    }
}

// The median of a counter of the benchmark whose name begins with prefix.
double counterOf(const TMedianCollector& collector, const std::string& prefix, const std::string& counter)
{
    for (const auto& [name, time] : collector.medians)
        if (name.rfind(prefix, 0) == 0)
            return collector.counter(name, counter);
    return 0.0;
}

} // namespace

int main(int argc, char** argv)
{
    PrepareBenchmarkProcess();
    QApplication app(argc, argv);
    InitializeBenchmarks(argc, argv, 5);
    writeFiles();

    for (const QString& name : Engines()) {
        auto e = std::make_unique<Engine>();
        e->name = name;
        const std::string n = name.toStdString();
        for (const char* suffix : {"xlsx", "csv"})
            benchmark::RegisterBenchmark(("import/" + std::string(suffix) + "/" + n).c_str(), import, e.get(), suffix)
                ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("import/dataset/" + n).c_str(), baseline, e.get())
            ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
        // The service's own database is not the benchmark's to write.
        if (name != QLatin1String("remoto"))
            for (const char* suffix : {"xlsx", "csv"})
                benchmark::RegisterBenchmark(("import/raw-" + std::string(suffix) + "/" + n).c_str(), raw, e.get(), suffix)
                    ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
        BenchEngines<Engine>().push_back(std::move(e));
    }

    TMedianCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    if (FrmNmLqmre)
        DescargarModulo();

    TRatioGate gate("bench_import");
    std::printf("\nmedians of the repetitions, and their ratios to the raw route's (%d rows):\n", kRows);
    for (const auto& e : BenchEngines<Engine>()) {
        const std::string n = e->name.toStdString();
        const double dataset = collector.median("import/dataset/" + n + "/");
        if (dataset == 0 && collector.median("import/xlsx/" + n + "/") == 0 && collector.median("import/csv/" + n + "/") == 0)
            continue;   // filtered out
        // Through the service the statements are the service's, counted in its own process,
        // and there is no raw route: the times alone.
        const bool remote = e->name == QLatin1String("remoto");
        for (const std::string format : {"xlsx", "csv"}) {
            const std::string imported = "import/" + format + "/" + n + "/";
            const std::string direct = "import/raw-" + format + "/" + n + "/";
            if (remote) {
                std::printf("  %-10s import %-4s %8.1f ms\n", n.c_str(), format.c_str(), collector.median(imported));
                continue;
            }
            const double ratio = collector.ratio(imported, direct);
            const double statements = counterOf(collector, imported, "statements_per_row");
            const double rawStatements = counterOf(collector, direct, "statements_per_row");
            std::printf("  %-10s import %-4s %8.1f ms: %.2fx of the raw route %8.1f ms (goal 3x); statements per "
                        "imported row %.2f, raw %.2f (goal 4 at most)\n",
                        n.c_str(), format.c_str(), collector.median(imported), ratio, collector.median(direct), statements,
                        rawStatements);
            gate.Keep(n + "/import-" + format, ratio);
            gate.Keep(n + "/import-" + format + "-statements-per-row", statements);
        }
        if (remote) {
            std::printf("  %-10s the dataset's own apply of the same rows %8.1f ms\n", n.c_str(), dataset);
            continue;
        }
        const double rawCsv = collector.median("import/raw-csv/" + n + "/");
        std::printf("  %-10s the dataset's own apply of the same rows %8.1f ms: %.2fx of the raw route from CSV; "
                    "statements per row %.2f\n",
                    n.c_str(), dataset, rawCsv > 0 ? dataset / rawCsv : 0.0,
                    counterOf(collector, "import/dataset/" + n + "/", "statements_per_row"));
    }
    const int status = gate.Finish();
    BenchEngines<Engine>().clear();
    benchmark::Shutdown();
    return status;
}
