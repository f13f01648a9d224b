// The suite's connection and client dataset through the real application server: login,
// fetching through the module's providers, re-querying, and saving from two sessions.
#include "DB.h"
#include "Fields.h"
#include "SClientDataSet.h"
#include "SDCOMConnection.h"
#include "ModuleSession.h"
#include "TestDatabases.h"
#include "Ugnlibre.h"
#include "Ugnnorma.h"

#include <QTest>

using namespace TestDatabases;

namespace {

const QString kServerGuid = kModuleServerGuid;

// The login goes into process-wide globals, and open() takes no login argument, so each test calls
// this before it opens a session or runs a query through the module. A later call replaces the
// earlier login for whatever connects next.
void useSession(const TServerLogin& login)
{
    gStProtocolo = login.Protocol;
    gStAliasCnx = login.Alias;
    gStParSrv = login.Server;
    gStParUsu = login.User;
    gStParPas = login.Password;
}


} // namespace

// Each engine-driven test creates its own TTestDatabase, publishes a login through useSession, and
// then works through client datasets. Expected or stored values are read back with db.Query, which
// goes around those datasets, so a stale client copy cannot make a check pass. The conflict tests
// depend on order: both sessions hold their data before either one saves.
class tst_PackagesConnection : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls a slot named after the test plus _data first, then runs the test once per row
    // it added. The rows supply the engine value that QFETCH reads. commandLinesAndParameters has
    // no such slot and runs once, with no database.
    void login_data() { AddEngineRows(); }
    void login();
    void commandLinesAndParameters();
    void reConsultar_data() { AddEngineRows(); }
    void reConsultar();
    void secondSaveOfTheSameRowIsAConflict_data() { AddEngineRows(); }
    void secondSaveOfTheSameRowIsAConflict();
    void secondInsertOfTheSameKeyKeepsItsRow_data() { AddEngineRows(); }
    void secondInsertOfTheSameKeyKeepsItsRow();
    void refusalNamesTheFieldByItsLabel_data() { AddEngineRows(); }
    void refusalNamesTheFieldByItsLabel();
};

void tst_PackagesConnection::login()
{
    QFETCH(QString, engine);
    TTestDatabase db(engine);

    // Appending a character guarantees a password that differs from the real one, whatever that
    // is, while the user name stays valid.
    useSession(db.Login(db.User(), db.Password() + QStringLiteral("x")));
    TModuleSession refused;
    // Stays empty if open() does not throw, so the comparison below fails instead of letting an
    // accepted login pass unnoticed.
    QString message;
    try {
        refused.open();
    } catch (const Exception& e) {
        message = e.Message();
    }
    QCOMPARE(message, QStringLiteral("Usuario o contraseña no válidos."));
    // A refused login must leave nothing half open: neither a live connection nor an active
    // dataset.
    QVERIFY(!refused.connection.Connected());
    QVERIFY(!refused.parametros.Active());

    useSession(db.Login());
    TModuleSession accepted;
    SERVER_CALL(accepted.open());
    QVERIFY(accepted.connection.Connected());
    QVERIFY(accepted.parametros.RecordCount() > 0);
}

void tst_PackagesConnection::commandLinesAndParameters()
{
    SClientDataSet ds;
    ds.SetSQL({QStringLiteral("select cod_mdej,nom_mdej"), QStringLiteral("from nm_mdeja"),
               QStringLiteral("where cod_empr = :P_COD_EMPR"), QStringLiteral("and cod_mdej = :P_COD_MDEJ")});
    // Every line ends in CR LF, the last one included, so four lines give four terminators.
    QCOMPARE(ds.CommandText(), QStringLiteral("select cod_mdej,nom_mdej\r\nfrom nm_mdeja\r\n"
                                              "where cod_empr = :P_COD_EMPR\r\nand cod_mdej = :P_COD_MDEJ\r\n"));
    QCOMPARE(ds.SQL().size(), 4);
    // Setting the SQL alone creates the parameters, in order of appearance and without the colon.
    QCOMPARE(ds.Params().Count(), 2);
    QCOMPARE(ds.Params().Items(0)->Name(), QStringLiteral("P_COD_EMPR"));
    QCOMPARE(ds.Params().Items(1)->Name(), QStringLiteral("P_COD_MDEJ"));
}

