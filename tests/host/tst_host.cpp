// The shell as a person or CI starts it: the real borvan-shell executable, run on stand-in
// module libraries that log every call it makes.
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The tests start the shell as a child process through run and judge it from outside, by its exit
// code, its two output streams, the files it leaves and the JSON log that the fixture modules
// append to. Before a row runs, init makes a fresh temporary folder, and run points the log, the
// data folder and the settings into it, so rows share no state. A slot ending in _data supplies
// the rows that its namesake fetches. The tests on BNmLqmre first build a database with
// demoDatabase and skip when it returns none. The string below is the password they pass around,
// and its non-ASCII letter makes an encoding error show.
const QString secret = QStringLiteral("s3creto-ñ-no-imprimir");

// The outcome of one run. The defaults describe a failure: a run that hits the time limit keeps -1
// and CrashExit, so tests that expect NormalExit or an exit code of 0 or 1 fail on it.
struct Run {
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    QString out;
    QString err;
};

} // namespace

// QTest finds the private slots through the meta-object and runs them in the order declared. The
// helpers under the plain private section are not slots, so they are never taken for tests.
class tst_Host : public QObject {
    Q_OBJECT
private slots:
    void init();
    void loadArguments_data();
    void loadArguments();
    void screenshotHostsTheModuleWidget_data();
    void screenshotHostsTheModuleWidget();
    void resizeIsForwardedOnce_data();
    void resizeIsForwardedOnce();
    void loadFailures_data();
    void loadFailures();
    void refusedBeforeLoad_data();
    void refusedBeforeLoad();
    void exportFromAModuleWithoutListings();
    void lastCompanyIsTheDefault();
    void realModuleExportsItsListing_data();
    void realModuleExportsItsListing();
    void withoutADisplay_data();
    void withoutADisplay();
    void realModuleScreenshot();
    void checkCoverage_data();
    void checkCoverage();

private:
    Run run(const QStringList& arguments, const QStringList& environment = {});
    // A demonstration database made with borvan-demo; empty when the module is not built.
    QString demoDatabase();
    // The log in the order the calls were made, since the fixture appends to it.
    QList<QJsonObject> calls() const;
    QList<QJsonObject> callsNamed(const QString& name) const;

    // Owned by the test object and replaced in init. Replacing it deletes the previous row's
    // folder with whatever that run left there.
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Runs before each data row, not just once per test function. When the check fails, QTest does not
// go on to the test itself.
void tst_Host::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// Runs the shell to its end and returns what it left behind. The environment is built in layers:
// the caller's own, minus the variables the tests control, plus the defaults for this folder, and
// last the NAME=value entries of the row, which therefore win.
Run tst_Host::run(const QStringList& arguments, const QStringList& environment)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Values exported on the developer's or CI machine must not decide a result: an inherited
    // BORVAN_PASSWORD, for instance, would spoil the row that expects no password anywhere.
    for (const char* name : {"BORVAN_PASSWORD", "BORVAN_USER", "CI", "BORVAN_FIXTURE_HANDLE",
                             "BORVAN_FIXTURE_RESIZE", "BORVAN_FIXTURE_THROW", "BORVAN_FIXTURE_GROW"})
        env.remove(QString::fromLatin1(name));
    // No screen is needed with this platform plugin. Tests that must prove no window is opened
    // override it with an empty value.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The marker @DATA@ in the rows of loadArguments stands for this folder.
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir->filePath(QStringLiteral("data")));
    // The shell's settings (last company, window geometry) of this test alone.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir->filePath(QStringLiteral("config")));
    // Nothing creates this file beforehand, so it exists only once a fixture function has been
    // called.
    env.insert(QStringLiteral("BORVAN_FIXTURE_LOG"), m_dir->filePath(QStringLiteral("calls.jsonl")));
    // Only the first equals sign separates: "A=b=c" sets A to "b=c". An entry such as
    // "BORVAN_PASSWORD=" sets the variable to an empty text, which is not the same as leaving it
    // unset.
    for (const QString& assignment : environment)
        env.insert(assignment.section(QLatin1Char('='), 0, 0), assignment.section(QLatin1Char('='), 1));

    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(SHELL_EXE), arguments);
    Run result;
    // A shell that waits for someone to answer a dialog would hang the test, hence the limit. The
    // second wait lets the killed process end before the QProcess object is destroyed.
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        result.err = QStringLiteral("borvan-shell did not finish in 30 s");
        return result;
    }
    result.exitCode = process.exitCode();
    result.exitStatus = process.exitStatus();
    // The expected messages hold accented letters, so both streams are decoded as UTF-8 whatever
    // the locale of the machine.
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// Reads the log afresh, one JSON object per line. A log that cannot be opened gives an empty list,
// which is how the tests see that no module function was reached.
QList<QJsonObject> tst_Host::calls() const
{
    QList<QJsonObject> result;
    QFile log(m_dir->filePath(QStringLiteral("calls.jsonl")));
    if (!log.open(QIODevice::ReadOnly))
        return result;
    while (!log.atEnd()) {
        // The newline that ends each entry is cut before parsing. A line that is no JSON object
        // would still add an empty entry, and so would show in the counts the tests compare.
        const QByteArray line = log.readLine().trimmed();
        if (!line.isEmpty())
            result.append(QJsonDocument::fromJson(line).object());
    }
    return result;
}

