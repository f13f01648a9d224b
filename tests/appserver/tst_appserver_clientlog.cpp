// A save through the suite's client dataset that the server cannot complete (the data is
// locked by another session, the session with PostgreSQL ends halfway, the history of the
// change cannot be written) raises the server's message and keeps the unsaved change in
// the dataset's change log, so that the next save, once the cause is gone, stores it.
#include "ServiceProcess.h"
#include "SideSession.h"

#include "SClientDataSet.h"
#include "SDCOMConnection.h"
#include "Fields.h"

#include <QTest>

using namespace TestDatabases;

class tst_AppServerClientLog : public QObject {
    Q_OBJECT
private slots:
    void failedSaveKeepsTheChange_data();
    void failedSaveKeepsTheChange();
    void historyRefusedFailsTheSave_data();
    void historyRefusedFailsTheSave();
};

void tst_AppServerClientLog::failedSaveKeepsTheChange_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<bool>("sessionEnds");
    QTest::addColumn<QString>("message");
    const QString locked = QStringLiteral("Otra sesión tiene bloqueados los datos; se esperó 1 s. Vuelva a intentarlo más tarde.");
    AddEngineCaseRows("data locked by another session", [&](QTestData& row) { row << false << locked; });
    if (Engines().contains(QLatin1String("postgresql")))
        QTest::newRow("postgresql: session ended during the save")
            << QStringLiteral("postgresql") << true
            << QStringLiteral("Se perdió la conexión con la base de datos y la operación no se completó; vuelva a intentarlo.");
}

void tst_AppServerClientLog::failedSaveKeepsTheChange()
{
    QFETCH(QString, engine);
    QFETCH(bool, sessionEnds);
    QFETCH(QString, message);
    TTestDatabase db(engine);
    TEnvironment lockLimit("BORVAN_DB_LOCK_TIMEOUT", sessionEnds ? "60" : "1");
    SDCOMConnection::SetSessionLogin([&db] { return db.Login(); });
    SDCOMConnection connection;
    connection.SetServerGUID(QStringLiteral("{8F3C2A71-5B4E-4D19-A6C2-3E7B9D0F1A54}"));
    SClientDataSet ds;
    ds.SetRemoteServer(&connection);
    ds.SetProviderName(QStringLiteral("DtsPNmLqmre"));
    ds.SetSQL({QStringLiteral("SELECT *"), QStringLiteral("FROM NM_LQMRE"), QStringLiteral("WHERE COD_EMPR = 1 AND COD_MDEJ = '01'")});
    SERVER_CALL(ds.Open());
    ds.Edit();
    ds.FieldByName(QStringLiteral("PAG_APVA"))->SetAsString(QStringLiteral("N"));
    ds.Post();
    QCOMPARE(ds.ChangeCount(), 1);

    TSideSession holder(db, QStringLiteral("holder"));
    if (engine == QLatin1String("postgresql")) {
        holder.Exec(QStringLiteral("BEGIN"));
        holder.Exec(QStringLiteral("UPDATE NM_LQMRE SET ACT_ESTA = 'X' WHERE COD_EMPR = 1 AND COD_MDEJ = '01'"));
    } else {
        holder.Exec(QStringLiteral("BEGIN IMMEDIATE"));
    }
    QString refused;
    {
        std::unique_ptr<TLockWaiterEnder> ender;
        if (sessionEnds)
            ender = std::make_unique<TLockWaiterEnder>(db);
        refused = SERVER_ERROR(ds.ApplyUpdates(0));
        if (ender)
            QCOMPARE(ender->Join(), 1);
    }
    holder.Exec(QStringLiteral("ROLLBACK"));
    QCOMPARE(refused, message);
    QCOMPARE(ds.ChangeCount(), 1);
    QCOMPARE(ds.FieldByName(QStringLiteral("PAG_APVA"))->AsString(), QStringLiteral("N"));

    QCOMPARE(SERVER_CALL(ds.ApplyUpdates(0)), 0);
    QCOMPARE(ds.ChangeCount(), 0);
    QCOMPARE(db.Query(QStringLiteral("SELECT PAG_APVA FROM NM_LQMRE WHERE COD_EMPR = 1 AND COD_MDEJ = '01'")),
             QVariantList{QStringLiteral("N")});
    SDCOMConnection::SetSessionLogin({});
}

void tst_AppServerClientLog::historyRefusedFailsTheSave_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<bool>("throughService");
    QTest::addColumn<bool>("insert");   // a new row, else a change of a stored one
    for (const QString& engine : Engines()) {
        if (engine == QLatin1String("remoto"))
            continue;   // the rows below start a service of their own
        for (const bool throughService : {false, true})
            for (const bool insert : {false, true})
                QTest::addRow("%s: %s, %s", qPrintable(engine), throughService ? "through the service" : "in process",
                              insert ? "new row" : "changed row")
                    << engine << throughService << insert;
    }
}

