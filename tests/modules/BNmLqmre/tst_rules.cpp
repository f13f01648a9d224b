// The record rules of the parameter table, run by the real module through the real
// application server on every configured engine: the module is loaded as the shell
// loads it, and the rules are driven through its datasets and controls.
#include "CNmLqmre.h"
#include "DBCtrls.h"
#include "DNmLqmre.h"
#include "Menus.h"
#include "Fields.h"
#include "SClientDataSet.h"
#include "SDCOMConnection.h"
#include "TBPField.h"
#include "ModuleTests.h"
#include "TestDatabases.h"
#include "UCrearPrograma.h"
#include "UNmLqmre.h"
#include "Ugnnorma.h"

#include <QTest>

using namespace TestDatabases;

namespace {

const QString kDuplicate =
    QStringLiteral("No se puede insertar un registro duplicado. Verifique el Motivo de Retiro e intente de nuevo.");
const QString kFlagMessage = QStringLiteral("Los valores permitidos son S o  N");

// The company-1 rows the tests start from: motive 01 uses group 1, motive 02 does not.
void prepareRows(const TTestDatabase& db)
{
    db.Query(QStringLiteral("DELETE FROM NM_LQMRE WHERE COD_EMPR = 1"));
    const QString insert = QStringLiteral(
        "INSERT INTO NM_LQMRE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_MDEJ, LIQ_INDE, TIP_LIQU, OTR_INDE, INH_COVA, "
        "OTR_GPRO, COD_GPRO, PAG_APVA) VALUES ('OTRO', ?, 'A', 1, ?, 'S', 'N', 'N', 'N', ?, ?, 'S')");
    // Written as the server writes timestamps, so that its row-locating condition matches.
    const QVariant stamp = db.Engine() == QLatin1String("sqlite") ? QVariant(QStringLiteral("2025-03-04 10:20:30.000"))
                                                                   : QVariant(QDateTime(QDate(2025, 3, 4), QTime(10, 20, 30)));
    db.Query(insert, {stamp, QStringLiteral("01"), QStringLiteral("S"), 1});
    db.Query(insert, {stamp, QStringLiteral("02"), QStringLiteral("N"), 2});
    db.Query(QStringLiteral("INSERT INTO NM_GPROT (COD_EMPR, COD_GPRO, NOM_GPRO) VALUES (1, 9, ?)"),
             {QStringLiteral("Grupo de prototipos con un nombre largo")});
    db.Query(QStringLiteral("INSERT INTO NM_GPROT (COD_EMPR, COD_GPRO, NOM_GPRO) VALUES (1, 0, 'Grupo cero')"));
    db.Query(QStringLiteral("INSERT INTO NM_MDEJA (COD_EMPR, COD_MDEJ, NOM_MDEJ) VALUES (2, '77', 'Solo de la empresa dos')"));
}

QString motiveName(const TTestDatabase& db, int company, const QString& code)
{
    const QVariantList names =
        db.Query(QStringLiteral("SELECT NOM_MDEJ FROM NM_MDEJA WHERE COD_EMPR = ? AND COD_MDEJ = ?"), {company, code});
    return names.isEmpty() ? QString() : names.first().toString();
}

template <class F> QString errorOf(F&& action)
{
    try {
        action();
    } catch (const Exception& e) {
        return e.Message();
    }
    return QStringLiteral("<sin error>");
}

} // namespace

class tst_Rules : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void newRowDefaults_data() { AddEngineRows(); }
    void newRowDefaults();
    void editStamp_data() { AddEngineRows(); }
    void editStamp();
    void flagValidation_data();
    void flagValidation();
    void duplicateCheck_data() { AddEngineRows(); }
    void duplicateCheck();
    void failedStoreIsAbortedSilently_data() { AddEngineRows(); }
    void failedStoreIsAbortedSilently();
    void lookUps_data() { AddEngineRows(); }
    void lookUps();
    void refreshShowsNamesAsTheyAreNow_data() { AddEngineRows(); }
    void refreshShowsNamesAsTheyAreNow();
    void groupControlsFollowTheRow_data() { AddEngineRows(); }
    void groupControlsFollowTheRow();
    void rulesRunAfterTheFormIsGone_data() { AddEngineRows(); }
    void rulesRunAfterTheFormIsGone();

