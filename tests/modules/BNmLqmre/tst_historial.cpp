// The history from the maintenance form on every engine, by keyboard: Ctrl+H shows the
// current row's changes (newest first, with the form's labels) and prints them; Ctrl+Shift+H
// asks a moment and shows the company's parameters as they stood then, a deleted row
// included; Enter and Esc close the windows.
#include "DNmLqmre.h"
#include "Dialogs.h"
#include "Menus.h"
#include "ModuleTests.h"
#include "ReportPreview.h"
#include "SClientDataSet.h"
#include "TBDatasetLog.h"
#include "TestDatabases.h"
#include "UNmLqmre.h"

#include <QAction>
#include <QApplication>
#include <QDateTimeEdit>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

using namespace TestDatabases;

namespace {

// Each row becomes one text such as "01|N", from which the test picks columns again with
// section(). A cell without an item counts as empty, so the columns after it keep their positions.
QStringList rowsOf(const QTableWidget* table)
{
    QStringList rows;
    for (int r = 0; r < table->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < table->columnCount(); ++c)
            cells << (table->item(r, c) ? table->item(r, c)->text() : QString());
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

// Unlike rowsOf(), this expects a header item in each column and would dereference null without
// one.
QStringList headingsOf(const QTableWidget* table)
{
    QStringList headings;
    for (int c = 0; c < table->columnCount(); ++c)
        headings << table->horizontalHeaderItem(c)->text();
    return headings;
}

// Takes the texts as they were given to the page, before any breaking or shortening. To see what
// fits on paper, use printedLines().
QStringList pageTexts(const TPreparedReport& report)
{
    QStringList texts;
    for (const TPreparedPage& page : report.Pages)
        for (const TPreparedText& text : page.Texts)
            texts << text.Text;
    return texts;
}

// Each printed text as its lines show it (after breaking and shortening), lines joined by
// a blank.
QStringList printedLines(const TPreparedReport& report)
{
    QStringList texts;
    for (const TPreparedPage& page : report.Pages)
        for (const TPreparedText& text : page.Texts) {
            QStringList lines;
            for (const TPreparedLine& line : text.Lines)
                lines << line.Text;
            texts << lines.join(QLatin1Char(' '));
        }
    return texts;
}

} // namespace

// Each engine gets its own database, module and host window, built by loadModule() and taken down
// by cleanup(). The windows under test are modal: the key press that opens one doesn't return
// until it closes. So whatever is to happen inside a window is scheduled before the key is
// pressed, up to three levels deep for the print preview.
class tst_Historial : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void rowHistoryAndAsOf_data() { AddEngineRows(); }
    void rowHistoryAndAsOf();

private:
    void loadModule();
    void activateForm();
    void pressOnForm(int key, Qt::KeyboardModifiers mods);
    // Presses the keys on the form and runs action on the window they open.
    void whenOpened(int key, Qt::KeyboardModifiers mods, const std::function<void(QDialog*)>& action);

    std::unique_ptr<TTestDatabase> m_db;
    // Stands in for the shell: the module's form is its central widget while a test runs.
    std::unique_ptr<QMainWindow> m_host;
    // Collects errors shown at any point of the run; the test ends by requiring it to be empty.
    QStringList m_errors;
};

void tst_Historial::init()
{
    m_errors.clear();
    ModuleTests::CollectShownErrors(m_errors);
    // Answers message dialogs with OK without showing them, so a question can't hold up the
    // keyboard steps.
    SetMessageDlgHandler([](const QString&, TMsgDlgType, TMsgDlgButtons) { return int(mrOk); });
    // A modal window that nobody closes would block the test for good; this is the way out.
    ModuleTests::CloseModalsAfter(60000);
}

void tst_Historial::cleanup()
{
    // A QMainWindow deletes its central widget, but this form is freed by the module's unload.
    // Taking it out first keeps it from being deleted twice. The host is null if the load failed
    // early.
    if (m_host && m_host->centralWidget())
        m_host->takeCentralWidget();
    // The module goes while the database it is logged in to still exists.
    DescargarModulo();
    m_host.reset();
    m_db.reset();
    // Both handlers are global to the process, so they are cleared here rather than left for the
    // next row.
    Application->OnException = nullptr;
    SetMessageDlgHandler(nullptr);
}

