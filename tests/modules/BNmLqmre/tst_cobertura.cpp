// The coverage check of the maintenance form on every engine: the menu item lists the
// company's motives without parameters and the parameters without motive; Enter on a
// motive opens a new parameter row with the motive filled, Esc closes without one.
#include "CNmLqmre.h"
#include "DNmLqmre.h"
#include "Menus.h"
#include "ModuleTests.h"
#include "SClientDataSet.h"
#include "TestDatabases.h"
#include "UCobertura.h"
#include "UNmLqmre.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace TestDatabases;

// Drives the coverage dialog with key presses on a database set up anew for each engine row, and
// compares the gaps it lists and the state it leaves the module's dataset in. A test calls
// loadFixture first, because that creates the database and loads the module behind FrmNmLqmre and
// DtmNmLqmre; openDialog then works on that form, and cleanup takes both down. Error messages
// gather in m_shown, which both tests expect to find empty at the end.
class tst_Cobertura : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void gapsOpenAsNewRows_data() { AddEngineRows(); }
    void gapsOpenAsNewRows();
    void noGap_data() { AddEngineRows(); }
    void noGap();

private:
    // Company 1: motive 01 with parameters, 07 without, parameters of 99 without motive;
    // company 2: motive 05 without parameters (not listed for company 1).
    void loadFixture(bool complete);
    // Opens the dialog from the menu item and runs action on it while it is shown.
    void openDialog(const std::function<void(TCoberturaDialog*)>& action);

    std::unique_ptr<TTestDatabase> m_db;
    QStringList m_shown;
};

void tst_Cobertura::init()
{
    m_shown.clear();
    ModuleTests::CollectShownErrors(m_shown);
    // The menu action blocks for as long as its dialog is open, so a timed close is armed before
    // each test to keep a stuck dialog from hanging the run.
    ModuleTests::CloseModalsAfter(20000);
}

void tst_Cobertura::cleanup()
{
    // gapsOpenAsNewRows ends with an unsaved new row, which is cancelled before the module goes.
    // The null check covers a test that stopped before the module was loaded.
    if (DtmNmLqmre && DtmNmLqmre->QryNmLqmre->State() == dsInsert)
        DtmNmLqmre->QryNmLqmre->Cancel();
    // The module was loaded on m_db, so it is unloaded before the database is destroyed.
    DescargarModulo();
    m_db.reset();
    Application->OnException = nullptr;
}

void tst_Cobertura::loadFixture(bool complete)
{
    // Reads the engine column of the running test's data row, so this can only be called from a
    // test whose _data function adds that column.
    QFETCH(QString, engine);
    m_db = std::make_unique<TTestDatabase>(engine);
    // Both tables are emptied so that the rows below are the only ones, which the exact list
    // comparisons need.
    m_db->Query(QStringLiteral("DELETE FROM NM_LQMRE"));
    m_db->Query(QStringLiteral("DELETE FROM NM_MDEJA"));
    m_db->Query(QStringLiteral("INSERT INTO NM_MDEJA (COD_EMPR, COD_MDEJ, NOM_MDEJ) VALUES (1, '01', 'Renuncia')"));
    m_db->Query(QStringLiteral("INSERT INTO NM_MDEJA (COD_EMPR, COD_MDEJ, NOM_MDEJ) VALUES (1, '07', 'Despido')"));
    m_db->Query(QStringLiteral("INSERT INTO NM_MDEJA (COD_EMPR, COD_MDEJ, NOM_MDEJ) VALUES (2, '05', 'Otra empresa')"));
    m_db->Query(QStringLiteral("INSERT INTO NM_LQMRE (COD_EMPR, COD_MDEJ, LIQ_INDE, TIP_LIQU) VALUES (1, '01', 'S', 'D')"));
    // With complete, 01 and 07 both have parameters and company 1 has no gap. Otherwise the second
    // row goes to 99, which leaves two gaps: 07 without parameters and 99 without motive. Motive
    // 05 of company 2 lacks parameters in both cases, so noGap also fails if companies are mixed.
    if (complete)
        m_db->Query(QStringLiteral("INSERT INTO NM_LQMRE (COD_EMPR, COD_MDEJ, LIQ_INDE, TIP_LIQU) VALUES (1, '07', 'S', 'D')"));
    else
        m_db->Query(QStringLiteral("INSERT INTO NM_LQMRE (COD_EMPR, COD_MDEJ, LIQ_INDE, TIP_LIQU) VALUES (1, '99', 'S', 'D')"));
    ModuleTests::LoadModuleOn(*m_db);
    FrmNmLqmre->Show();
}

