// The maintenance screen as a person uses it: the module's window hosted in a main window
// as the shell hosts it, driven by keys and clicks on the real widgets, on every engine.
#include "CNmLqmre.h"
#include "DBCtrls.h"
#include "DBGrids.h"
#include "DLLUFORM.h"
#include "DNmLqmre.h"
#include "Dialogs.h"
#include "ExtCtrls.h"
#include "Menus.h"
#include "Fields.h"
#include "SClientDataSet.h"
#include "ServerDatabase.h"
#include "StdCtrls.h"
#include "TBInfoAyuda.h"
#include "TBPField.h"
#include "TBorvanDBgrid.h"
#include "TBsCmbCodigo.h"
#include "ModuleTests.h"
#include "TestDatabases.h"
#include "UNmLqmre.h"

#include <QAbstractButton>
#include <QRadioButton>
#include <QToolButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QDialog>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTemporaryDir>
#include <QTimer>

using namespace TestDatabases;

class tst_ScreenUse : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void newRowByKeyboard_data() { AddEngineRows(); }
    void newRowByKeyboard();
    void editAndCancelByKeyboard_data() { AddEngineRows(); }
    void editAndCancelByKeyboard();
    void deleteByKeyboardGoesToTheNextRow_data() { AddEngineRows(); }
    void deleteByKeyboardGoesToTheNextRow();
    void movesAndViewByKeyboard_data() { AddEngineRows(); }
    void movesAndViewByKeyboard();
    void companyChangeByKeyboard_data() { AddEngineRows(); }
    void companyChangeByKeyboard();
    void requiredFieldStopsTheSaveSilently_data() { AddEngineRows(); }
    void requiredFieldStopsTheSaveSilently();
    void lookupButtonByKey_data() { AddEngineRows(); }
    void lookupButtonByKey();
    void closingWithAPendingChangeAsks_data();
    void closingWithAPendingChangeAsks();
    void refusedSaveOnCloseKeepsTheWindow_data() { AddEngineRows(); }
    void refusedSaveOnCloseKeepsTheWindow();
    void refusedChangeIsCancelledAndRefreshed_data();
    void refusedChangeIsCancelledAndRefreshed();
    void resizeKeepsThePlaceAndFollowsAnchors_data() { AddEngineRows(); }
    void resizeKeepsThePlaceAndFollowsAnchors();
    void focusReturnsAfterAnError_data() { AddEngineRows(); }
    void focusReturnsAfterAnError();
    void queryByExampleByKeyboard_data() { AddEngineRows(); }
    void queryByExampleByKeyboard();
    void drillDownByKeyboard_data() { AddEngineRows(); }
    void drillDownByKeyboard();
    void previewByKeyboard_data() { AddEngineRows(); }
    void previewByKeyboard();
    void exportFromTheMenu_data() { AddEngineRows(); }
    void exportFromTheMenu();

private:
    void loadModule();
    QWidget* focusWidget() const { return QApplication::focusWidget(); }
    void key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier) { QTest::keyClick(focusWidget(), Qt::Key(k), mods); }
    void typeInto(TDBEdit* edit, const QString& text);
    int serverRows(const QString& where, const QVariantList& values = {}) const;
    // Puts the current row into editing with a change, while someone else changes the same
    // row on the server: its save is a conflict. Returns the row's motive.
    QString editWhileSomeoneElseChangesTheRow();
    // A click on a radio item's mark, where a person clicks.
    static void clickItem(TRadioGroup* group, int index)
    {
        QRadioButton* button = group->Button(index);
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
    }

    std::unique_ptr<TTestDatabase> m_db;
    std::unique_ptr<QMainWindow> m_host;
    QStringList m_errors;
    QList<QString> m_questions;
    int m_answer = 0;   // what the three-way question answers: 0 save, 1 discard, 2 stay
};