private:
    void loadModule();
    TDtmNmLqmre* dtm() const { return DtmNmLqmre; }
    SClientDataSet* qry() const { return DtmNmLqmre->QryNmLqmre; }
    int requests() const;
    bool locate(const QString& motivo) { return qry()->Locate(QStringLiteral("COD_MDEJ"), motivo, {}); }

    std::unique_ptr<TTestDatabase> m_db;
    QStringList m_shown;   // messages the application would have shown
};

void tst_Rules::init()
{
    m_shown.clear();
    ModuleTests::CollectShownErrors(m_shown);
}

void tst_Rules::cleanup()
{
    DescargarModulo();
    m_db.reset();
    Application->OnException = nullptr;
}

void tst_Rules::loadModule()
{
    QFETCH(QString, engine);
    m_db = std::make_unique<TTestDatabase>(engine);
    prepareRows(*m_db);
    ModuleTests::LoadModuleOn(*m_db);
    QVERIFY(qry()->Active());
    QCOMPARE(Application->Tag(), 1);
}

int tst_Rules::requests() const
{
    return FrmNmLqmre->DCOMCnction->RecordRequestCount();
}

void tst_Rules::newRowDefaults()
{
    loadModule();
    const int rows = qry()->RecordCount();
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    qry()->Append();
    QCOMPARE(qry()->State(), dsInsert);
    QCOMPARE(dtm()->QryNmLqmreACT_USUA->AsString(), m_db->User());
    QVERIFY(dtm()->QryNmLqmreACT_HORA->AsDateTime() >= before);
    QVERIFY(dtm()->QryNmLqmreACT_HORA->AsDateTime() <= QDateTime::currentDateTime());
    QCOMPARE(dtm()->QryNmLqmreACT_ESTA->AsString(), QStringLiteral("A"));
    QCOMPARE(dtm()->QryNmLqmreCOD_EMPR->AsInteger(), 1);
    QCOMPARE(dtm()->QryNmLqmrePAG_APVA->AsString(), QStringLiteral("S"));
    for (TField* empty : std::initializer_list<TField*>{dtm()->QryNmLqmreCOD_MDEJ, dtm()->QryNmLqmreLIQ_INDE,
                                                        dtm()->QryNmLqmreTIP_LIQU, dtm()->QryNmLqmreOTR_INDE,
                                                        dtm()->QryNmLqmreINH_COVA, dtm()->QryNmLqmreOTR_GPRO,
                                                        dtm()->QryNmLqmreCOD_GPRO})
        QVERIFY2(empty->IsNull(), qPrintable(empty->FieldName()));
    QVERIFY(!qry()->Modified());
    // The company's short name comes from the form's company list.
    const QVariantList shortName = m_db->Query(QStringLiteral("SELECT INI_EMPR FROM GN_EMPRE WHERE COD_EMPR = 1"));
    QCOMPARE(dtm()->StringField13->AsString(), shortName.value(0).toString().trimmed());

    // Left untouched, the new row goes when the user moves away.
    qry()->First();
    QCOMPARE(qry()->State(), dsBrowse);
    QCOMPARE(qry()->RecordCount(), rows);

    // Saved on purpose, it is stored with its motive.
    qry()->Append();
    dtm()->QryNmLqmreCOD_MDEJ->SetAsString(QStringLiteral("03"));
    SERVER_CALL(qry()->Post());
    QCOMPARE(qry()->RecordCount(), rows + 1);
    QCOMPARE(qry()->ChangeCount(), 0);
    QCOMPARE(m_db->Query(QStringLiteral("SELECT ACT_ESTA FROM NM_LQMRE WHERE COD_EMPR = 1 AND COD_MDEJ = '03'")),
             QVariantList{QStringLiteral("A")});
}