void tst_Cobertura::openDialog(const std::function<void(TCoberturaDialog*)>& action)
{
    TMenuItem* item = FrmNmLqmre->Find<TMenuItem>(QStringLiteral("MotivosSinParametros1"));
    QVERIFY(item);
    QCOMPARE(item->Action()->text().remove(QLatin1Char('&')), QStringLiteral("Motivos sin parámetros"));
    // A failed check inside the callback leaves only the callback, and a callback that never runs
    // checks nothing, so this flag proves that the dialog was reached.
    bool ran = false;
    // Registered before the trigger, because trigger() returns only once the modal dialog has
    // closed.
    ModuleTests::WhenShown([&] {
        ran = true;
        auto* dialog = qobject_cast<TCoberturaDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        action(dialog);
        // An action may already have closed the dialog itself; Escape is sent only if it is still
        // open.
        if (dialog->isVisible())
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    });
    item->Action()->trigger();
    QVERIFY(ran);
    QVERIFY(!QApplication::activeModalWidget());
}

void tst_Cobertura::gapsOpenAsNewRows()
{
    loadFixture(false);
    SClientDataSet* qry = DtmNmLqmre->QryNmLqmre;
    QStringList listed;
    // Both flags start at the value that fails the checks below, so they pass only if the callback
    // really set them.
    bool createOnDangling = true;
    bool stayedOnDangling = false;
    openDialog([&](TCoberturaDialog* dialog) {
        auto* list = dialog->findChild<QListWidget*>(QStringLiteral("CoberturaLista"));
        for (int row = 0; row < list->count(); ++row)
            listed << list->item(row)->text();
        QCOMPARE(QApplication::focusWidget(), list);
        // Enter on the parameters without motive opens nothing; Esc closes.
        QTest::keyClick(list, Qt::Key_Down);
        // Down has moved from row 0 (motive 07) to row 1 (the parameters of 99), where the create
        // button must be disabled.
        createOnDangling = dialog->findChild<QPushButton*>(QStringLiteral("CoberturaCrear"))->isEnabled();
        QTest::keyClick(list, Qt::Key_Return);
        stayedOnDangling = dialog->isVisible();
    });
    QCOMPARE(listed, (QStringList{QStringLiteral("Empresa 1: el motivo 07 (Despido) no tiene parámetros."),
                                  QStringLiteral("Empresa 1: los parámetros del motivo 99 no tienen motivo.")}));
    QVERIFY(!createOnDangling);
    QVERIFY(stayedOnDangling);
    QVERIFY(qry->State() != dsInsert);

    // Enter on the motive without parameters: the dialog closes on a new row with it.
    openDialog([](TCoberturaDialog* dialog) {
        auto* list = dialog->findChild<QListWidget*>(QStringLiteral("CoberturaLista"));
        // The reopened dialog starts on row 0, motive 07, so Enter acts on it without any cursor
        // movement.
        QCOMPARE(list->currentRow(), 0);
        QTest::keyClick(list, Qt::Key_Return);
        QVERIFY(!dialog->isVisible());
    });
    QCOMPARE(qry->State(), dsInsert);
    // Trimmed so that blank padding of the code on an engine does not matter.
    QCOMPARE(qry->FieldByName(QStringLiteral("COD_MDEJ"))->AsString().trimmed(), QStringLiteral("07"));
    QVERIFY2(m_shown.isEmpty(), qPrintable(m_shown.join(QLatin1Char('\n'))));
}

void tst_Cobertura::noGap()
{
    loadFixture(true);
    bool emptyShown = false;
    // Starts at -1 so that the 0 expected below can only come from the dialog's list.
    int rows = -1;
    openDialog([&](TCoberturaDialog* dialog) {
        auto* empty = dialog->findChild<QLabel*>(QStringLiteral("CoberturaVacia"));
        emptyShown = empty->isVisibleTo(dialog) && empty->text() == QStringLiteral("Todos los motivos de la empresa tienen parámetros.");
        rows = dialog->findChild<QListWidget*>(QStringLiteral("CoberturaLista"))->count();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(!dialog->isVisible());
    });
    QVERIFY(emptyShown);
    QCOMPARE(rows, 0);
    QVERIFY(DtmNmLqmre->QryNmLqmre->State() != dsInsert);
    QVERIFY2(m_shown.isEmpty(), qPrintable(m_shown.join(QLatin1Char('\n'))));
}

QTEST_MAIN(tst_Cobertura)
#include "tst_cobertura.moc"