void tst_ScreenUse::init()
{
    m_errors.clear();
    m_questions.clear();
    ModuleTests::CollectShownErrors(m_errors, true);
    SetMessageDlgHandler([](const QString&, TMsgDlgType, TMsgDlgButtons) { return int(mrOk); });
    SetMessageDlgButtonsHandler([this](const QString& text, TMsgDlgType, const QStringList&) {
        m_questions << text;
        return m_answer;
    });
}

void tst_ScreenUse::cleanup()
{
    if (m_host && m_host->centralWidget())
        m_host->takeCentralWidget();
    DescargarModulo();
    m_host.reset();
    m_db.reset();
    Application->OnException = nullptr;
    SetMessageDlgHandler(nullptr);
    SetMessageDlgButtonsHandler(nullptr);
}

// Loads the module and hosts its window in a main window, as the shell does.
void tst_ScreenUse::loadModule()
{
    QFETCH(QString, engine);
    m_db = std::make_unique<TTestDatabase>(engine);
    const HWND handle = ModuleTests::LoadModuleOn(*m_db);
    QWidget* form = QWidget::find(WId(handle));
    QVERIFY(form);
    m_host = std::make_unique<QMainWindow>();
    m_host->setCentralWidget(form);
    form->show();
    m_host->resize(form->size());
    m_host->show();
    QVERIFY(QTest::qWaitForWindowActive(m_host.get()));
    FrmNmLqmre->DBEdtCodMdej->SetFocus();
    QTRY_VERIFY(FrmNmLqmre->DBEdtCodMdej->Focused());
}

void tst_ScreenUse::typeInto(TDBEdit* edit, const QString& text)
{
    edit->SetFocus();
    QTRY_VERIFY(edit->Focused());
    QTest::keyClicks(focusWidget(), text);
}

int tst_ScreenUse::serverRows(const QString& where, const QVariantList& values) const
{
    return m_db->Query(QStringLiteral("SELECT COUNT(*) FROM NM_LQMRE WHERE ") + where, values).value(0).toInt();
}

QString tst_ScreenUse::editWhileSomeoneElseChangesTheRow()
{
    const QString motive = DtmNmLqmre->QryNmLqmreCOD_MDEJ->AsString();
    DtmNmLqmre->QryNmLqmre->Edit();
    DtmNmLqmre->QryNmLqmreTIP_LIQU->SetAsString(QStringLiteral("I"));
    m_db->Query(QStringLiteral("UPDATE NM_LQMRE SET INH_COVA = 'X' WHERE COD_EMPR = 1 AND COD_MDEJ = ?"), {motive});
    return motive;
}

