// The maintenance form's own reactions, on the real module and server, every engine:
// the company change (second-indemnity box by country, drill-down locations) and the
// check-box rule of "Liquida Indemnización".
#include "CNmLqmre.h"
#include "DBCtrls.h"
#include "DLLUFORM.h"
#include "TBPField.h"
#include "DNmLqmre.h"
#include "Fields.h"
#include "SClientDataSet.h"
#include "TBInfoAyuda.h"
#include "TBsCmbCodigo.h"
#include "ModuleTests.h"
#include "TestDatabases.h"
#include "UNmLqmre.h"

#include <QTest>
#include <QTimer>

using namespace TestDatabases;

// Each test slot is paired with a _data slot that adds the engine rows, so Qt runs it once per
// row. A run loads its own database and module through loadModule(), and cleanup() takes both down
// even when a check fails midway.
class tst_Screen : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void companyChange_data() { AddEngineRows(); }
    void companyChange();
    void liquidaIndemnizacion_data() { AddEngineRows(); }
    void liquidaIndemnizacion();
    void lookupButtonsFillTheirQueryLines_data() { AddEngineRows(); }
    void lookupButtonsFillTheirQueryLines();
    void pendingEditIsSavedWhenTheModuleUnloads_data() { AddEngineRows(); }
    void pendingEditIsSavedWhenTheModuleUnloads();

private:
    void loadModule();

    // Owned here and created by loadModule(); it has to outlive the loaded module, which works on
    // this database.
    std::unique_ptr<TTestDatabase> m_db;
};

void tst_Screen::cleanup()
{
    // The module goes first because unloading can still save a pending edit, which needs the
    // database. After pendingEditIsSavedWhenTheModuleUnloads() this is a second unload, so the
    // call has to accept that nothing is loaded.
    DescargarModulo();
    m_db.reset();
}

void tst_Screen::loadModule()
{
    // Reads the engine column of the current data row, so this can be called only from a test
    // whose _data slot adds that column.
    QFETCH(QString, engine);
    m_db = std::make_unique<TTestDatabase>(engine);
    ModuleTests::LoadModuleOn(*m_db);
}

void tst_Screen::companyChange()
{
    loadModule();
    // PAI_EMPR decides the box: 2 shows it, other values hide it. The test needs a company of each
    // kind, and the check below stops it before first() is called on an empty list.
    const QVariantList abroad = m_db->Query(QStringLiteral("SELECT COD_EMPR FROM GN_EMPRE WHERE PAI_EMPR = 2"));
    const QVariantList home = m_db->Query(QStringLiteral("SELECT COD_EMPR FROM GN_EMPRE WHERE PAI_EMPR <> 2 ORDER BY COD_EMPR"));
    QVERIFY(!abroad.isEmpty() && !home.isEmpty());

    // The second round repeats the change starting from a home company, so the box is seen to come
    // back after being hidden, not just to be right after loading.
    for (int round = 0; round < 2; ++round) {
        ModuleTests::SelectCompany(abroad.first().toInt());
        QVERIFY(FrmNmLqmre->DBChkOTR_INDE->Visible());
        QCOMPARE(DtmNmLqmre->QryGnEmpre->FieldByName(QStringLiteral("COD_EMPR"))->AsInteger(), abroad.first().toInt());
        ModuleTests::SelectCompany(home.first().toInt());
        QVERIFY(!FrmNmLqmre->DBChkOTR_INDE->Visible());
    }
    // The main dataset shows the current company's rows only.
    for (DtmNmLqmre->QryNmLqmre->First(); !DtmNmLqmre->QryNmLqmre->Eof(); DtmNmLqmre->QryNmLqmre->Next())
        QCOMPARE(DtmNmLqmre->QryNmLqmreCOD_EMPR->AsInteger(), home.first().toInt());

    // The labels open the sibling programs, by position.
    const QVariantList motives = m_db->Query(QStringLiteral("SELECT UBI_PROG FROM GN_PROGR WHERE NOM_PROG = 'BNmMdeja'"));
    const QVariantList groups = m_db->Query(QStringLiteral("SELECT UBI_PROG FROM GN_PROGR WHERE NOM_PROG = 'BNmGprot'"));
    QCOMPARE(FrmNmLqmre->BInfoAyuda1->LocationOf(FrmNmLqmre->LblCodMdej), motives.value(0).toString());
    QCOMPARE(FrmNmLqmre->BInfoAyuda1->LocationOf(FrmNmLqmre->LblCodGpro), groups.value(0).toString());

    // With the group's location gone, the group label gets none and the motive keeps its own.
    m_db->Query(QStringLiteral("DELETE FROM GN_PROGR WHERE NOM_PROG = 'BNmGprot'"));
    // The loop ended on a home company, so this is a real change of company, and it makes the form
    // look the locations up again after the delete.
    ModuleTests::SelectCompany(abroad.first().toInt());
    QCOMPARE(FrmNmLqmre->BInfoAyuda1->LocationOf(FrmNmLqmre->LblCodMdej), motives.value(0).toString());
    QCOMPARE(FrmNmLqmre->BInfoAyuda1->LocationOf(FrmNmLqmre->LblCodGpro), QString());
}

