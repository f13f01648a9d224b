// The report engine over in-memory client datasets: bands and pages, growing texts, the
// per-row handler and variables, and every output read back (PDF through poppler's tools).
#include "DBClient.h"
#include "Events.h"
#include "Report.h"
#include "ReportOutput.h"
#include "ReportPreview.h"
#include "ReportProgress.h"

#include <QBuffer>
#include <QPainter>
#include <QPrinter>
#include <QProgressDialog>
#include <QProcess>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Runs a report over rows held in memory and checks the prepared pages and what is written from
// them. A Fixture fills the datasets, loads the layout and wires the handler and variable
// provider; its prepare() runs the report, and textsOf() and only() pick printed texts off a page
// by object name. A test that changes rows, layout or handlers does so between building the
// Fixture and preparing. Slots ending in _data feed the slot of the same name, and initTestCase
// sets the date and time formats that the printed texts depend on. The PDF checks start pdfinfo,
// pdftotext and pdffonts, so these must be found on the path.
struct Freer {
    void operator()(TComponent* c) const { c->Free(); }
};
// Ownership that ends in Free() instead of delete. unique_ptr does not call its deleter on a null
// pointer, so Free() is reached with an object in hand.
template <class T> using Owned = std::unique_ptr<T, Freer>;

// Qt resource path, so the layout is compiled into the test program. Tests rely on its object
// names and also on places in it: Bands[2].Objects[0] is the Name cell of the detail band.
const QString kLayout = QStringLiteral(":/fixtures/people.json");

// Names and sizes the field before attaching it to the dataset. In Fixture these calls come before
// CreateDataSet, which builds the dataset's structure from the fields it finds.
TField* addField(TDataSet* ds, TField* field, const QString& name, int size = 0)
{
    field->SetFieldName(name);
    // Size 0 means the field keeps its class's own size, as the integer and blob fields do here.
    if (size > 0)
        field->SetSize(size);
    field->SetDataSet(ds);
    return field;
}

// Used both to fill the rows and to work out what must be printed, so the two cannot drift apart.
// The number is padded to three digits: 7 gives "Persona 007".
QString personName(int id)
{
    return QStringLiteral("Persona %1").arg(id, 3, 10, QLatin1Char('0'));
}