// The typical request from the keyboard alone: Insert, the motive picked in its value list
// (its name shows at once), a box ticked with the space bar, the settlement type chosen
// with the arrows, Ctrl+S: the row reaches the server stamped "A".
void tst_ScreenUse::newRowByKeyboard()
{
    loadModule();
    TFrmNmLqmre* f = FrmNmLqmre;
    SClientDataSet* qry = DtmNmLqmre->QryNmLqmre;
    const QVariantList free = m_db->Query(QStringLiteral(
        "SELECT COD_MDEJ FROM NM_MDEJA M WHERE COD_EMPR = 1 AND NOT EXISTS "
        "(SELECT 1 FROM NM_LQMRE L WHERE L.COD_EMPR = 1 AND L.COD_MDEJ = M.COD_MDEJ) ORDER BY COD_MDEJ"));
    QVERIFY2(!free.isEmpty(), "the demo data has a motive without parameters");
    const QString motive = free.first().toString();
    const QString name = m_db->Query(QStringLiteral("SELECT NOM_MDEJ FROM NM_MDEJA WHERE COD_EMPR = 1 AND COD_MDEJ = ?"),
                                     {motive}).value(0).toString();

    key(Qt::Key_Insert);
    QCOMPARE(qry->State(), dsInsert);
    QVERIFY(f->LblEstado->Caption().contains(QStringLiteral("Nuevo")));
    // The motive picked from its value list: F4, the code typed in the incremental search,
    // Enter for Aceptar.
    bool picked = false;
    quint64 sentBeforeThePick = 0;
    QTimer::singleShot(200, [&picked, &sentBeforeThePick, motive] {
        if (!Captura || !Captura->Widget()->isVisible())
            return;
        Captura->edtBusqueda->SetFocus();
        QTest::keyClicks(Captura->edtBusqueda->LineEdit(), motive);
        sentBeforeThePick = TSqlConnection::StatementsSent();
        QTest::keyClick(Captura->edtBusqueda->LineEdit(), Qt::Key_Return);
        picked = true;
    });
    f->DBEdtCodMdej->SetFocus();
    QTRY_VERIFY(f->DBEdtCodMdej->Focused());
    key(Qt::Key_F4);
    QVERIFY(picked);
    QCOMPARE(DtmNmLqmre->QryNmLqmreCOD_MDEJ->AsString(), motive);
    // The name follows the code as soon as the code is in the row, before any save.
    QCOMPARE(f->DBEdtDtfNomMdej->Text(), name);
    QCOMPARE(f->DBEdtCodMdej->Text(), motive);
    // The name comes from the rows the value list listed, with no look-up of its own.
    QCOMPARE(TSqlConnection::StatementsSent(), sentBeforeThePick);
    m_host->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_host.get()));

    f->DBChkLiqInde->SetFocus();
    QTRY_VERIFY(f->DBChkLiqInde->Focused());
    key(Qt::Key_Space);
    QCOMPARE(DtmNmLqmre->QryNmLqmreLIQ_INDE->AsString(), QStringLiteral("S"));
    // The settlement type by the keyboard too: into the group, Space on its first item,
    // arrows to the third.
    f->DBRgrTipLiqu->SetFocus();
    QTRY_VERIFY(f->DBRgrTipLiqu->Widget()->isAncestorOf(focusWidget()));
    key(Qt::Key_Space);
    QCOMPARE(DtmNmLqmre->QryNmLqmreTIP_LIQU->AsString(), QStringLiteral("N"));
    key(Qt::Key_Right);
    key(Qt::Key_Right);
    QCOMPARE(DtmNmLqmre->QryNmLqmreTIP_LIQU->AsString(), QStringLiteral("J"));

    key(Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(m_errors, QStringList());
    QCOMPARE(qry->State(), dsBrowse);
    QCOMPARE(serverRows(QStringLiteral("COD_EMPR = 1 AND COD_MDEJ = ? AND ACT_ESTA = 'A' AND LIQ_INDE = 'S' AND TIP_LIQU = 'J'"),
                        {motive}),
             1);
}

// F2 puts the row into editing (stamped); Esc first forgets the text typed in an edit,
// then cancels the row's change, the old stamp back.
void tst_ScreenUse::editAndCancelByKeyboard()
{
    loadModule();
    TFrmNmLqmre* f = FrmNmLqmre;
    SClientDataSet* qry = DtmNmLqmre->QryNmLqmre;
    const QString before = DtmNmLqmre->QryNmLqmreACT_ESTA->AsString();
    const QString code = DtmNmLqmre->QryNmLqmreCOD_MDEJ->AsString();

    key(Qt::Key_F2);
    QCOMPARE(qry->State(), dsEdit);
    QCOMPARE(DtmNmLqmre->QryNmLqmreACT_ESTA->AsString(), QStringLiteral("M"));
    typeInto(f->DBEdtCodMdej, QStringLiteral("9"));
    QVERIFY(f->DBEdtCodMdej->Text() != code);
    key(Qt::Key_Escape);
    QCOMPARE(f->DBEdtCodMdej->Text(), code);
    QCOMPARE(qry->State(), dsEdit);
    key(Qt::Key_Escape);
    QCOMPARE(qry->State(), dsBrowse);
    QCOMPARE(DtmNmLqmre->QryNmLqmreACT_ESTA->AsString(), before);
    QCOMPARE(m_errors, QStringList());
}

