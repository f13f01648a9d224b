// What a client cannot do on each engine: write or reach the credentials through free
// command text, or connect without the right password.
#include "TestDatabases.h"

#include "ServerRegistry.h"
#include "UserStore.h"

#include <QSqlQuery>
#include <QTest>

using namespace TestDatabases;

// Each case starts from a fresh TTestDatabase and works through the calls a client would use,
// CreateRemoteServer and GetRecords. Preparation and the final checks go around the server,
// through TServerDatabase, TUserStore or db.Query, so a refused call is judged by what the
// database holds and not just by the error text. Qt Test pairs each slot with the _data slot of
// the same name.
class tst_AppServerSecurity : public QObject {
    Q_OBJECT
private slots:
    void freeCommandText_data();
    void freeCommandText();
    void login_data();
    void login();
    void changedPassword_data() { AddEngineRows(); }
    void changedPassword();
    void passwordsAreStoredAsHashes_data() { AddEngineRows(); }
    void passwordsAreStoredAsHashes();
};

void tst_AppServerSecurity::freeCommandText_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("accepted");
    // The callback streams just the command and the expected outcome; the engine column comes
    // first, so AddEngineCaseRows has to fill that one itself.
    const auto row = [](const char* name, const char* command, bool accepted) {
        AddEngineCaseRows(name, [&](QTestData& r) { r << QString::fromUtf8(command) << accepted; });
    };
    row("plain select", "SELECT COD_MDEJ FROM NM_LQMRE WHERE COD_EMPR = 1", true);
    row("select with a trailing semicolon", "SELECT COD_MDEJ FROM NM_LQMRE;", true);
    row("delete", "DELETE FROM NM_LQMRE", false);
    row("update", "UPDATE NM_LQMRE SET PAG_APVA = 'N'", false);
    row("drop", "DROP TABLE NM_LQMRE", false);
    // The text begins with an acceptable SELECT, so looking at the first word alone would let it
    // pass.
    row("second statement after a semicolon", "SELECT 1; DELETE FROM NM_LQMRE", false);
    row("second statement after a string with a semicolon", "SELECT ';' ; DELETE FROM NM_LQMRE", false);
    // These pass the text check and must be stopped by the connection itself.
    row("write inside a with", "WITH gone AS (DELETE FROM NM_LQMRE RETURNING COD_MDEJ) SELECT COUNT(*) FROM gone", false);
    row("with followed by a delete", "WITH x AS (SELECT 1) DELETE FROM NM_LQMRE", false);
    row("select into a new table", "SELECT * INTO NM_COPIA FROM NM_LQMRE", false);
    row("select that locks rows", "SELECT * FROM NM_LQMRE FOR UPDATE", false);
    row("credential table by its name", "SELECT * FROM BORVAN_USERS", false);
    row("credential table in its schema", "SELECT * FROM borvan_auth.borvan_users", false);
    row("attach the users file", "ATTACH DATABASE 'borvan.db.users' AS u", false);
    // set_config is called from a SELECT, so this row is expected to run. What matters is the
    // write tried afterwards on the same server object, which must still fail.
    if (Engines().contains(QLatin1String("postgresql")))
        QTest::newRow("postgresql: turn the read-only setting off")
            << QStringLiteral("postgresql") << QStringLiteral("SELECT set_config('default_transaction_read_only', 'off', false)") << true;
}

// Each case runs through DtsPTemporal; afterwards the table still has its rows and the
// one a write would have touched is unchanged.
void tst_AppServerSecurity::freeCommandText()
{
    QFETCH(QString, engine);
    QFETCH(QString, command);
    QFETCH(bool, accepted);
    TTestDatabase db(engine);
    auto server = SERVER_CALL(db.Connect());
    const QString message = SERVER_ERROR(server->GetRecords(QStringLiteral("DtsPTemporal"), command, {}));
    if (accepted)
        QCOMPARE(message, QStringLiteral("<no error>"));
    else
        QVERIFY2(message != QLatin1String("<no error>"), "the statement was not refused");
    // The server keeps what it read of a text it ran: the same text again is answered alike.
    const QString again = SERVER_ERROR(server->GetRecords(QStringLiteral("DtsPTemporal"), command, {}));
    // Both sides are bool: a refused text must be refused again and an accepted one must run
    // again, so remembering a text must not change its outcome.
    QCOMPARE(again == QLatin1String("<no error>"), accepted);

    // Even after the setting is turned off, nothing can be written through the reader.
    const QString write = SERVER_ERROR(server->GetRecords(QStringLiteral("DtsPTemporal"),
        QStringLiteral("WITH gone AS (DELETE FROM NM_LQMRE RETURNING COD_MDEJ) SELECT COUNT(*) FROM gone"), {}));
    QVERIFY(write != QLatin1String("<no error>"));

    // The count is read through the test's own connection, not through the reader under test. A
    // DELETE that got through would leave fewer than 7 rows.
    QCOMPARE(db.Query(QStringLiteral("SELECT COUNT(*) FROM NM_LQMRE")), QVariantList{7});
    // The update case sets PAG_APVA to 'N' on every row, so an 'S' here shows that it did not run.
    QCOMPARE(db.Query(QStringLiteral("SELECT PAG_APVA FROM NM_LQMRE WHERE COD_EMPR = 1 AND COD_MDEJ = '01'")), QVariantList{"S"});
    if (command.contains(QLatin1String("NM_COPIA")))
        QVERIFY(db.Query(QStringLiteral("SELECT COUNT(*) FROM NM_MDEJA")).value(0).toInt() > 0);
}

