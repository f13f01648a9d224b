// The preview window's commands on real widgets: find over many pages with the hits
// marked, the outline, the zooms, printing a range and copies through the print dialog,
// and commands that fail (a file that is no listing, a path that cannot be written)
// leaving the window open with a message.
#include "Forms.h"
#include "ReportPreview.h"
#include "ReportTestPages.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPrintDialog>
#include <QPrinter>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTimer>
#include <QWheelEvent>

using namespace ReportTestPages;

namespace {

const QString kTitle = QStringLiteral("Personas por página");

// 120 pages of 10 rows; "Persona 7" is row 7 and rows 70..79 and 700..709 also contain it.
TPreparedReport manyPages()
{
    // Rows count from 1 across the listing, so page index p holds rows 10p+1 to 10p+10: row 70
    // ends page 6 and row 71 opens page 7.
    return Listing(120, 10, [](int row) { return QStringLiteral("Persona %1").arg(row); });
}

// Answers the next modal dialog with answer once it is shown.
void whenModal(const std::function<void(QWidget*)>& answer)
{
    // A dialog's exec blocks the test in a nested event loop, so the answer must be queued before
    // the command that opens the dialog; the zero timer fires once that loop runs. The answer is
    // captured by value because whenModal has returned by then.
    QTimer::singleShot(0, qApp, [answer] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            qFatal("no modal dialog was shown");
        answer(modal);
    });
}

// The file dialog's answer: the given name, accepted.
void chooseFile(const QString& name)
{
    whenModal([name](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        // A failed check would only leave this lambda, and the wrong dialog's loop would go on
        // waiting; qFatal ends the run instead.
        if (!dialog)
            qFatal("a file dialog was expected, not %s", modal->metaObject()->className());
        dialog->selectFile(name);
        // QFileDialog makes accept protected; through QDialog it is public and, being virtual,
        // still runs the file dialog's own version.
        static_cast<QDialog*>(dialog)->accept();
    });
}

} // namespace

// Commands given by key or action report failures through Application->OnException, which init
// turns into entries of errors; direct calls such as OpenPrepared and ExportTo throw to the test
// itself. So a test looks at errors after a command and catches Exception around a call.
class TstReportPreview : public QObject {
    Q_OBJECT

    QStringList errors;
    std::unique_ptr<TReportPreview> preview;

    void showPreview(const TPreparedReport& report)
    {
        preview = std::make_unique<TReportPreview>();
        preview->SetReport(report);
        preview->SetTitle(kTitle);
        preview->resize(900, 700);
        preview->show();
        // Shortcuts and keyboard focus need an active window, so the helper waits for the
        // activation before a test sends keys.
        QApplication::setActiveWindow(preview.get());
        QVERIFY(QTest::qWaitForWindowActive(preview.get()));
    }
    QWidget* pageView() const { return preview->findChild<QScrollArea*>()->widget(); }
    QLineEdit* findEdit() const
    {
        // The zoom box has a line edit of its own, so the first QLineEdit found could be the wrong
        // one; the placeholder tells them apart.
        for (QLineEdit* e : preview->findChildren<QLineEdit*>())
            if (e->placeholderText() == QStringLiteral("Texto a buscar"))
                return e;
        qFatal("the find bar has no text box");
    }

private slots:
    // Qt Test runs init and cleanup around each data row as well, so no row sees the errors of the
    // one before.
    void init()
    {
        errors.clear();
        Application->OnException = [this](TObject*, const std::exception& e) { errors.append(QString::fromUtf8(e.what())); };
    }
    void cleanup()
    {
        // The window goes first, while the handler can still collect what its destruction raises.
        preview.reset();
        Application->OnException = nullptr;
    }

