// The module's designed listing on the real module and server, every engine: the per-row
// texts, header, summary and footer of a prepared run, the PDF read back, the variable
// provider and the print and preview commands; and the same listing through the service
// as in process.
#include "Buttons.h"
#include "CNmLqmre.h"
#include "DNmLqmre.h"
#include "Fields.h"
#include "Menus.h"
#include "RNmLqmre.h"
#include "Report.h"
#include "SDCOMConnection.h"
#include "ReportOutput.h"
#include "ReportPreview.h"
#include "SClientDataSet.h"
#include "ServiceProcess.h"
#include "ListingTests.h"
#include "ModuleTests.h"
#include "TestDatabases.h"
#include "UNmLqmre.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <optional>

using namespace TestDatabases;

namespace {

// One parameter row of company 1 and the texts its record line must show. A settlement
// type without a text keeps the line before it (none on the first line).
struct TParamRow {
    // The code as it goes into COD_MDEJ; the record line prints it, one blank and the name, such
    // as "01 Renuncia voluntaria".
    const char* motive;
    // Not inserted by replaceRows: the name has to be in the test database under this code
    // already. It holds accented letters, so it is read as UTF-8, while the code is read as
    // Latin-1.
    const char* motiveName;
    // Bound to the INSERT as they stand, so letter case and missing values reach the table
    // unchanged.
    QVariant liq, otr, inh, tip, gpro, pag;
    const char* liqText;
    const char* otrText;
    const char* inhText;
    // No value means that the line repeats the text of the line printed before it, so the expected
    // text depends on the printed order and is worked out in the test.
    std::optional<QString> tipText;
    const char* gproText;
    const char* pagText;
};

// An invalid QVariant, standing in kRows for a column without a value.
const QVariant null;

// The flags cover four inputs: "S" gives SI, while "N", a lower-case "s" and a missing value give
// NO. Row 03 shows it, with "s" in its first flag and NO expected. The types N, I, J and D have a
// text of their own; the missing type of 05 and the "x" of 06 have none. Tests refer to these rows
// by index, so a new row belongs at the end, and the literal count of 6 in the summary checks has
// to follow.
const TParamRow kRows[] = {
    {"01", "Renuncia voluntaria", "S", "N", "s", "N", "S", "S", "SI", "NO", "NO", QStringLiteral("Normal"), "SI", "SI"},
    {"02", "Despido sin justa causa", "N", "S", "S", "I", "N", "N", "NO", "SI", "SI", QStringLiteral("Integral"), "NO", "NO"},
    {"03", "Despido con justa causa", "s", null, "N", "J", null, null, "NO", "NO", "NO", QStringLiteral("Jubilación"), "NO", "NO"},
    {"04", "Terminación de contrato", null, "s", null, "D", "s", "s", "NO", "NO", "NO", QStringLiteral("Indefinido"), "NO", "NO"},
    {"05", "Pensión de jubilación", "S", "S", "S", null, "S", "S", "SI", "SI", "SI", std::nullopt, "SI", "SI"},
    {"06", "Mutuo acuerdo", "N", "N", "N", "x", "N", "N", "NO", "NO", "NO", std::nullopt, "NO", "NO"},
};

} // namespace

// Every test starts with no module loaded and builds its own database for the engine of its data
// row. The _data functions that only call AddEngineRows run a test once per engine; the others
// declare further columns and add their cases for the engines too.
class tst_Listing : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void layoutDeclaresWhatTheModuleHolds_data() { AddEngineRows(); }
    void layoutDeclaresWhatTheModuleHolds();
    void recordLinesHeaderSummaryAndFooter_data() { AddEngineRows(); }
    void recordLinesHeaderSummaryAndFooter();
    void emptyTableGivesOnePageWithZeroRows_data() { AddEngineRows(); }
    void emptyTableGivesOnePageWithZeroRows();
    void variableProvider_data() { AddEngineRows(); }
    void variableProvider();
    void printCommandsShowTheListingAnew_data() { AddEngineRows(); }
    void printCommandsShowTheListingAnew();
    void reportsCommandWritesTheMarkers_data();
    void reportsCommandWritesTheMarkers();
    void reportsCommandFromTheMenu_data() { AddEngineRows(); }
    void reportsCommandFromTheMenu();
    void rowCountPrintsWhole_data();
    void rowCountPrintsWhole();
    void longMotiveNameEndsInEllipsis_data() { AddEngineRows(); }
    void longMotiveNameEndsInEllipsis();
    void previewShowsPagesAsTheyCome_data();
    void previewShowsPagesAsTheyCome();
    void gatheredNamesPrintAsLookedUpAlone_data();
    void gatheredNamesPrintAsLookedUpAlone();
    void renamedMotivePrintsItsNameAtTheRun_data() { AddEngineRows(); }
    void renamedMotivePrintsItsNameAtTheRun();
    void serviceListingPrintsAsInProcess_data() { AddEngineRows(); }
    void serviceListingPrintsAsInProcess();

private:
    // Needs a data row with an "engine" column, as it fetches the engine itself.
    void loadModule();
    void replaceRows(const QList<const TParamRow*>& rows);

    // Declared before m_service so that member destruction, which goes in reverse order, ends the
    // service before the database it works on.
    std::unique_ptr<TTestDatabase> m_db;
    std::unique_ptr<TServiceProcess> m_service;   // a test's own, in front of m_db
};

// Qt Test calls this after each data row, also when a check has returned early from the test, so
// the next row starts from nothing.
void tst_Listing::cleanup()
{
    // The order matters: the module goes first, as it may still be connected, then the service in
    // front of the database, and the database last.
    DescargarModulo();
    m_service.reset();
    m_db.reset();
}

void tst_Listing::loadModule()
{
    QFETCH(QString, engine);
    m_db = std::make_unique<TTestDatabase>(engine);
    ModuleTests::LoadModuleOn(*m_db);
    // The tag is the company code that the listing hands out as gSmCodEmpr. The rows the tests
    // insert are of company 1, so any other tag would list none of them.
    QCOMPARE(Application->Tag(), 1);
}

// Adds rows of company 1, motive codes 0 to rows - 1, in one statement.
static void addManyRows(const TTestDatabase& db, int rows)
{
    // Clearing the company first makes its record count exactly the number asked for.
    db.Query(QStringLiteral("DELETE FROM NM_LQMRE WHERE COD_EMPR = 1"));
    // The recursion adds a number while i is below the bound value, so binding rows - 1 ends it at
    // that code: 10000 rows run from '0' to '9999'. With 100000 rows the last code is '99999', the
    // longest that varchar(5) takes.
    db.Query(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                            "INSERT INTO NM_LQMRE (COD_EMPR, COD_MDEJ, LIQ_INDE, OTR_INDE, INH_COVA, TIP_LIQU, "
                            "OTR_GPRO, PAG_APVA) SELECT 1, CAST(i AS varchar(5)), 'S', 'N', 'S', 'N', 'N', 'S' FROM n"),
             {rows - 1});
}