// Ctrl+Delete asks, deletes on the server and leaves the cursor on the next row, or on
// the previous one when the last row goes.
void tst_ScreenUse::deleteByKeyboardGoesToTheNextRow()
{
    loadModule();
    SClientDataSet* qry = DtmNmLqmre->QryNmLqmre;
    QVERIFY(qry->RecordCount() >= 3);
    qry->SetRecNo(2);
    qry->Next();
    const QString next = DtmNmLqmre->QryNmLqmreCOD_MDEJ->AsString();
    qry->Prior();
    const QString doomed = DtmNmLqmre->QryNmLqmreCOD_MDEJ->AsString();
    const int count = qry->RecordCount();

    key(Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(m_errors, QStringList());
    QCOMPARE(qry->RecordCount(), count - 1);
    QCOMPARE(serverRows(QStringLiteral("COD_EMPR = 1 AND COD_MDEJ = ?"), {doomed}), 0);
    QCOMPARE(DtmNmLqmre->QryNmLqmreCOD_MDEJ->AsString(), next);

    key(Qt::Key_End, Qt::ControlModifier);
    const QString last = DtmNmLqmre->QryNmLqmreCOD_MDEJ->AsString();
    qry->Prior();
    const QString beforeLast = DtmNmLqmre->QryNmLqmreCOD_MDEJ->AsString();
    qry->Next();
    key(Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(serverRows(QStringLiteral("COD_EMPR = 1 AND COD_MDEJ = ?"), {last}), 0);
    QCOMPARE(DtmNmLqmre->QryNmLqmreCOD_MDEJ->AsString(), beforeLast);
}

// Ctrl+Home/End/PgUp/PgDn move from inside an edit; Ctrl+Enter switches between the
// record panel and the grid, the keyboard going along; the status panel follows.
void tst_ScreenUse::movesAndViewByKeyboard()
{
    loadModule();
    TFrmNmLqmre* f = FrmNmLqmre;
    SClientDataSet* qry = DtmNmLqmre->QryNmLqmre;
    const int count = qry->RecordCount();
    QVERIFY(count >= 2);
    key(Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(qry->RecNo(), count);
    QCOMPARE(f->LblPosicion->Caption(), QStringLiteral("%1 de %1").arg(count));
    key(Qt::Key_PageUp, Qt::ControlModifier);
    QCOMPARE(qry->RecNo(), count - 1);
    key(Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(qry->RecNo(), 1);
    key(Qt::Key_PageDown, Qt::ControlModifier);
    QCOMPARE(qry->RecNo(), 2);
    QCOMPARE(f->LblPosicion->Caption(), QStringLiteral("2 de %1").arg(count));
    QVERIFY(f->LblEmpresa->Caption().contains(QStringLiteral("1 - ")));
    QCOMPARE(f->LblEstado->Caption(), QStringLiteral("Consultando"));

    key(Qt::Key_Return, Qt::ControlModifier);
    QVERIFY(f->DBGFrm->Visible());
    QTRY_VERIFY(f->DBGFrm->View()->hasFocus());
    key(Qt::Key_Return, Qt::ControlModifier);
    QVERIFY(!f->DBGFrm->Visible());
    QTRY_VERIFY(f->ScBFrm->Widget()->isAncestorOf(focusWidget()));
    QCOMPARE(m_errors, QStringList());
}

// The company changes with the arrow keys on its selector; the same company chosen again
// reloads nothing.
void tst_ScreenUse::companyChangeByKeyboard()
{
    loadModule();
    TFrmNmLqmre* f = FrmNmLqmre;
    SClientDataSet* qry = DtmNmLqmre->QryNmLqmre;
    int opens = 0;
    TDataSetNotifyEvent afterOpen = qry->AfterOpen;
    qry->AfterOpen = [&opens, afterOpen](TDataSet* ds) {
        ++opens;
        if (afterOpen)
            afterOpen(ds);
    };
    QComboBox* combo = f->cmbEmpresa->Widget()->findChild<QComboBox*>();
    if (!combo)
        combo = qobject_cast<QComboBox*>(f->cmbEmpresa->Widget());
    QVERIFY(combo);
    combo->setFocus();
    QTRY_VERIFY(combo->hasFocus());
    QTest::keyClick(combo, Qt::Key_Down);
    QCOMPARE(Application->Tag(), f->cmbEmpresa->Codigos()[1].toInt());
    QCOMPARE(opens, 1);
    for (qry->First(); !qry->Eof(); qry->Next())
        QCOMPARE(DtmNmLqmre->QryNmLqmreCOD_EMPR->AsInteger(), Application->Tag());
    // The same company picked again.
    emit combo->activated(combo->currentIndex());
    QCOMPARE(opens, 1);
    QTest::keyClick(combo, Qt::Key_Up);
    QCOMPARE(Application->Tag(), 1);
    QCOMPARE(opens, 2);
    qry->AfterOpen = afterOpen;

    // A pending change the server refuses keeps its company, and the selector shows it.
    editWhileSomeoneElseChangesTheRow();
    QTest::keyClick(combo, Qt::Key_Down);
    QCOMPARE(m_errors.size(), 1);
    QCOMPARE(Application->Tag(), 1);
    QCOMPARE(f->cmbEmpresa->CodigoActual(), QStringLiteral("1"));
}

// A new row without its motive does not reach the server: the save stops without a box,
// the status panel names the field by its label, and Esc takes the row back.
void tst_ScreenUse::requiredFieldStopsTheSaveSilently()
{
    loadModule();
    TFrmNmLqmre* f = FrmNmLqmre;
    SClientDataSet* qry = DtmNmLqmre->QryNmLqmre;
    const int before = serverRows(QStringLiteral("COD_EMPR = 1"));
    key(Qt::Key_Insert);
    f->DBChkINH_COVA->SetFocus();
    QTRY_VERIFY(f->DBChkINH_COVA->Focused());
    key(Qt::Key_Space);
    QVERIFY(qry->Modified());
    key(Qt::Key_F10);
    QCOMPARE(m_errors, QStringList());
    QCOMPARE(qry->State(), dsInsert);
    QVERIFY2(f->LblMensaje->Caption().contains(QStringLiteral("Código Motivo de Retiro")), qPrintable(f->LblMensaje->Caption()));
    QCOMPARE(serverRows(QStringLiteral("COD_EMPR = 1")), before);
    // The motive's edit has the keyboard, so Esc cancels the row at once.
    key(Qt::Key_Escape);
    QCOMPARE(qry->State(), dsBrowse);
    QCOMPARE(m_errors, QStringList());
}

// F4 and Alt+Down on a code edit open its value list.
void tst_ScreenUse::lookupButtonByKey()
{
    loadModule();
    TFrmNmLqmre* f = FrmNmLqmre;
    for (const auto& [k, mods] : {std::pair{Qt::Key_F4, Qt::NoModifier}, std::pair{Qt::Key_Down, Qt::AltModifier}}) {
        f->BPField1->SQL().Clear();
        m_host->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_host.get()));
        bool shown = false;
        QTimer::singleShot(200, [&shown] {
            shown = Captura && Captura->Widget()->isVisible();
            if (Captura)
                Captura->SetModalResult(mrCancel);
        });
        f->DBEdtCodMdej->SetFocus();
        QTRY_VERIFY(f->DBEdtCodMdej->Focused());
        QTest::keyClick(focusWidget(), k, mods);
        QVERIFY(shown);
        QCOMPARE(f->BPField1->SQL().Count(), 3);
    }
    QCOMPARE(m_errors, QStringList());
}

void tst_ScreenUse::closingWithAPendingChangeAsks_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<QString>("stored");
    for (const QString& engine : Engines()) {
        QTest::addRow("%s: save", qPrintable(engine)) << engine << 0 << true << "D";
        QTest::addRow("%s: discard", qPrintable(engine)) << engine << 1 << true << "old";
        QTest::addRow("%s: stay", qPrintable(engine)) << engine << 2 << false << "old";
    }
}

// Closing the window with a pending change asks; the answer decides what is kept.
void tst_ScreenUse::closingWithAPendingChangeAsks()
{
    QFETCH(int, answer);
    QFETCH(bool, closes);
    QFETCH(QString, stored);
    loadModule();
    TFrmNmLqmre* f = FrmNmLqmre;
    const QString motive = DtmNmLqmre->QryNmLqmreCOD_MDEJ->AsString();
    const QString old = DtmNmLqmre->QryNmLqmreTIP_LIQU->AsString();
    QVERIFY(old != QLatin1String("D"));
    clickItem(f->DBRgrTipLiqu, 3);
    QCOMPARE(DtmNmLqmre->QryNmLqmre->State(), dsEdit);

    m_answer = answer;
    QWidget* form = m_host->centralWidget();
    const bool closed = form->close();
    QCOMPARE(m_questions.size(), 1);
    QCOMPARE(closed, closes);
    QCOMPARE(m_db->Query(QStringLiteral("SELECT TIP_LIQU FROM NM_LQMRE WHERE COD_EMPR = 1 AND COD_MDEJ = ?"), {motive}),
             QVariantList{stored == QLatin1String("old") ? old : stored});
    QCOMPARE(m_errors, QStringList());
    if (!closes)
        QCOMPARE(DtmNmLqmre->QryNmLqmre->State(), dsEdit);
}

// A save the server refuses on closing keeps the window open with the row and the message.
void tst_ScreenUse::refusedSaveOnCloseKeepsTheWindow()
{
    loadModule();
    SClientDataSet* qry = DtmNmLqmre->QryNmLqmre;
    editWhileSomeoneElseChangesTheRow();
    m_answer = 0;
    QVERIFY(!m_host->centralWidget()->close());
    QCOMPARE(m_errors.size(), 1);
    QVERIFY(m_errors.first().contains(QStringLiteral("modificado o eliminado por otro usuario")));
    QVERIFY(qry->ChangeCount() > 0);
    QCOMPARE(DtmNmLqmre->QryNmLqmreTIP_LIQU->AsString(), QStringLiteral("I"));
    // Discarding then lets it close.
    m_answer = 1;
    QVERIFY(m_host->centralWidget()->close());
}

void tst_ScreenUse::refusedChangeIsCancelledAndRefreshed_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<bool>("toolbar");
    AddEngineCaseRows("Esc", [](QTestData& row) { row << false; });
    AddEngineCaseRows("botón Cancelar", [](QTestData& row) { row << true; });
}