void tst_Screen::liquidaIndemnizacion()
{
    loadModule();
    TFrmNmLqmre* f = FrmNmLqmre;
    SClientDataSet* qry = DtmNmLqmre->QryNmLqmre;
    // Written straight to the server, behind the open dataset, so the rows must be refreshed.
    // Setting both flags in all of the company's rows makes the starting state the same whichever
    // row is current.
    m_db->Query(QStringLiteral("UPDATE NM_LQMRE SET LIQ_INDE = 'S', OTR_INDE = 'S' WHERE COD_EMPR = 1"));
    SERVER_CALL(qry->Refresh());
    QVERIFY(!qry->IsEmpty());
    f->Show();
    QVERIFY(f->DBChkLiqInde->Checked());
    QVERIFY(f->DBChkOTR_INDE->Enabled());

    // Clearing "Liquida Indemnización" disables the second box and shows it cleared, while
    // OTR_INDE keeps its value; ticking it again enables the box without ticking it.
    QTest::mouseClick(f->DBChkLiqInde->Widget(), Qt::LeftButton, {}, QPoint(8, 8));
    QCOMPARE(DtmNmLqmre->QryNmLqmreLIQ_INDE->AsString(), QStringLiteral("N"));
    QVERIFY(!f->DBChkOTR_INDE->Enabled());
    QVERIFY(!f->DBChkOTR_INDE->Checked());
    QCOMPARE(DtmNmLqmre->QryNmLqmreOTR_INDE->AsString(), QStringLiteral("S"));
    QTest::mouseClick(f->DBChkLiqInde->Widget(), Qt::LeftButton, {}, QPoint(8, 8));
    QVERIFY(f->DBChkOTR_INDE->Enabled());
    // The box and its field disagree here: OTR_INDE was still S after the first click, yet the
    // enabled box stays clear.
    QVERIFY(!f->DBChkOTR_INDE->Checked());
    // Drops the edit the clicks began; left pending, it would be saved when cleanup() unloads the
    // module.
    qry->Cancel();
}

void tst_Screen::lookupButtonsFillTheirQueryLines()
{
    loadModule();
    TFrmNmLqmre* f = FrmNmLqmre;
    struct Case {
        int company;
        TBPField* button;
        // A pointer to the form's handler, so the loop can call either button's click directly,
        // with the button as sender.
        void (TFrmNmLqmre::*click)(TObject*);
        QStringList lines;
    };
    // The expected lines are exact, spaces included. The company number goes into the text as it
    // is, sign too: a tag of -3 ends in "COD_EMPR = -3".
    const Case cases[] = {
        {7, f->BPField1, &TFrmNmLqmre::BPField1Click,
         {" SELECT COD_MDEJ, NOM_MDEJ AS DtfNomMdej", "  FROM NM_MDEJA  ", " WHERE COD_EMPR = 7"}},
        {-3, f->BPField1, &TFrmNmLqmre::BPField1Click,
         {" SELECT COD_MDEJ, NOM_MDEJ AS DtfNomMdej", "  FROM NM_MDEJA  ", " WHERE COD_EMPR = -3"}},
        {1, f->BPFCOD_GPRO, &TFrmNmLqmre::BPFCOD_GPROClick,
         {" SELECT COD_GPRO, NOM_GPRO AS DtfNmbGpro", "  FROM NM_GPROT  ", " WHERE COD_EMPR = 1"}},
    };
    for (const Case& c : cases) {
        Application->SetTag(c.company);
        // The request shows the value list; the person cancels it.
        QTimer::singleShot(100, [] {
            // Runs while the click below is still waiting on the list, which is why the timer is
            // set before the click.
            if (Captura)
                Captura->SetModalResult(mrCancel);
        });
        SERVER_CALL((f->*c.click)(c.button));
        QCOMPARE(c.button->SQL().Lines(), c.lines);
    }
    Application->SetTag(1);
}

void tst_Screen::pendingEditIsSavedWhenTheModuleUnloads()
{
    loadModule();
    SClientDataSet* qry = DtmNmLqmre->QryNmLqmre;
    QVERIFY(!qry->IsEmpty());
    // Read now because the data module's fields cannot be used once the module is unloaded.
    const QString motivo = DtmNmLqmre->QryNmLqmreCOD_MDEJ->AsString();
    qry->Edit();
    DtmNmLqmre->QryNmLqmreTIP_LIQU->SetAsString(QStringLiteral("D"));
    DescargarModulo();
    // Asked of the database directly: the edit was never posted by the test, so a stored D can
    // only come from the unload.
    QCOMPARE(m_db->Query(QStringLiteral("SELECT TIP_LIQU FROM NM_LQMRE WHERE COD_EMPR = 1 AND COD_MDEJ = ?"), {motivo}),
             QVariantList{QStringLiteral("D")});
}

QTEST_MAIN(tst_Screen)
#include "tst_screen.moc"