    void findGoesThroughEveryPage()
    {
        showPreview(manyPages());
        // Page index 3 holds rows 31 to 40, past row 7 and before row 70, so the search must land
        // on hit 1 although hit 0 is counted too.
        preview->SetCurrentPage(3);
        // Ctrl+F opens the find bar; Enter searches, case ignored, from the current page on.
        QTest::keyClick(preview.get(), Qt::Key_F, Qt::ControlModifier);
        QLineEdit* edit = findEdit();
        QVERIFY(edit->isVisible());
        QVERIFY(edit->hasFocus());
        QTest::keyClicks(edit, QStringLiteral("persona 7"));
        QTest::keyClick(edit, Qt::Key_Return);
        // Rows 7, 70-79 and 700-799 hold it, row 7 on the first page.
        QCOMPARE(preview->Hits().size(), 111);
        QCOMPARE(preview->Hits()[1].Page, 6);
        QCOMPARE(preview->CurrentHit(), 1);
        QCOMPARE(preview->CurrentPage(), 6);
        // F3 and Enter again go on, Shift+F3 back; past the last hit the first comes again.
        QTest::keyClick(preview.get(), Qt::Key_F3);
        QCOMPARE(preview->CurrentHit(), 2);
        QCOMPARE(preview->CurrentPage(), 7);
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(preview->CurrentHit(), 3);
        // Three steps back from hit 3 pass 2 and 1 and reach 0; one more wraps to hit 110, which
        // is row 799 on page index 79.
        QTest::keyClick(preview.get(), Qt::Key_F3, Qt::ShiftModifier);
        QTest::keyClick(preview.get(), Qt::Key_F3, Qt::ShiftModifier);
        QTest::keyClick(preview.get(), Qt::Key_F3, Qt::ShiftModifier);
        QCOMPARE(preview->CurrentHit(), 0);
        QCOMPARE(preview->CurrentPage(), 0);
        QTest::keyClick(preview.get(), Qt::Key_F3, Qt::ShiftModifier);
        QCOMPARE(preview->CurrentHit(), 110);
        QCOMPARE(preview->CurrentPage(), 79);
        QTest::keyClick(preview.get(), Qt::Key_F3);
        QCOMPARE(preview->CurrentHit(), 0);

        // Hits are marked on the page shown, the current one in its own colour.
        const QColor current(255, 150, 50), other(255, 240, 100);
        // Counts the pixels that match a colour exactly, so the two colours above must be the ones
        // painted, and blended text edges are left out. The page widget is grabbed whole, even
        // where it is scrolled out of sight.
        auto count = [this](const QColor& colour) {
            const QImage shot = pageView()->grab().toImage();
            int n = 0;
            for (int y = 0; y < shot.height(); ++y)
                for (int x = 0; x < shot.width(); ++x)
                    n += shot.pixelColor(x, y) == colour;
            return n;
        };
        preview->FindNext();   // row 70, page 6; rows 71-79 are on page 7
        QVERIFY(count(current) > 20);
        QCOMPARE(count(other), 0);
        preview->FindNext();
        QVERIFY(count(current) > 20);
        // Page index 7 holds rows 71 to 80: row 71 is the current hit and rows 72 to 79 are the 8
        // others, at 20 pixels each.
        QVERIFY(count(other) > 8 * 20);
        // Page index 1 holds rows 11 to 20, none of them a hit, so marks left over from the page
        // before would show here.
        preview->SetCurrentPage(1);
        QCOMPARE(count(current) + count(other), 0);

        // A search without hits drops the current hit but stays on the page being read.
        QCOMPARE(preview->FindText(QStringLiteral("no está")), 0);
        QCOMPARE(preview->CurrentHit(), -1);
        QCOMPARE(preview->CurrentPage(), 1);
    }

    void outlineAndPageKeys()
    {
        showPreview(manyPages());
        auto* outline = preview->findChild<QListWidget*>();
        QVERIFY(!outline->isVisible());
        preview->OutlineAction()->trigger();
        QVERIFY(outline->isVisible());
        QCOMPARE(outline->count(), 120);
        // Labels count pages from 1 while list rows and CurrentPage count from 0.
        QCOMPARE(outline->item(5)->text(), QStringLiteral("Página 6"));
        QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, outline->visualItemRect(outline->item(5)).center());
        QCOMPARE(preview->CurrentPage(), 5);
        QTest::keyClick(pageView(), Qt::Key_PageDown);
        QCOMPARE(preview->CurrentPage(), 6);
        // The link works both ways: a click in the list turns the page, and a page key moves the
        // list's current row.
        QCOMPARE(outline->currentRow(), 6);
        QTest::keyClick(pageView(), Qt::Key_PageUp);
        QTest::keyClick(pageView(), Qt::Key_PageUp);
        QCOMPARE(preview->CurrentPage(), 4);
        QTest::keyClick(pageView(), Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(preview->CurrentPage(), 119);
        QCOMPARE(outline->currentRow(), 119);
    }