// A change the server refused can be taken back with Esc or the navigator's cancel
// button, and F5 then shows the server's row.
void tst_ScreenUse::refusedChangeIsCancelledAndRefreshed()
{
    QFETCH(bool, toolbar);
    loadModule();
    SClientDataSet* qry = DtmNmLqmre->QryNmLqmre;
    auto* navigator = FrmNmLqmre->Find<TDBNavigator>(QStringLiteral("BNvgdrFrm"));
    QVERIFY(navigator);
    QToolButton* cancel = navigator->Button(TDBNavigator::nbCancel);
    const QString motive = editWhileSomeoneElseChangesTheRow();
    key(Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(m_errors.size(), 1);
    QCOMPARE(qry->State(), dsBrowse);
    QVERIFY(qry->ChangeCount() > 0);
    QVERIFY(cancel->isEnabled());
    if (toolbar)
        QTest::mouseClick(cancel, Qt::LeftButton);
    else
        key(Qt::Key_Escape);
    QCOMPARE(qry->ChangeCount(), 0);
    QVERIFY(!cancel->isEnabled());
    key(Qt::Key_F5);
    QCOMPARE(m_errors.size(), 1);
    QVERIFY(qry->Locate(QStringLiteral("COD_MDEJ"), motive));
    QCOMPARE(DtmNmLqmre->QryNmLqmreINH_COVA->AsString(), QStringLiteral("X"));
}

// A resize from the shell changes the size only; the anchored panels follow it.
void tst_ScreenUse::resizeKeepsThePlaceAndFollowsAnchors()
{
    loadModule();
    TFrmNmLqmre* f = FrmNmLqmre;
    QWidget* form = m_host->centralWidget();
    const QPoint place = form->pos();
    const int panelWidth = f->Panel1->Width();
    const int gridWidth = f->DBGFrm->Width();
    m_host->resize(m_host->width() + 200, m_host->height() + 100);
    QTRY_COMPARE(form->width(), f->Width());
    SERVER_CALL(CambiarTamanoTexto(QString::number(form->width()), QString::number(form->height())));
    QCOMPARE(form->pos(), place);
    // The form fills the host's area, no more: the status line is in sight.
    QCOMPARE(form->size(), m_host->size());
    QTRY_COMPARE(f->DBGFrm->Width(), gridWidth + 200);
    QCOMPARE(f->Panel1->Width(), panelWidth + 200);
    QCOMPARE(f->PnlStatus->Widget()->geometry().bottom(), f->ClientWidget()->height() - 1);
}

// After an error shown to the person, the keyboard is back in the control being used, not
// on the company selector.
void tst_ScreenUse::focusReturnsAfterAnError()
{
    loadModule();
    TFrmNmLqmre* f = FrmNmLqmre;
    Application->OnException = nullptr;   // the real message box
    DtmNmLqmre->QryNmLqmre->Edit();
    DtmNmLqmre->QryNmLqmreOTR_GPRO->SetAsString(QStringLiteral("S"));
    f->DBChkOTR_GPROClick(f->DBChkOTR_GPRO);
    typeInto(f->DBECOD_GPRO, QStringLiteral("99999999"));
    QString shown;
    QTimer::singleShot(200, [&shown] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown = box->text();
            box->accept();
        }
    });
    key(Qt::Key_Tab);
    QVERIFY(!shown.isEmpty());
    // The window's own focus, whether or not the offscreen platform activates it again.
    QLineEdit* line = f->DBECOD_GPRO->LineEdit();
    QTRY_COMPARE(m_host->focusWidget(), line);
    DtmNmLqmre->QryNmLqmre->Cancel();
}