void tst_PackagesConnection::reConsultar()
{
    QFETCH(QString, engine);
    TTestDatabase db(engine);
    useSession(db.Login());
    const QVariantList names = db.Query(QStringLiteral("SELECT NOM_MDEJ FROM NM_MDEJA WHERE COD_EMPR = 1 AND COD_MDEJ = '01'"));
    // Guards names.first() below, which needs at least one row.
    QCOMPARE(names.size(), 1);

    SDCOMConnection connection;
    connection.SetServerGUID(kServerGuid);
    SClientDataSet motivo;
    motivo.SetRemoteServer(&connection);
    motivo.SetProviderName(QStringLiteral("DtsPNmMdeja"));
    motivo.SetSQL({QStringLiteral("select cod_mdej,nom_mdej"), QStringLiteral("from nm_mdeja"),
                   QStringLiteral("where cod_empr = :P_COD_EMPR"), QStringLiteral("and cod_mdej = :P_COD_MDEJ")});
    // Types are assigned by position, so this has to follow SetSQL, which creates the parameters:
    // item 0 is P_COD_EMPR and item 1 is P_COD_MDEJ.
    motivo.Params().Items(0)->SetDataType(TFieldType::ftSmallint);
    motivo.Params().Items(1)->SetDataType(TFieldType::ftString);
    // Declared in upper case: the lower-case select list fills them all the same.
    auto* code = new TStringField(&motivo);
    code->SetFieldName(QStringLiteral("COD_MDEJ"));
    code->SetSize(5);
    code->SetDataSet(&motivo);
    auto* name = new TStringField(&motivo);
    name->SetFieldName(QStringLiteral("NOM_MDEJ"));
    name->SetSize(40);
    name->SetDataSet(&motivo);

    TDtmGnLibre* libre = EnsureDtmGnLibre();
    // The values follow parameter order: 1 goes to P_COD_EMPR and "01" to P_COD_MDEJ, the same row
    // that was read directly above.
    SERVER_CALL(libre->ReConsultar(&motivo, {1, QStringLiteral("01")}));
    QVERIFY(!motivo.IsEmpty());
    QCOMPARE(motivo.FieldByName(QStringLiteral("NOM_MDEJ"))->AsString(), names.first().toString());

    // Repeats the query on a dataset that already holds a row. A key with no match must leave it
    // open and empty, not still showing row "01".
    SERVER_CALL(libre->ReConsultar(&motivo, {1, QStringLiteral("NOEX")}));
    QVERIFY(motivo.Active());
    QVERIFY(motivo.IsEmpty());
}

void tst_PackagesConnection::secondSaveOfTheSameRowIsAConflict()
{
    QFETCH(QString, engine);
    TTestDatabase db(engine);
    useSession(db.Login());
    TModuleSession first, second;
    SERVER_CALL(first.open());
    // Both sessions load before either saves, so the second keeps the original TIP_LIQU as its old
    // value. Opening it after the first save would remove the conflict.
    SERVER_CALL(second.open());
    const QVariantList keys = db.Query(QStringLiteral("SELECT COD_MDEJ FROM NM_LQMRE WHERE COD_EMPR = 1 ORDER BY COD_MDEJ"));
    QVERIFY(!keys.isEmpty());
    const QString motivo = keys.first().toString();
    QVERIFY(first.locate(1, motivo));
    QVERIFY(second.locate(1, motivo));

    first.parametros.Edit();
    first.parametros.FieldByName(QStringLiteral("TIP_LIQU"))->SetAsString(QStringLiteral("I"));
    first.parametros.Post();
    // The argument is the number of errors tolerated and the result is the number that occurred. A
    // clean save also empties the change log.
    QCOMPARE(SERVER_CALL(first.parametros.ApplyUpdates(0)), 0);
    QCOMPARE(first.parametros.ChangeCount(), 0);

    second.parametros.Edit();
    second.parametros.FieldByName(QStringLiteral("TIP_LIQU"))->SetAsString(QStringLiteral("J"));
    second.parametros.Post();
    // The row changed underneath this session, so one error is counted and the edit stays pending
    // instead of being dropped.
    QCOMPARE(SERVER_CALL(second.parametros.ApplyUpdates(0)), 1);
    QCOMPARE(second.parametros.ChangeCount(), 1);
    // Puts the cursor back on the failed row before its error message and field value are read.
    QVERIFY(second.locate(1, motivo));
    QCOMPARE(second.parametros.UpdateErrorMessage(), QStringLiteral("El registro fue modificado o eliminado por otro usuario."));
    QCOMPARE(second.parametros.FieldByName(QStringLiteral("TIP_LIQU"))->AsString(), QStringLiteral("J"));

    // The first save wins: the table holds "I" while "J" survives only in the second client.
    const QVariantList stored = db.Query(QStringLiteral("SELECT TIP_LIQU FROM NM_LQMRE WHERE COD_EMPR = 1 AND COD_MDEJ = ?"), {motivo});
    QCOMPARE(stored, QVariantList{QStringLiteral("I")});
}

