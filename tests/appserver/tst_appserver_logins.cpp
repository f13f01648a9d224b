// What a login attempt gives away on each engine: nothing about whether the user exists
// (the same Argon2id work either way), nothing to the database for a code or password
// with control characters, and nothing through a credential file others can read.
#include "TestDatabases.h"

#include "ServerRegistry.h"
#include "UserStore.h"

#include <QFile>
#include <QSqlQuery>
#include <QTest>

using namespace TestDatabases;

namespace {

// "$argon2id$v=19$m=65536,t=2,p=1$": the algorithm and the limits, which alone decide
// what checking a password against the hash costs.
QByteArray hashParameters(const QByteArray& hash)
{
    return hash.left(hash.lastIndexOf('$', hash.lastIndexOf('$') - 1) + 1);
}

} // namespace

class tst_AppServerLogins : public QObject {
    Q_OBJECT
private slots:
    // First, so that its first row is this process's first refused login.
    void refusalCostsOneVerification_data();
    void refusalCostsOneVerification();
    void decoyHasTheLimitsOfANewHash_data() { AddEngineRows(); }
    void decoyHasTheLimitsOfANewHash();
    void controlCharacters_data();
    void controlCharacters();
    void newUserWithControlCharacters_data() { AddEngineRows(); }
    void newUserWithControlCharacters();
    void credentialFileReadableByOthers();
};

void tst_AppServerLogins::refusalCostsOneVerification_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");   // "%1": the right password
    AddEngineCaseRows("unknown user", [](QTestData& r) { r << "NADIE" << "%1"; });
    AddEngineCaseRows("wrong password", [](QTestData& r) { r << "PRUEBA" << "%1x"; });
    AddEngineCaseRows("empty password", [](QTestData& r) { r << "PRUEBA" << ""; });
    AddEngineCaseRows("inactive user", [](QTestData& r) { r << "INACTIVO" << "%1"; });
    AddEngineCaseRows("unknown user again", [](QTestData& r) { r << "OTRO" << "%1"; });
}

// Every refusal checks exactly one hash and makes none, from the first attempt on: an
// unknown user is not refused faster or slower than a wrong password.
void tst_AppServerLogins::refusalCostsOneVerification()
{
    QFETCH(QString, engine);
    QFETCH(QString, user);
    QFETCH(QString, password);
    TTestDatabase db(engine);
    TServerDatabase database(db.Settings());
    TUserStore users(database);
    if (user == QLatin1String("INACTIVO")) {
        users.CreateUser(user, db.Password(), QStringLiteral("A"));
        users.SetActive(user, false);
    }
    const TPasswordWork before = TUserStore::PasswordWork();
    const QString given = password.isEmpty() ? password : password.arg(db.Password());
    const QString message = SERVER_ERROR(users.VerifyLogin(user, given));
    const TPasswordWork after = TUserStore::PasswordWork();
    QCOMPARE(message, TUserStore::RefusedMessage());
    QCOMPARE(after.Hashes - before.Hashes, quint64(0));
    QCOMPARE(after.Verifications - before.Verifications, quint64(1));
}

// The decoy costs what a stored hash costs: the same algorithm and limits as the hash
// just made for the test's user.
void tst_AppServerLogins::decoyHasTheLimitsOfANewHash()
{
    QFETCH(QString, engine);
    TTestDatabase db(engine);
    TServerDatabase database(db.Settings());
    QSqlQuery query(database.Accounts().Database());
    QVERIFY(query.exec(QStringLiteral("SELECT PASSWORD_HASH FROM %1").arg(database.AccountsTable())));
    QVERIFY(query.next());
    const QByteArray stored = query.value(0).toString().toLatin1();
    const QByteArray decoy = TUserStore::DecoyHash();
    QVERIFY2(hashParameters(stored).startsWith("$argon2id$v=19$m="), stored.left(32).constData());
    QCOMPARE(hashParameters(decoy), hashParameters(stored));
    QVERIFY(decoy != stored);
}