// Ctrl+F opens the criteria entry; a value typed and Enter narrow the company's rows,
// and the entry accepted empty brings them all back.
void tst_ScreenUse::queryByExampleByKeyboard()
{
    loadModule();
    SClientDataSet* qry = DtmNmLqmre->QryNmLqmre;
    const int all = qry->RecordCount();
    const int typeN = serverRows(QStringLiteral("COD_EMPR = 1 AND TIP_LIQU = 'N'"));
    QVERIFY(typeN > 0 && typeN < all);
    const auto entry = [] { return qobject_cast<QDialog*>(QApplication::activeModalWidget()); };

    bool typed = false;
    QTimer::singleShot(200, [&] {
        QDialog* dialog = entry();
        auto* table = dialog ? dialog->findChild<QTableWidget*>(QStringLiteral("QbeCampos")) : nullptr;
        if (!table)
            return;
        for (int row = 0; row < table->rowCount(); ++row)
            if (table->item(row, 0)->data(Qt::UserRole).toString() == QLatin1String("TIP_LIQU"))
                table->setCurrentCell(row, 1);
        table->setFocus();
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("n"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        typed = true;
    });
    key(Qt::Key_F, Qt::ControlModifier);
    QVERIFY(typed);
    QVERIFY(!entry());
    QCOMPARE(qry->RecordCount(), typeN);
    for (int row = 0; row < qry->RecordCount(); ++row, qry->Next()) {
        QCOMPARE(DtmNmLqmre->QryNmLqmreTIP_LIQU->AsString(), QStringLiteral("N"));
        QCOMPARE(DtmNmLqmre->QryNmLqmreCOD_EMPR->AsInteger(), 1);
    }

    QTimer::singleShot(200, [&] {
        if (!entry())
            return;
        QDialog* dialog = entry();
        auto* table = dialog->findChild<QTableWidget*>(QStringLiteral("QbeCampos"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_L, Qt::AltModifier);
        // Limpiar's click comes a moment after its key, as a pressed button shows.
        const auto cleared = [table] {
            for (int row = 0; row < table->rowCount(); ++row)
                if (!table->item(row, 1)->text().isEmpty())
                    return false;
            return true;
        };
        for (int wait = 0; wait < 50 && !cleared(); ++wait)
            QTest::qWait(20);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    });
    m_host->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_host.get()));
    FrmNmLqmre->DBEdtCodMdej->SetFocus();
    QTRY_VERIFY(FrmNmLqmre->DBEdtCodMdej->Focused());
    key(Qt::Key_F, Qt::ControlModifier);
    QCOMPARE(qry->RecordCount(), all);
    QCOMPARE(m_errors, QStringList());
}