// Keeps the order of the log and reads the file again on each call, so the result is current after
// a second run.
QList<QJsonObject> tst_Host::callsNamed(const QString& name) const
{
    QList<QJsonObject> result;
    for (const QJsonObject& call : calls())
        if (call[QStringLiteral("call")].toString() == name)
            result.append(call);
    return result;
}

// The rows hold the markers @DIR@ and @DATA@ instead of paths, because QTest collects them before
// init has made the folder they will run in.
void tst_Host::loadArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QStringList>("expected"); // arguments 2 to 9 of BOpLoadDllW

    // The last argument when --client-version is not given: the version, a semicolon and the
    // current date in ISO form, as in 0.1;2024-01-31.
    const QString today = QStringLiteral("0.1;") + QDate::currentDate().toString(Qt::ISODate);
    // The parameters mix spaces, quotes and an equals sign, and must reach the module unchanged,
    // without being split or quoted again.
    QTest::newRow("every option given")
        << QStringList{QStringLiteral("--protocol"), QStringLiteral("postgresql"), QStringLiteral("--alias"),
                       QStringLiteral("nomina"), QStringLiteral("--server"), QStringLiteral("db.local"),
                       QStringLiteral("--user"), QStringLiteral("ana"), QStringLiteral("--company"),
                       QStringLiteral("7"), QStringLiteral("--params"), QStringLiteral("uno \"dos tres\" AND x=1"),
                       QStringLiteral("--client-version"), QStringLiteral("2.5;2024-01-31")}
        << QStringList{QStringLiteral("BORVAN_PASSWORD=") + secret}
        << QStringList{QStringLiteral("postgresql"), QStringLiteral("nomina"), QStringLiteral("db.local"),
                       QStringLiteral("ana"), secret, QStringLiteral("7"), QStringLiteral("uno \"dos tres\" AND x=1"),
                       QStringLiteral("2.5;2024-01-31")};
    // The SQLite database defaults to the user's data folder, which the shell creates.
    QTest::newRow("defaults, user from BORVAN_USER")
        << QStringList{}
        << QStringList{QStringLiteral("BORVAN_USER=luis"), QStringLiteral("BORVAN_PASSWORD=") + secret}
        << QStringList{QStringLiteral("sqlite"), QStringLiteral("@DATA@/Borvan/borvan-shell/borvan.db"), QString(),
                       QStringLiteral("luis"), secret, QStringLiteral("1"), QString(), today};
    // The variable is set but empty, and that counts as a password given. Leaving it out
    // altogether is refused, as a row of refusedBeforeLoad checks.
    QTest::newRow("--user wins over BORVAN_USER, empty password accepted")
        << QStringList{QStringLiteral("--user"), QStringLiteral("ana")}
        << QStringList{QStringLiteral("BORVAN_USER=luis"), QStringLiteral("BORVAN_PASSWORD=")}
        << QStringList{QStringLiteral("sqlite"), QStringLiteral("@DATA@/Borvan/borvan-shell/borvan.db"), QString(),
                       QStringLiteral("ana"), QString(), QStringLiteral("1"), QString(), today};
    // Another program opened this one on a record: the key is one more session token.
    QTest::newRow("key of the program that opens this one")
        << QStringList{QStringLiteral("--user"), QStringLiteral("ana"), QStringLiteral("--params"), QStringLiteral("uno"),
                       QStringLiteral("--key"), QStringLiteral("cod_mdej=01")}
        << QStringList{QStringLiteral("BORVAN_PASSWORD=") + secret}
        << QStringList{QStringLiteral("sqlite"), QStringLiteral("@DATA@/Borvan/borvan-shell/borvan.db"), QString(),
                       QStringLiteral("ana"), secret, QStringLiteral("1"), QStringLiteral("uno \"cod_mdej=01\""), today};
    // The file holds two lines, the first ending in CR LF. A carriage return left on the password,
    // or the second line joined to it, would make the comparison with the secret fail.
    QTest::newRow("password file: first line only, CRLF cut, wins over BORVAN_PASSWORD")
        << QStringList{QStringLiteral("--user"), QStringLiteral("ana"), QStringLiteral("--password-file"),
                       QStringLiteral("@DIR@/clave.txt"), QStringLiteral("--alias"), QStringLiteral("/tmp/x.db")}
        << QStringList{QStringLiteral("BORVAN_PASSWORD=otra")}
        << QStringList{QStringLiteral("sqlite"), QStringLiteral("/tmp/x.db"), QString(), QStringLiteral("ana"),
                       secret, QStringLiteral("1"), QString(), today};
}

