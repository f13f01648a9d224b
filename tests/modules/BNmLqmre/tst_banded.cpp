// The module's banded listing on the real module and server, every engine: the detail
// rule read back from the page model and from the PDF, the company header, the row count
// over several pages, no listing for no rows, and its preview from the Archivo menu.
#include "CNmLqmre.h"
#include "DNmLqmre.h"
#include "Menus.h"
#include "ListingTests.h"
#include "ModuleTests.h"
#include "RNmLqmre.h"
#include "Report.h"
#include "ReportOutput.h"
#include "ReportPreview.h"
#include "SClientDataSet.h"
#include "TestDatabases.h"
#include "UNmLqmre.h"

#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <optional>

using namespace TestDatabases;

namespace {

// One parameter row of company 1 and the cells its detail line must show.
struct TBandedCase {
    const char* motive;
    QVariant liq, otr, inh, tip, gpro, group;
    const char* cells[7];   // motive, LIQ_INDE, OTR_INDE, INH_COVA, type, OTR_GPRO, group
};

const QVariant null;

const TBandedCase kCases[] = {
    // Only "S" is "SI": "N", empty and "s" are "NO".
    {"01", "S", "N", null, "J", "s", null, {"01   Renuncia voluntaria", "SI", "NO", "NO", "Jubilación", "NO", "   "}},
    {"02", "N", "S", "S", "N", "S", 3, {"02   Despido sin justa causa", "NO", "SI", "SI", "Normal", "SI", "3   Directivos"}},
    {"03", "s", null, "N", "I", null, null, {"03   Despido con justa causa", "NO", "NO", "NO", "Integral", "NO", "   "}},
    {"04", null, "s", null, "D", "N", null, {"04   Terminación de contrato", "NO", "NO", "NO", "Indefinido", "NO", "   "}},
    // No known letter: the cell stays empty, whatever the line before showed.
    {"05", "S", "S", "S", null, "S", 1, {"05   Pensión de jubilación", "SI", "SI", "SI", "", "SI", "1   Personal administrativo"}},
    {"06", "N", "N", "N", "x", "N", null, {"06   Mutuo acuerdo", "NO", "NO", "NO", "", "NO", "   "}},
};

const char* const kCells[7] = {"QRLblCodMdej", "QRLblLiqInde", "QRLblSegInde", "QRLblInhConv",
                               "QRLblTipLiqu", "QRLblOtrGpro", "QRLblCodGpro"};

QString shownText(const TPreparedPage& page, const char* object, int row = 0)
{
    const TPreparedText* t = ListingTests::TextOf(page, QString::fromLatin1(object), row);
    if (!t)
        return QStringLiteral("<missing %1>").arg(QLatin1String(object));
    QStringList lines;
    for (const TPreparedLine& l : t->Lines)
        lines.append(l.Text);
    return lines.join(QLatin1Char('\n'));
}

bool hasLineStartingWith(const QString& text, const QString& start)
{
    for (const QString& l : text.split(QLatin1Char('\n')))
        if (l.simplified().startsWith(start))
            return true;
    return false;
}

// Runs action on the modal window the next command opens, then closes it; false when
// the command opened none.
bool onModal(const std::function<void()>& command, const std::function<void(QWidget*)>& action)
{
    bool shown = false;
    QTimer::singleShot(0, qApp, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            shown = true;
            action(modal);
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
        }
    });
    command();
    QCoreApplication::processEvents();
    return shown;
}

} // namespace

class tst_Banded : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void pageAndBands_data() { AddEngineRows(); }
    void pageAndBands();
    void detailRule_data() { AddEngineRows(); }
    void detailRule();
    void headerShowsTheCurrentCompany_data() { AddEngineRows(); }
    void headerShowsTheCurrentCompany();
    void cellsDoNotGrow_data() { AddEngineRows(); }
    void cellsDoNotGrow();
    void countOverSeveralPages_data() { AddEngineRows(); }
    void countOverSeveralPages();
    void noRowsNoListing_data() { AddEngineRows(); }
    void noRowsNoListing();
    void previewFromTheArchivoMenu_data() { AddEngineRows(); }
    void previewFromTheArchivoMenu();