// The database refuses the history's row of one field (as a full disk or a lost right
// would refuse it): the change it describes is not kept either, on the shortest way a
// save takes (PostgreSQL's one statement) as on any other.
void tst_AppServerClientLog::historyRefusedFailsTheSave()
{
    QFETCH(QString, engine);
    QFETCH(bool, throughService);
    QFETCH(bool, insert);
    TTestDatabase db(engine);
    std::unique_ptr<TServiceProcess> service;
    if (throughService) {
        service = std::make_unique<TServiceProcess>(db);
        service->Start();
        TrustService(*service);
    }
    const TServerLogin login = throughService ? RemoteLogin(db, service->Address()) : db.Login();
    SDCOMConnection::SetSessionLogin([login] { return login; });
    SDCOMConnection connection;
    connection.SetServerGUID(QStringLiteral("{8F3C2A71-5B4E-4D19-A6C2-3E7B9D0F1A54}"));
    SClientDataSet ds;
    ds.SetRemoteServer(&connection);
    ds.SetProviderName(QStringLiteral("DtsPNmLqmre"));
    ds.SetSQL({QStringLiteral("SELECT *"), QStringLiteral("FROM NM_LQMRE"), QStringLiteral("WHERE COD_EMPR = 1")});
    SERVER_CALL(ds.Open());
    const QString motive = insert ? QStringLiteral("77") : QStringLiteral("01");
    if (insert) {
        ds.Append();
        ds.FieldByName(QStringLiteral("COD_EMPR"))->SetAsInteger(1);
        ds.FieldByName(QStringLiteral("COD_MDEJ"))->SetAsString(motive);
    } else {
        QVERIFY(ds.Locate(QStringLiteral("COD_MDEJ"), motive, {}));
        ds.Edit();
    }
    ds.FieldByName(QStringLiteral("PAG_APVA"))->SetAsString(QStringLiteral("N"));
    ds.Post();
    const auto stored = [&] {
        return db.Query(QStringLiteral("SELECT PAG_APVA FROM NM_LQMRE WHERE COD_EMPR = 1 AND COD_MDEJ = ?"), {motive});
    };
    const QVariantList before = stored();
    const QVariantList history = db.Query(QStringLiteral("SELECT COUNT(*) FROM GN_HISTORIA"));

    const bool sqlite = db.Engine() == QLatin1String("sqlite");
    // The owner's own connection: the refusal is a change of the schema.
    TServerDatabase owner(db.Settings());
    owner.Writer().Exec(sqlite ? QStringLiteral("CREATE TRIGGER GN_HISTORIA_RECHAZO BEFORE INSERT ON GN_HISTORIA "
                                     "WHEN NEW.NOM_CAMP = 'PAG_APVA' BEGIN SELECT RAISE(ABORT, 'rechazado'); END")
                    : QStringLiteral("ALTER TABLE GN_HISTORIA ADD CONSTRAINT GN_HISTORIA_RECHAZO CHECK (NOM_CAMP <> 'PAG_APVA')"));
    QCOMPARE(SERVER_ERROR(ds.ApplyUpdates(0)), QStringLiteral("No se pudo guardar el registro en la tabla NM_LQMRE."));
    QCOMPARE(ds.ChangeCount(), 1);
    QCOMPARE(ds.FieldByName(QStringLiteral("PAG_APVA"))->AsString(), QStringLiteral("N"));
    QCOMPARE(stored(), before);
    QCOMPARE(db.Query(QStringLiteral("SELECT COUNT(*) FROM GN_HISTORIA")), history);

    owner.Writer().Exec(sqlite ? QStringLiteral("DROP TRIGGER GN_HISTORIA_RECHAZO")
                    : QStringLiteral("ALTER TABLE GN_HISTORIA DROP CONSTRAINT GN_HISTORIA_RECHAZO"));
    QCOMPARE(SERVER_CALL(ds.ApplyUpdates(0)), 0);
    QCOMPARE(ds.ChangeCount(), 0);
    QCOMPARE(stored(), QVariantList{QStringLiteral("N")});
    QVERIFY(db.Query(QStringLiteral("SELECT COUNT(*) FROM GN_HISTORIA WHERE NOM_CAMP = 'PAG_APVA'")).value(0).toInt() > 0);
    SDCOMConnection::SetSessionLogin({});
}

QTEST_MAIN(tst_AppServerClientLog)
#include "tst_appserver_clientlog.moc"