// Lets the shell load the fixture and compares the texts the module received with the row. The
// screenshot option is there so that the shell ends by itself; the picture is not looked at.
void tst_Host::loadArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, environment);
    QFETCH(QStringList, expected);
    const QString data = m_dir->filePath(QStringLiteral("data"));
    // Only now is the folder of this row known, so the markers are replaced here.
    arguments.replaceInStrings(QStringLiteral("@DIR@"), m_dir->path());
    expected.replaceInStrings(QStringLiteral("@DATA@"), data);
    // Written for all rows, though only the one with --password-file reads it.
    QFile passwordFile(m_dir->filePath(QStringLiteral("clave.txt")));
    QVERIFY(passwordFile.open(QIODevice::WriteOnly));
    passwordFile.write(secret.toUtf8() + "\r\nsegunda linea\n");
    passwordFile.close();

    const Run r = run(QStringList{QStringLiteral(FIXTURE_MODULE), QStringLiteral("--screenshot"),
                                  m_dir->filePath(QStringLiteral("s.png"))}
                          + arguments,
                      environment);
    QVERIFY2(r.exitStatus == QProcess::NormalExit && r.exitCode == 0, qPrintable(r.err));
    // Checked on a successful run as well, since a password can leak through a progress or debug
    // message as easily as through an error.
    QVERIFY2(!r.out.contains(secret) && !r.err.contains(secret), "the password was printed");

    // The fixture logs a load through BOpLoadDll under this name too, after an entry of its own,
    // so this count alone does not tell which of the two was called.
    const QList<QJsonObject> loads = callsNamed(QStringLiteral("BOpLoadDllW"));
    QCOMPARE(loads.size(), 1);
    QVariantList received = loads[0][QStringLiteral("args")].toArray().toVariantList();
    QCOMPARE(received.size(), 9);
    // The fixture writes this 0 itself, to keep the positions in line with the nine parameters.
    // Taking it off leaves the eight texts that the row lists.
    QCOMPARE(received.takeFirst().toInt(), 0);
    QStringList texts;
    for (const QVariant& v : received)
        texts.append(v.toString());
    QCOMPARE(texts, expected);
    // Concerns the rows where the database path was left to its default. Nothing in the test
    // creates that folder, so if it exists the shell made it. Aliases such as nomina or /tmp/x.db
    // lie elsewhere and are passed over.
    if (expected[1].startsWith(data))
        QVERIFY(QFileInfo(expected[1]).dir().exists());
}

void tst_Host::screenshotHostsTheModuleWidget_data()
{
    QTest::addColumn<QString>("module");
    QTest::newRow("library path") << QStringLiteral(FIXTURE_MODULE);
    // The fixtures land in the build's lib/ folder, where a bare name is looked up.
    QTest::newRow("bare name found in ../lib") << QStringLiteral("ShellFixture");
}

// Checks the picture first, then the log, which shows how the window treated the widget between
// load and unload.
void tst_Host::screenshotHostsTheModuleWidget()
{
    QFETCH(QString, module);
    const QString png = m_dir->filePath(QStringLiteral("captura.png"));
    const Run r = run({module, QStringLiteral("--user"), QStringLiteral("ana"), QStringLiteral("--screenshot"), png},
                      {QStringLiteral("BORVAN_PASSWORD=") + secret});
    QVERIFY2(r.exitStatus == QProcess::NormalExit && r.exitCode == 0, qPrintable(r.err));

    // The window starts at the size of the module's widget (640 x 360 in the fixture).
    QImageReader reader(png);
    // The reader is asked only for the format and the size, so the pixels are not compared.
    QCOMPARE(reader.format(), QByteArray("png"));
    QCOMPARE(reader.size(), QSize(640, 360));

    const QList<QJsonObject> log = calls();
    // Exactly a load and an unload. A third entry would be a CambiarTamano or CambiarAltura call,
    // or a load made through BOpLoadDll, which logs twice.
    QCOMPARE(log.size(), 2);
    QCOMPARE(log.first()[QStringLiteral("call")].toString(), QStringLiteral("BOpLoadDllW"));
    // Hosting the widget at its own size is no resize the module needs to hear of.
    const QJsonObject unload = log.last();
    QCOMPARE(unload[QStringLiteral("call")].toString(), QStringLiteral("BOpUnLoadDll"));
    // The fixture notes this before it deletes the widget itself. It tracks the widget with a
    // QPointer, which turns null if a parent window has already deleted it as its child.
    QVERIFY2(unload[QStringLiteral("formAlive")].toBool(), "the window freed the module's widget");
    // The module deletes the widget in BOpUnLoadDll, so by then the shell must have detached it
    // from its window.
    QVERIFY2(!unload[QStringLiteral("formHasParent")].toBool(), "the widget was still in the window at unload");
}

void tst_Host::resizeIsForwardedOnce_data()
{
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QSize>("captured"); // the PNG's size; invalid when not fixed

    // The module resizes its widget in answer, and the layout resizes it again: neither may
    // come back as another call. Not square, so that swapped width and height show.
    QTest::newRow("module resizes its widget") << QStringList{} << QSize(700, 500);
    // Resizing the window from inside CambiarTamano must not call the module again.
    QTest::newRow("module widens the window itself") << QStringList{QStringLiteral("BORVAN_FIXTURE_GROW=10")}
                                                     << QSize();
}