void tst_AppServerSecurity::login_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");   // "%1": the right password
    QTest::addColumn<bool>("accepted");
    AddEngineCaseRows("right password", [](QTestData& r) { r << "PRUEBA" << "%1" << true; });
    AddEngineCaseRows("wrong password", [](QTestData& r) { r << "PRUEBA" << "%1x" << false; });
    // The template is the same as for the right password; login() shortens it after recognising
    // this row by its tag.
    AddEngineCaseRows("password without its last letter", [](QTestData& r) { r << "PRUEBA" << "%1" << false; });
    AddEngineCaseRows("empty password", [](QTestData& r) { r << "PRUEBA" << "" << false; });
    AddEngineCaseRows("unknown user", [](QTestData& r) { r << "NADIE" << "%1" << false; });
    // The account gets the correct password, so being inactive is the one possible cause of the
    // refusal.
    AddEngineCaseRows("inactive user", [](QTestData& r) { r << "INACTIVO" << "%1" << false; });
}

void tst_AppServerSecurity::login()
{
    QFETCH(QString, engine);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, accepted);
    TTestDatabase db(engine);
    {
        // The block ends the second database object before the login is tried. The account is
        // added for every row, which keeps the starting state equal.
        TServerDatabase database(db.Settings());
        TUserStore users(database);
        users.CreateUser(QStringLiteral("INACTIVO"), db.Password(), QStringLiteral("A"));
        users.SetActive(QStringLiteral("INACTIVO"), false);
    }
    // With the password "abc", "%1x" becomes "abcx". The empty password and other texts without a
    // marker are passed on as they are.
    QString given = password.contains(QLatin1String("%1")) ? password.arg(db.Password()) : password;
    // The tag has to end with exactly these words. If the row is renamed, the full password is
    // sent and the expected refusal does not come.
    if (QByteArray(QTest::currentDataTag()).endsWith("without its last letter"))
        given.chop(1);
    const QString message = SERVER_ERROR(CreateRemoteServer(QStringLiteral("BNmLqmre.BNmLqmreDmr"), db.Login(user, given)));
    // Wrong password, unknown user and inactive user share one message, so the reply does not tell
    // which of them applied.
    QCOMPARE(message, accepted ? QStringLiteral("<no error>") : QStringLiteral("Usuario o contraseña no válidos."));
}

void tst_AppServerSecurity::changedPassword()
{
    QFETCH(QString, engine);
    TTestDatabase db(engine);
    const QString fresh = RandomPassword();
    {
        TServerDatabase database(db.Settings());
        // The store writes the new password while db still remembers the old one. That is why
        // db.Login() without arguments below sends the outdated password and the later call has to
        // pass the fresh one.
        TUserStore(database).SetPassword(db.User(), fresh);
    }
    QCOMPARE(SERVER_ERROR(CreateRemoteServer(QStringLiteral("BNmLqmre.BNmLqmreDmr"), db.Login())),
             QStringLiteral("Usuario o contraseña no válidos."));
    auto server = SERVER_CALL(CreateRemoteServer(QStringLiteral("BNmLqmre.BNmLqmreDmr"), db.Login(db.User(), fresh)));
    QVERIFY(server);
}

void tst_AppServerSecurity::passwordsAreStoredAsHashes()
{
    QFETCH(QString, engine);
    TTestDatabase db(engine);
    TServerDatabase database(db.Settings());
    QSqlQuery query(database.Accounts().Database());
    // AccountsTable() supplies the table name, so the query fits either engine's way of keeping
    // the accounts.
    QVERIFY(query.exec(QStringLiteral("SELECT PASSWORD_HASH FROM %1").arg(database.AccountsTable())));
    QVERIFY(query.next());
    const QString hash = query.value(0).toString();
    // "$argon2id$" is 10 characters, so a failure prints the prefix and two more characters, not
    // the entire stored value.
    QVERIFY2(hash.startsWith(QLatin1String("$argon2id$")), qPrintable(hash.left(12)));
    QVERIFY(!hash.contains(db.Password()));
}

// This main creates a QCoreApplication without a GUI, which Qt needs to load its SQL driver
// plugins.
QTEST_GUILESS_MAIN(tst_AppServerSecurity)
#include "tst_appserver_security.moc"