void tst_Rules::editStamp()
{
    loadModule();
    QVERIFY(locate(QStringLiteral("02")));
    const QDateTime old = dtm()->QryNmLqmreACT_HORA->AsDateTime();
    QCOMPARE(dtm()->QryNmLqmreACT_USUA->AsString(), QStringLiteral("OTRO"));

    // Typing into a bound edit stamps the row at the first keystroke.
    FrmNmLqmre->Show();
    FrmNmLqmre->SetGroupControls(true);
    FrmNmLqmre->DBECOD_GPRO->SetFocus();
    QTest::keyClick(FrmNmLqmre->DBECOD_GPRO->Widget(), Qt::Key_End);
    QTest::keyClick(FrmNmLqmre->DBECOD_GPRO->Widget(), Qt::Key_5);
    QCOMPARE(qry()->State(), dsEdit);
    QCOMPARE(dtm()->QryNmLqmreACT_ESTA->AsString(), QStringLiteral("M"));
    QCOMPARE(dtm()->QryNmLqmreACT_USUA->AsString(), m_db->User());
    QVERIFY(dtm()->QryNmLqmreACT_HORA->AsDateTime() > old);

    qry()->Cancel();
    QCOMPARE(dtm()->QryNmLqmreACT_ESTA->AsString(), QStringLiteral("A"));
    QCOMPARE(dtm()->QryNmLqmreACT_USUA->AsString(), QStringLiteral("OTRO"));
    QCOMPARE(dtm()->QryNmLqmreACT_HORA->AsDateTime(), old);
    QVERIFY(m_shown.isEmpty());
}

void tst_Rules::flagValidation_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("stored");   // empty: refused, the old value kept
    const QList<std::pair<const char*, std::pair<QString, QString>>> cases{
        {"S accepted", {"S", "S"}}, {"N accepted", {"N", "N"}},     {"lower s refused", {"s", ""}},
        {"lower n refused", {"n", ""}}, {"X refused", {"X", ""}}, {"empty refused", {"", ""}},
        {"SX cut to S", {"SX", "S"}},
    };
    for (const auto& [name, c] : cases)
        AddEngineCaseRows(name, [&](QTestData& row) { row << c.first << c.second; });
}

void tst_Rules::flagValidation()
{
    QFETCH(QString, value);
    QFETCH(QString, stored);
    loadModule();
    QVERIFY(locate(QStringLiteral("02")));
    qry()->Edit();
    dtm()->QryNmLqmrePAG_APVA->SetAsString(QStringLiteral("N"));
    const QString message = errorOf([&] { dtm()->QryNmLqmrePAG_APVA->SetAsString(value); });
    if (stored.isEmpty()) {
        QCOMPARE(message, kFlagMessage);
        QCOMPARE(dtm()->QryNmLqmrePAG_APVA->AsString(), QStringLiteral("N"));
    } else {
        QCOMPARE(message, QStringLiteral("<sin error>"));
        QCOMPARE(dtm()->QryNmLqmrePAG_APVA->AsString(), stored);
    }
    qry()->Cancel();
}

void tst_Rules::duplicateCheck()
{
    loadModule();
    const int before = requests();
    qry()->Append();
    dtm()->QryNmLqmreCOD_MDEJ->SetAsString(QStringLiteral("01"));
    dtm()->QryNmLqmreTIP_LIQU->SetAsString(QStringLiteral("J"));
    QCOMPARE(errorOf([&] { qry()->Post(); }), kDuplicate);
    QCOMPARE(qry()->State(), dsInsert);
    QCOMPARE(dtm()->QryNmLqmreCOD_MDEJ->AsString(), QStringLiteral("01"));
    QCOMPARE(dtm()->QryNmLqmreTIP_LIQU->AsString(), QStringLiteral("J"));
    QVERIFY(requests() > before);
    // The scratch dataset stays open with the statement of the check.
    QVERIFY(FrmNmLqmre->CdsTemporal->Active());
    QCOMPARE(FrmNmLqmre->CdsTemporal->Params().Count(), 2);
    qry()->Cancel();

    // An edited row whose key becomes another row's passes the rule; the database's key
    // refuses it with a clear message and the row stays in the log.
    QVERIFY(locate(QStringLiteral("02")));
    qry()->Edit();
    dtm()->QryNmLqmreCOD_MDEJ->SetAsString(QStringLiteral("01"));
    const QString refused = errorOf([&] { qry()->Post(); });
    QVERIFY2(refused.contains(QStringLiteral("misma llave")), qPrintable(refused));
    QCOMPARE(qry()->State(), dsBrowse);
    QCOMPARE(qry()->ChangeCount(), 1);
    QCOMPARE(m_db->Query(QStringLiteral("SELECT COUNT(*) FROM NM_LQMRE WHERE COD_EMPR = 1 AND COD_MDEJ = '02'")).value(0).toInt(), 1);
}