private:
    void loadModule();
    void replaceRows(const QList<const TBandedCase*>& rows);

    std::unique_ptr<TTestDatabase> m_db;
    QVariant m_stamp;   // the demo rows' audit time, as the database holds it
    QString m_stampUser;
};

void tst_Banded::cleanup()
{
    DescargarModulo();
    m_db.reset();
}

void tst_Banded::loadModule()
{
    QFETCH(QString, engine);
    m_db = std::make_unique<TTestDatabase>(engine);
    m_stamp = m_db->Query(QStringLiteral("SELECT ACT_HORA FROM NM_LQMRE WHERE COD_EMPR = 1 AND COD_MDEJ = '01'")).value(0);
    m_stampUser = m_db->Query(QStringLiteral("SELECT ACT_USUA FROM NM_LQMRE WHERE COD_EMPR = 1 AND COD_MDEJ = '01'"))
                      .value(0)
                      .toString();
    ModuleTests::LoadModuleOn(*m_db);
    QCOMPARE(Application->Tag(), 1);
    RptNmLqmre->QCKReporte.Engine->SetRunTime(QDateTime(QDate(2026, 3, 4), QTime(9, 5, 7)));
}

void tst_Banded::replaceRows(const QList<const TBandedCase*>& rows)
{
    m_db->Query(QStringLiteral("DELETE FROM NM_LQMRE WHERE COD_EMPR = 1"));
    for (const TBandedCase* r : rows)
        m_db->Query(QStringLiteral("INSERT INTO NM_LQMRE (COD_EMPR, COD_MDEJ, LIQ_INDE, OTR_INDE, INH_COVA, TIP_LIQU, "
                                   "OTR_GPRO, COD_GPRO, PAG_APVA, ACT_USUA, ACT_HORA, ACT_ESTA) "
                                   "VALUES (1, ?, ?, ?, ?, ?, ?, ?, 'S', ?, ?, 'M')"),
                    {QString::fromLatin1(r->motive), r->liq, r->otr, r->inh, r->tip, r->gpro, r->group, m_stampUser,
                     m_stamp});
    SERVER_CALL(DtmNmLqmre->QryNmLqmre->Refresh());
    QCOMPARE(DtmNmLqmre->QryNmLqmre->RecordCount(), int(rows.size()));
}

// Letter portrait with 10 mm margins; the master's bands and the listing's own make one
// layout, and the detail band runs the listing's handler.
void tst_Banded::pageAndBands()
{
    loadModule();
    const TReportLayout& layout = RptNmLqmre->Layout();
    QCOMPARE(layout.Page.PrintedSize(), QSizeF(215.9, 279.4));
    QCOMPARE(layout.Page.Margins, QMarginsF(10, 10, 10, 10));
    QStringList bands;
    for (const TReportBand& b : layout.Bands)
        bands.append(b.Name);
    QCOMPARE(bands, QStringList({"PageHeaderBand1", "SummaryBand1", "PageFooterBand1", "ColumnHeaderBand1", "DetailBand1"}));
    QCOMPARE(layout.FindBand(QStringLiteral("DetailBand1"))->OnBeforePrint, QStringLiteral("DetailBand1BeforePrint"));
    QCOMPARE(RptNmLqmre->QCKReporte.DataSet, DtmNmLqmre->QryNmLqmre);
    QStringList filters;
    for (const TBandedExportFilter& f : RptNmLqmre->ExportFilters())
        filters.append(f.Name + QLatin1Char(':') + f.Extension);
    QCOMPARE(filters, QStringList({"QRTextFilter1:txt", "QRHTMLFilter1:html", "QRCSVFilter1:csv"}));
}