// The fixture resizes the window around its widget to 700 x 500 from a timer, once the event loop
// runs. The shell must report that to the module with a single CambiarTamano, although the
// module's answer causes further resize events.
void tst_Host::resizeIsForwardedOnce()
{
    QFETCH(QStringList, environment);
    QFETCH(QSize, captured);
    const QString png = m_dir->filePath(QStringLiteral("captura.png"));
    // The row's entries come first and the common ones after them. In the second row the module
    // answers by asking for a window 700 + 10 = 710 pixels wide while the shell is still inside
    // the call.
    const Run r = run({QStringLiteral(FIXTURE_MODULE), QStringLiteral("--user"), QStringLiteral("ana"),
                       QStringLiteral("--screenshot"), png},
                      environment + QStringList{QStringLiteral("BORVAN_PASSWORD=x"),
                                                QStringLiteral("BORVAN_FIXTURE_RESIZE=700x500")});
    QVERIFY2(r.exitStatus == QProcess::NormalExit && r.exitCode == 0, qPrintable(r.err));

    const QList<QJsonObject> resizes = callsNamed(QStringLiteral("CambiarTamano"));
    // Two entries here would mean that a resize made by the module, or by the layout in answer to
    // it, was sent back to the module.
    QCOMPARE(resizes.size(), 1);
    QCOMPARE(resizes[0][QStringLiteral("args")].toArray(), (QJsonArray{700, 500}));
    // The fixture reads this from the top-level window around its widget during the call. It must
    // be the title the module gave to its own widget.
    QCOMPARE(resizes[0][QStringLiteral("windowTitle")].toString(), QStringLiteral("Módulo de prueba"));
    // A default QSize is invalid, so the row in which the module widens the window skips this
    // comparison.
    if (captured.isValid())
        QCOMPARE(QImageReader(png).size(), captured);
    // However the resizing went, the module must still be unloaded, and nothing may be called
    // after that.
    QCOMPARE(calls().last()[QStringLiteral("call")].toString(), QStringLiteral("BOpUnLoadDll"));
}

// The last column separates failures inside the load function, after which the module still has to
// be unloaded, from those where the load function was never reached.
void tst_Host::loadFailures_data()
{
    QTest::addColumn<QString>("module");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("unloaded"); // BOpUnLoadDll called, to free what the load made

    // The compiler joins the adjacent literals, so the full path of the library is part of the
    // expected message.
    QTest::newRow("load raises Exception")
        << QStringLiteral(FIXTURE_THROWS) << QStringList{}
        << QStringLiteral("No se pudo cargar el módulo " FIXTURE_THROWS ": La base de datos de prueba no responde")
        << true;
    // Only the end of the message is compared, from the colon after the module's name. The
    // accented letter arrives as bytes from what() and is garbled unless they are read as UTF-8.
    QTest::newRow("load raises std::exception, UTF-8 message")
        << QStringLiteral(FIXTURE_THROWS) << QStringList{QStringLiteral("BORVAN_FIXTURE_THROW=std")}
        << QStringLiteral(": fallo estándar del módulo de prueba") << true;
    // The fixture returns 0 before it creates a widget, so there is nothing to host, yet the
    // unload call is still expected.
    QTest::newRow("null handle") << QStringLiteral(FIXTURE_MODULE)
                                 << QStringList{QStringLiteral("BORVAN_FIXTURE_HANDLE=null")}
                                 << QStringLiteral("no devolvió ninguna ventana") << true;
    // The fixture returns a fixed number without creating a widget. The shell must report that the
    // window is not one of this process instead of trying to host it.
    QTest::newRow("handle of no widget") << QStringLiteral(FIXTURE_MODULE)
                                         << QStringList{QStringLiteral("BORVAN_FIXTURE_HANDLE=foreign")}
                                         << QStringLiteral("no es de este proceso") << true;
    // The export is found missing before the load function is called, so the log has no unload
    // entry either.
    QTest::newRow("missing export named") << QStringLiteral(FIXTURE_INCOMPLETE) << QStringList{}
                                          << QStringLiteral("la biblioteca no exporta la función CambiarAltura")
                                          << false;
    QTest::newRow("library path that does not exist")
        << m_dir->filePath(QStringLiteral("libNada.so")) << QStringList{}
        << QStringLiteral("No se pudo cargar el módulo %1: ").arg(m_dir->filePath(QStringLiteral("libNada.so")))
        << false;
    // A bare name is turned into a file name, here NoExiste into libNoExiste.so, and the message
    // gives both.
    QTest::newRow("bare name found nowhere") << QStringLiteral("NoExiste") << QStringList{}
                                             << QStringLiteral("No se pudo cargar el módulo NoExiste: no se "
                                                               "encontró libNoExiste.so")
                                             << false;
}

// A failed load must end as an ordinary exit with code 1 and a message, whether the module raised
// an error, returned a useless handle or could not be loaded.
void tst_Host::loadFailures()
{
    QFETCH(QString, module);
    QFETCH(QStringList, environment);
    QFETCH(QString, message);
    QFETCH(bool, unloaded);
    // No --screenshot: under the offscreen platform the message must still go to stderr
    // rather than into a box nobody can close.
    const Run r = run({module, QStringLiteral("--user"), QStringLiteral("ana")},
                      environment + QStringList{QStringLiteral("BORVAN_PASSWORD=") + secret});
    // Tells a reported failure from a crash: an exception that escaped the shell would abort the
    // process and give CrashExit.
    QCOMPARE(r.exitStatus, QProcess::NormalExit);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    QVERIFY(!r.err.contains(secret));
    // One call, not merely some: a second unload on the error path would fail here too.
    QCOMPARE(callsNamed(QStringLiteral("BOpUnLoadDll")).size(), unloaded ? 1 : 0);
}

