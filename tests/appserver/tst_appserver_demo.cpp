// borvan-demo as the README and scripts/run.sh start it: the real program, with no
// terminal to ask at (its standard input is a pipe). A run either leaves a database its
// administrator can log in to, or changes nothing.
#include "TestDatabases.h"

#include "ServerRegistry.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace TestDatabases;

namespace {

// What one run left behind. exitCode stays -1 when the program timed out or crashed, so a test
// that expects 0 or 1 fails in both cases.
struct DemoRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// `password`: BORVAN_ADMIN_PASSWORD, unset when null.
DemoRun runDemo(const QStringList& arguments, const QString& password)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The variable may already be set where the tests run. Taking it out first makes a null
    // password mean a variable that is really unset.
    env.remove(QStringLiteral("BORVAN_ADMIN_PASSWORD"));
    // Only null leaves the variable out: an empty but non-null password would still set it, to an
    // empty value.
    if (!password.isNull())
        env.insert(QStringLiteral("BORVAN_ADMIN_PASSWORD"), password);
    // Qt's offscreen platform needs no display, so the program can start on a machine without one.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess demo;
    demo.setProcessEnvironment(env);
    demo.start(QStringLiteral(DEMO_EXE), arguments);
    // With the write channel closed, the program meets end of file if it reads its standard input,
    // instead of waiting for an answer until the time limit.
    demo.closeWriteChannel();
    DemoRun result;
    if (!demo.waitForFinished(60000)) {
        demo.kill();
        // Waits for the killed process to end, so that the QProcess is not destroyed with its
        // program still running.
        demo.waitForFinished();
        result.err = QStringLiteral("borvan-demo did not finish in 60 s");
        return result;
    }
    // exitCode() means something only after a normal exit; a crash is turned into -1.
    result.exitCode = demo.exitStatus() == QProcess::NormalExit ? demo.exitCode() : -1;
    result.out = QString::fromUtf8(demo.readAllStandardOutput());
    result.err = QString::fromUtf8(demo.readAllStandardError());
    return result;
}

QStringList entries(const QString& folder)
{
    // Hidden and system entries count too, so a leftover file under a dot name shows up. Sorting
    // by name makes two listings comparable, and a folder that does not exist gives an empty list.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QStringList demoArguments(const TTestDatabase& db)
{
    const TServerLogin login = db.Login();
    QStringList arguments{QStringLiteral("--protocol"), login.Protocol, QStringLiteral("--alias"), login.Alias};
    if (!login.Server.isEmpty())
        arguments << QStringLiteral("--server") << login.Server;
    return arguments;
}

QString loginError(const TServerLogin& login)
{
    // The text is "<no error>" when the login goes through; the tests compare with it.
    return SERVER_ERROR(CreateRemoteServer(QStringLiteral("BNmLqmre.BNmLqmreDmr"), login));
}

} // namespace

class tst_AppServerDemo : public QObject {
    Q_OBJECT
private slots:
    void newSqliteDatabase_data();
    void newSqliteDatabase();
    void rowsAndAdministratorTogether_data() { AddEngineRows(); }
    void rowsAndAdministratorTogether();
};

void tst_AppServerDemo::newSqliteDatabase_data()
{
    QTest::addColumn<QString>("before");     // what the folder holds: "", "empty file", "data only", "credentials only"
    QTest::addColumn<QString>("admin");      // --admin
    QTest::addColumn<QString>("password");   // BORVAN_ADMIN_PASSWORD; null: unset
    QTest::addColumn<QString>("message");    // in stderr; empty: the run succeeds
    const QString password = RandomPassword();
    QTest::newRow("new, password in the environment") << "" << "ADMIN" << password << "";
    QTest::newRow("new, no terminal and no variable") << "" << "ADMIN" << QString() << "BORVAN_ADMIN_PASSWORD";
    // The tab is added to the password that the first row gets accepted, so the control character
    // is the only reason left to refuse it.
    QTest::newRow("new, password with a control character")
        << "" << "ADMIN" << password + QStringLiteral("\t") << "La contraseña no puede tener caracteres de control.";
    // Refused once the tables are made and the rows written: the run still leaves nothing.
    QTest::newRow("new, administrator code refused on the way")
        << "" << "DEMASIADOLARGO" << password << "El código de usuario debe tener entre 1 y 8 caracteres.";
    QTest::newRow("empty file in place") << "empty file" << "ADMIN" << password << "";
    QTest::newRow("data without credentials, no variable") << "data only" << "ADMIN" << QString() << "BORVAN_ADMIN_PASSWORD";
    QTest::newRow("data without credentials, administrator code refused")
        << "data only" << "DEMASIADOLARGO" << password << "El código de usuario debe tener entre 1 y 8 caracteres.";
    QTest::newRow("data without credentials, password given") << "data only" << "ADMIN" << password << "";
    QTest::newRow("credentials without data") << "credentials only" << "ADMIN" << password << "borre";
}