void tst_Historial::loadModule()
{
    QFETCH(QString, engine);
    m_db = std::make_unique<TTestDatabase>(engine);
    // The rows are written straight to the database before the module loads, so the form opens on
    // exactly these. Company 2 has a motive 01 as well, with type J; it would show up in the
    // listings if the filter by company failed.
    m_db->Query(QStringLiteral("DELETE FROM NM_LQMRE"));
    m_db->Query(QStringLiteral("INSERT INTO NM_LQMRE (COD_EMPR, COD_MDEJ, LIQ_INDE, TIP_LIQU, ACT_ESTA) VALUES (1, '01', 'S', 'N', 'A')"));
    m_db->Query(QStringLiteral("INSERT INTO NM_LQMRE (COD_EMPR, COD_MDEJ, LIQ_INDE, TIP_LIQU, ACT_ESTA) VALUES (1, '02', 'N', 'D', 'A')"));
    m_db->Query(QStringLiteral("INSERT INTO NM_LQMRE (COD_EMPR, COD_MDEJ, LIQ_INDE, TIP_LIQU, ACT_ESTA) VALUES (2, '01', 'N', 'J', 'A')"));
    QWidget* form = QWidget::find(WId(ModuleTests::LoadModuleOn(*m_db)));
    QVERIFY(form);
    m_host = std::make_unique<QMainWindow>();
    m_host->setCentralWidget(form);
    form->show();
    m_host->resize(form->size());
    m_host->show();
    // Key events need an active window; without this wait the first ones could go nowhere.
    QVERIFY(QTest::qWaitForWindowActive(m_host.get()));
}

void tst_Historial::activateForm()
{
    m_host->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_host.get()));
}

void tst_Historial::pressOnForm(int key, Qt::KeyboardModifiers mods)
{
    // The key goes to the widget that has the focus, as a person's would, and to the host window
    // when nothing has it.
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus ? focus : m_host.get(), Qt::Key(key), mods);
}

void tst_Historial::whenOpened(int key, Qt::KeyboardModifiers mods, const std::function<void(QDialog*)>& action)
{
    activateForm();
    bool ran = false;
    // Has to be set up before the key press, which blocks while the dialog is open. That blocking
    // also makes it sound to capture the locals by reference.
    ModuleTests::WhenShown([&] {
        ran = true;
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        action(dialog);
        // The action may have closed the window itself. If not, it is closed here so that
        // pressOnForm() can return.
        if (dialog->isVisible())
            dialog->reject();
    });
    pressOnForm(key, mods);
    // Fails when the key opened nothing, in which case the action's checks were never made.
    QVERIFY(ran);
}