// All rows name a fixture module that loads well, so the refusal can only come from the other
// arguments or the environment.
void tst_Host::refusedBeforeLoad_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QString>("message");

    // The option is refused even with a correct password, and the message may name the option but
    // not repeat the value.
    QTest::newRow("password on the command line")
        << QStringList{QStringLiteral("--user"), QStringLiteral("ana"), QStringLiteral("--password"), secret}
        << QStringList{} << QStringLiteral("password");
    // With no user to ask under the offscreen platform, the message has to name the variable that
    // would supply the password.
    QTest::newRow("no password anywhere, no dialog possible")
        << QStringList{QStringLiteral("--user"), QStringLiteral("ana")} << QStringList{}
        << QStringLiteral("BORVAN_PASSWORD");
    QTest::newRow("no user anywhere") << QStringList{} << QStringList{QStringLiteral("BORVAN_PASSWORD=") + secret}
                                      << QStringLiteral("BORVAN_USER");
    // BORVAN_PASSWORD is set here on purpose: a password file that was asked for and cannot be
    // read is an error, not a reason to fall back on the variable.
    QTest::newRow("unreadable password file")
        << QStringList{QStringLiteral("--user"), QStringLiteral("ana"), QStringLiteral("--password-file"),
                       QStringLiteral("@DIR@/no-hay.txt")}
        << QStringList{QStringLiteral("BORVAN_PASSWORD=") + secret} << QStringLiteral("@DIR@/no-hay.txt");
    // The value has an equals sign but nothing before it. The message shows the form expected.
    QTest::newRow("key without a name")
        << QStringList{QStringLiteral("--user"), QStringLiteral("ana"), QStringLiteral("--key"), QStringLiteral("=01")}
        << QStringList{QStringLiteral("BORVAN_PASSWORD=") + secret} << QStringLiteral("nombre=valor");
    QTest::newRow("listing of no known kind")
        << QStringList{QStringLiteral("--user"), QStringLiteral("ana"), QStringLiteral("--export-listing"),
                       QStringLiteral("@DIR@/l.pdf"), QStringLiteral("--listing"), QStringLiteral("mensual")}
        << QStringList{QStringLiteral("BORVAN_PASSWORD=") + secret} << QStringLiteral("designed o banded");
    // The kind of listing is valid here; what is missing is the file to export it to.
    QTest::newRow("listing without an export")
        << QStringList{QStringLiteral("--user"), QStringLiteral("ana"), QStringLiteral("--listing"),
                       QStringLiteral("banded")}
        << QStringList{QStringLiteral("BORVAN_PASSWORD=") + secret} << QStringLiteral("--export-listing");
    QTest::newRow("second module") << QStringList{QStringLiteral("--user"), QStringLiteral("ana"), QStringLiteral("Otro")}
                                   << QStringList{QStringLiteral("BORVAN_PASSWORD=") + secret}
                                   << QStringLiteral("Otro");
    QTest::newRow("company that is not a number")
        << QStringList{QStringLiteral("--user"), QStringLiteral("ana"), QStringLiteral("--company"), QStringLiteral("abc")}
        << QStringList{QStringLiteral("BORVAN_PASSWORD=") + secret} << QStringLiteral("La empresa \"abc\" no es un número.");
    // A reading of the number that stops at the first letter would take this for company 1. The
    // value is also attached with an equals sign, so that form is covered as well.
    QTest::newRow("company with a letter after the number")
        << QStringList{QStringLiteral("--user"), QStringLiteral("ana"), QStringLiteral("--company=1a")}
        << QStringList{QStringLiteral("BORVAN_PASSWORD=") + secret} << QStringLiteral("La empresa \"1a\" no es un número.");
    // An empty value is not the same as no option: without --company the shell picks a default,
    // while an empty one is refused.
    QTest::newRow("empty company")
        << QStringList{QStringLiteral("--user"), QStringLiteral("ana"), QStringLiteral("--company"), QString()}
        << QStringList{QStringLiteral("BORVAN_PASSWORD=") + secret} << QStringLiteral("La empresa \"\" no es un número.");
    // What was the client version before --version printed the program's own.
    QTest::newRow("--version takes no value")
        << QStringList{QStringLiteral("--user"), QStringLiteral("ana"), QStringLiteral("--version=2.5;2024-01-31")}
        << QStringList{QStringLiteral("BORVAN_PASSWORD=") + secret} << QStringLiteral("version");
}

// Expects exit code 1, a message on stderr and a log without entries, which shows that the refusal
// came before any function of the module was called.
void tst_Host::refusedBeforeLoad()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, environment);
    QFETCH(QString, message);
    arguments.replaceInStrings(QStringLiteral("@DIR@"), m_dir->path());
    // The message may hold the path as well, as in the row with the unreadable password file.
    message.replace(QStringLiteral("@DIR@"), m_dir->path());
    const Run r = run(QStringList{QStringLiteral(FIXTURE_MODULE)} + arguments, environment);
    QCOMPARE(r.exitStatus, QProcess::NormalExit);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    // In the first row the password is on the command line itself, so an error that echoes the
    // arguments would print it.
    QVERIFY2(!r.out.contains(secret) && !r.err.contains(secret), "the password was printed");
    QVERIFY2(calls().isEmpty(), "the module was loaded");
}