// Ctrl+I in the motive's edit asks the shell for the motives' program, as a press on its
// label does, with the row's motive as the key.
void tst_ScreenUse::drillDownByKeyboard()
{
    loadModule();
    QList<TShellProgramRequest> asked;
    TBInfoAyuda::SetProgramOpener([&asked](const TShellProgramRequest& request, QString*) {
        asked << request;
        return true;
    });
    const QString motive = DtmNmLqmre->QryNmLqmreCOD_MDEJ->AsString();
    key(Qt::Key_I, Qt::ControlModifier);
    TBInfoAyuda::SetProgramOpener({});
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.first().Program, QStringLiteral("BNmMdeja"));
    QCOMPARE(asked.first().Value, motive);
    QCOMPARE(m_errors, QStringList());
}

// Ctrl+P shows the listing's preview.
void tst_ScreenUse::previewByKeyboard()
{
    loadModule();
    QString title;
    QTimer::singleShot(300, [&title] {
        if (auto* window = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            title = window->windowTitle();
            window->reject();
        }
    });
    key(Qt::Key_P, Qt::ControlModifier);
    QCOMPARE(title, QStringLiteral("Vista preliminar"));
    QCOMPARE(m_errors, QStringList());
}

// Archivo > Exportar a CSV writes the rows shown, under the grid's titles, with the texts
// the grid shows.
void tst_ScreenUse::exportFromTheMenu()
{
    loadModule();
    TFrmNmLqmre* f = FrmNmLqmre;
    QTemporaryDir folder;
    const QString fileName = folder.filePath(QStringLiteral("parametros.csv"));
    f->ChooseSaveFile = [&fileName](const QString& filter, const QString&) {
        return filter.contains(QLatin1String("csv")) ? fileName : QString();
    };
    auto* item = qobject_cast<TMenuItem*>(f->FindComponent(QStringLiteral("ExportarCSV1")));
    QVERIFY(item);
    item->Action()->trigger();
    QCOMPARE(m_errors, QStringList());
    QFile file(fileName);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).remove(QChar(0xFEFF)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), DtmNmLqmre->QryNmLqmre->RecordCount() + 1);
    QVERIFY2(lines.first().startsWith(QStringLiteral("Código Motivo de Retiro,Nombre Motivo de Retiro")), qPrintable(lines.first()));
    QVERIFY(lines.at(1).contains(QStringLiteral(",Si,")) || lines.at(1).contains(QStringLiteral(",No,")));
    QVERIFY(f->LblMensaje->Caption().startsWith(QStringLiteral("Exportado")));
}

QTEST_MAIN(tst_ScreenUse)
#include "tst_screen_use.moc"