    void zooms()
    {
        showPreview(manyPages());
        QWidget* viewport = preview->findChild<QScrollArea*>()->viewport();
        preview->ZoomWidthAction()->trigger();
        QCOMPARE(preview->ZoomMode(), TReportPreview::TZoomMode::PageWidth);
        // The page may not be wider than the viewport, which would need scrolling sideways, and
        // may leave less than 60 pixels free.
        QVERIFY2(pageView()->width() <= viewport->width() && pageView()->width() > viewport->width() - 60,
                 qPrintable(QStringLiteral("%1 in %2").arg(pageView()->width()).arg(viewport->width())));
        // Fitted, the page follows the window's width.
        const int before = pageView()->width();
        preview->resize(1300, 700);
        // The window grows by 400 pixels, so 300 leaves some slack; the check retries because the
        // new layout may need events to be processed first.
        QTRY_VERIFY(pageView()->width() > before + 300);
        preview->ZoomPageAction()->trigger();
        QVERIFY(pageView()->height() <= viewport->height());
        QVERIFY(pageView()->width() <= viewport->width());

        // A percentage typed in the zoom box, then the steps of Ctrl+plus and Ctrl+minus.
        auto* box = preview->findChild<QComboBox*>();
        // Selecting first makes the typed digits replace the text in the box; a bare number
        // without the % sign is taken as a percentage.
        box->lineEdit()->selectAll();
        QTest::keyClicks(box->lineEdit(), QStringLiteral("150"));
        QTest::keyClick(box->lineEdit(), Qt::Key_Return);
        QCOMPARE(preview->Zoom(), 1.5);
        QCOMPARE(preview->ZoomMode(), TReportPreview::TZoomMode::Fixed);
        // Dots per inch over 25.4 gives pixels per millimetre: at 96 dpi the 279.4 mm wide page
        // takes 1056 pixels, and 1584 at 150 %.
        const double pxPerMm = pageView()->logicalDpiX() / 25.4;
        QCOMPARE(pageView()->width(), qRound(279.4 * pxPerMm * 1.5));
        // The steps move between levels: 1.5 goes up to 2.0, then down through 1.5 to 1.25.
        QTest::keyClick(pageView(), Qt::Key_Plus, Qt::ControlModifier);
        QCOMPARE(preview->Zoom(), 2.0);
        QTest::keyClick(pageView(), Qt::Key_Minus, Qt::ControlModifier);
        QTest::keyClick(pageView(), Qt::Key_Minus, Qt::ControlModifier);
        QCOMPARE(preview->Zoom(), 1.25);
        // Ctrl and the wheel step the zoom too.
        QWidget* wheelTarget = preview->findChild<QScrollArea*>()->viewport();
        // An angle delta of 120 is one notch of an ordinary wheel; a positive one turns away from
        // the user and zooms in, from 1.25 to 1.5.
        QWheelEvent up(QPointF(50, 50), wheelTarget->mapToGlobal(QPointF(50, 50)), {}, QPoint(0, 120), Qt::NoButton,
                       Qt::ControlModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(wheelTarget, &up);
        QCOMPARE(preview->Zoom(), 1.5);
        box->lineEdit()->selectAll();
        QTest::keyClicks(box->lineEdit(), QStringLiteral("mucho"));
        QTest::keyClick(box->lineEdit(), Qt::Key_Return);
        QCOMPARE(errors, QStringList{QStringLiteral("El zoom debe ser un porcentaje, por ejemplo 120 %.")});
        QCOMPARE(preview->Zoom(), 1.5);
    }

    void printRangeAndCopies_data()
    {
        // The range travels as an int and is cast back to QPrinter::PrintRange in the test; from
        // and to are 0 where the row sets no page range.
        QTest::addColumn<int>("range");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<int>("copies");
        QTest::addColumn<bool>("collate");
        QTest::addColumn<QList<int>>("pagesPrinted");   // page numbers as printed, from 1
        QTest::newRow("all pages") << int(QPrinter::AllPages) << 0 << 0 << 1 << true << QList<int>{1, 2, 3, 4, 5};
        // Collated copies repeat the whole range, 2 3 2 3, and uncollated ones repeat page by
        // page, 2 2 3 3. Both make four pages, so only the order tells them apart.
        QTest::newRow("pages 2-3, two copies collated") << int(QPrinter::PageRange) << 2 << 3 << 2 << true << QList<int>{2, 3, 2, 3};
        QTest::newRow("pages 2-3, two copies uncollated") << int(QPrinter::PageRange) << 2 << 3 << 2 << false << QList<int>{2, 2, 3, 3};
        // The range is cut to the five pages there are: 4 to 9 prints 4 and 5.
        QTest::newRow("range past the end") << int(QPrinter::PageRange) << 4 << 9 << 1 << true << QList<int>{4, 5};
        QTest::newRow("current page") << int(QPrinter::CurrentPage) << 0 << 0 << 1 << true << QList<int>{3};
    }
    void printRangeAndCopies()
    {
        QFETCH(int, range);
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(int, copies);
        QFETCH(bool, collate);
        QFETCH(QList<int>, pagesPrinted);
        showPreview(Listing(5, 2, [](int row) { return QStringLiteral("Fila %1").arg(row); }));
        preview->SetCurrentPage(2);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("impreso.pdf"));
        QPrinter& printer = preview->Printer();
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(file);
        printer.setPrintRange(QPrinter::PrintRange(range));
        if (from > 0)
            printer.setFromTo(from, to);
        printer.setCopyCount(copies);
        printer.setCollateCopies(collate);
        // The person accepts the print dialog as it comes, set up as above; Ctrl+P opens it.
        bool dialogShown = false;
        // The flag can be captured by reference because the key click below returns only after the
        // dialog has closed.
        whenModal([&dialogShown](QWidget* modal) {
            auto* dialog = qobject_cast<QPrintDialog*>(modal);
            if (!dialog)
                qFatal("a print dialog was expected, not %s", modal->metaObject()->className());
            dialogShown = true;
            dialog->accept();
        });
        QTest::keyClick(pageView(), Qt::Key_P, Qt::ControlModifier);
        QVERIFY(dialogShown);
        QCOMPARE(errors, QStringList());
        // Copies are written out as pages of the PDF, so two copies of pages 2-3 count as 4. This
        // check also keeps pages[i] below within bounds.
        QCOMPARE(PdfInfo(file, QStringLiteral("Pages")), QString::number(pagesPrinted.size()));
        QCOMPARE(PdfInfo(file, QStringLiteral("Title")), kTitle);
        // pdftotext ends each page with a form feed, so the split gives one text per page, in the
        // order printed.
        const QStringList pages = Run(QStringLiteral("pdftotext"), {file, QStringLiteral("-")}).split(QLatin1Char('\f'));
        for (int i = 0; i < pagesPrinted.size(); ++i)
            QVERIFY2(pages[i].contains(QStringLiteral("Página: %1").arg(pagesPrinted[i])), qPrintable(pages[i]));
    }