void tst_Banded::detailRule()
{
    loadModule();
    QList<const TBandedCase*> rows;
    for (const TBandedCase& c : kCases)
        rows.append(&c);
    replaceRows(rows);
    QVERIFY(SERVER_CALL(RptNmLqmre->Prepare()));
    const TPreparedReport& prepared = RptNmLqmre->Prepared();
    QCOMPARE(prepared.Pages.size(), 1);
    const TPreparedPage& page = prepared.Pages.first();

    const QString pdf = ListingTests::PdfText(prepared);
    for (int line = 1; line <= rows.size(); ++line) {
        const QString motive = shownText(page, kCells[0], line);
        const TBandedCase* row = nullptr;
        for (const TBandedCase* r : rows)
            if (motive == QString::fromUtf8(r->cells[0]))
                row = r;
        QVERIFY2(row, qPrintable(motive));
        QStringList inPdf;
        for (int cell = 0; cell < 7; ++cell) {
            const QString expected = QString::fromUtf8(row->cells[cell]);
            const TPreparedText* t = ListingTests::TextOf(page, QString::fromLatin1(kCells[cell]), line);
            QVERIFY2(t, kCells[cell]);
            const QString shown = t->Text;
            QVERIFY2(shown == expected, qPrintable(QStringLiteral("%1 %2: \"%3\", expected \"%4\"")
                                                       .arg(row->motive, kCells[cell], shown, expected)));
            if (!expected.trimmed().isEmpty())
                inPdf.append(expected.simplified());
        }
        // The audit cells carry the row's stamp.
        QCOMPARE(shownText(page, "QRDBTxtACT_USUA", line), m_stampUser);
        QCOMPARE(shownText(page, "QRDBTxtACT_HORA", line), QStringLiteral("08:30"));
        QCOMPARE(shownText(page, "QRDBTxtACT_ESTA", line), QStringLiteral("M"));
        // The cells side by side on one printed line of the PDF.
        const QString expected = inPdf.join(QLatin1Char(' '));
        QVERIFY2(hasLineStartingWith(pdf, expected), qPrintable(expected + QStringLiteral("\n") + pdf));
    }
    // Each cell prints at its column, the band's left edge being the page's margin.
    const TPreparedText* group = ListingTests::TextOf(page, QStringLiteral("QRLblCodGpro"), 1);
    QCOMPARE(group->Frame.left(), 10 + 148.2);
    QCOMPARE(group->Frame.width(), 38.6);
    QVERIFY(!ListingTests::TextOf(page, QStringLiteral("QRLblLiqInde"), int(rows.size()) + 1));
    QCOMPARE(shownText(page, "QRExprRegistros"), QStringLiteral("6"));
    QVERIFY(pdf.contains(QStringLiteral("Número de Registros de Detalle: 6")));
}