// Leaves company 1 with exactly these rows, none of them with a group code, and the open dataset
// showing them. An empty list is valid and empties the company. The module has to be loaded, as
// the dataset belongs to it.
void tst_Listing::replaceRows(const QList<const TParamRow*>& rows)
{
    m_db->Query(QStringLiteral("DELETE FROM NM_LQMRE WHERE COD_EMPR = 1"));
    for (const TParamRow* r : rows)
        m_db->Query(QStringLiteral("INSERT INTO NM_LQMRE (COD_EMPR, COD_MDEJ, LIQ_INDE, OTR_INDE, INH_COVA, TIP_LIQU, "
                                   "OTR_GPRO, PAG_APVA, COD_GPRO) VALUES (1, ?, ?, ?, ?, ?, ?, ?, NULL)"),
                    {QString::fromLatin1(r->motive), r->liq, r->otr, r->inh, r->tip, r->gpro, r->pag});
    // The dataset read its rows when the module was loaded, so without this it would go on showing
    // the old ones.
    SERVER_CALL(DtmNmLqmre->QryNmLqmre->Refresh());
    QCOMPARE(DtmNmLqmre->QryNmLqmre->RecordCount(), int(rows.size()));
}

// The layout's data sources name fields the module's datasets really have, and the page
// is letter landscape with the listing's margins.
void tst_Listing::layoutDeclaresWhatTheModuleHolds()
{
    loadModule();
    // The layout is read from the program's resources as plain JSON, apart from the report object,
    // so the declared names are compared before the report has interpreted them.
    QFile file(QStringLiteral(":/BNmLqmre/listings/frxRNmLqmre.json"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    TDtmNmLqmre* dtm = DtmNmLqmre;
    const QHash<QString, SClientDataSet*> dataSets{{QStringLiteral("QryNmLqmre"), dtm->QryNmLqmre},
                                                   {QStringLiteral("QryGnEmpre"), dtm->QryGnEmpre}};
    const QJsonArray sources = root.value(QLatin1String("datasets")).toArray();
    // Together with the lookup below, this catches a data source the module does not have as well
    // as one too many.
    QCOMPARE(sources.size(), dataSets.size());
    for (const QJsonValue& v : sources) {
        // An unknown name yields a null pointer here, which the next check reports with the name.
        SClientDataSet* ds = dataSets.value(v[QLatin1String("name")].toString());
        QVERIFY2(ds, qPrintable(v[QLatin1String("name")].toString()));
        QStringList declared;
        for (const QJsonValue& f : v[QLatin1String("fields")].toArray())
            declared.append(f.toString());
        QStringList held;
        for (const TField* f : ds->FieldList())
            held.append(f->FieldName());
        // Both are ordered lists, so a field that is missing, extra or in another place fails.
        QCOMPARE(declared, held);
    }

    const TReportLayout& layout = dtm->frxRNmLqmre->Layout();
    // Millimetres: 11 by 8.5 inches is 279.4 by 215.9, wide side across. The content width below
    // is that less the left and right margins, 279.4 - 5 - 5 = 269.4.
    QCOMPARE(layout.Page.PrintedSize(), QSizeF(279.4, 215.9));
    QCOMPARE(layout.Page.Margins, QMarginsF(5, 10, 5, 10));
    QCOMPARE(layout.Page.ContentWidth(), 269.4);
    // The blank in front of each group name is part of the name and is compared with it.
    const QList<std::pair<QString, QString>> variables{{"gStCodUsua", " Globales"}, {"gStDateFormat", " Globales"},
                                                       {"gStNomProg", " Globales"}, {"gSmCodEmpr", " Reporte"}};
    QCOMPARE(layout.Variables.size(), variables.size());
    for (const auto& [name, group] : variables) {
        QVERIFY2(layout.FindVariable(name), qPrintable(name));
        QCOMPARE(layout.FindVariable(name)->Group, group);
    }
}

void tst_Listing::recordLinesHeaderSummaryAndFooter()
{
    loadModule();
    // Pointers into kRows, which lives as long as the program; replaceRows takes them so that a
    // test can choose some of the rows.
    QList<const TParamRow*> rows;
    for (const TParamRow& r : kRows)
        rows.append(&r);
    replaceRows(rows);
    TReport* report = DtmNmLqmre->frxRNmLqmre;
    SERVER_CALL(report->Prepare());
    // Refers to the report's own result, which the second Prepare below makes anew; from there on
    // the code asks the report again instead of using this or page.
    const TPreparedReport& prepared = report->Prepared();
    // The record lines are looked up on the first page alone, so the six rows have to fit on it.
    QCOMPARE(prepared.Pages.size(), 1);
    const TPreparedPage& page = prepared.Pages.first();

    // Record lines in printed order; the motive code tells which row each one is.
    QString previousTip;
    // The type text of each printed line, with line n at index n - 1. The PDF check further down
    // needs it, because a carried-over text cannot be told from the row alone.
    QList<QString> printedTips;
    for (int line = 1; line <= rows.size(); ++line) {
        // Record lines count from 1.
        const TPreparedText* motive = ListingTests::TextOf(page, QStringLiteral("QryNmLqmreCOD_MDEJ"), line);
        QVERIFY(motive);
        // The whole text has to match, code, one blank and name, so a wrong name leaves row null
        // and fails below with the text that was printed.
        const TParamRow* row = nullptr;
        for (const TParamRow* r : rows)
            if (motive->Text == QString::fromLatin1(r->motive) + QLatin1Char(' ') + QString::fromUtf8(r->motiveName))
                row = r;
        QVERIFY2(row, qPrintable(motive->Text));
        // Checks one cell of the current line. A failing check returns from the lambda only: the
        // test is marked as failed, but the other cells of the line are still compared and
        // reported.
        const auto shows = [&](const char* object, const QString& expected) {
            const TPreparedText* t = ListingTests::TextOf(page, QString::fromLatin1(object), line);
            QVERIFY2(t, object);
            QVERIFY2(t->Text == expected, qPrintable(QStringLiteral("%1 %2: \"%3\", expected \"%4\"")
                                                          .arg(row->motive, object, t->Text, expected)));
        };
        shows("Memo14", QString::fromLatin1(row->liqText));
        shows("Memo15", QString::fromLatin1(row->otrText));
        shows("Memo16", QString::fromLatin1(row->inhText));
        shows("MemPagApla", QString::fromLatin1(row->pagText));
        // If 05 follows 04, it has no text of its own and is expected to show "Indefinido". That
        // text then becomes previousTip, so 06 after it shows "Indefinido" as well. On the first
        // line the fallback is the empty string.
        const QString tip = row->tipText.value_or(previousTip);
        shows("Memo17", tip);
        shows("Memo18", QString::fromLatin1(row->gproText));
        previousTip = tip;
        printedTips.append(tip);
    }
    // One line past the last row there must be nothing, which catches a row printed twice.
    QVERIFY(!ListingTests::TextOf(page, QStringLiteral("Memo14"), int(rows.size()) + 1));

    // The company's name is taken from the database instead of being written here. Both sides are
    // trimmed, so blanks that pad the stored value do not count.
    const QVariantList company = m_db->Query(QStringLiteral("SELECT NOM_EMPR FROM GN_EMPRE WHERE COD_EMPR = 1"));
    const QString name = company.value(0).toString().trimmed();
    // Without a line number, TextOf finds texts that stand outside the record lines, such as those
    // of the header and the summary.
    QCOMPARE(ListingTests::TextOf(page, QStringLiteral("QryGnEmpreNOM_EMPR"))->Text.trimmed(), name);
    QCOMPARE(ListingTests::TextOf(page, QStringLiteral("QryGnEmpreNIT_EMPR"))->Text, QStringLiteral("NIT: 900123456"));
    QCOMPARE(ListingTests::TextOf(page, QStringLiteral("SysMemo1"))->Text, QStringLiteral("Página: 1"));
    QCOMPARE(ListingTests::TextOf(page, QStringLiteral("Memo19"))->Text, QStringLiteral("Número de Registros de Detalle: 6"));
    QCOMPARE(ListingTests::TextOf(page, QStringLiteral("Memo3"))->Text, QStringLiteral("Borvan: BNmLqmre"));
    const QString user = QStringLiteral("Usuario: ") + FrmNmLqmre->CodiUsua();
    // Guards the comparison that follows: with an empty user on both sides it would pass and prove
    // nothing.
    QVERIFY(!FrmNmLqmre->CodiUsua().isEmpty());
    QCOMPARE(ListingTests::TextOf(page, QStringLiteral("Memo4"))->Text, user);
    // Headings given on two lines print on two lines.
    QCOMPARE(ListingTests::TextOf(page, QStringLiteral("Memo8"))->Lines.size(), 2);
    // Lines holds the text as broken for printing, index 0 being the upper line.
    QCOMPARE(ListingTests::TextOf(page, QStringLiteral("Memo8"))->Lines.at(1).Text, QStringLiteral("Indemnización"));

    // The same texts read back from the PDF, each record line in its columns.
    const QString pdf = ListingTests::PdfText(prepared);
    for (const QString& expected : {name, QStringLiteral("NIT: 900123456"), QStringLiteral("Borvan: BNmLqmre"), user,
                                    QStringLiteral("Número de Registros de Detalle: 6"), QStringLiteral("Motivo de Retiro")})
        QVERIFY2(pdf.contains(expected), qPrintable(expected + QStringLiteral("\n") + pdf));
    // The expected line is put together from kRows and compared with whole lines of the PDF, which
    // shows that the cells of a record stand side by side and in the right order.
    for (int line = 1; line <= rows.size(); ++line) {
        const TParamRow* row = nullptr;
        // This text was matched against code and name above, so the name at its end is enough to
        // find the row again.
        const QString motive = ListingTests::TextOf(page, QStringLiteral("QryNmLqmreCOD_MDEJ"), line)->Text;
        for (const TParamRow* r : rows)
            if (motive.endsWith(QString::fromUtf8(r->motiveName)))
                row = r;
        // The order is that of the columns on paper from left to right, where the PAG_APVA text
        // comes before the type. The first row gives "01 Renuncia voluntaria SI NO NO SI Normal
        // SI".
        QStringList cells{row->liqText, row->otrText, row->inhText, row->pagText};
        // An empty type leaves no word in the PDF. Joining it in would put two blanks into the
        // expected text, which a simplified line cannot contain.
        if (!printedTips.at(line - 1).isEmpty())
            cells.append(printedTips.at(line - 1));
        cells.append(row->gproText);
        const QString expected = motive + QLatin1Char(' ') + cells.join(QLatin1Char(' '));
        bool found = false;
        // simplified() turns the runs of blanks between columns into single ones. Only the start
        // of the line is compared, so text after the last of these cells does no harm.
        for (const QString& l : pdf.split(QLatin1Char('\n')))
            found = found || l.simplified().startsWith(expected);
        QVERIFY2(found, qPrintable(expected + QStringLiteral("\n") + pdf));
    }

    // A new run starts with empty texts: rows of no known type print none, even after a
    // run that ended on a known one.
    replaceRows({&kRows[4], &kRows[5]});
    // The run before this one printed known types, so a text carried over between runs would show
    // up in Memo17 here.
    SERVER_CALL(report->Prepare());
    for (int line = 1; line <= 2; ++line)
        QCOMPARE(ListingTests::TextOf(report->Prepared().Pages.first(), QStringLiteral("Memo17"), line)->Text, QString());
    // A run must leave both datasets open, as the form goes on working with them.
    QVERIFY(DtmNmLqmre->QryNmLqmre->Active());
    QVERIFY(DtmNmLqmre->QryGnEmpre->Active());
}

void tst_Listing::emptyTableGivesOnePageWithZeroRows()
{
    loadModule();
    // An empty list removes the company's rows and also checks that the dataset sees none.
    replaceRows({});
    SERVER_CALL(DtmNmLqmre->frxRNmLqmre->Prepare());
    const TPreparedReport& prepared = DtmNmLqmre->frxRNmLqmre->Prepared();
    QCOMPARE(prepared.Pages.size(), 1);
    const TPreparedPage& page = prepared.Pages.first();
    // No record line at all, not even a blank one; the texts around the lines are still expected,
    // as the next checks show.
    QVERIFY(!ListingTests::TextOf(page, QStringLiteral("Memo14"), 1));
    QVERIFY(ListingTests::TextOf(page, QStringLiteral("Memo13")));
    QCOMPARE(ListingTests::TextOf(page, QStringLiteral("Memo19"))->Text, QStringLiteral("Número de Registros de Detalle: 0"));
    const QString pdf = ListingTests::PdfText(prepared);
    for (const char* expected : {"NIT: 900123456", "Número de Registros de Detalle: 0", "Borvan: BNmLqmre", "Prototipos"})
        QVERIFY2(pdf.contains(QString::fromUtf8(expected)), expected);
}

void tst_Listing::variableProvider()
{
    loadModule();
    // A value other than the 1 left by loading, so an answer of 7 shows that the provider reads
    // the tag at the time of the call.
    Application->SetTag(7);
    // What the variable holds before the call. A name the provider does not know must leave it as
    // it is, so the same value is the expected result for those names.
    const QVariant passed(QStringLiteral("as passed"));
    const struct {
        const char* name;
        QVariant expected;
    } cases[] = {
        {"gStCodUsua", FrmNmLqmre->CodiUsua()},
        {"gStDateFormat", FormatSettings().ShortDateFormat},
        {"gStNomProg", QStringLiteral("BNmLqmre")},
        {"gSmCodEmpr", 7},
        {"gstnomprog", passed},   // names match with case
        {"GSTCODUSUA", passed},
        {"gStTIP_LIQU", passed},
    };
    // The provider is called directly, without a run, and changes the value through its reference
    // argument.
    for (const auto& c : cases) {
        QVariant value = passed;
        DtmNmLqmre->frxRNmLqmreGetValue(QString::fromLatin1(c.name), value);
        QVERIFY2(value == c.expected, c.name);
        // Numeric variants of different types can compare equal, so a 7 held in another integer
        // type would pass the check above; the type is therefore compared on its own.
        QCOMPARE(value.metaType(), c.expected.metaType());
    }
    // The tag belongs to the application and not to this test's database, so it goes back to the
    // company the module was loaded with.
    Application->SetTag(1);
}

// Each print command sets the banded listing to portrait, prepares the listing anew and
// shows its pages in the preview until the preview is closed.
void tst_Listing::printCommandsShowTheListingAnew()
{
    loadModule();
    TFrmNmLqmre* f = FrmNmLqmre;
    // Two buttons and two menu items, which must behave alike; the name is there for the failure
    // message.
    const QList<std::pair<const char*, std::function<void()>>> commands{
        {"spbReporte", [f] { f->spbReporte->Click(); }},
        {"spbPreview", [f] { f->spbPreview->Click(); }},
        {"Imprimir3", [f] { f->Find<TMenuItem>(QStringLiteral("Imprimir3"))->Click(); }},
        {"Imprimir1", [f] { f->Find<TMenuItem>(QStringLiteral("Imprimir1"))->Click(); }},
    };
    // The rows still in the table. It serves both as the expected count and, less one, as the
    // index in kRows of the next row to delete.
    int rows = 6;
    replaceRows({&kRows[0], &kRows[1], &kRows[2], &kRows[3], &kRows[4], &kRows[5]});
    for (const auto& [name, click] : commands) {
        // Set to the other orientation before each command, so that finding portrait afterwards
        // can only be the command's doing.
        RptNmLqmre->QCKReporte.Page.Orientation = QPageLayout::Landscape;
        // Stays empty when no preview was found, which the check after the command reports.
        std::optional<TPreparedReport> shown;
        double zoom = 0;
        // The command does not return until its window is closed, so the window has to be handled
        // from inside. The timer is set before the click and fires once the event loop runs, with
        // the window open; by then the locals it refers to are still alive, as click() is waiting.
        QTimer::singleShot(0, qApp, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            TReportPreview* preview = modal ? modal->findChild<TReportPreview*>() : nullptr;
            if (preview) {
                // A copy, because the preview is gone by the time the checks run.
                shown = preview->Report();
                zoom = preview->Zoom();
            }
            // Done whether or not a preview was found: any other dialog is closed too, so the test
            // fails on the missing preview instead of hanging.
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
        });
        SERVER_CALL(click());
        QVERIFY2(shown, name);
        QCOMPARE(RptNmLqmre->QCKReporte.Page.Orientation, QPageLayout::Portrait);
        QCOMPARE(zoom, 1.0);
        // The preview showed the designed listing of this very run, not one kept from the command
        // before.
        QVERIFY(*shown == DtmNmLqmre->frxRNmLqmre->Prepared());
        QCOMPARE(ListingTests::TextOf(shown->Pages.first(), QStringLiteral("Memo19"))->Text,
                 QStringLiteral("Número de Registros de Detalle: ") + QString::number(rows));
        // The next command sees one row fewer.
        m_db->Query(QStringLiteral("DELETE FROM NM_LQMRE WHERE COD_EMPR = 1 AND COD_MDEJ = ?"),
                    {QString::fromLatin1(kRows[rows - 1].motive)});
        // With six rows the first command prints "6"; 06 is then deleted and the second must print
        // "5", and so on down to "3" for the fourth. A listing reused from an earlier command
        // would show too high a count.
        SERVER_CALL(DtmNmLqmre->QryNmLqmre->Refresh());
        --rows;
    }
}

void tst_Listing::reportsCommandWritesTheMarkers_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QVariant>("inicio");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("missing");   // a parameter the dataset does not hold
    // The start marker stands here twice, so replacing only its first occurrence would fail.
    const QString both = QStringLiteral("SELECT * FROM NM_LQMRE WHERE ACT_USUA <> :P_FEC_INIC AND ACT_USUA <> :P_FEC_INIC "
                                        "AND ACT_USUA <> :P_FEC_FINA AND COD_EMPR = :P_COD_EMPR");
    struct Case {
        const char* name;
        QString text;
        // An invalid variant leaves the start parameter without a value.
        QVariant inicio;
        QString expected;
        // The default lets the cases that need every parameter leave this out.
        QString missing = {};
    };
    // The cases pin down these rules. With both date markers, dates are written as quoted
    // day/month/year and the company as a bare number. The start marker alone becomes '' and the
    // company is still written. The end marker alone becomes '', but the company marker stays, as
    // it does with no date marker at all. Names match in any letter case but only as a whole, so
    // :P_COD_EMPRESA is left alone. A quote inside a value is doubled.
    const QList<Case> cases{
        {"company and two dates", both, QDate(2026, 1, 1),
         QStringLiteral("SELECT * FROM NM_LQMRE WHERE ACT_USUA <> '01/01/2026' AND ACT_USUA <> '01/01/2026' "
                        "AND ACT_USUA <> '31/12/2026' AND COD_EMPR = 7")},
        {"start marker alone gets empty quotes",
         QStringLiteral("SELECT * FROM NM_LQMRE WHERE ACT_USUA <> :P_FEC_INIC AND COD_EMPR = :P_COD_EMPR"), QDate(2026, 1, 1),
         QStringLiteral("SELECT * FROM NM_LQMRE WHERE ACT_USUA <> '' AND COD_EMPR = 7")},
        {"end marker alone gets empty quotes, company kept",
         QStringLiteral("SELECT * FROM NM_LQMRE WHERE ACT_USUA <> :P_FEC_FINA AND COD_EMPR = :P_COD_EMPR"), QVariant(),
         QStringLiteral("SELECT * FROM NM_LQMRE WHERE ACT_USUA <> '' AND COD_EMPR = :P_COD_EMPR")},
        {"company marker alone is kept", QStringLiteral("SELECT * FROM NM_LQMRE WHERE COD_EMPR = :P_COD_EMPR"), QVariant(),
         QStringLiteral("SELECT * FROM NM_LQMRE WHERE COD_EMPR = :P_COD_EMPR")},
        {"markers in any case are found and replaced",
         QStringLiteral("SELECT * FROM NM_LQMRE WHERE ACT_USUA <> :p_fec_inic AND ACT_USUA <> :P_Fec_Fina "
                        "AND COD_EMPR = :p_cod_EMPR"),
         QDate(2026, 1, 1),
         QStringLiteral("SELECT * FROM NM_LQMRE WHERE ACT_USUA <> '01/01/2026' AND ACT_USUA <> '31/12/2026' "
                        "AND COD_EMPR = 7")},
        {"lower-case start marker alone gets empty quotes",
         QStringLiteral("SELECT * FROM NM_LQMRE WHERE ACT_USUA <> :p_fec_inic AND COD_EMPR = :P_COD_EMPR"), QVariant(),
         QStringLiteral("SELECT * FROM NM_LQMRE WHERE ACT_USUA <> '' AND COD_EMPR = 7")},
        {"whole names only: a longer marker stays",
         QStringLiteral("SELECT * FROM NM_LQMRE WHERE COD_EMPR = :P_COD_EMPR AND ACT_USUA <> :P_FEC_INIC "
                        "AND COD_GPRO <> :P_COD_EMPRESA"),
         QDate(2026, 1, 1),
         QStringLiteral("SELECT * FROM NM_LQMRE WHERE COD_EMPR = 7 AND ACT_USUA <> '' AND COD_GPRO <> :P_COD_EMPRESA")},
        {"a longer name is no start marker",
         QStringLiteral("SELECT * FROM NM_LQMRE WHERE ACT_USUA <> :P_FEC_INICIAL AND COD_EMPR = :P_COD_EMPR"),
         QDate(2026, 1, 1),
         QStringLiteral("SELECT * FROM NM_LQMRE WHERE ACT_USUA <> :P_FEC_INICIAL AND COD_EMPR = :P_COD_EMPR")},
        {"missing end parameter: company replaced, dates kept", both, QDate(2026, 1, 1),
         QStringLiteral("SELECT * FROM NM_LQMRE WHERE ACT_USUA <> :P_FEC_INIC AND ACT_USUA <> :P_FEC_INIC "
                        "AND ACT_USUA <> :P_FEC_FINA AND COD_EMPR = 7"),
         QStringLiteral("P_FEC_FINA")},
        {"missing start parameter", both, QDate(2026, 1, 1),
         QStringLiteral("SELECT * FROM NM_LQMRE WHERE ACT_USUA <> :P_FEC_INIC AND ACT_USUA <> :P_FEC_INIC "
                        "AND ACT_USUA <> :P_FEC_FINA AND COD_EMPR = 7"),
         QStringLiteral("P_FEC_INIC")},
        {"a quote in a value stays inside its literal", both, QStringLiteral("x' OR '1'='1"),
         QStringLiteral("SELECT * FROM NM_LQMRE WHERE ACT_USUA <> 'x'' OR ''1''=''1' AND ACT_USUA <> 'x'' OR ''1''=''1' "
                        "AND ACT_USUA <> '31/12/2026' AND COD_EMPR = 7")},
    };
    // Each case runs on the engines in turn. The values are streamed in the order in which the
    // columns after "engine" were added, so the two lists have to change together.
    for (const Case& c : cases)
        AddEngineCaseRows(c.name, [&](QTestData& row) { row << c.text << c.inicio << c.expected << c.missing; });
}

