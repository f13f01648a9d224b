// The shell's opener of sibling programs: the program's library looked up as the shell
// looks up modules, and a new shell process started for it with this session's
// connection, user and the key, the password in the child's environment only. A stand-in
// script takes the new shell's place and writes down what it received.
#include "ProgramOpener.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The non-ASCII letter takes two bytes in UTF-8, so the comparison in startsAShellForTheProgram
// also notices a wrong encoding on the way through the environment.
const QString secret = QStringLiteral("s3creto-ñ-no-imprimir");

// Company "1" and the screenshot are here to be left out: the child must get the request's company
// and no screenshot argument.
ShellOptions session()
{
    ShellOptions options;
    options.protocol = QStringLiteral("postgresql");
    options.alias = QStringLiteral("nomina");
    options.server = QStringLiteral("db.local:5433");
    options.company = QStringLiteral("1");
    options.versionAndDate = QStringLiteral("2.5;2024-01-31");
    options.screenshot = QStringLiteral("/tmp/no-se-pasa.png");
    return options;
}

TShellProgramRequest request(const QString& program, const QString& location)
{
    return {program, QStringLiteral("Motivos de Retiro"), location, QStringLiteral("cod_mdej"), QStringLiteral("01"),
            QStringLiteral("3")};
}

// Resolved from the test binary's own directory, so the working directory doesn't matter.
// cleanPath folds the "..", turning /x/bin/../lib into /x/lib, because the result is compared as
// text with the path the child receives.
QString fixtureLibrary()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../lib/libShellFixture.so"));
}

} // namespace

class tst_HostOpener : public QObject {
    Q_OBJECT
private slots:
    void programNotInstalled_data();
    void programNotInstalled();
    void startsAShellForTheProgram();
    void keyBecomesASessionToken_data();
    void keyBecomesASessionToken();
};

// A bare file name and a full path must fail with the same message, which names the program and
// its title but not the location tried.
void tst_HostOpener::programNotInstalled_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("message");
    QTest::newRow("no library of that name")
        << "BNmMdeja" << "libBNmMdeja.so" << "El programa BNmMdeja (Motivos de Retiro) no está instalado en este equipo.";
    QTest::newRow("a path to nothing")
        << "BNmMdeja" << "/no/existe/libBNmMdeja.so" << "El programa BNmMdeja (Motivos de Retiro) no está instalado en este equipo.";
}

void tst_HostOpener::programNotInstalled()
{
    QFETCH(QString, program);
    QFETCH(QString, location);
    QFETCH(QString, message);
    QString error;
    const TShellProgramOpener open = makeProgramOpener(session(), QStringLiteral("ana"), secret,
                                                       QStringLiteral("/bin/false"));
    QVERIFY(!open(request(program, location), &error));
    QCOMPARE(error, message);
}

void tst_HostOpener::startsAShellForTheProgram()
{
    QVERIFY(QFileInfo::exists(fixtureLibrary()));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString script = dir.filePath(QStringLiteral("shell.sh"));
    QFile file(script);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Writes one argument per line, next to the script itself. The list goes to a temporary name
    // and is renamed last, so once argv.txt exists both it and password.txt are complete; the test
    // waits for that one file.
    file.write("#!/bin/sh\n"
               "here=$(dirname \"$0\")\n"
               "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$here/argv.tmp\"\n"
               "printf '%s' \"$BORVAN_PASSWORD\" > \"$here/password.txt\"\n"
               "mv \"$here/argv.tmp\" \"$here/argv.txt\"\n");
    // Closing flushes the script, and Linux refuses to execute a file that is still open for
    // writing.
    file.close();
    QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));

    // The program found by its bare location, as the server answers it.
    QString error;
    const TShellProgramOpener open = makeProgramOpener(session(), QStringLiteral("ana"), secret, script);
    QVERIFY2(open(request(QStringLiteral("ShellFixture"), QStringLiteral("libShellFixture.so")), &error), qPrintable(error));
    // The child runs as a separate process, so its output is polled for, up to 10 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(dir.filePath(QStringLiteral("argv.txt"))), 10000);

    QFile argv(dir.filePath(QStringLiteral("argv.txt")));
    QVERIFY(argv.open(QIODevice::ReadOnly));
    // The newline after the last argument would otherwise leave an empty string at the end of the
    // list.
    const QStringList arguments = QString::fromUtf8(argv.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The order counts, as the lists are compared whole. Company is the request's 3, not the
    // session's 1; field and value are joined as cod_mdej=01; the bare library name has become a
    // full path; the password is not among the arguments.
    QCOMPARE(arguments, (QStringList{"--protocol", "postgresql", "--alias", "nomina", "--server", "db.local:5433",
                                     "--user", "ana", "--company", "3", "--client-version", "2.5;2024-01-31",
                                     "--key", "cod_mdej=01", fixtureLibrary()}));
    QFile password(dir.filePath(QStringLiteral("password.txt")));
    QVERIFY(password.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(password.readAll()), secret);
}

void tst_HostOpener::keyBecomesASessionToken_data()
{
    QTest::addColumn<QString>("params");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    // With no key the parameters come back as they were, without an added blank or empty quotes.
    QTest::newRow("no key") << "uno dos" << "" << "uno dos";
    QTest::newRow("key alone") << "" << "cod_mdej=01" << "\"cod_mdej=01\"";
    QTest::newRow("after the session's tokens") << "uno" << "cod_mdej=01" << "uno \"cod_mdej=01\"";
    // The outer quotes keep the blank within one token, and quotes inside the value are removed:
    // La "Esperanza" ends as La Esperanza.
    QTest::newRow("blank kept inside, quote dropped") << "" << "nom=La \"Esperanza\"" << "\"nom=La Esperanza\"";
}

void tst_HostOpener::keyBecomesASessionToken()
{
    QFETCH(QString, params);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    QCOMPARE(sessionParamsWithKey(params, key), expected);
}

// Needs no display, but still creates the application object that fixtureLibrary asks for its
// directory.
QTEST_GUILESS_MAIN(tst_HostOpener)
#include "tst_host_opener.moc"