void tst_PackagesConnection::secondInsertOfTheSameKeyKeepsItsRow()
{
    QFETCH(QString, engine);
    TTestDatabase db(engine);
    useSession(db.Login());
    TModuleSession first, second;
    SERVER_CALL(first.open());
    SERVER_CALL(second.open());
    // Both rows are posted locally under key (1, "ZZ") before either is sent, so neither client
    // can see the duplicate. PAG_APVA differs, "S" against "N", to show later whose row is where.
    for (TModuleSession* s : {&first, &second}) {
        s->parametros.Append();
        s->parametros.FieldByName(QStringLiteral("COD_EMPR"))->SetAsInteger(1);
        s->parametros.FieldByName(QStringLiteral("COD_MDEJ"))->SetAsString(QStringLiteral("ZZ"));
        s->parametros.FieldByName(QStringLiteral("PAG_APVA"))->SetAsString(s == &first ? QStringLiteral("S") : QStringLiteral("N"));
        s->parametros.Post();
    }
    QCOMPARE(SERVER_CALL(first.parametros.ApplyUpdates(0)), 0);
    QCOMPARE(SERVER_CALL(second.parametros.ApplyUpdates(0)), 1);
    QCOMPARE(second.parametros.ChangeCount(), 1);
    QVERIFY(second.locate(1, QStringLiteral("ZZ")));
    QVERIFY2(second.parametros.UpdateErrorMessage().contains(QStringLiteral("misma llave")),
             qPrintable(second.parametros.UpdateErrorMessage()));
    // The refused insert keeps its own "N" and does not take on the stored "S".
    QCOMPARE(second.parametros.FieldByName(QStringLiteral("PAG_APVA"))->AsString(), QStringLiteral("N"));
    const QVariantList stored = db.Query(QStringLiteral("SELECT PAG_APVA FROM NM_LQMRE WHERE COD_EMPR = 1 AND COD_MDEJ = 'ZZ'"));
    QCOMPARE(stored, QVariantList{QStringLiteral("S")});
}

// A row the server refuses for a missing value comes back naming the field as the person
// knows it, in the row's message and in the reconcile event alike.
void tst_PackagesConnection::refusalNamesTheFieldByItsLabel()
{
    QFETCH(QString, engine);
    TTestDatabase db(engine);
    useSession(db.Login());
    TModuleSession session;
    SERVER_CALL(session.open());
    TField* motivo = session.parametros.FieldByName(QStringLiteral("COD_MDEJ"));
    motivo->SetDisplayLabel(QStringLiteral("Código Motivo de Retiro"));
    // Without the client's own check the row reaches the server.
    motivo->SetRequired(false);
    QString reconciled;
    // The handler captures reconciled by reference and must be assigned before ApplyUpdates. It
    // leaves the reconcile action as it received it.
    session.parametros.OnReconcileError = [&](TClientDataSet*, const QString& message, TUpdateKind, TReconcileAction&) {
        reconciled = message;
    };
    session.parametros.Append();
    // COD_MDEJ is deliberately left without a value; that is what the server refuses.
    session.parametros.FieldByName(QStringLiteral("COD_EMPR"))->SetAsInteger(1);
    session.parametros.Post();
    QCOMPARE(SERVER_CALL(session.parametros.ApplyUpdates(0)), 1);
    const QString expected = QStringLiteral("El campo 'Código Motivo de Retiro' debe tener un valor");
    // The label set on the client field appears in the text in place of the column name COD_MDEJ.
    QCOMPARE(session.parametros.UpdateErrorMessage(), expected);
    QCOMPARE(reconciled, expected);
    QCOMPARE(session.parametros.ChangeCount(), 1);
}

// Supplies main(). The moc include after it is needed because the Q_OBJECT class is defined in
// this source file and not in a header.
QTEST_MAIN(tst_PackagesConnection)
#include "tst_packages_connection.moc"