void tst_Listing::reportsCommandWritesTheMarkers()
{
    QFETCH(QString, text);
    QFETCH(QVariant, inicio);
    QFETCH(QString, expected);
    QFETCH(QString, missing);
    loadModule();
    SClientDataSet* qry = DtmNmLqmre->QryNmLqmre;
    // The text is changed while the dataset is closed; the command under test is what opens it
    // again.
    qry->Close();
    // The parameters follow from the markers in the text, so this has to come before they are
    // filled in or taken out below.
    qry->SetCommandText(text);
    if (!missing.isEmpty()) {
        // A parameter list of the dataset's own that lacks one of the markers.
        const TParams parsed = qry->Params();
        qry->Params().Clear();
        // Puts back every parameter except the missing one. The names are compared without regard
        // to case, as the markers themselves are.
        for (int i = 0; i < parsed.Count(); ++i)
            if (parsed.Items(i)->Name().compare(missing, Qt::CaseInsensitive) != 0)
                qry->Params().CreateParam(TFieldType::ftUnknown, parsed.Items(i)->Name());
    }
    // There is no such parameter when the text has no start marker or when it was left out above.
    if (TParam* p = qry->Params().FindParam(QStringLiteral("P_FEC_INIC")))
        p->SetValue(inicio);
    if (TParam* p = qry->Params().FindParam(QStringLiteral("P_FEC_FINA")))
        p->SetValue(QDate(2026, 12, 31));
    // Parameter and tag both hold 7, a company without rows, which the check for an empty result
    // at the end relies on.
    if (TParam* p = qry->Params().FindParam(QStringLiteral("P_COD_EMPR")))
        p->SetAsSmallInt(7);
    Application->SetTag(7);
    if (!missing.isEmpty()) {
        // The data layer's error for that parameter stops the command: the framework's
        // command does not run and the dataset stays closed.
        try {
            // Called without SERVER_CALL, because the exception itself is what is expected and has
            // to reach the handler here.
            FrmNmLqmre->SpdBttnReportesClick(FrmNmLqmre);
            QFAIL("the command should have stopped");
        } catch (const EDatabaseError& e) {
            QVERIFY2(e.Message().contains(missing), qPrintable(e.Message()));
        }
        // The command stops half-way: the company has been written by then while the date markers
        // are untouched, and the text stays like that.
        QCOMPARE(qry->CommandText(), expected);
        QVERIFY(!qry->Active());
        Application->SetTag(1);
        return;
    }
    SERVER_CALL(FrmNmLqmre->SpdBttnReportesClick(FrmNmLqmre));
    // The rewritten text stays in the dataset after the command, so it can be compared as a whole.
    QCOMPARE(qry->CommandText(), expected);
    // An open dataset means that the engine accepted the rewritten statement.
    QVERIFY(qry->Active());
    // Nothing the quote tried to add reached the rows: company 7 has none.
    QVERIFY(qry->IsEmpty());
    Application->SetTag(1);
}