// Gives the bytes of a PNG file, not raw pixels, because they go into a blob field as a stored
// logo would.
QByteArray pngOf(const QSize& size)
{
    QImage image(size, QImage::Format_RGB32);
    // A new QImage has undefined pixels until it is filled. previewNavigates looks for this very
    // colour on the painted page.
    image.fill(Qt::darkBlue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The owner of a listing: the handler table binds the detail band's rule by name.
class TTstListingOwner : public TComponent {
    Q_OBJECT
public:
    explicit TTstListingOwner(TComponent* owner = nullptr) : TComponent(owner) {}

    // Even IDs print "SI" in the flag column; the mark column shows the row's name in
    // capitals.
    void DetailBeforePrint(TReport* Sender, const TReportBand&)
    {
        // Reads whichever row the dataset stands on, so the run must have moved to the row before
        // it calls the handler.
        const int id = people->FieldByName(QStringLiteral("ID"))->AsInteger();
        Sender->SetVariable(QStringLiteral("gStFlag"), id % 2 == 0 ? QStringLiteral("SI") : QStringLiteral("NO"));
        // Changes the object's text for the run; handlerAndVariables checks that the layout itself
        // keeps its empty text.
        Sender->SetObjectText(QStringLiteral("Mark"), people->FieldByName(QStringLiteral("NAME"))->AsString().toUpper());
    }

    // Borrowed pointer, null until the Fixture constructor sets it. DetailBeforePrint uses it
    // unchecked, so a listing owner without it must not be run with this handler.
    TClientDataSet* people = nullptr;
};

// An object at namespace scope, so it is constructed before a test builds its Fixture. SetHandler
// takes the same name in the tests that replace this rule.
const TRegistration registration([] {
    THandlers<TTstListingOwner>().add("DetailBeforePrint", &TTstListingOwner::DetailBeforePrint);
});

// A listing over rows 1..rows of People and one row of Company, with its provider.
struct Fixture {
    // The one owning member: datasets, fields and report are created with it as their owner and
    // held as raw pointers. It stands first because members are initialised in declaration order
    // and the ones below call owner.get().
    Owned<TTstListingOwner> owner{new TTstListingOwner};
    TClientDataSet* people = new TClientDataSet(owner.get());
    TClientDataSet* company = new TClientDataSet(owner.get());
    TReport* report = new TReport(owner.get());
    // Names the report asked the provider for, in order and with repeats. handlerAndVariables uses
    // it to show that a variable set by the handler was not asked for.
    QStringList asked;

    // The provider lambda at the end captures this, so a Fixture must stay where it was built and
    // not be copied or moved. The default company name fits on one title line; a longer one makes
    // the header grow.
    explicit Fixture(int rows, const QString& companyName = QStringLiteral("Borvan S.A."), const QByteArray& logo = pngOf({40, 20}))
    {
        owner->people = people;
        addField(people, new TIntegerField(owner.get()), QStringLiteral("ID"));
        addField(people, new TStringField(owner.get()), QStringLiteral("NAME"), 200);
        people->CreateDataSet();
        // With rows == 0 the loop is skipped and the dataset stays open but empty, which is a
        // different case from the closed dataset in closedDataSetPrintsNothing.
        for (int id = 1; id <= rows; ++id) {
            people->Append();
            people->FieldByName(QStringLiteral("ID"))->SetAsInteger(id);
            people->FieldByName(QStringLiteral("NAME"))->SetAsString(personName(id));
            people->Post();
        }
        // Appending leaves the cursor on the last row. Tests edit the current row as row 1, and
        // pagesAndBands expects the run to put the dataset back there.
        people->First();
        addField(company, new TStringField(owner.get()), QStringLiteral("NAME"), 300);
        addField(company, new TBlobField(owner.get()), QStringLiteral("LOGO"));
        company->CreateDataSet();
        company->Append();
        company->FieldByName(QStringLiteral("NAME"))->SetAsString(companyName);
        // FieldByName gives the base field type, while the bytes are set through TBlobField. The
        // cast holds because LOGO was created as a TBlobField a few lines up.
        static_cast<TBlobField*>(company->FieldByName(QStringLiteral("LOGO")))->SetAsBytes(logo);
        company->Post();

        report->LoadLayout(kLayout);
        // These are the names by which layout expressions reach the datasets, as in
        // [People."SALARY"]; a name that was not given here stops the run.
        report->SetDataSet(QStringLiteral("People"), people);
        report->SetDataSet(QStringLiteral("Company"), company);
        // A fixed clock instead of the current time, so the printed date and time can be compared
        // as exact texts: 05/03/2024 and 14:07:09.
        report->SetRunTime(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
        // Answers one variable and leaves value untouched for other names, but logs the name
        // before looking at it, so unanswered requests show up in asked too.
        report->OnGetValue = [this](const QString& name, QVariant& value) {
            asked.append(name);
            if (name == QLatin1String("gStNomProg"))
                value = QStringLiteral("BNmLqmre");
        };
    }

    // The result refers to pages kept by the report, so it must not be used after the Fixture is
    // gone. A later Prepare replaces what it shows.
    const TPreparedReport& prepare()
    {
        report->Prepare();
        return report->Prepared();
    }
};

// Keeps the order in which the texts were laid down, which for a detail object is row order. The
// pointers lead into page.Texts, so the page must outlive the list and stay unchanged meanwhile.
QList<const TPreparedText*> textsOf(const TPreparedPage& page, const QString& object)
{
    QList<const TPreparedText*> found;
    for (const TPreparedText& t : page.Texts)
        if (t.Object == object)
            found.append(&t);
    return found;
}

// Stops the whole test program when the object printed zero times or more than once. QCOMPARE
// cannot be used here, since on failure it returns without a value and this function must return a
// reference.
const TPreparedText& only(const TPreparedPage& page, const QString& object)
{
    const auto found = textsOf(page, object);
    if (found.size() != 1)
        qFatal("%s printed %d times", qPrintable(object), int(found.size()));
    return *found.first();
}

// The bands of a page in the order in which their texts were laid down, each once.
QStringList bandOrder(const TPreparedPage& page)
{
    QStringList order;
    // Skips repeats while the same band goes on, so 32 detail rows add "Detail" once. A band that
    // printed no text leaves no trace in the result.
    for (const TPreparedText& t : page.Texts)
        if (order.isEmpty() || order.last() != t.Band)
            order.append(t.Band);
    // Catches a band met again after another one and keeps its first place: A, B, A becomes A, B.
    // The result therefore does not show that a band was split.
    order.removeDuplicates();
    return order;
}

QString run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    // waitForFinished also returns false when the program could not be started, so a missing tool
    // ends the tests here with its name, as does one that takes longer than 30 seconds.
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        qFatal("%s failed: %s", qPrintable(program), p.readAllStandardError().constData());
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Starts pdfinfo anew for each key asked.
QString pdfInfo(const QString& file, const QString& key)
{
    for (const QString& line : run(QStringLiteral("pdfinfo"), {file}).split(QLatin1Char('\n')))
        if (line.startsWith(key + QLatin1Char(':')))
            return line.mid(key.size() + 1).trimmed();
    return {};
}

} // namespace

// Qt Test calls the private slots in the order they are declared, and a slot with a _data partner
// once for each of its rows. Tests that run a report build their own Fixture, so one test's
// changes do not reach the next.
class TstReport : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The settings are shared by the whole program, so they are fixed once before the first
        // test; otherwise the date and time texts would depend on the defaults. In this format
        // style nn stands for minutes, because mm is the month.
        FormatSettings().ShortDateFormat = QStringLiteral("dd/mm/yyyy");
        FormatSettings().LongTimeFormat = QStringLiteral("hh:nn:ss");
    }

    void pagesAndBands_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<QList<int>>("rowsPerPage");
        // 32 detail lines of 5 mm fill the 164.9 mm left between headers and footer.
        QTest::newRow("no rows: one page with summary") << 0 << QList<int>{0};
        QTest::newRow("a few rows") << 5 << QList<int>{5};
        // 32 rows use 160 of the 164.9 mm. The 4.9 mm left do not take the summary, so it opens a
        // second page that has headers and footer but no detail rows.
        QTest::newRow("page exactly full") << 32 << QList<int>{32, 0};
        QTest::newRow("three pages") << 70 << QList<int>{32, 32, 6};
    }
    void pagesAndBands()
    {
        QFETCH(int, rows);
        QFETCH(QList<int>, rowsPerPage);
        Fixture f(rows);
        const TPreparedReport& r = f.prepare();
        // Must come before the loop: a failed QCOMPARE leaves the slot, so rowsPerPage[p] below is
        // not read past its end when the page count differs.
        QCOMPARE(r.Pages.size(), rowsPerPage.size());
        // Runs on from page to page, which checks that no row is lost or printed twice at a page
        // break: with 70 rows page 2 must begin at row 33.
        int expectedRow = 0;
        for (int p = 0; p < r.Pages.size(); ++p) {
            const TPreparedPage& page = r.Pages[p];
            const bool last = p == r.Pages.size() - 1;
            QStringList expected{QStringLiteral("Header"), QStringLiteral("Columns")};
            if (rowsPerPage[p] > 0)
                expected << QStringLiteral("Detail");
            if (last)
                expected << QStringLiteral("Totals");
            expected << QStringLiteral("Footer");
            QCOMPARE(bandOrder(page), expected);
            const auto names = textsOf(page, QStringLiteral("Name"));
            QCOMPARE(names.size(), rowsPerPage[p]);
            for (const TPreparedText* t : names) {
                ++expectedRow;
                QCOMPARE(t->Row, expectedRow);
                QCOMPARE(t->Text, personName(expectedRow));
                // Value is what was bound, Text is what was printed. For a plain field they agree;
                // the page number below prints "Página: 2" while its value is the integer 2.
                QCOMPARE(t->Value, QVariant(personName(expectedRow)));
            }
            // Header and footer texts are no rows of their own.
            QCOMPARE(only(page, QStringLiteral("Program")).Row, 0);
            QCOMPARE(only(page, QStringLiteral("FooterPage")).Text, QStringLiteral("Hoja %1").arg(p + 1));
            QCOMPARE(only(page, QStringLiteral("SysPage")).Text, QStringLiteral("Página: %1").arg(p + 1));
            QCOMPARE(only(page, QStringLiteral("SysPage")).Value, QVariant(p + 1));
            // The footer sits on the bottom margin: 215.9 - 10 - 5 mm.
            QCOMPARE(only(page, QStringLiteral("Program")).Frame.top(), 200.9);
            // The summary belongs to the last page alone, even when that page has no detail rows.
            QCOMPARE(textsOf(page, QStringLiteral("Count")).size(), last ? 1 : 0);
        }
        QCOMPARE(only(r.Pages.last(), QStringLiteral("Count")).Text, QStringLiteral("Registros: %1").arg(rows));
        // The run leaves the dataset open on the row it was on.
        QVERIFY(f.people->Active());
        // An empty dataset has no current row and reports -1; otherwise the cursor must be back on
        // row 1, where the Fixture left it.
        QCOMPARE(f.people->RecNo(), rows > 0 ? 1 : -1);
    }

    void detailLinesFollowEachOther()
    {
        Fixture f(3);
        const TPreparedPage& page = f.prepare().Pages.first();
        const auto names = textsOf(page, QStringLiteral("Name"));
        // Margin 10 + header 20 + column header 6 mm, then 5 mm a row.
        QCOMPARE(names[0]->Frame.topLeft(), QPointF(5, 36));
        QCOMPARE(names[1]->Frame.top(), 41.0);
        QCOMPARE(names[2]->Frame.top(), 46.0);
        // Both header lines print, centred on the column.
        const TPreparedText& head = only(page, QStringLiteral("HeadFlag"));
        QCOMPARE(head.Lines.size(), 2);
        QCOMPARE(head.Lines[1].Text, QStringLiteral("Impar"));
        // The flag column starts at 105 mm, so a left-aligned line would have its baseline there.
        // Starting further right shows that the line was centred.
        QVERIFY(head.Lines[0].Baseline.x() > 105);
        QVERIFY(head.Lines[0].Baseline.y() < head.Lines[1].Baseline.y());
    }

    void growingTextPushesWhatFollows()
    {
        // Forty rows overfill the first page of both reports. With only a few rows both pages
        // would hold them all, and the last check, that a taller header leaves room for fewer,
        // could not tell them apart.
        Fixture shortName(40);
        Fixture longName(40, QStringLiteral("Compañía de Servicios Generales de Liquidación y Nómina del Norte S.A."));
        const TPreparedPage& a = shortName.prepare().Pages.first();
        const TPreparedPage& b = longName.prepare().Pages.first();
        const TPreparedText& titleA = only(a, QStringLiteral("Title"));
        const TPreparedText& titleB = only(b, QStringLiteral("Title"));
        QCOMPARE(titleA.Lines.size(), 1);
        QVERIFY(titleB.Lines.size() >= 2);
        // The growth is measured from the two titles and not written as a number, so the checks
        // below do not depend on the line height of the font in use.
        const double growth = titleB.Frame.height() - titleA.Frame.height();
        QVERIFY(growth > 3);
        // A wrapped line must be a real part of the text, and the blank at which it was broken
        // must not stay at its end, where it would shift centred or right-aligned lines.
        for (const TPreparedLine& line : titleB.Lines)
            QVERIFY2(line.Text.size() < titleB.Text.size() && !line.Text.endsWith(QLatin1Char(' ')), qPrintable(line.Text));
        // The subtitle below and across the title moves down by as much as it grew, and
        // so does every band after the header; the page number beside it stays.
        QCOMPARE(only(b, QStringLiteral("Subtitle")).Frame.top() - only(a, QStringLiteral("Subtitle")).Frame.top(), growth);
        // The small allowance takes up rounding in the millimetre sums.
        QVERIFY(only(b, QStringLiteral("Subtitle")).Frame.top() >= titleB.Frame.bottom() - 0.01);
        QCOMPARE(only(b, QStringLiteral("SysPage")).Frame, only(a, QStringLiteral("SysPage")).Frame);
        QCOMPARE(only(b, QStringLiteral("HeadName")).Frame.top() - only(a, QStringLiteral("HeadName")).Frame.top(), growth);
        QCOMPARE(b.Rules.first().Line.y1() - a.Rules.first().Line.y1(), growth);
        // Fewer rows fit below a taller header.
        QVERIFY(textsOf(b, QStringLiteral("Name")).size() < textsOf(a, QStringLiteral("Name")).size());
    }

    void textCutAtItsHeight()
    {
        Fixture f(2);
        f.people->First();
        f.people->Edit();
        // 17 characters repeated 8 times make 136, within the field's size of 200, so a shorter
        // text on the page could not be blamed on the dataset.
        f.people->FieldByName(QStringLiteral("NAME"))->SetAsString(QString(QStringLiteral("nombre muy largo ")).repeated(8));
        f.people->Post();
        const TPreparedPage& page = f.prepare().Pages.first();
        const auto names = textsOf(page, QStringLiteral("Name"));
        QCOMPARE(names[0]->Lines.size(), 1);
        QCOMPARE(names[0]->Frame.height(), 4.0);
        QCOMPARE(names[1]->Frame.top() - names[0]->Frame.top(), 5.0);
        // The prepared text keeps the whole value, trailing blank included, although one line of
        // it is shown. Cutting affects Lines, not Text.
        QCOMPARE(names[0]->Text.size(), 17 * 8);
    }

    // Latin text paints from the glyphs measuring found, without shaping it again; text of
    // other scripts or with combining marks is shaped when painted. Both read back whole
    // from the PDF.
    void linesPaintPlainOrShaped_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("plain");
        QTest::newRow("Spanish") << QStringLiteral("Liquidación Año 2026 – 10 %") << true;
        QTest::newRow("Greek") << QStringLiteral("Ωμέγα Δέλτα") << false;
        // The accents are separate characters here (e followed by U+0301), so letter and mark must
        // be placed together by shaping, although the letters are Latin.
        QTest::newRow("combining mark") << QStringLiteral("Jose\u0301 Pe\u0301rez") << false;
    }
    void linesPaintPlainOrShaped()
    {
        QFETCH(QString, name);
        QFETCH(bool, plain);
        Fixture f(1);
        f.people->First();
        f.people->Edit();
        f.people->FieldByName(QStringLiteral("NAME"))->SetAsString(name);
        f.people->Post();
        const TPreparedReport& r = f.prepare();
        const TPreparedPage page = r.Pages.first();
        const auto names = textsOf(page, QStringLiteral("Name"));
        QCOMPARE(names.size(), 1);
        QCOMPARE(names[0]->Lines.size(), 1);
        // The flag is set while preparing, before a PDF exists, so a wrong choice shows up here
        // and not just as bad text in the file.
        QCOMPARE(names[0]->Lines.first().Plain, plain);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("plain.pdf"));
        WritePdf(r, file);
        const QString text = run(QStringLiteral("pdftotext"), {file, QStringLiteral("-")});
        // Both sides are brought to the composed form first, because the PDF tool may give an
        // accented letter as one character where the name had two, or the other way round.
        QVERIFY2(text.normalized(QString::NormalizationForm_C).contains(name.normalized(QString::NormalizationForm_C)), qPrintable(text));
    }

    // Where a cell's text does not fit, it either grows, shows that it was cut (one line
    // within the frame ending in an ellipsis) or, when it may not be cut, runs past its
    // frame whole.
    void textThatDoesNotFit_data()
    {
        // Declared again in textThatDoesNotFit and passed between the two as int, so the lists
        // must keep the same order: Whole is 0, Cut is 1, EveryLine is 2.
        enum { Whole, Cut, EveryLine };
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("wordWrap");
        QTest::addColumn<bool>("clip");
        QTest::addColumn<bool>("canGrow");
        QTest::addColumn<int>("align");
        QTest::addColumn<int>("shown");
        const QString longName = QStringLiteral("Terminación del contrato por mutuo acuerdo entre las partes firmantes");
        const int left = int(THAlign::Left), center = int(THAlign::Center), right = int(THAlign::Right);
        QTest::newRow("fits") << QStringLiteral("Persona corta") << true << true << false << left << int(Whole);
        QTest::newRow("wraps past its height") << longName << true << true << false << left << int(Cut);
        QTest::newRow("centred, wraps past its height") << longName << true << true << false << center << int(Cut);
        // There is no blank to break at, so wrapping alone cannot make this fit; it must be cut
        // inside the word.
        QTest::newRow("one word wider than the cell")
            << QStringLiteral("Supercalifragilísticoespialidosoextraordinariamente") << true << true << false << left
            << int(Cut);
        QTest::newRow("may not wrap: cut at its width") << longName << false << true << false << right << int(Cut);
        QTest::newRow("may grow") << longName << true << true << true << left << int(EveryLine);
        // The one row with clip off. It is right-aligned on purpose, so that the text runs out of
        // the frame on the left, which the last check of the test looks for.
        QTest::newRow("neither wraps nor is cut") << longName << false << false << false << right << int(Whole);
    }
    void textThatDoesNotFit()
    {
        enum { Whole, Cut, EveryLine };
        QFETCH(QString, name);
        QFETCH(bool, wordWrap);
        QFETCH(bool, clip);
        QFETCH(bool, canGrow);
        QFETCH(int, align);
        QFETCH(int, shown);
        Fixture f(1);
        f.people->Edit();
        f.people->FieldByName(QStringLiteral("NAME"))->SetAsString(name);
        f.people->Post();
        // A copy: changes to it reach the report through SetLayout below, which has to come before
        // prepare().
        TReportLayout layout = f.report->Layout();
        TReportObject& cell = layout.Bands[2].Objects[0];
        // Guards the two fixed indexes above. If the layout's bands or objects are reordered, the
        // test stops here and does not go on to change some other cell.
        QCOMPARE(cell.Name, QStringLiteral("Name"));
        // 40 mm at 8 pt: some 25 characters a line.
        cell.Width = 40;
        cell.WordWrap = wordWrap;
        cell.Clip = clip;
        cell.CanGrow = canGrow;
        cell.HAlign = THAlign(align);
        f.report->SetLayout(layout);
        // Taken as a copy, because only() returns a reference into the page it was given, and a
        // page that first() returned by value would end with this statement.
        const TPreparedText t = only(f.prepare().Pages.first(), QStringLiteral("Name"));
        QCOMPARE(t.Text, name);
        const QChar ellipsis(0x2026);
        QStringList lines;
        for (const TPreparedLine& l : t.Lines)
            lines.append(l.Text);
        switch (shown) {
        case Whole:
            QCOMPARE(lines, QStringList{name});
            break;
        case Cut: {
            QCOMPARE(lines.size(), 1);
            // As much of the text's start as fits, no blank before the ellipsis.
            const QString kept = lines.first().chopped(1);
            QVERIFY2(lines.first().endsWith(ellipsis) && name.startsWith(kept), qPrintable(lines.first()));
            // Around 25 characters fit in 40 mm, and the exact number depends on the font. The
            // bounds are wide enough for that, yet they rule out a line cut far too early or one
            // that was not cut to the width.
            QVERIFY2(kept.size() > 15 && kept.size() < 35 && !kept.back().isSpace(), qPrintable(lines.first()));
            QCOMPARE(t.Frame.height(), 4.0);
            break;
        }
        case EveryLine:
            QVERIFY(lines.size() >= 2);
            // Each break takes the place of one blank, so joining the lines with blanks must give
            // back the name without loss.
            QCOMPARE(lines.join(QLatin1Char(' ')), name);
            QVERIFY(!lines.join(QString()).contains(ellipsis));
            break;
        }
        // Text cut or wrapped stays inside its frame; text that may not be cut and is
        // right-aligned starts left of it.
        const double x = t.Lines.first().Baseline.x();
        // The else branch suits right-aligned text only. A left-aligned row with clip off would
        // start at the frame's left edge and fail, so a new data row of that kind needs another
        // check.
        if (clip)
            QVERIFY2(x >= t.Frame.left() - 0.01, qPrintable(QString::number(x)));
        else
            QVERIFY2(x < t.Frame.left(), qPrintable(QString::number(x)));
    }

    // The run puts the dataset back on its row outside any destructor: an error there, or
    // in the run itself, comes out of Prepare, and the dataset is back on its row with its
    // controls given back.
    void failedRunLeavesTheDataSetWhereItWas_data()
    {
        QTest::addColumn<bool>("handlerFails");      // the detail band's handler, on row 4
        QTest::addColumn<bool>("scrollBackFails");   // AfterScroll, on the way back to row 3
        QTest::addColumn<QString>("message");
        QTest::newRow("scrolling back fails") << false << true << "de vuelta";
        QTest::newRow("the run fails") << true << false << "fila 4";
        // When the run fails and the way back fails as well, the first error is the one reported;
        // the second must not hide it.
        QTest::newRow("both: the run's error") << true << true << "fila 4";
    }
    void failedRunLeavesTheDataSetWhereItWas()
    {
        QFETCH(bool, handlerFails);
        QFETCH(bool, scrollBackFails);
        QFETCH(QString, message);
        Fixture f(5);
        // Row 3 and not row 1, so that a dataset really put back can be told from one merely left
        // on its first row.
        f.people->SetRecNo(3);
        // The row the cursor was on before the latest move. It starts at 3 because SetRecNo has
        // already moved there, before AfterScroll is assigned.
        int from = 3;
        f.people->AfterScroll = [&](TDataSet* ds) {
            // The run reaches row 3 from row 2; anything else is the way back.
            const bool back = ds->RecNo() == 3 && from != 2;
            from = ds->RecNo();
            if (back && scrollBackFails)
                throw Exception(QStringLiteral("AfterScroll falla de vuelta"));
        };
        if (handlerFails)
            f.report->SetHandler(QStringLiteral("DetailBeforePrint"), [](TReport* r, const TReportBand&) {
                if (r->Line() == 4)
                    throw Exception(QStringLiteral("falla en la fila 4"));
            });
        // QFAIL returns from the slot and does not throw, so the catch below does not swallow it.
        try {
            f.report->Prepare();
            QFAIL("Prepare should have failed");
        } catch (const Exception& e) {
            QVERIFY2(e.Message().contains(message), qPrintable(e.Message()));
        }
        // Pages laid down before the error are dropped: a failed run leaves no partial listing
        // that could be printed.
        QVERIFY(f.report->Prepared().Pages.isEmpty());
        QVERIFY(f.people->Active());
        QCOMPARE(f.people->RecNo(), 3);
        // If the controls stayed disabled, whatever shows this dataset would no longer follow it
        // after the failure.
        QVERIFY(!f.people->ControlsDisabled());
        // The next run, once nothing fails, goes through.
        f.people->AfterScroll = nullptr;
        // An empty handler under the same name takes the place of the one that throws on row 4, so
        // the same report can run again.
        f.report->SetHandler(QStringLiteral("DetailBeforePrint"), [](TReport*, const TReportBand&) {});
        QCOMPARE(textsOf(f.prepare().Pages.first(), QStringLiteral("Name")).size(), 5);
        QCOMPARE(f.people->RecNo(), 3);
    }

    // A run tells its progress every so many rows and at the end; a cancel stops it with
    // the dataset put back and no pages.
    void progressAndCancel()
    {
        Fixture f(450);
        f.people->SetRecNo(7);
        QList<QPair<int, int>> told;
        f.report->OnProgress = [&told](int done, int total) {
            told.append({done, total});
            return true;
        };
        f.report->Prepare();
        // One call before the first row, one every 200 rows and one at the end. 450 is no multiple
        // of 200, so the final call is a step of its own.
        QCOMPARE(told, (QList<QPair<int, int>>{{0, 450}, {200, 450}, {400, 450}, {450, 450}}));
        QCOMPARE(f.people->RecNo(), 7);

        // Returns true at 0 and false at 200, so the run is cancelled at the second call, when
        // rows have already been laid down and the cursor has left row 7.
        f.report->OnProgress = [](int done, int) { return done < 200; };
        QVERIFY_THROWS_EXCEPTION(EAbort, f.report->Prepare());
        QVERIFY(f.report->Prepared().Pages.isEmpty());
        QCOMPARE(f.people->RecNo(), 7);
        QVERIFY(!f.people->ControlsDisabled());
    }

    // The progress window a command shows while a report prepares: its Cancelar stops the run.
    void progressWindowCancels()
    {
        Fixture f(450);
        const TReportProgress progress(*f.report, nullptr);
        // Cancelled before the run begins, so the test needs no clicks or timing; the run meets
        // the cancel when it reports progress. The progress object is a named local because it has
        // to live through Prepare.
        progress.Dialog()->cancel();
        QVERIFY_THROWS_EXCEPTION(EAbort, f.report->Prepare());
        QVERIFY(f.report->Prepared().Pages.isEmpty());
    }

    void handlerAndVariables()
    {
        Fixture f(4);
        const TPreparedPage& page = f.prepare().Pages.first();
        const auto flags = textsOf(page, QStringLiteral("Flag"));
        const auto marks = textsOf(page, QStringLiteral("Mark"));
        QCOMPARE(flags.size(), 4);
        for (int i = 0; i < 4; ++i) {
            // i counts from 0 and IDs from 1: i = 0 is ID 1, odd, "NO"; i = 1 is ID 2, "SI".
            QCOMPARE(flags[i]->Text, (i + 1) % 2 == 0 ? QStringLiteral("SI") : QStringLiteral("NO"));
            QCOMPARE(marks[i]->Text, personName(i + 1).toUpper());
            QCOMPARE(textsOf(page, QStringLiteral("Number"))[i]->Text, QString::number(i + 1));
        }
        QCOMPARE(only(page, QStringLiteral("Program")).Text, QStringLiteral("Programa: BNmLqmre"));
        // Set by the handler, the flag is no longer asked of the provider.
        QVERIFY(f.asked.contains(QStringLiteral("gStNomProg")));
        QVERIFY(!f.asked.contains(QStringLiteral("gStFlag")));
        // The next run starts from the layout: the mark text set by the rule is gone.
        QVERIFY(f.report->Layout().FindBand(QStringLiteral("Detail"))->Objects[2].Text.isEmpty());
    }

    void handlerGivenDirectlyWins()
    {
        Fixture f(2);
        // The owner's own DetailBeforePrint is still registered. If that one ran, the flag would
        // read "SI" on row 2 and not "Detail2", the band's name followed by the line number.
        f.report->SetHandler(QStringLiteral("DetailBeforePrint"), [](TReport* r, const TReportBand& band) {
            r->SetVariable(QStringLiteral("gStFlag"), band.Name + QString::number(r->Line()));
        });
        const TPreparedPage& page = f.prepare().Pages.first();
        QCOMPARE(textsOf(page, QStringLiteral("Flag"))[1]->Text, QStringLiteral("Detail2"));
    }

    void unknownNamesStopTheRun_data()
    {
        QTest::addColumn<QString>("band");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("handler");
        QTest::addColumn<QString>("message");
        QTest::newRow("undeclared variable") << "Totals" << "[gStNada]" << "" << "[gStNada]";
        QTest::newRow("missing field") << "Totals" << "[People.\"SALARY\"]" << "" << "SALARY";
        QTest::newRow("dataset not given") << "Totals" << "[Other.\"ID\"]" << "" << "[Other.\"ID\"]";
        // The text "x" has nothing to look up, so the handler's name is the one thing wrong in
        // this row. In the rows above the empty handler name means that the band has none.
        QTest::newRow("missing handler") << "Totals" << "x" << "NoSuchHandler" << "NoSuchHandler";
    }
    void unknownNamesStopTheRun()
    {
        QFETCH(QString, band);
        QFETCH(QString, text);
        QFETCH(QString, handler);
        QFETCH(QString, message);
        Fixture f(3);
        TReportLayout layout = f.report->Layout();
        // Changes the first object of the named band and the band's handler, and leaves the rest
        // of the layout in order, so the error can only come from what the data row put in.
        for (TReportBand& b : layout.Bands)
            if (b.Name == band) {
                b.Objects.first().Text = text;
                b.OnBeforePrint = handler;
            }
        f.report->SetLayout(layout);
        try {
            f.report->Prepare();
            QFAIL("Prepare should have failed");
        } catch (const EReportError& e) {
            // The message must name the variable, field or handler that was not found, so that
            // whoever edits a layout can find the spot. An exception of another type is not caught
            // here and fails the test.
            QVERIFY2(e.Message().contains(message), qPrintable(e.Message()));
        }
        QVERIFY(f.report->Prepared().Pages.isEmpty());
    }

    void dateTimeAndPicture()
    {
        // 70 rows give three pages. The logo must be placed on each of them while its image is
        // stored once and referred to by index.
        Fixture f(70);
        const TPreparedReport& r = f.prepare();
        QCOMPARE(only(r.Pages[0], QStringLiteral("SysDate")).Text, QStringLiteral("Fecha: 05/03/2024"));
        QCOMPARE(only(r.Pages[0], QStringLiteral("SysTime")).Text, QStringLiteral("Hora: 14:07:09"));
        // A 40 x 20 px logo in a 20 x 15 mm frame: 20 x 10 mm, centred, stored once.
        QCOMPARE(r.Images.size(), 1);
        for (const TPreparedPage& page : r.Pages) {
            QCOMPARE(page.Pictures.size(), 1);
            // The 2:1 image is limited by the frame's width: 20 mm wide makes it 10 mm high. The 5
            // mm left of the 15 are shared above and below, so a frame starting at 10 mm has the
            // picture at 12.5.
            QCOMPARE(page.Pictures.first().Rect, QRectF(245, 12.5, 20, 10));
        }
    }

    void closedDataSetPrintsNothing()
    {
        Fixture f(1);
        // Closed after the datasets were given to the report. Its texts print empty and its
        // picture is left out, without an error, and the run does not open the dataset again by
        // itself.
        f.company->Close();
        const TPreparedPage& page = f.prepare().Pages.first();
        QCOMPARE(only(page, QStringLiteral("Title")).Text, QString());
        QVERIFY(page.Pictures.isEmpty());
        QVERIFY(!f.company->Active());
    }

    void layoutErrors_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("message");
        QTest::newRow("not json") << QByteArray("{") << "JSON";
        QTest::newRow("band kind") << QByteArray(R"({"bands":[{"name":"B","kind":"Middle"}]})") << "Middle";
        QTest::newRow("master without dataset") << QByteArray(R"({"bands":[{"name":"B","kind":"MasterData"}]})") << "\"B\"";
        // The error names the object together with its band, as "B.T", since an object's name
        // alone may not lead to the place in the layout.
        QTest::newRow("alignment") << QByteArray(R"({"bands":[{"name":"B","kind":"Summary","objects":[{"name":"T","align":"justify"}]}]})")
                                   << "B.T";
    }
    void layoutErrors()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, message);
        try {
            // The result is dropped on purpose; what matters is that reading throws before a
            // faulty layout could be used.
            TReportLayout::FromJson(json);
            QFAIL("the layout should have been refused");
        } catch (const EReportError& e) {
            QVERIFY2(e.Message().contains(message), qPrintable(e.Message()));
        }
    }

    void pdfReadBack_data()
    {
        QTest::addColumn<bool>("throughPrinter");
        QTest::newRow("pdf writer") << false;
        QTest::newRow("printer to pdf") << true;
    }
    void pdfReadBack()
    {
        QFETCH(bool, throughPrinter);
        Fixture f(70);
        const TPreparedReport& r = f.prepare();
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("listing.pdf"));
        if (throughPrinter) {
            // The same pages go through the printer path, which draws them by QPainter on a print
            // device. No title is passed this way, so the title is checked for the PDF writer
            // alone.
            QPrinter printer(QPrinter::HighResolution);
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(file);
            Print(r, printer);
        } else {
            WritePdf(r, file, QStringLiteral("Personas"));
        }
        QCOMPARE(pdfInfo(file, QStringLiteral("Pages")), QStringLiteral("3"));
        // Letter landscape in points.
        QVERIFY2(pdfInfo(file, QStringLiteral("Page size")).startsWith(QStringLiteral("792 x 612")),
                 qPrintable(pdfInfo(file, QStringLiteral("Page size"))));
        // -layout keeps the columns of a row on one line, and "-" sends the text to standard
        // output. pdftotext ends each page with a form feed, so the pieces match the pages by
        // index.
        const QStringList pages = run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), file, QStringLiteral("-")})
                                      .split(QLatin1Char('\f'));
        for (int p = 0; p < 3; ++p) {
            QVERIFY2(pages[p].contains(QStringLiteral("Página: %1").arg(p + 1)), qPrintable(pages[p]));
            QVERIFY(pages[p].contains(QStringLiteral("Borvan S.A.")));
            QVERIFY(pages[p].contains(QStringLiteral("Programa: BNmLqmre")));
            QVERIFY(pages[p].contains(QStringLiteral("Hoja %1").arg(p + 1)));
        }
        // A detail row reads as one line, its columns in order.
        static const QRegularExpression row(QStringLiteral("Persona 033 +NO +PERSONA 033 +33"));
        // Row 33 is the first on page 2, since page 1 holds 32, and its odd ID prints NO. " +" in
        // the pattern allows for however many blanks the tool puts between columns.
        QVERIFY2(row.match(pages[1]).hasMatch(), qPrintable(pages[1]));
        QVERIFY(!pages[0].contains(QStringLiteral("Persona 033")));
        QVERIFY(pages[2].contains(QStringLiteral("Registros: 70")));
        QVERIFY(!pages[1].contains(QStringLiteral("Registros")));
        QVERIFY(pdfInfo(file, QStringLiteral("Producer")).size() > 0);
        if (!throughPrinter) {
            QCOMPARE(pdfInfo(file, QStringLiteral("Title")), QStringLiteral("Personas"));
            // Fonts are embedded.
            const QStringList fonts = run(QStringLiteral("pdffonts"), {file}).split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(2);
            // pdffonts prints two heading lines, already taken off by mid(2). Without this check
            // an empty list would let the loop below pass without looking at a single font.
            QVERIFY(!fonts.isEmpty());
            for (const QString& font : fonts) {
                // Counted from the right, because a font type may contain blanks. The last five
                // columns are emb, sub, uni and the two numbers of the object ID, so size - 5 is
                // the embedded flag.
                const QStringList columns = font.split(QLatin1Char(' '), Qt::SkipEmptyParts);
                QVERIFY2(columns.size() > 5 && columns[columns.size() - 5] == QLatin1String("yes"), qPrintable(font));
            }
        }
    }

    void savedPagesOpenAgain()
    {
        Fixture f(70);
        const TPreparedReport& r = f.prepare();
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("listing.brp"));
        r.Save(file);
        const TPreparedReport loaded = TPreparedReport::Load(file);
        QVERIFY(loaded == r);
        QCOMPARE(loaded.Pages[1].Texts.first().Lines, r.Pages[1].Texts.first().Lines);
        QCOMPARE(loaded.Images.first().size(), QSize(40, 20));

        QFile broken(dir.filePath(QStringLiteral("broken.brp")));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("not a listing");
        // Closing writes out the buffered bytes, so that Load meets the wrong content and not an
        // empty file.
        broken.close();
        QVERIFY_THROWS_EXCEPTION(EReportError, TPreparedReport::Load(broken.fileName()));
    }

    // The pages keep what they are given, whatever the value, the lines and the places:
    // a page read back equals the page put in, and so does one saved and opened again.
    void pagesKeepWhatTheyHold_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("lines");
        const QString text = QStringLiteral("Liquidación definitiva por mutuo acuerdo");
        QTest::newRow("value is the text") << QVariant(text) << text << QStringList{text};
        QTest::newRow("no value") << QVariant() << text << QStringList{QStringLiteral("Liquidación"), QStringLiteral("definitiva")};
        // A variant that has the type QString but holds a null string. It must not come back as
        // the variant without a type from the row above, nor the other way round.
        QTest::newRow("null string") << QVariant(QMetaType::fromType<QString>()) << QString() << QStringList{};
        QTest::newRow("other string") << QVariant(QStringLiteral("S")) << QStringLiteral("SI") << QStringList{QStringLiteral("SI")};
        QTest::newRow("int") << QVariant(-40000) << QStringLiteral("-40000") << QStringList{QStringLiteral("-40000")};
        // 2 to the power of 40 does not fit in 32 bits, so storing whole numbers as int would lose
        // it.
        QTest::newRow("long long") << QVariant(qlonglong(1) << 40) << QStringLiteral("2^40") << QStringList{QStringLiteral("2^40")};
        // A third has no exact binary form, and the printed "0,33" is rounded, so the value has to
        // be kept in full and cannot be recovered from the text.
        QTest::newRow("double") << QVariant(1.0 / 3) << QStringLiteral("0,33") << QStringList{QStringLiteral("0,33")};
        QTest::newRow("date") << QVariant(QDate(2026, 12, 24)) << QStringLiteral("24/12/2026") << QStringList{QStringLiteral("24/12/2026")};
        // With its ellipsis the line is not a piece of the text, so it cannot be kept as a mere
        // place within the text as the lines of the other rows could.
        QTest::newRow("line of its own") << QVariant(text) << text << QStringList{QStringLiteral("Liquidación defini\u2026")};
    }
    void pagesKeepWhatTheyHold()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, text);
        QFETCH(QStringList, lines);
        TPreparedPage page;
        TPreparedText t;
        t.Object = QStringLiteral("Memo1");
        t.Band = QStringLiteral("MasterData1");
        t.Row = 12;
        t.Font.Size = 9;
        t.Font.Bold = true;
        t.Text = text;
        t.Value = value;
        t.Frame = QRectF(10.5, 20.25, 64, 4.5);
        // The first line is marked plain and later ones are not, so the row with two lines covers
        // both values of the flag. The steps 0.125 and 4.0625 are exact in binary, so the places
        // can come back without rounding.
        for (int i = 0; i < lines.size(); ++i)
            t.Lines.append({QPointF(10.5 + i * 0.125, 23.5 + i * 4.0625), lines[i], i == 0});
        page.Texts.append(t);
        page.Pictures.append({QStringLiteral("Logo"), QRectF(240, 5, 30.5, 12), 0});
        page.Rules.append({QLineF(5, 30, 274.75, 30), 0.3});
        TPreparedReport r;
        r.Images.append(QImage(4, 4, QImage::Format_RGB32));
        // An empty page goes first, so the full page is read back from a place that is not the
        // start, and a page without content is covered as well.
        r.Pages.append(TPreparedPage{});
        r.Pages.append(page);
        QCOMPARE(r.Pages.size(), 2);
        QVERIFY(r.Pages.at(0) == TPreparedPage{});
        QVERIFY(r.Pages.at(1) == page);
        QCOMPARE(r.Pages.at(1).Texts.first().Value, value);
        // Comparing two variants may treat equal numbers of different types as the same, such as
        // int and long long, so the type is checked separately.
        QCOMPARE(r.Pages.at(1).Texts.first().Value.metaType(), value.metaType());

        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("pages.brp"));
        r.Save(file);
        QVERIFY(TPreparedReport::Load(file).Pages.at(1) == page);
    }

    // Finding on a page gives what QString::indexOf finds line by line, case ignored, with
    // places in UTF-16 units, whatever the characters before the hit.
    void findOnPageAsIndexOfFinds_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("text");
        const QStringList lines{QStringLiteral("Indemnización INDEMNIZACIÓN indemnizaciónindemnización"),
                                QStringLiteral("\U0001D518 señor indemnización"), QStringLiteral("Ωμέγα ΩΜΈΓΑ"),
                                QStringLiteral("nada")};
        // The last two words of the first line touch, so the search must go on right where a hit
        // ends: a step too long would miss the second one.
        QTest::newRow("accents, twice in a row") << lines << QStringLiteral("indemnización");
        // The character before "señor" takes two UTF-16 units, so with the blank the hit begins at
        // 3. Counting whole characters would give 2.
        QTest::newRow("after a character beyond the basic plane") << lines << QStringLiteral("SEÑOR");
        QTest::newRow("Greek") << lines << QStringLiteral("ωμέγα");
        QTest::newRow("nowhere") << lines << QStringLiteral("vacaciones");
    }
    void findOnPageAsIndexOfFinds()
    {
        QFETCH(QStringList, lines);
        QFETCH(QString, text);
        TPreparedPage page;
        for (int i = 0; i < lines.size(); ++i) {
            TPreparedText t;
            // The text is given as if wrapped in two lines, so hits must be told by line and by
            // place within that line, not by a place in the whole text.
            t.Text = lines[i] + QStringLiteral(" fin");
            t.Frame = QRectF(10, 10 + 5 * i, 100, 5);
            t.Lines.append({QPointF(10, 14 + 5 * i), lines[i]});
            t.Lines.append({QPointF(10, 16 + 5 * i), QStringLiteral("fin")});
            page.Texts.append(t);
        }
        TPreparedPages pages;
        pages.append(page);
        QList<QList<int>> expected, found;
        for (int t = 0; t < page.Texts.size(); ++t)
            for (int l = 0; l < page.Texts[t].Lines.size(); ++l) {
                const QString& line = page.Texts[t].Lines[l].Text;
                // Moves on by the length of the text, so hits do not overlap; this loop is the
                // reference that FindOnPage is measured against.
                for (qsizetype at = line.indexOf(text, 0, Qt::CaseInsensitive); at >= 0;
                     at = line.indexOf(text, at + text.size(), Qt::CaseInsensitive))
                    expected.append({t, l, int(at)});
            }
        for (const TPreparedPages::TLineHit& h : pages.FindOnPage(0, text)) {
            found.append({h.Text, h.Line, h.From});
            QCOMPARE(h.Baseline, page.Texts[h.Text].Lines[h.Line].Baseline);
        }
        // Compares the order as well: by text, then by line, then from left to right.
        QCOMPARE(found, expected);
    }

    // A listing saved before lines carried their painting flag opens, its lines shaped.
    void pagesSavedByTheFirstVersionOpen()
    {
        TPreparedPage page;
        TPreparedText t;
        t.Object = QStringLiteral("Memo1");
        t.Text = QStringLiteral("Renuncia");
        t.Value = t.Text;
        t.Frame = QRectF(10, 20, 40, 5);
        // The third member, the painting flag, is left at its default. A line read from the older
        // format has to come back with that same value for the pages to compare equal.
        t.Lines.append({QPointF(10, 24), t.Text});
        page.Texts.append(t);
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("v1.brp")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QDataStream s(&file);
        // Fixes how QDataStream encodes Qt types, so the bytes stay the same whichever Qt the test
        // is built with.
        s.setVersion(QDataStream::Qt_6_4);
        const TReportPage paper;
        // Written by hand field by field, because Save would not write this older form. After the
        // mark come version 1, the paper, an empty image list and the count of one page; the order
        // must not change.
        s << quint32(0x4252504D) << qint32(1) << paper.Size << paper.Landscape << paper.Margins << QList<QImage>() << quint32(1);
        // One text follows with its single line. The line is just a baseline and a string here,
        // with no flag after them, which is what sets this version apart.
        s << quint32(1) << t.Object << t.Band << qint32(t.BandKind) << qint32(t.Row) << t.Value << t.Text << t.Font.Name
          << t.Font.Size << t.Font.Bold << t.Font.Italic << t.Frame << quint32(1) << t.Lines.first().Baseline << t.Lines.first().Text;
        // Two zero counts close the page, which has neither pictures nor rules.
        s << quint32(0) << quint32(0);
        file.close();
        const TPreparedReport loaded = TPreparedReport::Load(file.fileName());
        QCOMPARE(loaded.Pages.size(), 1);
        QVERIFY(loaded.Pages.first() == page);
    }

    // A file with our mark whose counts or values were damaged is refused as damaged, without
    // asking for the memory a count names.
    void damagedCountsAreRefused_data()
    {
        // Picks the one spot that is spoiled; the rest of the file stays well formed, so the
        // refusal can be put down to that spot.
        QTest::addColumn<int>("damage");
        QTest::newRow("images") << 0;
        QTest::newRow("pages") << 1;
        QTest::newRow("texts") << 2;
        QTest::newRow("lines") << 3;
        QTest::newRow("a list as a value") << 4;
        QTest::newRow("none: the same file opens") << 5;
    }
    void damagedCountsAreRefused()
    {
        QFETCH(int, damage);
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("damaged.brp")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QDataStream s(&file);
        s.setVersion(QDataStream::Qt_6_4);
        const TReportPage paper;
        // 2147483632 entries, in a file of a few hundred bytes at most. A reader that reserved
        // room by the count before reading would ask for gigabytes.
        const quint32 huge = 0x7ffffff0;
        s << quint32(0x4252504D) << qint32(2) << paper.Size << paper.Landscape << paper.Margins;
        s << (damage == 0 ? huge : quint32(0)) << (damage == 1 ? huge : quint32(1));
        s << (damage == 2 ? huge : quint32(1)) << QStringLiteral("Memo1") << QString() << qint32(0) << qint32(0);
        // The stream itself can read a list inside a variant, so this is no read error: the loader
        // has to refuse the type of the value.
        if (damage == 4)
            s << QVariant(QStringList{QStringLiteral("a")});
        else
            s << QVariant(QStringLiteral("x"));
        s << QStringLiteral("x") << QStringLiteral("Arial") << 10.0 << false << false << QRectF(0, 0, 10, 5);
        s << (damage == 3 ? huge : quint32(0)) << quint32(0) << quint32(0);
        file.close();
        // The control case: with nothing damaged the same sequence of fields must open. Without it
        // a mistake in the hand-written layout would make the other rows pass for the wrong
        // reason.
        if (damage == 5) {
            const TPreparedReport loaded = TPreparedReport::Load(file.fileName());
            QCOMPARE(loaded.Pages.size(), 1);
            QCOMPARE(loaded.Pages.first().Texts.first().Object, QStringLiteral("Memo1"));
            return;
        }
        QVERIFY_THROWS_EXCEPTION(EReportError, TPreparedReport::Load(file.fileName()));
    }

    // Finding text passes over the pages that cannot hold it, case ignored.
    void pagesTellWhetherTheyMayHoldAText()
    {
        TPreparedPage page;
        TPreparedText t;
        t.Text = QStringLiteral("Indemnización");
        t.Lines.append({QPointF(), t.Text});
        page.Texts.append(t);
        TPreparedPages pages;
        pages.append(page);
        QVERIFY(pages.MayContain(0, QStringLiteral("INDEMNIZACIÓN")));
        // A piece from the middle of the word, so the answer cannot rest on whole words or on how
        // words begin.
        QVERIFY(pages.MayContain(0, QStringLiteral("zació")));
        // A "may" allows false alarms, but a page that says no is passed over, so a wrong no would
        // hide a hit. This checks that the test does rule pages out.
        QVERIFY(!pages.MayContain(0, QStringLiteral("Vacaciones")));
    }

    void previewNavigates()
    {
        Fixture f(70);
        TReportPreview preview;
        preview.SetReport(f.prepare());
        preview.resize(800, 600);
        preview.show();
        QCOMPARE(preview.PageCount(), 3);
        QCOMPARE(preview.CurrentPage(), 0);
        QCOMPARE(preview.Zoom(), 1.0);
        QSignalSpy changed(&preview, &TReportPreview::CurrentPageChanged);
        preview.NextPage();
        QCOMPARE(preview.CurrentPage(), 1);
        preview.LastPage();
        // Already on the last page, so this must change nothing and send no signal; the same goes
        // for PriorPage on the first page below.
        preview.NextPage();
        QCOMPARE(preview.CurrentPage(), 2);
        preview.PriorPage();
        preview.FirstPage();
        preview.PriorPage();
        QCOMPARE(preview.CurrentPage(), 0);
        // NextPage to 1, LastPage to 2, PriorPage to 1 and FirstPage to 0 make four changes. The
        // two calls that ran against an end do not count.
        QCOMPARE(changed.size(), 4);

        // The page is painted: dark pixels where the logo is, 12.5 mm below the top and
        // 250 mm from the left edge, at the screen's resolution.
        const QImage shot = preview.findChild<QScrollArea*>()->widget()->grab().toImage();
        // Turns page millimetres into screen pixels. At 96 dots an inch the 279.4 mm wide page is
        // 1056 pixels, but the test takes the resolution from the widget because it differs
        // between screens.
        const double pxPerMm = preview.logicalDpiX() / 25.4;
        QCOMPARE(shot.width(), qRound(279.4 * pxPerMm));
        // The logo covers 245 to 265 mm across and 12.5 to 22.5 mm down, so (255, 17) lies well
        // inside it and rounding to pixels cannot reach the edge.
        QCOMPARE(shot.pixelColor(qRound(255 * pxPerMm), qRound(17 * pxPerMm)), QColor(Qt::darkBlue));
        QCOMPARE(shot.pixelColor(qRound(150 * pxPerMm), qRound(150 * pxPerMm)), QColor(Qt::white));
        preview.SetZoom(2);
        QCOMPARE(preview.findChild<QScrollArea*>()->widget()->width(), qRound(279.4 * pxPerMm * 2));

        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("listing.brp"));
        preview.SavePrepared(file);
        TReportPreview other;
        other.OpenPrepared(file);
        QCOMPARE(other.PageCount(), 3);
        // Compares the whole prepared report and not just the number of pages, so what was saved
        // from one window is what the other shows.
        QVERIFY(other.Report() == preview.Report());
        QVERIFY(other.PrintAction()->isEnabled());
        // Without a report there is nothing to print or export, so both actions start disabled.
        TReportPreview empty;
        QVERIFY(!empty.PrintAction()->isEnabled());
        QVERIFY(!empty.PdfAction()->isEnabled());
    }

    void textAndCsvExports()
    {
        Fixture f(34, QStringLiteral("Borvan, S.A."));
        const TPreparedReport& r = f.prepare();
        // With the last argument true, only detail rows come out: 34 records from two pages,
        // without the headers, footers and totals that the call further down includes.
        const QStringList csv = ExportCsv(r, QLatin1Char(','), true).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        QCOMPARE(csv.size(), 34);
        QCOMPARE(csv[0], QStringLiteral("Persona 001,NO,PERSONA 001,1"));
        QCOMPARE(csv[33], QStringLiteral("Persona 034,SI,PERSONA 034,34"));
        const QStringList all = ExportCsv(r, QLatin1Char(';')).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        // The header's record, top to bottom and then left to right; the name is quoted
        // only where the separator is a comma.
        QCOMPARE(all[0], QStringLiteral("Borvan, S.A.;Página: 1;Fecha: 05/03/2024;Listado de personas;Hora: 14:07:09"));
        // This heading is quoted because of the line break inside it, not because of the
        // separator. The records are split at CR LF, so the bare LF keeps it in one piece.
        QCOMPARE(all[1], QStringLiteral("Nombre;\"Par\nImpar\""));
        QVERIFY(ExportCsv(r).startsWith(QStringLiteral("\"Borvan, S.A.\",Página: 1")));
        QCOMPARE(all.filter(QStringLiteral("Registros: 34")).size(), 1);

        const QStringList pages = ExportText(r).split(QLatin1Char('\f'));
        // Form feeds stand between pages and not after the last one: two pages give two pieces.
        QCOMPARE(pages.size(), 2);
        const QStringList lines = pages[0].split(QLatin1Char('\n'));
        // The name starts at the margin and the flag column's text 100 mm to the right.
        const QString first = lines.filter(QStringLiteral("Persona 001")).value(0);
        QVERIFY2(first.startsWith(QStringLiteral("Persona 001")), qPrintable(pages[0]));
        // 100 mm to the right lands between characters 51 and 55, so one character stands for
        // about 2 mm. The range leaves room for rounding.
        QVERIFY(first.indexOf(QStringLiteral("NO")) > 50 && first.indexOf(QStringLiteral("NO")) < 56);
        QVERIFY(pages[1].contains(QStringLiteral("Registros: 34")));
        QVERIFY(pages[1].contains(QStringLiteral("Hoja 2")));
    }
};

// Makes the main function with the application object that the widgets and fonts used here need.
// The moc file is included after it because classes with Q_OBJECT are declared in this source file
// and not in a header.
QTEST_MAIN(TstReport)
#include "tst_report.moc"
