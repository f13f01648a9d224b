// A save through the suite's client dataset that the server cannot complete (the data is
// locked by another session, the session with PostgreSQL ends halfway) raises the
// server's message and keeps the unsaved change in the dataset's change log, so that the
// next save, once the cause is gone, stores it.
#include "SideSession.h"

#include "SClientDataSet.h"
#include "SDCOMConnection.h"
#include "Fields.h"

#include <QTest>

using namespace TestDatabases;

// Edits one row through a client dataset while a second session holds a lock on it, lets the save
// fail, then frees the lock and saves again. The data rows choose how the first save fails: at the
// one-second lock limit or, on PostgreSQL, when a helper thread ends the waiting session. Both
// saves go through the same dataset and connection, so the second also shows that work goes on
// after the failure.
class tst_AppServerClientLog : public QObject {
    Q_OBJECT
private slots:
    void failedSaveKeepsTheChange_data();
    void failedSaveKeepsTheChange();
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
    // With 60 s the save is still waiting when the ender, which polls for up to about 30 s, finds
    // it; with 1 s the limit itself ends the wait, and the expected message names that 1 s.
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
        // SQLite has no row locks: this takes the write lock on the whole database at once, with
        // no change needed.
        holder.Exec(QStringLiteral("BEGIN IMMEDIATE"));
    }
    QString refused;
    {
        // The thread uses db by reference; leaving this block joins it, so it cannot outlive db.
        std::unique_ptr<TLockWaiterEnder> ender;
        if (sessionEnds)
            ender = std::make_unique<TLockWaiterEnder>(db);
        refused = SERVER_ERROR(ds.ApplyUpdates(0));
        if (ender)
            QCOMPARE(ender->Join(), 1);
    }
    // Drops the uncommitted change and its lock, which would otherwise block the second save too.
    holder.Exec(QStringLiteral("ROLLBACK"));
    QCOMPARE(refused, message);
    QCOMPARE(ds.ChangeCount(), 1);
    QCOMPARE(ds.FieldByName(QStringLiteral("PAG_APVA"))->AsString(), QStringLiteral("N"));

    QCOMPARE(SERVER_CALL(ds.ApplyUpdates(0)), 0);
    QCOMPARE(ds.ChangeCount(), 0);
    QCOMPARE(db.Query(QStringLiteral("SELECT PAG_APVA FROM NM_LQMRE WHERE COD_EMPR = 1 AND COD_MDEJ = '01'")),
             QVariantList{QStringLiteral("N")});
    // The login function holds a reference to db, so it is replaced before db goes out of scope.
    SDCOMConnection::SetSessionLogin({});
}

QTEST_MAIN(tst_AppServerClientLog)
#include "tst_appserver_clientlog.moc"