void tst_Historial::rowHistoryAndAsOf()
{
    loadModule();
    for (const auto& [name, caption] : {std::pair{"Historial1", "Historial del registro..."},
                                        std::pair{"Vigentes1", "Parámetros vigentes al..."}}) {
        // The shortcut marker & is removed before comparing, as it is not part of the visible
        // caption.
        TMenuItem* item = FrmNmLqmre->Find<TMenuItem>(QLatin1String(name));
        QVERIFY(item);
        QCOMPARE(item->Action()->text().remove(QLatin1Char('&')), QString::fromUtf8(caption));
    }
    SClientDataSet* qry = DtmNmLqmre->QryNmLqmre;
    // The person changes the settlement type of motive 01 and deletes motive 02.
    QVERIFY(qry->Locate(QStringLiteral("COD_MDEJ"), QStringLiteral("02"), {}));
    activateForm();
    pressOnForm(Qt::Key_Delete, Qt::ControlModifier);
    // Read from the database, not the dataset: of company 1's two rows one is left, so the delete
    // was saved at once.
    QCOMPARE(m_db->Query(QStringLiteral("SELECT COUNT(*) FROM NM_LQMRE WHERE COD_EMPR = 1")), QVariantList{1});
    QVERIFY(qry->Locate(QStringLiteral("COD_MDEJ"), QStringLiteral("01"), {}));
    qry->Edit();
    DtmNmLqmre->QryNmLqmreTIP_LIQU->SetAsString(QStringLiteral("I"));
    qry->Post();
    QCOMPARE(m_db->Query(QStringLiteral("SELECT TIP_LIQU FROM NM_LQMRE WHERE COD_EMPR = 1 AND COD_MDEJ = '01'")),
             QVariantList{QStringLiteral("I")});

    // Ctrl+H: the row's changes with the form's labels; Ctrl+P in it prints them; Enter closes.
    QStringList history;
    // The results are carried out of the lambda and mostly checked after the window has closed,
    // where a failed check ends the test function itself and not just the lambda.
    QString heading;
    QStringList printed;
    bool closedByEnter = false;
    whenOpened(Qt::Key_H, Qt::ControlModifier, [&](QDialog* window) {
        QCOMPARE(window->objectName(), QStringLiteral("HistorialVentana"));
        heading = window->findChild<QLabel*>(QStringLiteral("HistorialEncabezado"))->text();
        auto* list = window->findChild<QTableWidget*>(QStringLiteral("HistorialLista"));
        QCOMPARE(headingsOf(list), (QStringList{"Fecha", "Usuario", "Operación", "Campo", "Valor anterior", "Valor nuevo"}));
        // Keeps everything from the second column on: the time varies, the rest can be compared
        // exactly, for example "PRUEBA|Modificación|Tipo de Liquidación|N|I".
        for (const QString& row : rowsOf(list))
            history << row.section(QLatin1Char('|'), 1);   // the time aside
        // The focus may arrive a little after the window shows, so this waits for it instead of
        // testing once.
        QTRY_COMPARE(QApplication::focusWidget(), list);
        // Queued before Ctrl+P because the preview is modal too: the timer fires inside its event
        // loop, reads the report and closes it. The history window itself is spared by the
        // comparison with window.
        QTimer::singleShot(0, qApp, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* preview = modal ? modal->findChild<TReportPreview*>() : nullptr)
                printed = pageTexts(preview->Report());
            if (auto* dialog = qobject_cast<QDialog*>(modal); dialog && dialog != window)
                dialog->reject();
        });
        QTest::keyClick(list, Qt::Key_P, Qt::ControlModifier);
        QTest::keyClick(list, Qt::Key_Return);
        closedByEnter = !window->isVisible();
    });
    QCOMPARE(heading, QStringLiteral("Empresa: 1 · Código Motivo de Retiro: 01"));
    QVERIFY2(history.contains(QStringLiteral("PRUEBA|Modificación|Tipo de Liquidación|N|I")), qPrintable(history.join('\n')));
    // The audit stamp the rules set is part of the change; nothing else is.
    for (const QString& row : history)
        QVERIFY2(row.contains(QStringLiteral("|Tipo de Liquidación|")) || row.contains(QStringLiteral("|Usuario|"))
                     || row.contains(QStringLiteral("|Fecha|")) || row.contains(QStringLiteral("|Estado|")),
                 qPrintable(row));
    QVERIFY(printed.contains(QStringLiteral("Historial del registro")));
    QVERIFY(printed.contains(QStringLiteral("Tipo de Liquidación")));
    QVERIFY(closedByEnter);

    // Ctrl+Shift+H: yesterday (Down on the day), the table as it stood, the deleted row
    // back; with the moment as offered (today), as it is.
    for (const bool yesterday : {true, false}) {
        QStringList shown;
        QStringList headings;
        QStringList asOfPrinted;
        whenOpened(Qt::Key_H, Qt::ControlModifier | Qt::ShiftModifier, [&](QDialog* ask) {
            auto* moment = ask->findChild<QDateTimeEdit*>(QStringLiteral("VigentesMomento"));
            QVERIFY(moment);
            QCOMPARE(moment->date(), QDate::currentDate());
            QTRY_COMPARE(QApplication::focusWidget(), moment);
            if (yesterday)
                QTest::keyClick(moment, Qt::Key_Down);
            // Return in the moment window opens a second modal window, so its handler is set up
            // first, as in whenOpened(). The check against ask makes sure that this is the new
            // window and not the question still open.
            ModuleTests::WhenShown([&] {
                auto* window = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                QVERIFY(window && window != ask);
                auto* list = window->findChild<QTableWidget*>(QStringLiteral("VigentesLista"));
                headings = headingsOf(list);
                shown = rowsOf(list);
                QTimer::singleShot(0, qApp, [&] {
                    QWidget* modal = QApplication::activeModalWidget();
                    if (auto* preview = modal ? modal->findChild<TReportPreview*>() : nullptr)
                        asOfPrinted = printedLines(preview->Report());
                    if (auto* dialog = qobject_cast<QDialog*>(modal); dialog && dialog != window)
                        dialog->reject();
                });
                QTest::keyClick(list, Qt::Key_P, Qt::ControlModifier);
                // Reached only once the preview has been closed, so Esc goes to the list window.
                QTest::keyClick(list, Qt::Key_Escape);
                QVERIFY(!window->isVisible());
            });
            QTest::keyClick(moment, Qt::Key_Return);
        });
        QVERIFY(headings.contains(QStringLiteral("Código Motivo de Retiro")));
        QVERIFY(headings.contains(QStringLiteral("Tipo de Liquidación")));
        // Columns are found by their heading, so the test doesn't depend on their order.
        const int motive = int(headings.indexOf(QStringLiteral("Código Motivo de Retiro")));
        const int type = int(headings.indexOf(QStringLiteral("Tipo de Liquidación")));
        QStringList summary;
        for (const QString& row : shown)
            summary << row.section(QLatin1Char('|'), motive, motive) + QLatin1Char('=') + row.section(QLatin1Char('|'), type, type);
        // Yesterday lies before both changes: 01 has its old N and the deleted 02 is back with D.
        // As of now only 01 is left, with the new I. Company 2's row appears in neither.
        QCOMPARE(summary, (yesterday ? QStringList{"01=N", "02=D"} : QStringList{"01=I"}));
        // The listing prints every value whole, the time of the change included; only its
        // headings may wrap.
        const int when = int(headings.indexOf(QStringLiteral("Fecha")));
        // Guards the call to first() below, which needs at least one row.
        QVERIFY(when >= 0 && !shown.isEmpty());
        QVERIFY2(asOfPrinted.contains(shown.first().section(QLatin1Char('|'), when, when)), qPrintable(asOfPrinted.join('\n')));
        // A text cut to fit ends in an ellipsis, U+2026, so none may end that way.
        for (const QString& text : asOfPrinted)
            QVERIFY2(!text.endsWith(QChar(0x2026)), qPrintable(text));
    }
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
}

QTEST_MAIN(tst_Historial)
#include "tst_historial.moc"