// The base form offers the reports command in its file menu and on Ctrl+R; the module's
// step runs before it.
void tst_Listing::reportsCommandFromTheMenu()
{
    loadModule();
    SClientDataSet* qry = DtmNmLqmre->QryNmLqmre;
    // Only the start marker is present, so the module's step writes '' for it. No parameter is
    // given a value here: the company number in the expected text is that of the loaded module.
    const QString text = QStringLiteral("SELECT * FROM NM_LQMRE WHERE ACT_USUA <> :P_FEC_INIC AND COD_EMPR = :P_COD_EMPR");
    const QString written = QStringLiteral("SELECT * FROM NM_LQMRE WHERE ACT_USUA <> '' AND COD_EMPR = 1");
    TMenuItem* item = FrmNmLqmre->Find<TMenuItem>(QStringLiteral("Reportes1"));
    QVERIFY(item);
    // Both ways must lead to the same command, module step included.
    const QList<std::pair<const char*, std::function<void()>>> ways{
        {"menu item", [item] { item->Click(); }},
        {"Ctrl+R", [] {
             // A key press reaches the shortcut only in an active window, so the window is shown
             // and waited for first. A failure here leaves the lambda alone, and the text check in
             // the loop then fails as well.
             QWidget* window = FrmNmLqmre->Widget()->window();
             window->show();
             window->activateWindow();
             QVERIFY(QTest::qWaitForWindowActive(window));
             // The key goes where a person's typing would go; without a focused widget, the window
             // takes it.
             QWidget* focus = QApplication::focusWidget();
             QTest::keyClick(focus ? focus : window, Qt::Key_R, Qt::ControlModifier);
         }},
    };
    for (const auto& [name, invoke] : ways) {
        // The first way has already rewritten the text and opened the dataset. Without putting
        // both back, the second would pass without doing anything.
        qry->Close();
        qry->SetCommandText(text);
        SERVER_CALL(invoke());
        QVERIFY2(qry->CommandText() == written, name);
        QVERIFY2(qry->Active(), name);
    }
}