// A module that offers no listing: the export says so, the module is unloaded, exit 1.
void tst_Host::exportFromAModuleWithoutListings()
{
    const QString file = m_dir->filePath(QStringLiteral("listado.pdf"));
    const Run r = run({QStringLiteral(FIXTURE_MODULE), QStringLiteral("--user"), QStringLiteral("ana"),
                       QStringLiteral("--export-listing"), file},
                      {QStringLiteral("BORVAN_PASSWORD=") + secret});
    QCOMPARE(r.exitStatus, QProcess::NormalExit);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QStringLiteral("no ofrece listados")), qPrintable(r.err));
    // Unlike the refusals before the load, this one can only be known once the module is loaded,
    // so the unload must follow it.
    QCOMPARE(callsNamed(QStringLiteral("BOpUnLoadDll")).size(), 1);
    // A failed export leaves no empty or partial file behind.
    QVERIFY(!QFileInfo::exists(file));
}

// Without --company the run starts in the company the user last worked in with the
// module (kept by the framework in the shell's settings); --company still wins.
void tst_Host::lastCompanyIsTheDefault()
{
    // The shell has not run yet in this folder, so the directory for its settings must be made by
    // hand.
    QDir().mkpath(m_dir->filePath(QStringLiteral("config/Borvan")));
    QFile settings(m_dir->filePath(QStringLiteral("config/Borvan/borvan-shell.conf")));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    // In the INI format of QSettings the backslash separates groups, so this is the key
    // ANA/empresa in the group ShellFixture. The user name is in capitals here although the runs
    // below pass it as ana, and the group is the module's name although they pass a path.
    settings.write("[ShellFixture]\nANA\\empresa=3\n");
    settings.close();
    // The same settings serve both runs: the first, without the option, must load with company 3,
    // and the second, given --company 5, with 5.
    for (const auto& [extra, company] : {std::pair{QStringList{}, QStringLiteral("3")},
                                         std::pair{QStringList{QStringLiteral("--company"), QStringLiteral("5")},
                                                   QStringLiteral("5")}}) {
        // Both runs share one folder and the fixture appends to its log. Without this the second
        // run would find two loads.
        QFile::remove(m_dir->filePath(QStringLiteral("calls.jsonl")));
        const Run r = run(QStringList{QStringLiteral(FIXTURE_MODULE), QStringLiteral("--user"), QStringLiteral("ana"),
                                      QStringLiteral("--screenshot"), m_dir->filePath(QStringLiteral("s.png"))}
                              + extra,
                          {QStringLiteral("BORVAN_PASSWORD=") + secret});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        const QList<QJsonObject> loads = callsNamed(QStringLiteral("BOpLoadDllW"));
        QCOMPARE(loads.size(), 1);
        // Position 0 is the number, then come protocol, alias, server, user and password, which
        // puts the company at 6.
        QCOMPARE(loads[0][QStringLiteral("args")].toArray().at(6).toString(), company);
    }
}

void tst_Host::withoutADisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("out");   // each in stdout
    QTest::addColumn<QString>("err");       // in stderr
    QTest::newRow("--help, in Spanish")
        << QStringList{QStringLiteral("--help")} << 0
        << QStringList{QStringLiteral("--password-file <archivo>"), QStringLiteral("Muestra esta ayuda."),
                       QStringLiteral("Opciones:"), QStringLiteral("--client-version <versión;fecha>"),
                       QStringLiteral("--version ")}
        << QString();
    // The expected text includes the newline, so nothing may follow the version number on its
    // line.
    QTest::newRow("--version") << QStringList{QStringLiteral("--version")} << 0
                               << QStringList{QStringLiteral("borvan-shell " SHELL_VERSION "\n")} << QString();
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--nada")} << 1 << QStringList{}
                                    << QStringLiteral("Opción desconocida «nada».");
    // No module is named either, so the number is checked before the shell complains about that or
    // needs a window.
    QTest::newRow("company that is not a number") << QStringList{QStringLiteral("--company"), QStringLiteral("abc")} << 1
                                                  << QStringList{} << QStringLiteral("La empresa \"abc\" no es un número.");
}

// What needs no window answers without a display: nothing may try to open one first.
void tst_Host::withoutADisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QStringList, out);
    QFETCH(QString, err);
    // These entries override the offscreen platform that run sets. With it in place, an attempt to
    // open a window would succeed unnoticed.
    const Run r = run(arguments, {QStringLiteral("QT_QPA_PLATFORM="), QStringLiteral("DISPLAY="),
                                  QStringLiteral("WAYLAND_DISPLAY=")});
    QCOMPARE(r.exitStatus, QProcess::NormalExit);
    QVERIFY2(r.exitCode == exitCode, qPrintable(r.err));
    for (const QString& text : out)
        QVERIFY2(r.out.contains(text), qPrintable(r.out));
    // The space at the end matters: it lets --password-file through, while an option named just
    // --password, which the shell refuses, must not be offered in the help.
    QVERIFY(!r.out.contains(QStringLiteral("--password ")));
    if (!err.isEmpty())
        QVERIFY2(r.err.contains(err), qPrintable(r.err));
    QVERIFY2(calls().isEmpty(), "the module was loaded");
}