// Puts the folder in the state `before` names, lists it, runs the program once and then follows
// one of two paths: with a message the run must fail and leave the same listing; without one it
// must leave a database that ADMIN can log in to.
void tst_AppServerDemo::newSqliteDatabase()
{
    QFETCH(QString, before);
    QFETCH(QString, admin);
    QFETCH(QString, password);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("datos"));
    const QString file = QDir(folder).filePath(QStringLiteral("borvan.db"));
    const QString users = file + QStringLiteral(".users");
    // The "" rows match neither branch, so for them even the folder is missing and the program has
    // to make it.
    if (before == QLatin1String("empty file") || before == QLatin1String("credentials only")) {
        QVERIFY(QDir().mkpath(folder));
        QFile touched(before == QLatin1String("empty file") ? file : users);
        // Opening for writing is enough to create the file, with no bytes in it.
        QVERIFY(touched.open(QIODevice::WriteOnly));
    } else if (before == QLatin1String("data only")) {
        // A complete run makes both files, and removing the credentials file then leaves real
        // tables and rows with no one to log in. Its random password is not kept, because that
        // administrator goes with the file.
        const DemoRun made = runDemo({QStringLiteral("--alias"), file}, RandomPassword());
        QVERIFY2(made.exitCode == 0, qPrintable(made.err));
        QVERIFY(QFile::remove(users));
    }
    // Has to be read after the preparation and before the run under test, since a refused run is
    // compared with it.
    const QStringList found = entries(folder);

    const DemoRun r = runDemo({QStringLiteral("--alias"), file, QStringLiteral("--admin"), admin}, password);
    if (!message.isEmpty()) {
        QVERIFY2(r.exitCode == 1, qPrintable(r.out + r.err));
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QCOMPARE(entries(folder), found);
        return;
    }
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QVERIFY2(r.out.contains(QStringLiteral("Usuario ADMIN creado.")), qPrintable(r.out));
    QVERIFY(!r.out.contains(password) && !r.err.contains(password));
    QCOMPARE(entries(folder), (QStringList{QStringLiteral("borvan.db"), QStringLiteral("borvan.db.users")}));
    // The mask keeps only the read bits of group and others, and none may remain: owner-only 0600
    // passes, while 0640 would leave ReadGroup and fail.
    QCOMPARE(QFile::permissions(users) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());

    TServerLogin login;
    login.Protocol = QStringLiteral("sqlite");
    login.Alias = file;
    login.User = QStringLiteral("ADMIN");
    login.Password = password;
    QCOMPARE(loginError(login), QStringLiteral("<no error>"));

    // Every later run finds the administrator and asks for nothing.
    const DemoRun again = runDemo({QStringLiteral("--alias"), file}, QString());
    // The null password leaves the variable unset, so exit code 0 shows that none was needed.
    QVERIFY2(again.exitCode == 0, qPrintable(again.err));
    QVERIFY2(again.out.contains(QStringLiteral("0 filas")) && again.out.contains(QStringLiteral("ya existe")),
             qPrintable(again.out));
}

// On an existing database the missing demo rows and a new administrator are written
// together: a run that cannot ask, or whose administrator is refused, adds no row.
void tst_AppServerDemo::rowsAndAdministratorTogether()
{
    QFETCH(QString, engine);
    TTestDatabase db(engine);
    // Leaves the tables and the credentials in place but no demo rows, so the counts below tell
    // whether a run wrote any: 0 after each refused run, 7 after the accepted one.
    db.Query(QStringLiteral("DELETE FROM NM_LQMRE"));
    const QStringList arguments = demoArguments(db);
    const QString password = RandomPassword();

    // No --admin is passed here or in the last run, whose new user logs in as ADMIN below: that is
    // the code used by default.
    const DemoRun unasked = runDemo(arguments, QString());
    QVERIFY2(unasked.exitCode == 1, qPrintable(unasked.out + unasked.err));
    QVERIFY2(unasked.err.contains(QStringLiteral("BORVAN_ADMIN_PASSWORD")), qPrintable(unasked.err));
    QCOMPARE(db.Query(QStringLiteral("SELECT COUNT(*) FROM NM_LQMRE")), QVariantList{0});

    const DemoRun refused = runDemo(arguments + QStringList{QStringLiteral("--admin"), QStringLiteral("DEMASIADOLARGO")},
                                    password);
    QVERIFY2(refused.exitCode == 1, qPrintable(refused.out + refused.err));
    QCOMPARE(db.Query(QStringLiteral("SELECT COUNT(*) FROM NM_LQMRE")), QVariantList{0});

    const DemoRun done = runDemo(arguments, password);
    QVERIFY2(done.exitCode == 0, qPrintable(done.err));
    QCOMPARE(db.Query(QStringLiteral("SELECT COUNT(*) FROM NM_LQMRE")), QVariantList{7});
    QCOMPARE(loginError(db.Login(QStringLiteral("ADMIN"), password)), QStringLiteral("<no error>"));
    // The login the test database came with must still work beside the new administrator.
    QCOMPARE(loginError(db.Login()), QStringLiteral("<no error>"));
}

QTEST_GUILESS_MAIN(tst_AppServerDemo)
#include "tst_appserver_demo.moc"