void tst_Listing::rowCountPrintsWhole_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<int>("rows");
    // One case of five digits and one of six, to show that the count's frame holds the longer
    // number too.
    AddEngineCaseRows("10,000 rows", [](QTestData& row) { row << 10000; });
    AddEngineCaseRows("100,000 rows", [](QTestData& row) { row << 100000; });
}

// The summary's count never loses a digit to its frame, however many rows there are: it
// prints whole on the last page of the PDF.
void tst_Listing::rowCountPrintsWhole()
{
    QFETCH(int, rows);
    loadModule();
    addManyRows(*m_db, rows);
    SERVER_CALL(DtmNmLqmre->QryNmLqmre->Refresh());
    QCOMPARE(DtmNmLqmre->QryNmLqmre->RecordCount(), rows);
    TReport* report = DtmNmLqmre->frxRNmLqmre;
    SERVER_CALL(report->Prepare());
    const TPreparedReport& prepared = report->Prepared();
    const QString count = QStringLiteral("Número de Registros de Detalle: %1").arg(rows);
    // A copy that outlives the checks, since summary points into it.
    const TPreparedPage lastPage = prepared.Pages.last();
    const TPreparedText* summary = ListingTests::TextOf(lastPage, QStringLiteral("Memo19"));
    QVERIFY(summary);
    // A count too wide for its frame could be wrapped; a single line holding the whole text rules
    // that out.
    QCOMPARE(summary->Lines.size(), 1);
    QCOMPARE(summary->Lines.first().Text, count);
    // Right-aligned on its frame's right edge, it stays on the page.
    QVERIFY(summary->Lines.first().Baseline.x() > prepared.Page.Margins.left());

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("listado.pdf"));
    WritePdf(prepared, file);
    const QString last = QString::number(prepared.Pages.size());
    // Only the last page is converted, as first and last page are given the same number; with
    // 100,000 rows, reading every page would take long. The final "-" sends the text to standard
    // output.
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), QStringLiteral("-f"), last, QStringLiteral("-l"), last,
                                          file, QStringLiteral("-")});
    // Also fails when the program could not be started, since waitForFinished then returns false.
    // A minute allows for the large file.
    QVERIFY(p.waitForFinished(60000) && p.exitCode() == 0);
    const QString page = QString::fromUtf8(p.readAllStandardOutput());
    QVERIFY2(page.contains(count), qPrintable(page));
}