// Returns the path of a new database in the row's folder. An empty text means there is none,
// because the library does not exist or the demo program failed, and callers then skip their test.
QString tst_Host::demoDatabase()
{
    // Looked up relative to the shell's executable, in the lib folder beside the one that holds
    // it.
    const QString library = QFileInfo(QStringLiteral(SHELL_EXE)).dir().filePath(QStringLiteral("../lib/libBNmLqmre.so"));
    if (!QFileInfo::exists(library))
        return {};
    // The demonstration database, with an administrator whose password is made here.
    const QString database = m_dir->filePath(QStringLiteral("borvan.db"));
    QProcess demo;
    QProcessEnvironment demoEnv = QProcessEnvironment::systemEnvironment();
    // The administrator gets the same secret that the tests later pass in BORVAN_PASSWORD, so the
    // login with the right password works.
    demoEnv.insert(QStringLiteral("BORVAN_ADMIN_PASSWORD"), secret);
    demoEnv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    demo.setProcessEnvironment(demoEnv);
    demo.start(QStringLiteral(DEMO_EXE), {QStringLiteral("--alias"), database});
    // The program's own error output goes to the test log, as the empty result says nothing about
    // the cause.
    if (!demo.waitForFinished(60000) || demo.exitCode() != 0) {
        qWarning("%s", demo.readAllStandardError().constData());
        return {};
    }
    return database;
}

// Formats that hold readable text are recognised by a reason that the demonstration data contains,
// the others by the mark their files begin with: an xlsx file is a zip archive, hence PK.
void tst_Host::realModuleExportsItsListing_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("password");   // appended to the right one; "banded" asks for that listing
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("found");   // in the file written, or in stderr when it fails
    QTest::newRow("pdf") << "listado.pdf" << "" << 0 << "%PDF";
    QTest::newRow("text") << "listado.txt" << "" << 0 << "Renuncia voluntaria";
    QTest::newRow("csv") << "listado.csv" << "" << 0 << "Renuncia voluntaria";
    QTest::newRow("html") << "listado.html" << "" << 0 << "Renuncia voluntaria";
    QTest::newRow("rtf") << "listado.rtf" << "" << 0 << "{\\rtf1";
    QTest::newRow("xlsx") << "listado.xlsx" << "" << 0 << "PK";
    QTest::newRow("banded, text") << "bandas.txt" << "banded" << 0 << "Renuncia voluntaria";
    // The format follows from the file's extension, so an unknown one must be named in the error.
    QTest::newRow("unknown format") << "listado.docx" << "" << 1 << ".docx";
    // The folder no-existe is never created, so the file cannot be opened for writing.
    QTest::newRow("unwritable path") << "no-existe/listado.pdf" << "" << 1 << "no-existe/listado.pdf";
    QTest::newRow("wrong password") << "listado.pdf" << "x" << 1 << "Usuario o contraseña no válidos.";
}

// The real module writes its listing without any window, for the company asked for.
void tst_Host::realModuleExportsItsListing()
{
    QFETCH(QString, file);
    QFETCH(QString, password);
    QFETCH(int, exitCode);
    QFETCH(QString, found);
    QStringList listing;
    // The word is a switch and not a password: it becomes the --listing option and is then
    // cleared, so that nothing is appended to the right password below.
    if (password == QLatin1String("banded")) {
        listing = {QStringLiteral("--listing"), QStringLiteral("banded")};
        password.clear();
    }
    const QString database = demoDatabase();
    if (database.isEmpty())
        QSKIP("libBNmLqmre.so is not built (target BNmLqmre)");
    const QString path = m_dir->filePath(file);
    // The module is given by its bare name. The empty platform entry replaces the offscreen one,
    // so the export has to manage without that help.
    const Run r = run(QStringList{QStringLiteral("BNmLqmre"), QStringLiteral("--user"), QStringLiteral("ADMIN"),
                                  QStringLiteral("--alias"), database, QStringLiteral("--company"), QStringLiteral("1"),
                                  QStringLiteral("--export-listing"), path}
                          + listing,
                      {QStringLiteral("BORVAN_PASSWORD=") + secret + password, QStringLiteral("QT_QPA_PLATFORM=")});
    QCOMPARE(r.exitStatus, QProcess::NormalExit);
    QVERIFY2(r.exitCode == exitCode, qPrintable(r.err));
    // A failed export must explain itself on stderr and leave nothing at the path asked for.
    if (exitCode != 0) {
        QVERIFY2(r.err.contains(found), qPrintable(r.err));
        QVERIFY(!QFileInfo::exists(path));
        return;
    }
    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    // Bytes of a binary format that are not UTF-8 become replacement characters, but the ASCII
    // mark at the start of the file survives the conversion.
    QVERIFY2(QString::fromUtf8(written.readAll()).contains(found), qPrintable(file));
}