void tst_Banded::headerShowsTheCurrentCompany()
{
    loadModule();
    struct Case {
        int company;
        QString name;
        QString nit;
        bool logo;
    };
    // Company 3 is the demo's one with a logo; 1 comes after it to show that nothing of
    // the previous company stays.
    const Case cases[] = {
        {3, QStringLiteral("Servicios Logísticos del Pacífico S.A."), QStringLiteral("20512345678"), true},
        {1, QStringLiteral("Comercializadora Andina S.A.S."), QStringLiteral("900123456"), false},
    };
    // The demo's logo bytes are no picture; a real one, 60 by 40 pixels.
    QImage logo(60, 40, QImage::Format_RGB32);
    logo.fill(Qt::darkBlue);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    logo.save(&buffer, "PNG");
    m_db->Query(QStringLiteral("UPDATE GN_EMPRE SET BMP_REPO = ? WHERE COD_EMPR = 3"), {png});
    for (const Case& c : cases) {
        ModuleTests::SelectCompany(c.company);
        QVERIFY(!DtmNmLqmre->QryNmLqmre->IsEmpty());
        QVERIFY(SERVER_CALL(RptNmLqmre->Prepare()));
        const TPreparedReport& prepared = RptNmLqmre->Prepared();
        const TPreparedPage& page = prepared.Pages.first();
        QCOMPARE(shownText(page, "QRDBTxtNOM_EMPR").trimmed(), c.name);
        QCOMPARE(shownText(page, "QRDBTxtNIT_EMPR"), c.nit);
        QCOMPARE(page.Pictures.size(), c.logo ? 1 : 0);
        if (c.logo) {
            // Scaled into its frame with its proportions kept: as wide as the frame.
            const QRectF frame(10 + 1.3, 10 + 0.3, 28.6, 22.8);
            const QRectF drawn = page.Pictures.first().Rect;
            QVERIFY(frame.adjusted(-0.01, -0.01, 0.01, 0.01).contains(drawn));
            QCOMPARE(drawn.width(), 28.6);
            QVERIFY(qAbs(drawn.height() - 28.6 * 40 / 60) < 0.01);
        }
        // Texts that size themselves print whole, on one line.
        const QList<std::pair<const char*, QString>> whole{
            {"QRSysDatReportTitle", QStringLiteral("Parametros Liquidación Definitiva por Motivos de Retiro")},
            {"QRLblDescripcion", QStringLiteral("Nómina - Parametros Liquidación Definitiva por Motivos de Retiro")},
            {"QRSysDatPagina", QStringLiteral("1")},
            {"QRSysDatFecha", FormatDateTime(FormatSettings().ShortDateFormat, QDateTime(QDate(2026, 3, 4), QTime()))},
            {"QRSysDatHora", QStringLiteral("09:05:07")},
            {"QRLblRegistros", QStringLiteral("Número de Registros de Detalle:")},
            {"QRLblACT_USUA", QStringLiteral("Usuario")},
        };
        for (const auto& [object, text] : whole)
            QCOMPARE(shownText(page, object), text);

        const QString pdf = ListingTests::PdfText(prepared);
        for (const QString& expected : {c.name, QStringLiteral("NIT: ") + c.nit, whole.at(0).second, whole.at(1).second,
                                        QStringLiteral("Página: 1"), QStringLiteral("Borvan: Programa Usuario: Nombre Usuario")})
            QVERIFY2(pdf.simplified().contains(expected), qPrintable(expected + QStringLiteral("\n") + pdf));
    }
}

// A motive name (of the 40 characters its column holds) wider than its cell keeps the line's height: the cell shows one line,
// cut with an ellipsis, and the text stays whole in the page model.
void tst_Banded::cellsDoNotGrow()
{
    loadModule();
    const QString longName = QStringLiteral("TERMINACIÓN UNILATERAL SIN JUSTA CAUSA");
    m_db->Query(QStringLiteral("UPDATE NM_MDEJA SET NOM_MDEJ = ? WHERE COD_EMPR = 1 AND COD_MDEJ = '01'"), {longName});
    replaceRows({&kCases[0]});
    QVERIFY(SERVER_CALL(RptNmLqmre->Prepare()));
    const TPreparedPage& page = RptNmLqmre->Prepared().Pages.first();
    const TPreparedText* motive = ListingTests::TextOf(page, QStringLiteral("QRLblCodMdej"), 1);
    QCOMPARE(motive->Text, QStringLiteral("01   ") + longName);
    QCOMPARE(motive->Frame.height(), 4.5);
    QCOMPARE(motive->Lines.size(), 1);
    QVERIFY2(motive->Lines.first().Text.endsWith(QChar(0x2026)), qPrintable(motive->Lines.first().Text));
    const TPreparedText* next = ListingTests::TextOf(page, QStringLiteral("QRLblLiqInde"), 1);
    QCOMPARE(next->Frame.top(), motive->Frame.top());
    QCOMPARE(ListingTests::TextOf(page, QStringLiteral("QRExprRegistros"))->Frame.top(), motive->Frame.top() + 4.5 + 1.3);
}