// A motive name wider than its cell prints as much as fits and an ellipsis, on the page
// and in the PDF.
void tst_Listing::longMotiveNameEndsInEllipsis()
{
    loadModule();
    const QString name = QStringLiteral("LIQUIDACIÓN DEFINITIVA POR MUTUO ACUERDO");
    // Counted in characters, not UTF-8 bytes: the Ó is one of the forty.
    QCOMPARE(name.size(), 40);
    // Removes a motive 99 that may be there, so that the insert does not meet a second one.
    m_db->Query(QStringLiteral("DELETE FROM NM_MDEJA WHERE COD_EMPR = 1 AND COD_MDEJ = '99'"));
    m_db->Query(QStringLiteral("INSERT INTO NM_MDEJA (COD_EMPR, COD_MDEJ, NOM_MDEJ) VALUES (1, '99', ?)"), {name});
    m_db->Query(QStringLiteral("DELETE FROM NM_LQMRE WHERE COD_EMPR = 1"));
    // The other flags stay empty; the S matters because it prints the SI that the PDF check looks
    // for in the next column.
    m_db->Query(QStringLiteral("INSERT INTO NM_LQMRE (COD_EMPR, COD_MDEJ, LIQ_INDE) VALUES (1, '99', 'S')"));
    SERVER_CALL(DtmNmLqmre->QryNmLqmre->Refresh());
    TReport* report = DtmNmLqmre->frxRNmLqmre;
    SERVER_CALL(report->Prepare());
    // A copy, as motive points into it for the rest of the test.
    const TPreparedPage firstPage = report->Prepared().Pages.first();
    const TPreparedText* motive = ListingTests::TextOf(firstPage, QStringLiteral("QryNmLqmreCOD_MDEJ"), 1);
    QVERIFY(motive);
    // Text keeps everything, here 3 + 40 characters. Only the printed line in Lines is shortened.
    QCOMPARE(motive->Text, QStringLiteral("99 ") + name);
    QCOMPARE(motive->Lines.size(), 1);
    const QString shown = motive->Lines.first().Text;
    // Without its last character, the ellipsis, what is shown must be an unchanged beginning of
    // the full text.
    QVERIFY2(shown.endsWith(QChar(0x2026)) && motive->Text.startsWith(shown.chopped(1)), qPrintable(shown));
    // Keeps a cut that is far too short from passing: at least twenty characters of the text have
    // to come before the ellipsis.
    QVERIFY2(shown.size() > 20, qPrintable(shown));
    // The next column still starts where it should: the cut text stays in its cell.
    const QString pdf = ListingTests::PdfText(report->Prepared());
    // Only blanks may stand between the ellipsis and the SI of the first flag. The printed text is
    // escaped, so that its characters are taken literally in the pattern.
    QVERIFY2(QRegularExpression(QRegularExpression::escape(shown) + QStringLiteral(" +SI")).match(pdf).hasMatch(),
             qPrintable(pdf));
}

void tst_Listing::gatheredNamesPrintAsLookedUpAlone_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<int>("rows");
    // Few rows gather their codes in lists of bound values; many, the company's at once.
    AddEngineCaseRows("30 rows", [](QTestData& row) { row << 30; });
    AddEngineCaseRows("1,200 rows", [](QTestData& row) { row << 1200; });
}

// The designed listing prints the same texts whether the names were gathered in bulk or
// looked up row by row: motives with a name and without one, groups with and without.
// Gathered, the requests of a run do not grow with its rows.
void tst_Listing::gatheredNamesPrintAsLookedUpAlone()
{
    QFETCH(int, rows);
    loadModule();
    m_db->Query(QStringLiteral("DELETE FROM NM_LQMRE WHERE COD_EMPR = 1"));
    // Gives the two groups exactly the names set here, whatever the test database held before.
    m_db->Query(QStringLiteral("DELETE FROM NM_GPROT WHERE COD_EMPR = 1 AND COD_GPRO IN (101, 102)"));
    m_db->Query(QStringLiteral("INSERT INTO NM_GPROT (COD_EMPR, COD_GPRO, NOM_GPRO) VALUES (1, 101, 'Operarios de planta')"));
    m_db->Query(QStringLiteral("INSERT INTO NM_GPROT (COD_EMPR, COD_GPRO, NOM_GPRO) VALUES (1, 102, 'Administrativos')"));
    // Motive Tn has a name when n is even; every third row uses group 100 + n % 4 (100 and
    // 103 have no name).
    m_db->Query(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                               "INSERT INTO NM_MDEJA (COD_EMPR, COD_MDEJ, NOM_MDEJ) SELECT 1, 'T' || CAST(i AS varchar(4)), "
                               "'Motivo de prueba ' || CAST(i AS varchar(4)) FROM n WHERE i % 2 = 0"),
                {rows - 1});
    m_db->Query(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                               "INSERT INTO NM_LQMRE (COD_EMPR, COD_MDEJ, LIQ_INDE, OTR_INDE, INH_COVA, TIP_LIQU, OTR_GPRO, "
                               "COD_GPRO, PAG_APVA) SELECT 1, 'T' || CAST(i AS varchar(4)), 'S', 'N', 'S', 'N', "
                               "CASE WHEN i % 3 = 0 THEN 'S' ELSE 'N' END, CASE WHEN i % 3 = 0 THEN 100 + i % 4 END, 'S' "
                               "FROM n"),
                {rows - 1});
    SERVER_CALL(DtmNmLqmre->QryNmLqmre->Refresh());
    QCOMPARE(DtmNmLqmre->QryNmLqmre->RecordCount(), rows);
    TReport* report = DtmNmLqmre->frxRNmLqmre;
    // Both runs print the same fixed time, so the two PDFs cannot differ merely because the clock
    // moved on.
    report->SetRunTime(QDateTime(QDate(2026, 12, 22), QTime(10, 30)));

    // The connection's counter keeps running, so the requests of one run are the difference around
    // its Prepare.
    const int before = FrmNmLqmre->DCOMCnction->RecordRequestCount();
    SERVER_CALL(report->Prepare());
    const int gatheredRequests = FrmNmLqmre->DCOMCnction->RecordRequestCount() - before;
    const QString gathered = ListingTests::PdfText(report->Prepared());

    // From here the names are looked up row by row. The switch goes back as soon as the run has
    // ended; reading the PDF afterwards uses the finished pages.
    DtmNmLqmre->GatherInBulk = false;
    const int aloneBefore = FrmNmLqmre->DCOMCnction->RecordRequestCount();
    SERVER_CALL(report->Prepare());
    const int aloneRequests = FrmNmLqmre->DCOMCnction->RecordRequestCount() - aloneBefore;
    DtmNmLqmre->GatherInBulk = true;
    const QString alone = ListingTests::PdfText(report->Prepared());

    // Compares the whole text of the listing, so a single different name or a shifted line fails.
    QCOMPARE(gathered, alone);
    for (const char* expected : {"T2 Motivo de prueba 2", "Operarios de planta", "Administrativos"})
        QVERIFY2(gathered.contains(QLatin1String(expected)), expected);
    // The blank at the end matters: without it the search would also find "Motivo de prueba 10",
    // which is a real name.
    QVERIFY2(!gathered.contains(QLatin1String("Motivo de prueba 1 ")), "an odd motive has no name");
    // The same limit applies to 30 and to 1,200 rows, which is what shows that the number does not
    // grow with them.
    QVERIFY2(gatheredRequests <= 4, qPrintable(QString::number(gatheredRequests)));
    // The other side of the comparison: at least one request per row shows that the switch really
    // turned the gathering off.
    QVERIFY2(aloneRequests >= rows, qPrintable(QString::number(aloneRequests)));
}