    void printNothingInRange()
    {
        showPreview(Listing(2, 2, [](int row) { return QStringLiteral("Fila %1").arg(row); }));
        QTemporaryDir dir;
        QPrinter printer;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(dir.filePath(QStringLiteral("nada.pdf")));
        printer.setPrintRange(QPrinter::PageRange);
        // Pages 5 and 6 lie wholly past a listing of two pages; unlike 4 to 9 of five, nothing
        // remains to print, and PrintTo must throw.
        printer.setFromTo(5, 6);
        QVERIFY_THROWS_EXCEPTION(Exception, preview->PrintTo(printer));
    }

    void badPreparedFileKeepsThePreview_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("some text") << QByteArray("no soy un listado\n");
        QTest::newRow("empty") << QByteArray();
        QByteArray damaged;
        QDataStream s(&damaged, QIODevice::WriteOnly);
        // The right mark comes first and 64 bytes of 0xFF follow, so a check of the first bytes
        // alone would not refuse this file.
        s << quint32(0x4252504D) << qint32(1);
        damaged += QByteArray(64, '\xff');
        QTest::newRow("our mark, then damage") << damaged;
    }
    void badPreparedFileKeepsThePreview()
    {
        QFETCH(QByteArray, content);
        showPreview(manyPages());
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("otro.brp"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        chooseFile(file);
        QTest::keyClick(pageView(), Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(errors, QStringList{QStringLiteral("El archivo %1 no es un listado preparado.").arg(file)});
        QVERIFY(preview->isVisible());
        QCOMPARE(preview->PageCount(), 120);
        // The listing is built anew, so this compares contents: the failed reading must neither
        // replace the report nor leave it half filled.
        QVERIFY(preview->Report() == manyPages());
    }

    void savedPagesOpenAgain()
    {
        showPreview(manyPages());
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("guardado"));
        chooseFile(file);
        QTest::keyClick(pageView(), Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(errors, QStringList());
        // The prepared listing's extension is added when none is given.
        preview->SetReport(TPreparedReport());
        // The window was emptied just before, so the 120 pages found below can only come from the
        // file.
        chooseFile(file + QStringLiteral(".brp"));
        preview->OpenAction()->trigger();
        QCOMPARE(errors, QStringList());
        QCOMPARE(preview->PageCount(), 120);
        QVERIFY(preview->Report() == manyPages());
    }

    void exportThroughTheDialog_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("written");   // empty when it fails
        QTest::addColumn<QString>("error");
        QTest::newRow("html by extension") << "listado.html" << "listado.html" << "";
        QTest::newRow("no extension: the filter's") << "listado" << "listado.pdf" << "";
        QTest::newRow("folder missing") << "falta/listado.xlsx" << "" << "No se pudo escribir el archivo %1: la carpeta no existe";
    }
    void exportThroughTheDialog()
    {
        QFETCH(QString, name);
        QFETCH(QString, written);
        QFETCH(QString, error);
        showPreview(manyPages());
        QTemporaryDir dir;
        chooseFile(dir.filePath(name));
        QTest::keyClick(pageView(), Qt::Key_E, Qt::ControlModifier);
        QVERIFY(preview->isVisible());
        if (written.isEmpty()) {
            // The file dialog may give the path of a folder that does not exist in its own way.
            QCOMPARE(errors.size(), 1);
            // Compares only what stands around the folder's path: the message must start with the
            // text before %1 and end with the name as given plus the text after %1, here
            // "falta/listado.xlsx: la carpeta no existe".
            QVERIFY2(errors[0].startsWith(error.section(QLatin1String("%1"), 0, 0))
                         && errors[0].endsWith(name + error.section(QLatin1String("%1"), 1)),
                     qPrintable(errors[0]));
        } else {
            QCOMPARE(errors, QStringList());
            QVERIFY(QFileInfo(dir.filePath(written)).size() > 1000);
        }
    }

    void missingFileToOpen()
    {
        showPreview(manyPages());
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("no-existe.brp"));
        try {
            preview->OpenPrepared(file);
            // QFAIL returns from the test instead of throwing, so the catch below cannot swallow
            // it.
            QFAIL("opening should have failed");
        } catch (const Exception& e) {
            QCOMPARE(e.Message(), QStringLiteral("No se pudo abrir el archivo %1: el archivo no existe").arg(file));
        }
        QCOMPARE(preview->PageCount(), 120);
    }

    void exportToUnknownExtension()
    {
        showPreview(manyPages());
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("listado.doc"));
        try {
            preview->ExportTo(file);
            QFAIL("the export should have failed");
        } catch (const Exception& e) {
            QCOMPARE(e.Message(), QStringLiteral("No se pudo escribir el archivo %1: no se conoce el formato de la extensión «doc»").arg(file));
        }
        QVERIFY(!QFile::exists(file));
    }

    // A listing that exports through some formats only offers those, and refuses others.
    void exportFormatsCanBeLimited()
    {
        showPreview(manyPages());
        preview->SetExportFormats({QStringLiteral("txt"), QStringLiteral("HTML"), QStringLiteral("csv")});
        // The limit works in two places: the PDF command disappears, and ExportTo refuses the
        // extension even when called directly.
        QVERIFY(!preview->PdfAction()->isVisible());
        QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("listado.pdf"));
        try {
            preview->ExportTo(pdf);
            QFAIL("the export should have failed");
        } catch (const Exception& e) {
            QVERIFY2(e.Message().contains(QStringLiteral("«pdf»")), qPrintable(e.Message()));
        }
        QVERIFY(!QFile::exists(pdf));
        const QString csv = dir.filePath(QStringLiteral("listado.csv"));
        preview->ExportTo(csv);
        QVERIFY(QFile::exists(csv));
        // An empty list lifts the limit; it does not forbid every format.
        preview->SetExportFormats({});
        QVERIFY(preview->PdfAction()->isVisible());
    }

    void pageSetUpOpensAndCancels()
    {
        showPreview(manyPages());
        bool shown = false;
        // The flag becomes true only for the expected title, but the dialog is rejected in either
        // case so that its nested loop ends.
        whenModal([&shown](QWidget* modal) {
            shown = modal->windowTitle() == QStringLiteral("Configurar página");
            static_cast<QDialog*>(modal)->reject();
        });
        preview->PageSetupAction()->trigger();
        QVERIFY(shown);
        QCOMPARE(errors, QStringList());
        QVERIFY(preview->isVisible());
    }

    void escapeLeavesFindThenCloses()
    {
        showPreview(manyPages());
        QTest::keyClick(pageView(), Qt::Key_F, Qt::ControlModifier);
        QVERIFY(findEdit()->isVisible());
        // Escape peels off one layer at a time: with the find bar open it only hides the bar, and
        // the next one closes the window.
        QTest::keyClick(findEdit(), Qt::Key_Escape);
        QVERIFY(!findEdit()->isVisible());
        QVERIFY(preview->isVisible());
        QTest::keyClick(pageView(), Qt::Key_Escape);
        QVERIFY(!preview->isVisible());
    }
};

QTEST_MAIN(TstReportPreview)
#include "tst_report_preview.moc"