// The summary counts every detail line of the run, once, after the last; each page has
// the header with its number, the column headings and the footer.
void tst_Banded::countOverSeveralPages()
{
    loadModule();
    m_db->Query(QStringLiteral("DELETE FROM NM_LQMRE WHERE COD_EMPR = 1"));
    const int rows = 100;
    for (int i = 1; i <= rows; ++i)
        m_db->Query(QStringLiteral("INSERT INTO NM_LQMRE (COD_EMPR, COD_MDEJ, LIQ_INDE, TIP_LIQU, PAG_APVA) "
                                   "VALUES (1, ?, 'S', 'N', 'S')"),
                    {QStringLiteral("M%1").arg(i, 3, 10, QLatin1Char('0'))});
    SERVER_CALL(DtmNmLqmre->QryNmLqmre->Refresh());
    QVERIFY(SERVER_CALL(RptNmLqmre->Prepare()));
    const TPreparedReport& prepared = RptNmLqmre->Prepared();
    QVERIFY(prepared.Pages.size() > 1);
    int lines = 0;
    for (int p = 0; p < prepared.Pages.size(); ++p) {
        const TPreparedPage& page = prepared.Pages.at(p);
        QCOMPARE(shownText(page, "QRSysDatPagina"), QString::number(p + 1));
        QVERIFY(ListingTests::TextOf(page, QStringLiteral("QRDBTxtNOM_EMPR")));
        QVERIFY(ListingTests::TextOf(page, QStringLiteral("QRLabel7")));
        const TPreparedText* footer = ListingTests::TextOf(page, QStringLiteral("QRLblBorvan"));
        QVERIFY(footer);
        for (const TPreparedText& t : page.Texts)
            if (t.Object == QLatin1String("QRLblLiqInde")) {
                QCOMPARE(t.Row, ++lines);
                QVERIFY(t.Frame.bottom() <= footer->Frame.top());
            }
        QCOMPARE(ListingTests::TextOf(page, QStringLiteral("QRExprRegistros")) != nullptr, p == prepared.Pages.size() - 1);
    }
    QCOMPARE(lines, rows);
    QCOMPARE(shownText(prepared.Pages.last(), "QRExprRegistros"), QString::number(rows));
}

void tst_Banded::noRowsNoListing()
{
    loadModule();
    QVERIFY(SERVER_CALL(RptNmLqmre->Prepare()));
    QVERIFY(!RptNmLqmre->Prepared().Pages.isEmpty());
    replaceRows({});
    QVERIFY(!SERVER_CALL(RptNmLqmre->Prepare()));
    QVERIFY(RptNmLqmre->Prepared().Pages.isEmpty());
    TMenuItem* item = FrmNmLqmre->Find<TMenuItem>(QStringLiteral("ListadoBandas1"));
    QVERIFY(!onModal([item] { item->Click(); }, [](QWidget*) {}));
    QVERIFY(DtmNmLqmre->QryNmLqmre->Active());
}

// "Listado por bandas" sits with the listing commands of Archivo1 and shows the listing
// in its preview, the whole page in sight.
void tst_Banded::previewFromTheArchivoMenu()
{
    loadModule();
    TMenuItem* archivo = FrmNmLqmre->Find<TMenuItem>(QStringLiteral("Archivo1"));
    TMenuItem* item = FrmNmLqmre->Find<TMenuItem>(QStringLiteral("ListadoBandas1"));
    QVERIFY(item);
    QCOMPARE(item->Parent(), archivo);
    QCOMPARE(item->Caption(), QStringLiteral("Listado por &bandas"));
    int index = -1;
    for (int i = 0; i < archivo->Count(); ++i)
        if (archivo->Items(i) == item)
            index = i;
    QVERIFY(index > 0);
    QCOMPARE(archivo->Items(index - 1)->Name(), QStringLiteral("PrepararPgina1"));

    std::optional<TPreparedReport> shown;
    auto zoom = TReportPreview::TZoomMode::Fixed;
    QString title;
    const bool opened = onModal([item] { item->Action()->trigger(); }, [&](QWidget* modal) {
        if (TReportPreview* preview = modal->findChild<TReportPreview*>()) {
            shown = preview->Report();
            zoom = preview->ZoomMode();
            title = preview->Title();
        }
    });
    QVERIFY(opened);
    QVERIFY(shown);
    QVERIFY(*shown == RptNmLqmre->Prepared());
    QCOMPARE(shownText(shown->Pages.first(), "QRExprRegistros"),
             QString::number(DtmNmLqmre->QryNmLqmre->RecordCount()));
    QCOMPARE(zoom, TReportPreview::TZoomMode::WholePage);
    QCOMPARE(title, QStringLiteral("Parametros Liquidación Definitiva por Motivos de Retiro"));
}

QTEST_MAIN(tst_Banded)
#include "tst_banded.moc"