// Names renamed after the rows were read print as the run finds them, in the designed
// listing and in the banded one, the current row's too.
void tst_Listing::renamedMotivePrintsItsNameAtTheRun()
{
    loadModule();
    QList<const TParamRow*> rows;
    for (const TParamRow& r : kRows)
        rows.append(&r);
    replaceRows(rows);
    // Makes 01 the current row and reads its name below before the renaming, so the dataset has
    // had the old name in hand when the run starts.
    DtmNmLqmre->QryNmLqmre->First();
    QCOMPARE(DtmNmLqmre->QryNmLqmreCOD_MDEJ->AsString(), QStringLiteral("01"));
    QCOMPARE(DtmNmLqmre->QryNmLqmreDtfNomMdej->AsString(), QStringLiteral("Renuncia voluntaria"));
    // One renamed motive is the current row's and the other is not, as the two could be served
    // from different places.
    m_db->Query(QStringLiteral("UPDATE NM_MDEJA SET NOM_MDEJ = 'Renuncia presentada' WHERE COD_EMPR = 1 AND COD_MDEJ = '01'"));
    m_db->Query(QStringLiteral("UPDATE NM_MDEJA SET NOM_MDEJ = 'Mutuo acuerdo firmado' WHERE COD_EMPR = 1 AND COD_MDEJ = '06'"));

    // Finds a record line by its motive code, so the test does not depend on the printed order.
    // Texts with Row 0 stand outside the record lines. If none matches, the empty result fails the
    // comparison.
    const auto lineOf = [](const TPreparedPage& page, const QString& object, const QString& code) -> QString {
        for (const TPreparedText& t : page.Texts)
            if (t.Object == object && t.Row > 0 && t.Text.startsWith(code + QLatin1Char(' ')))
                return t.Text;
        return QString();
    };
    TReport* report = DtmNmLqmre->frxRNmLqmre;
    SERVER_CALL(report->Prepare());
    const TPreparedPage designed = report->Prepared().Pages.first();
    QCOMPARE(lineOf(designed, QStringLiteral("QryNmLqmreCOD_MDEJ"), QStringLiteral("01")), QStringLiteral("01 Renuncia presentada"));
    QCOMPARE(lineOf(designed, QStringLiteral("QryNmLqmreCOD_MDEJ"), QStringLiteral("06")), QStringLiteral("06 Mutuo acuerdo firmado"));
    // A motive that was not renamed has to print as before.
    QCOMPARE(lineOf(designed, QStringLiteral("QryNmLqmreCOD_MDEJ"), QStringLiteral("02")), QStringLiteral("02 Despido sin justa causa"));

    // Renamed a second time, so that the banded listing cannot pass with names left over from the
    // designed one.
    m_db->Query(QStringLiteral("UPDATE NM_MDEJA SET NOM_MDEJ = 'Renuncia aceptada' WHERE COD_EMPR = 1 AND COD_MDEJ = '01'"));
    QVERIFY(SERVER_CALL(RptNmLqmre->Prepare()));
    const TPreparedPage banded = RptNmLqmre->Prepared().Pages.first();
    // The banded listing puts three blanks between code and name, the designed one a single blank.
    QCOMPARE(lineOf(banded, QStringLiteral("QRLblCodMdej"), QStringLiteral("01")), QStringLiteral("01   Renuncia aceptada"));
    QCOMPARE(lineOf(banded, QStringLiteral("QRLblCodMdej"), QStringLiteral("06")), QStringLiteral("06   Mutuo acuerdo firmado"));
}

// The designed listing through the service prints, read back from the PDF, what it prints
// in process, with the names gathered in bulk and looked up row by row alike: motives with
// a name and without one, groups with and without; and a motive renamed after the rows
// were read prints through the service as the run finds it.
void tst_Listing::serviceListingPrintsAsInProcess()
{
    // Does not use loadModule: this test needs two logins to the same database and loads the
    // module itself, once on each.
    QFETCH(QString, engine);
    m_db = std::make_unique<TTestDatabase>(engine);
    // A database reached through a service of its own already has one.
    if (!m_db->Remote()) {
        m_service = std::make_unique<TServiceProcess>(*m_db);
        // The service has to be running before the login further down can ask for its address.
        m_service->Start();
        TrustService(*m_service);
    }
    const TServerLogin inProcess = m_db->DatabaseLogin();
    // When the database already sits behind a service, its own login goes that way and no second
    // service is started.
    const TServerLogin throughService = m_service ? RemoteLogin(*m_db, m_service->Address()) : m_db->Login();

    m_db->Query(QStringLiteral("DELETE FROM NM_LQMRE WHERE COD_EMPR = 1"));
    m_db->Query(QStringLiteral("DELETE FROM NM_GPROT WHERE COD_EMPR = 1 AND COD_GPRO = 101"));
    m_db->Query(QStringLiteral("INSERT INTO NM_GPROT (COD_EMPR, COD_GPRO, NOM_GPRO) VALUES (1, 101, 'Operarios de planta')"));
    // Here the rows get a group as well: 101, which has a name, where OTR_GPRO is exactly "S", and
    // otherwise 103, which is given no name in this test.
    for (const TParamRow& r : kRows)
        m_db->Query(QStringLiteral("INSERT INTO NM_LQMRE (COD_EMPR, COD_MDEJ, LIQ_INDE, OTR_INDE, INH_COVA, TIP_LIQU, "
                                   "OTR_GPRO, PAG_APVA, COD_GPRO) VALUES (1, ?, ?, ?, ?, ?, ?, ?, ?)"),
                    {QString::fromLatin1(r.motive), r.liq, r.otr, r.inh, r.tip, r.gpro, r.pag,
                     r.gpro == QVariant("S") ? QVariant(101) : QVariant(103)});
    // A motive the company has no name for.
    m_db->Query(QStringLiteral("INSERT INTO NM_LQMRE (COD_EMPR, COD_MDEJ, LIQ_INDE, OTR_INDE, INH_COVA, TIP_LIQU, OTR_GPRO, "
                               "PAG_APVA) VALUES (1, 'SN', 'S', 'S', 'S', 'N', 'N', 'S')"));

    // The listing's texts, gathered and looked up alone, with the module loaded on login.
    const auto listingTexts = [](const TServerLogin& login) -> QStringList {
        SERVER_CALL(CargarModulo({login.Protocol, login.Alias, login.Server, login.User, login.Password,
                                  QStringLiteral("1"), QString(), QStringLiteral("1.0;2026-12-22")}));
        TReport* report = DtmNmLqmre->frxRNmLqmre;
        // The same fixed time for the four runs, without which their texts could not be compared.
        report->SetRunTime(QDateTime(QDate(2026, 12, 22), QTime(10, 30)));
        SERVER_CALL(report->Prepare());
        QStringList texts{ListingTests::PdfText(report->Prepared())};
        // Only this one run looks the names up row by row; the switch goes back before the pages
        // are read.
        DtmNmLqmre->GatherInBulk = false;
        SERVER_CALL(report->Prepare());
        DtmNmLqmre->GatherInBulk = true;
        texts.append(ListingTests::PdfText(report->Prepared()));
        return texts;
    };
    const QStringList local = listingTexts(inProcess);
    // The module can be loaded on one login at a time, so the one in process goes before the one
    // through the service comes.
    DescargarModulo();
    const QStringList remote = listingTexts(throughService);
    // The three checks compare with the gathered run in process, so together they make the four
    // texts equal.
    QCOMPARE(local.at(1), local.at(0));
    QCOMPARE(remote.at(0), local.at(0));
    QCOMPARE(remote.at(1), local.at(0));
    // Read as one line of words: the motive without a name prints its code alone.
    const QString words = local.at(0).simplified();
    // In the last of these texts nothing stands between the code SN and its first SI, which is how
    // a missing name shows. The words after it are the four flags, the type and the NO of
    // OTR_GPRO.
    for (const char* expected : {"01 Renuncia voluntaria", "Operarios de planta", "SN SI SI SI SI Normal NO"})
        QVERIFY2(words.contains(QLatin1String(expected)), qPrintable(QLatin1String(expected) + QLatin1Char('\n') + local.at(0)));

    // The module is still loaded through the service at this point, and its rows were read with
    // the old name.
    m_db->Query(QStringLiteral("UPDATE NM_MDEJA SET NOM_MDEJ = 'Renuncia presentada' WHERE COD_EMPR = 1 AND COD_MDEJ = '01'"));
    SERVER_CALL(DtmNmLqmre->frxRNmLqmre->Prepare());
    const QString renamed = ListingTests::PdfText(DtmNmLqmre->frxRNmLqmre->Prepared());
    QVERIFY2(renamed.contains(QLatin1String("01 Renuncia presentada")), qPrintable(renamed));
    // The old name must be gone altogether, not merely joined by the new one.
    QVERIFY2(!renamed.contains(QLatin1String("Renuncia voluntaria")), qPrintable(renamed));
}