void tst_Rules::failedStoreIsAbortedSilently()
{
    loadModule();
    QVERIFY(locate(QStringLiteral("02")));
    // A field the store requires makes the store fail with a database error.
    dtm()->QryNmLqmreINH_COVA->SetRequired(true);
    qry()->Edit();
    dtm()->QryNmLqmreINH_COVA->Clear();
    dtm()->QryNmLqmreTIP_LIQU->SetAsString(QStringLiteral("D"));
    bool aborted = false;
    try {
        qry()->Post();
    } catch (const EAbort&) {
        aborted = true;
    }
    QVERIFY(aborted);
    QCOMPARE(qry()->State(), dsEdit);
    QCOMPARE(dtm()->QryNmLqmreTIP_LIQU->AsString(), QStringLiteral("D"));
    // Moving away stops there too, with nothing shown.
    bool moveAborted = false;
    try {
        qry()->First();
    } catch (const EAbort&) {
        moveAborted = true;
    }
    QVERIFY(moveAborted);
    QCOMPARE(qry()->State(), dsEdit);
    QVERIFY(m_shown.isEmpty());
    dtm()->QryNmLqmreINH_COVA->SetRequired(false);
    qry()->Cancel();
}

void tst_Rules::lookUps()
{
    loadModule();
    qry()->Append();
    TStringField* motivo = dtm()->QryNmLqmreDtfNomMdej;
    TStringField* grupo = dtm()->QryNmLqmreDtfNmbGpro;

    // No query for an empty or "0" motive (the group condition does not hold either).
    int before = requests();
    dtm()->QryNmLqmreCOD_MDEJ->SetAsString(QStringLiteral("0"));
    dtm()->QryNmLqmreCOD_MDEJ->Clear();
    QCOMPARE(requests(), before);
    QVERIFY(motivo->IsNull());

    // A motive of the rows already loaded was gathered with them at the open: no query.
    // Another is asked alone once, then known, also when the company has no such motive.
    before = requests();
    dtm()->QryNmLqmreCOD_MDEJ->SetAsString(QStringLiteral("01"));
    QCOMPARE(requests(), before);
    QCOMPARE(motivo->AsString(), motiveName(*m_db, 1, QStringLiteral("01")));

    dtm()->QryNmLqmreCOD_MDEJ->SetAsString(QStringLiteral("ZZZ"));
    QVERIFY(motivo->IsNull());
    QCOMPARE(requests(), before + 1);
    dtm()->QryNmLqmreCOD_MDEJ->SetAsString(QStringLiteral("01"));
    dtm()->QryNmLqmreCOD_MDEJ->SetAsString(QStringLiteral("ZZZ"));
    QVERIFY(motivo->IsNull());
    QCOMPARE(requests(), before + 1);

    // Names go by the current company, whatever the row's own.
    Application->SetTag(2);
    dtm()->QryNmLqmreCOD_MDEJ->SetAsString(QStringLiteral("77"));
    QCOMPARE(motivo->AsString(), QStringLiteral("Solo de la empresa dos"));
    QCOMPARE(dtm()->QryNmLqmreCOD_EMPR->AsInteger(), 1);
    Application->SetTag(1);
    dtm()->QryNmLqmreCOD_MDEJ->SetAsString(QStringLiteral("77"));
    QVERIFY(motivo->IsNull());

    // Groups: cut to 25 characters; an empty code is group 0; a missing one has no name.
    dtm()->QryNmLqmreOTR_GPRO->SetAsString(QStringLiteral("S"));
    dtm()->QryNmLqmreCOD_GPRO->SetAsInteger(9);
    QCOMPARE(grupo->AsString(), QStringLiteral("Grupo de prototipos con un nombre largo").left(25));
    dtm()->QryNmLqmreCOD_GPRO->Clear();
    QCOMPARE(grupo->AsString(), QStringLiteral("Grupo cero"));
    dtm()->QryNmLqmreCOD_GPRO->SetAsInteger(55);
    QVERIFY(grupo->IsNull());

    // "N" shows no group while the box is cleared, and the group while it is ticked.
    dtm()->QryNmLqmreCOD_GPRO->SetAsInteger(9);
    dtm()->QryNmLqmreOTR_GPRO->SetAsString(QStringLiteral("N"));
    FrmNmLqmre->DBChkOTR_GPRO->SetChecked(false);
    dtm()->QryNmLqmreTIP_LIQU->SetAsString(QStringLiteral("N"));
    QVERIFY(grupo->IsNull());
    FrmNmLqmre->DBChkOTR_GPRO->SetChecked(true);
    dtm()->QryNmLqmreTIP_LIQU->SetAsString(QStringLiteral("I"));
    QCOMPARE(grupo->AsString(), QStringLiteral("Grupo de prototipos con un nombre largo").left(25));
    qry()->Cancel();
}