// Tries a wrong password and then the right one on the same database, with otherwise equal
// arguments.
void tst_Host::realModuleScreenshot()
{
    const QString database = demoDatabase();
    if (database.isEmpty())
        QSKIP("libBNmLqmre.so is not built (target BNmLqmre)");

    const QString png = m_dir->filePath(QStringLiteral("BNmLqmre.png"));
    const QStringList arguments{QStringLiteral("BNmLqmre"), QStringLiteral("--user"), QStringLiteral("ADMIN"),
                                QStringLiteral("--alias"), database, QStringLiteral("--screenshot"), png};
    // This run must come first: both use the same PNG path, so a picture from the good run would
    // hide whether the refused one wrote any.
    const Run refused = run(arguments, {QStringLiteral("BORVAN_PASSWORD=") + secret + QStringLiteral("x")});
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.err.contains(QStringLiteral("Usuario o contraseña no válidos.")), qPrintable(refused.err));
    QVERIFY(!QFileInfo::exists(png));

    const Run r = run(arguments, {QStringLiteral("BORVAN_PASSWORD=") + secret});
    QCOMPARE(r.exitStatus, QProcess::NormalExit);
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    // Only a lower limit for the width. A missing or unreadable picture gives an invalid size with
    // width -1 and fails here too.
    QVERIFY(QImageReader(png).size().width() >= 820);
}

// Gaps run in two directions: a motive in NM_MDEJA without a row in NM_LQMRE, and a row in
// NM_LQMRE whose motive does not exist. The rows cover the first alone, the second alone and
// neither.
void tst_Host::checkCoverage_data()
{
    QTest::addColumn<QStringList>("statements");   // run on the demonstration database first
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("lines");         // each among the lines printed
    QTest::addColumn<QStringList>("absent");        // none of these printed

    // Adds a parameter row for each motive that lacks one with the same company and code. Those
    // that already have one are left as they are, so nothing is duplicated.
    const QString fillAll = QStringLiteral(
        "INSERT INTO NM_LQMRE (COD_EMPR, COD_MDEJ) SELECT COD_EMPR, COD_MDEJ FROM NM_MDEJA M WHERE NOT EXISTS "
        "(SELECT 1 FROM NM_LQMRE L WHERE L.COD_EMPR = M.COD_EMPR AND L.COD_MDEJ = M.COD_MDEJ)");
    // The demonstration data already has gaps, so no statement is needed. Motive 01 lacks
    // parameters in company 7 but has them in company 1, so a check that ignored the company would
    // get one of the two wrong.
    QTest::newRow("motives without parameters")
        << QStringList{} << 1
        << QStringList{QStringLiteral("Empresa 1: el motivo 07 (Fallecimiento del trabajador) no tiene parámetros."),
                       QStringLiteral("Empresa 7: el motivo 01 (Renuncia voluntaria) no tiene parámetros.")}
        << QStringList{QStringLiteral("Empresa 1: el motivo 01 "), QStringLiteral("no tienen motivo")};
    // Filling first closes the gaps of the other kind. Code 99 in company 2 then remains as the
    // only thing to report.
    QTest::newRow("only a dangling row")
        << QStringList{fillAll, QStringLiteral("INSERT INTO NM_LQMRE (COD_EMPR, COD_MDEJ) VALUES (2, '99')")} << 1
        << QStringList{QStringLiteral("Empresa 2: los parámetros del motivo 99 no tienen motivo.")}
        << QStringList{QStringLiteral("no tiene parámetros.")};
    // The lines for a gap begin with this word, so its absence means that none was printed beside
    // the closing message.
    QTest::newRow("no gap") << QStringList{fillAll} << 0
                            << QStringList{QStringLiteral("Todos los motivos tienen parámetros.")}
                            << QStringList{QStringLiteral("Empresa ")};
}

// The real module checks every company without any window: one line per gap, 1 when any.
void tst_Host::checkCoverage()
{
    QFETCH(QStringList, statements);
    QFETCH(int, exitCode);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, absent);
    const QString database = demoDatabase();
    if (database.isEmpty())
        QSKIP("libBNmLqmre.so is not built (target BNmLqmre)");
    {
        // The inner block makes db go out of scope before removeDatabase is called; Qt warns that
        // the connection is still in use if a copy of it is alive.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("coverage"));
        db.setDatabaseName(database);
        QVERIFY(db.open());
        for (const QString& statement : statements) {
            QSqlQuery query(db);
            QVERIFY2(query.exec(statement), qPrintable(query.lastError().text()));
        }
        // Closed before the shell starts, so that its process finds the changes written and no
        // connection of ours on the file.
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("coverage"));

    const Run r = run({QStringLiteral("BNmLqmre"), QStringLiteral("--user"), QStringLiteral("ADMIN"), QStringLiteral("--alias"),
                       database, QStringLiteral("--check-coverage")},
                      {QStringLiteral("BORVAN_PASSWORD=") + secret, QStringLiteral("QT_QPA_PLATFORM=")});
    QCOMPARE(r.exitStatus, QProcess::NormalExit);
    QVERIFY2(r.exitCode == exitCode, qPrintable(r.err + r.out));
    // Cut into lines so that the expected ones must match in full. The absent texts are searched
    // for in the whole output instead, since they are only fragments of lines.
    const QStringList printed = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines)
        QVERIFY2(printed.contains(line), qPrintable(r.out));
    for (const QString& text : absent)
        QVERIFY2(!r.out.contains(text), qPrintable(r.out));
}

// The test program itself needs no display, because the windows belong to the processes it starts;
// reading the size of a picture works without a GUI application.
QTEST_GUILESS_MAIN(tst_Host)
#include "tst_host.moc"