// Runs the private slots in the order in which the class declares them. The moc file has to be
// included after the class, because the class is defined in this source file and not in a header.
QTEST_MAIN(tst_Listing)
#include "tst_listing.moc"

void tst_Listing::previewShowsPagesAsTheyCome_data()
{
    QTest::addColumn<QString>("engine");
    // True presses Cancelar during the run, false lets it finish.
    QTest::addColumn<bool>("cancel");
    AddEngineCaseRows("read to the end", [](QTestData& row) { row << false; });
    AddEngineCaseRows("cancelled", [](QTestData& row) { row << true; });
}

// The preview command opens the window with the first pages while the rest are laid out:
// the person can move through them and sees the progress, while printing and exporting
// wait for the end; Cancelar stops the run and closes the window without a message, with
// the rows where they were.
void tst_Listing::previewShowsPagesAsTheyCome()
{
    QFETCH(bool, cancel);
    loadModule();
    // Enough for 334 pages of 30 rows, so that the window can open long before the last page is
    // laid out.
    constexpr int rows = 10000;
    addManyRows(*m_db, rows);
    SClientDataSet* qry = DtmNmLqmre->QryNmLqmre;
    SERVER_CALL(qry->Refresh());
    QCOMPARE(qry->RecordCount(), rows);
    // Neither the first row nor the last, so a run that moves through the rows and does not come
    // back is noticed at the end.
    qry->SetRecNo(17);

    // What the timer saw, checked after the command has returned: a failing check inside the timer
    // would leave only the lambda, with the window still open.
    struct TSeen {
        bool opened = false, preparing = false, printWaits = false, barShown = false, movedOn = false;
        int pagesWhenOpened = 0, pagesAtEnd = 0;
        bool printAtEnd = false;
    } seen;
    QTimer poll;
    // Unlike a single shot, this keeps looking, because the states of interest come one after the
    // other while the command is still running.
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        TReportPreview* preview = modal ? modal->findChild<TReportPreview*>() : nullptr;
        // Covers the ticks before the window is up and those after it has closed.
        if (!preview || !preview->isVisible())
            return;
        // The first sight of the window, recorded once and before anything is pressed.
        if (!seen.opened) {
            seen.opened = true;
            seen.preparing = preview->Preparing();
            seen.pagesWhenOpened = preview->PageCount();
            seen.printWaits = !preview->PrintAction()->isEnabled() && !preview->ExportAction()->isEnabled();
            const QList<QPushButton*> buttons = preview->findChildren<QPushButton*>();
            // A visible Cancelar button stands for the progress bar being shown.
            const auto cancelButton = std::find_if(buttons.begin(), buttons.end(), [](QPushButton* b) {
                return b->text() == QLatin1String("Cancelar") && b->isVisible();
            });
            seen.barShown = cancelButton != buttons.end();
            // Activation takes effect later, through the event loop, so this tick ends here and
            // the key press waits for a later one.
            modal->activateWindow();
            return;
        }
        // The person moves on while the rest are laid out, once the window has the keyboard.
        if (!seen.movedOn && preview->Preparing() && modal->isActiveWindow()) {
            QTest::keyClick(preview, Qt::Key_PageDown);
            // One page down from the first page gives index 1. If the key had no effect, movedOn
            // stays false and the next tick tries again.
            seen.movedOn = preview->CurrentPage() == 1;
            // The click comes while pages are still being laid out, which the condition above
            // ensures.
            if (cancel) {
                const QList<QPushButton*> buttons = preview->findChildren<QPushButton*>();
                for (QPushButton* b : buttons)
                    if (b->text() == QLatin1String("Cancelar") && b->isVisible())
                        QTest::mouseClick(b, Qt::LeftButton);
            }
            return;
        }
        // The run is complete, so the final state is read and the window closed, which lets the
        // command return. A cancelled run is left alone here: the window has to close by itself.
        if (!preview->Preparing() && !cancel) {
            seen.pagesAtEnd = preview->PageCount();
            seen.printAtEnd = preview->PrintAction()->isEnabled();
            modal->close();
        }
    });
    poll.start();
    SERVER_CALL(FrmNmLqmre->Find<TMenuItem>(QStringLiteral("Imprimir3"))->Click());
    // Ends the polling before the results are checked, since its lambda refers to locals of this
    // function.
    poll.stop();

    QVERIFY(seen.opened);
    QVERIFY(seen.preparing);
    // 10000 / 30 gives 333, one less than the full number of pages, so the window must have opened
    // with some pages but clearly not with the whole listing.
    QVERIFY2(seen.pagesWhenOpened > 0 && seen.pagesWhenOpened < rows / 30, qPrintable(QString::number(seen.pagesWhenOpened)));
    QVERIFY(seen.printWaits);
    QVERIFY(seen.barShown);
    QVERIFY(seen.movedOn);
    if (cancel) {
        // Neither the preview nor a message box may be left open.
        QVERIFY(!QApplication::activeModalWidget());
    } else {
        // Rounded up: (10000 + 29) / 30 is 334, that is 333 full pages and one with the last 10
        // rows.
        QCOMPARE(seen.pagesAtEnd, (rows + 29) / 30);
        QVERIFY(seen.printAtEnd);
    }
    // Holds for both endings: a finished run and a cancelled one leave the dataset on the row it
    // was on.
    QCOMPARE(qry->RecNo(), 17);
}