// The names are those gathered when the rows were read; the refresh command reads both
// again.
void tst_Rules::refreshShowsNamesAsTheyAreNow()
{
    loadModule();
    QVERIFY(locate(QStringLiteral("01")));
    const QString before = motiveName(*m_db, 1, QStringLiteral("01"));
    QCOMPARE(dtm()->QryNmLqmreDtfNomMdej->AsString(), before);
    m_db->Query(QStringLiteral("UPDATE NM_MDEJA SET NOM_MDEJ = 'Nombre nuevo' WHERE COD_EMPR = 1 AND COD_MDEJ = '01'"));
    SERVER_CALL(FrmNmLqmre->Find<TMenuItem>(QStringLiteral("Refrescar1"))->Click());
    QCOMPARE(dtm()->QryNmLqmreCOD_MDEJ->AsString(), QStringLiteral("01"));
    QCOMPARE(dtm()->QryNmLqmreDtfNomMdej->AsString(), QStringLiteral("Nombre nuevo"));
}

void tst_Rules::groupControlsFollowTheRow()
{
    loadModule();
    TFrmNmLqmre* f = FrmNmLqmre;
    // Showing the form puts nothing into editing.
    f->Show();
    QTest::qWait(50);
    QCOMPARE(qry()->State(), dsBrowse);
    auto check = [&](bool enabled) {
        QCOMPARE(f->DBECOD_GPRO->Enabled(), enabled);
        QCOMPARE(f->DBEDtfNmbGpro->Enabled(), enabled);
        QCOMPARE(f->BPFCOD_GPRO->Enabled(), enabled);
        const TColor color = enabled ? Colors::clWindow : Colors::clSilver;
        QCOMPARE(f->DBECOD_GPRO->Color(), color);
        QCOMPARE(f->DBEDtfNmbGpro->Color(), color);
    };
    const TColor buttonColor = f->BPFCOD_GPRO->Color();
    QVERIFY(locate(QStringLiteral("01")));
    check(true);
    QVERIFY(locate(QStringLiteral("02")));
    check(false);
    QCOMPARE(Colors::clSilver, 12632256);
    QVERIFY(locate(QStringLiteral("01")));
    check(true);
    qry()->Append();
    check(false);
    QCOMPARE(f->BPFCOD_GPRO->Color(), buttonColor);
    qry()->Cancel();
}

void tst_Rules::rulesRunAfterTheFormIsGone()
{
    // The form goes before the data module (as the unload frees them): the main dataset's
    // events no longer reach the form, and the duplicate check, which asks through the
    // form, gives way to the table's key.
    loadModule();
    QVERIFY(locate(QStringLiteral("02")));
    FrmNmLqmre->OnCloseQuery = nullptr;
    FreeAndNil(FrmNmLqmre);
    QVERIFY(!HostedForm());
    // The name look-ups ask through the form's connection, gone with it.
    qry()->OnCalcFields = nullptr;

    qry()->Edit();
    dtm()->QryNmLqmreTIP_LIQU->SetAsString(QStringLiteral("D"));
    SERVER_CALL(qry()->Post());
    QCOMPARE(qry()->ChangeCount(), 1);   // nothing sends it without the form
    qry()->Append();
    dtm()->QryNmLqmreCOD_MDEJ->SetAsString(QStringLiteral("01"));
    dtm()->QryNmLqmreTIP_LIQU->SetAsString(QStringLiteral("J"));
    SERVER_CALL(qry()->Post());
    QCOMPARE(qry()->ChangeCount(), 2);
    SERVER_CALL(qry()->Delete());
    QCOMPARE(qry()->ChangeCount(), 1);
    QVERIFY(m_shown.isEmpty());
}

QTEST_MAIN(tst_Rules)
#include "tst_rules.moc"
