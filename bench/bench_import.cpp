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
//   the motives, the groups and the duplicates checked for all the rows in lists of bound
//   values, then in one transaction each row's prepared INSERT with its twelve columns and
//   its history rows (one per value, as the server's history writes them).
// Both dataset paths keep the grid from following every row. The statements each sends
// (the server's own count) are printed per imported row. Each benchmark runs in
// repetitions; the medians and their ratios are printed at the end.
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
#include <map>
#include <memory>
#include <xlsxwriter.h>

using namespace TestDatabases;

namespace {

constexpr int kRows = 10000;
const char* const kFields[] = {"COD_MDEJ", "LIQ_INDE", "TIP_LIQU", "OTR_INDE", "INH_COVA", "OTR_GPRO", "COD_GPRO", "PAG_APVA"};

struct Engine {
    QString name;
    std::unique_ptr<TTestDatabase> db;
    std::map<std::string, double> statementsPerRow;   // by benchmark, of its last run
};

// Counts the statements of a run into the engine's figures, per row saved.
class StatementCount {
public:
    StatementCount(Engine& e, std::string name) : m_e(e), m_name(std::move(name)), m_before(TSqlConnection::StatementsSent()) {}
    void done() { m_e.statementsPerRow[m_name] = double(TSqlConnection::StatementsSent() - m_before) / kRows; }

private:
    Engine& m_e;
    std::string m_name;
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

void writeFiles()
{
    const QString xlsx = BenchScratch().filePath(QStringLiteral("parametros.xlsx"));
    lxw_workbook* book = workbook_new(QFile::encodeName(xlsx).constData());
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
    QFile file(BenchScratch().filePath(QStringLiteral("parametros.csv")));
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write the CSV file");
    file.write(csv);
}

// Loads the module on the engine's database: company 1 with kRows motives, three groups
// and no parameter row.
void loadModule(Engine& e)
{
    if (FrmNmLqmre)
        DescargarModulo();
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
}

void import(benchmark::State& state, Engine* e, const char* suffix)
{
    loadModule(*e);
    const QString file = BenchScratch().filePath(QStringLiteral("parametros.") + QLatin1String(suffix));
    for (auto _ : state) {
        emptyTable(*e);
        QElapsedTimer clock;
        clock.start();
        StatementCount count(*e, std::string("import/") + suffix);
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
        count.done();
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
        StatementCount count(*e, "dataset");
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
        count.done();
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

void raw(benchmark::State& state, Engine* e)
{
    loadModule(*e);
    TServerDatabase db(e->db->Settings());
    TSqlConnection& reader = db.Reader();
    TSqlConnection& writer = db.Writer();
    QList<QStringList> rows;
    QStringList motives;
    for (int i = 0; i < kRows; ++i) {
        rows.append(rowValues(i));
        motives.append(rows.last().at(0));
    }
    QStringList columns{QStringLiteral("ACT_USUA"), QStringLiteral("ACT_HORA"), QStringLiteral("ACT_ESTA"),
                        QStringLiteral("COD_EMPR")};
    for (const char* name : kFields)
        columns.append(QLatin1String(name));
    QSqlQuery& insert = writer.Prepared(QStringLiteral("INSERT INTO NM_LQMRE (%1) VALUES (%2)")
                                            .arg(columns.join(QLatin1Char(',')),
                                                 QStringList(columns.size(), QStringLiteral("?")).join(QLatin1Char(','))));
    for (auto _ : state) {
        emptyTable(*e);
        QElapsedTimer clock;
        clock.start();
        StatementCount count(*e, "raw");
        const QSet<QString> known = found(
            reader, QStringLiteral("SELECT COD_MDEJ FROM NM_MDEJA WHERE COD_EMPR = ? AND COD_MDEJ IN (%1)"), 1, motives);
        const QSet<QString> taken = found(
            reader, QStringLiteral("SELECT COD_MDEJ FROM NM_LQMRE WHERE COD_EMPR = ? AND COD_MDEJ IN (%1)"), 1, motives);
        QSet<QString> groupCodes;
        {
            QSqlQuery& query = reader.Prepared(QStringLiteral("SELECT COD_GPRO FROM NM_GPROT WHERE COD_EMPR = ?"));
            reader.Run(query, {1});
            while (query.next())
                groupCodes.insert(query.value(0).toString());
            query.finish();
        }
        const QVariant when = db.ToDatabase(QDateTime::currentDateTime(), TFieldType::ftDateTime);
        db.Begin(writer);
        for (const QStringList& values : std::as_const(rows)) {
            if (!known.contains(values.at(0)) || taken.contains(values.at(0))
                || (values.at(5) == QLatin1String("S") && !values.at(6).isEmpty() && !groupCodes.contains(values.at(6))))
                state.SkipWithError("a row the checks refuse");
            QVariantList row{QStringLiteral("PRUEBA"), when, QStringLiteral("A"), 1};
            for (const QString& v : values)
                row.append(v.isEmpty() ? QVariant() : QVariant(v));
            writer.Run(insert, row);
            // The history: one row per value written, in one statement, as the server's.
            QStringList marks;
            QVariantList history;
            const QString key = QStringLiteral("1|") + values.at(0);
            for (qsizetype c = 0; c < columns.size(); ++c) {
                if (row.at(c).isNull())
                    continue;
                marks.append(QStringLiteral("(?, ?, ?, ?, ?, ?, ?, ?)"));
                history << QStringLiteral("NM_LQMRE") << key << columns.at(c) << QVariant() << row.at(c).toString()
                        << QStringLiteral("PRUEBA") << when << QStringLiteral("I");
            }
            QSqlQuery& log = writer.Prepared(QStringLiteral("INSERT INTO GN_HISTORIA (NOM_TABL, LLA_REGI, NOM_CAMP, VAL_ANTE, "
                                                            "VAL_NUEV, ACT_USUA, ACT_HORA, TIP_OPER) VALUES %1")
                                                 .arg(marks.join(QStringLiteral(", "))));
            writer.Run(log, history);
            log.finish();
        }
        db.Commit(writer);
        state.SetIterationTime(double(clock.nsecsElapsed()) * 1e-9);
        count.done();
        checkSaved(state, *e);
    }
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
        e->db = std::make_unique<TTestDatabase>(name);
        const std::string n = name.toStdString();
        benchmark::RegisterBenchmark(("import/xlsx/" + n).c_str(), import, e.get(), "xlsx")
            ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("import/csv/" + n).c_str(), import, e.get(), "csv")
            ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("import/dataset/" + n).c_str(), baseline, e.get())
            ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
        if (!e->db->Remote())
            benchmark::RegisterBenchmark(("import/raw/" + n).c_str(), raw, e.get())
                ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
        BenchEngines<Engine>().push_back(std::move(e));
    }

    TMedianCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    if (FrmNmLqmre)
        DescargarModulo();

    std::printf("\nmedians of the repetitions, and their ratios (%d rows):\n", kRows);
    for (const auto& e : BenchEngines<Engine>()) {
        const std::string n = e->name.toStdString();
        const double dataset = collector.median("import/dataset/" + n + "/");
        const double rawTime = collector.median("import/raw/" + n + "/");
        const double xlsx = collector.median("import/xlsx/" + n + "/");
        const double csv = collector.median("import/csv/" + n + "/");
        if (dataset == 0 && xlsx == 0 && csv == 0)
            continue;   // filtered out
        std::printf("  %-10s import XLSX %8.1f ms: %.2fx, CSV %8.1f ms: %.2fx of the raw route %8.1f ms (goal 3x); the "
                    "dataset's own apply %8.1f ms\n",
                    n.c_str(), xlsx, rawTime > 0 ? xlsx / rawTime : 0.0, csv, rawTime > 0 ? csv / rawTime : 0.0, rawTime,
                    dataset);
        const auto perRow = [&e](const std::string& name) {
            const auto it = e->statementsPerRow.find(name);
            return it == e->statementsPerRow.end() ? 0.0 : it->second;
        };
        if (!e->db->Remote())
            std::printf("  %-10s statements per imported row: XLSX %.2f, CSV %.2f, the dataset's apply %.2f, raw %.2f (goal "
                        "4 at most)\n",
                        n.c_str(), perRow("import/xlsx"), perRow("import/csv"), perRow("dataset"), perRow("raw"));
    }
    BenchEngines<Engine>().clear();
    benchmark::Shutdown();
    return 0;
}