void tst_AppServerLogins::controlCharacters_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");   // "%1": the right password
    QTest::addColumn<bool>("accepted");
    const auto row = [](const char* name, const QString& user, const QString& password, bool accepted) {
        AddEngineCaseRows(name, [&](QTestData& r) { r << user << password << accepted; });
    };
    const QString nul(QChar(u'\0'));
    row("NUL after the code", QStringLiteral("PRUEBA") + nul, QStringLiteral("%1"), false);
    row("NUL inside the code", QStringLiteral("PRU") + nul + QStringLiteral("EBA"), QStringLiteral("%1"), false);
    row("NUL alone as the code", nul, QStringLiteral("%1"), false);
    row("NUL quote and comment", QStringLiteral("A") + nul + QStringLiteral("'; --"), QStringLiteral("%1"), false);
    row("tab after the code", QStringLiteral("PRUEBA\t"), QStringLiteral("%1"), false);
    row("newline before the code", QStringLiteral("\nPRUEBA"), QStringLiteral("%1"), false);
    row("escape in the code", QStringLiteral("PRU\x1b" "EBA"), QStringLiteral("%1"), false);
    row("DEL in the code", QStringLiteral("PRUEBA\x7f"), QStringLiteral("%1"), false);
    row("NUL after the right password", QStringLiteral("PRUEBA"), QStringLiteral("%1") + nul, false);
    row("NUL then more after the right password", QStringLiteral("PRUEBA"), QStringLiteral("%1") + nul + QStringLiteral("x"),
        false);
    row("carriage return after the password", QStringLiteral("PRUEBA"), QStringLiteral("%1\r"), false);
    row("unit separator in the password", QStringLiteral("PRUEBA"), QStringLiteral("%1\x1f"), false);
    // Blanks around a code are no control characters: the code is found without them.
    row("blanks around the code", QStringLiteral("  PRUEBA "), QStringLiteral("%1"), true);
}

// A control character is refused with the message of a wrong password, before the code
// or the password goes anywhere (no hash is checked, no driver error comes back).
void tst_AppServerLogins::controlCharacters()
{
    QFETCH(QString, engine);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, accepted);
    TTestDatabase db(engine);
    const TPasswordWork before = TUserStore::PasswordWork();
    const TServerLogin login = db.Login(user, password.arg(db.Password()));
    const QString message = SERVER_ERROR(CreateRemoteServer(QStringLiteral("BNmLqmre.BNmLqmreDmr"), login));
    const TPasswordWork after = TUserStore::PasswordWork();
    QCOMPARE(message, accepted ? QStringLiteral("<no error>") : TUserStore::RefusedMessage());
    QCOMPARE(after.Verifications - before.Verifications, quint64(accepted ? 1 : 0));
}

void tst_AppServerLogins::newUserWithControlCharacters()
{
    QFETCH(QString, engine);
    TTestDatabase db(engine);
    TServerDatabase database(db.Settings());
    TUserStore users(database);
    QCOMPARE(SERVER_ERROR(users.CreateUser(QStringLiteral("NUEVO") + QChar(u'\0'), db.Password(), QStringLiteral("A"))),
             QStringLiteral("El código de usuario no puede tener caracteres de control."));
    QCOMPARE(SERVER_ERROR(users.CreateUser(QStringLiteral("NUEVO"), db.Password() + QStringLiteral("\n"), QStringLiteral("A"))),
             QStringLiteral("La contraseña no puede tener caracteres de control."));
    QCOMPARE(SERVER_ERROR(users.SetPassword(db.User(), QStringLiteral("a\x7f"))),
             QStringLiteral("La contraseña no puede tener caracteres de control."));
    QVERIFY(!users.Exists(QStringLiteral("NUEVO")));
    QVERIFY(!users.Exists(QStringLiteral("PRUEBA") + QChar(u'\0')));
    // The refused new password left the old one in place.
    QVERIFY(SERVER_CALL(CreateRemoteServer(QStringLiteral("BNmLqmre.BNmLqmreDmr"), db.Login())));
}

// SQLite keeps the credentials in a file of their own: one that the group or anyone can
// read (copied with a loose umask, say) is restricted to its owner at the next login,
// together with its journal files.
void tst_AppServerLogins::credentialFileReadableByOthers()
{
    TTestDatabase db(QStringLiteral("sqlite"));
    const QString users = db.Login().Alias + QStringLiteral(".users");
    const QString journal = users + QStringLiteral("-wal");
    QFile(journal).open(QIODevice::Append);   // SQLite may have removed it on close
    for (const QString& file : {users, journal})
        QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                                | QFileDevice::ReadOther | QFileDevice::WriteOther));

    const auto server = SERVER_CALL(CreateRemoteServer(QStringLiteral("BNmLqmre.BNmLqmreDmr"), db.Login()));
    QVERIFY(server);
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther
                                            | QFileDevice::WriteOther;
    for (const QString& file : {users, journal}) {
        QVERIFY2(QFile::exists(file), qPrintable(file));
        QCOMPARE(QFile::permissions(file) & (others | QFileDevice::ReadOwner | QFileDevice::WriteOwner),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
}

QTEST_GUILESS_MAIN(tst_AppServerLogins)
#include "tst_appserver_logins.moc"
