// What a desktop maps. On the embedded default the shell, the module and its server library
// link and load nothing of the RPC stack (gRPC, absl, protobuf); the remote protocol loads
// the transport's library, and the stack with it, then and only then. The real
// borvan-shell runs the real module, and the dynamic loader (LD_DEBUG) names every object
// it opens, the ones opened with dlopen included.
#include "ServerRegistry.h"
#include "ServiceProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString secret = QStringLiteral("s3creto-transporte");

// A library of the RPC stack, or the transport's own, by its file name or path.
bool isRpcStack(const QString& file)
{
    static const QRegularExpression rpc(
        QStringLiteral("(^|/)lib(grpc|gpr|absl_|protobuf|upb|re2|cares|address_sorting|borvan-remotetransport)[^/]*\\.so"));
    return rpc.match(file).hasMatch();
}

QStringList rpcStackAmong(const QStringList& files)
{
    QStringList found;
    for (const QString& file : files)
        if (isRpcStack(file))
            found.append(file);
    return found;
}

// A path as the file system knows it, whatever way it was reached ("bin/../lib").
QString canonical(const QString& path)
{
    return QFileInfo(path).canonicalFilePath();
}

struct TShellRun {
    int ExitCode = -1;
    QString Err;
    QStringList Loaded;       // every object the loader opened: sonames and paths
    QStringList Dlopened;     // those opened with dlopen, by canonical path
};

} // namespace

class tst_HostTransport : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void desktopLinksNoRpcStack_data();
    void desktopLinksNoRpcStack();
    void embeddedDefaultLoadsNoRpcStack();
    void embeddedFirstPaintMapsNoLateLibrary();
    void remoteProtocolLoadsTheTransport();
    void unloadableTransportToldInSpanish_data();
    void unloadableTransportToldInSpanish();

private:
    TShellRun runShell(const QStringList& arguments, const QStringList& environment = {});

    QTemporaryDir m_dir;
    QString m_database;   // the demonstration database, made with borvan-demo
};

void tst_HostTransport::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_database = m_dir.filePath(QStringLiteral("borvan.db"));
    QProcess demo;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BORVAN_ADMIN_PASSWORD"), secret);
    demo.setProcessEnvironment(env);
    demo.start(QStringLiteral(DEMO_EXE), {QStringLiteral("--alias"), m_database});
    QVERIFY(demo.waitForFinished(60000));
    QVERIFY2(demo.exitCode() == 0, demo.readAllStandardError().constData());
}

TShellRun tst_HostTransport::runShell(const QStringList& arguments, const QStringList& environment)
{
    static int runs = 0;
    const QString trace = m_dir.filePath(QStringLiteral("ld%1").arg(++runs));
    QDir().mkpath(trace);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QStringList keys = env.keys();
    for (const QString& name : keys)
        if (name.startsWith(QLatin1String("BORVAN_")) || name == QLatin1String("CI"))
            env.remove(name);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("BORVAN_PASSWORD"), secret);
    env.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
    env.insert(QStringLiteral("LD_DEBUG_OUTPUT"), trace + QStringLiteral("/ld"));
    for (const QString& assignment : environment)
        env.insert(assignment.section(QLatin1Char('='), 0, 0), assignment.section(QLatin1Char('='), 1));

    QProcess shell;
    shell.setProcessEnvironment(env);
    shell.start(QStringLiteral(SHELL_EXE), arguments);
    TShellRun run;
    if (!shell.waitForFinished(60000)) {
        shell.kill();
        shell.waitForFinished();
        run.Err = QStringLiteral("borvan-shell did not finish in 60 s");
        return run;
    }
    run.ExitCode = shell.exitStatus() == QProcess::NormalExit ? shell.exitCode() : -1;
    run.Err = QString::fromUtf8(shell.readAllStandardError());

    // "     1234:\tfile=libgrpc.so.29 [0];  needed by /.../libborvan-remotetransport.so [0]"
    // "     1234:\tfile=/.../libborvan-remotetransport.so [0];  dynamically loaded by ..."
    static const QRegularExpression opened(QStringLiteral("file=(\\S+) \\[\\d+\\];\\s+(needed|dynamically loaded) by"));
    const QDir traces(trace);
    for (const QString& name : traces.entryList(QDir::Files)) {
        QFile file(traces.filePath(name));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        for (auto it = opened.globalMatch(QString::fromLocal8Bit(file.readAll())); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            run.Loaded.append(m.captured(1));
            if (m.captured(2) == QLatin1String("dynamically loaded"))
                run.Dlopened.append(canonical(m.captured(1)));
        }
    }
    return run;
}

void tst_HostTransport::desktopLinksNoRpcStack_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("the shell") << QStringLiteral(SHELL_EXE);
    QTest::newRow("the module") << QStringLiteral(MODULE_LIBRARY);
    QTest::newRow("the module's server library") << QStringLiteral(SERVER_LIBRARY);
    QTest::newRow("borvan-demo") << QStringLiteral(DEMO_EXE);
    QTest::newRow("borvan-admin") << QStringLiteral(ADMIN_EXE);
}

// What the programs and libraries link, whether or not a run reaches it: ldd follows every
// library they need, the platform's included.
void tst_HostTransport::desktopLinksNoRpcStack()
{
    QFETCH(QString, file);
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {file});
    QVERIFY(ldd.waitForFinished(30000));
    QCOMPARE(ldd.exitCode(), 0);
    QStringList needed;
    for (const QString& line : QString::fromLocal8Bit(ldd.readAllStandardOutput()).split(QLatin1Char('\n')))
        needed.append(line.trimmed().section(QLatin1Char(' '), 0, 0));
    QVERIFY2(needed.size() > 5, qPrintable(needed.join(QLatin1Char(' '))));
    const QStringList rpc = rpcStackAmong(needed);
    QVERIFY2(rpc.isEmpty(), qPrintable(rpc.join(QLatin1Char(' '))));
}

// The shell loads the module on the embedded default, which activates its server library
// on SQLite and writes the listing: nothing of the RPC stack is opened on the way.
void tst_HostTransport::embeddedDefaultLoadsNoRpcStack()
{
    const QString listing = m_dir.filePath(QStringLiteral("local.csv"));
    const TShellRun run = runShell({QStringLiteral("BNmLqmre"), QStringLiteral("--user"), QStringLiteral("ADMIN"),
                                    QStringLiteral("--alias"), m_database, QStringLiteral("--company"), QStringLiteral("1"),
                                    QStringLiteral("--export-listing"), listing});
    QVERIFY2(run.ExitCode == 0, qPrintable(run.Err));
    QFile written(listing);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QVERIFY(QString::fromUtf8(written.readAll()).contains(QStringLiteral("Renuncia voluntaria")));

    // The trace is whole: the module and its server library were loaded with dlopen.
    QVERIFY2(run.Dlopened.contains(canonical(QStringLiteral(MODULE_LIBRARY))), qPrintable(run.Dlopened.join(QLatin1Char(' '))));
    QVERIFY2(run.Dlopened.contains(canonical(QStringLiteral(SERVER_LIBRARY))), qPrintable(run.Dlopened.join(QLatin1Char(' '))));
    const QStringList rpc = rpcStackAmong(run.Loaded);
    QVERIFY2(rpc.isEmpty(), qPrintable(rpc.join(QLatin1Char(' '))));
}

// The window's first paint on the embedded default, as the start benchmark takes it: the
// shell writes the paint's time and its memory map, in which the module and its server
// library are mapped, and none of the libraries opened at their first use: nothing of
// PostgreSQL's client (libpq, and the TLS, Kerberos and LDAP libraries it brings), of the
// spreadsheet writer (libxlsxwriter and its cryptography library) nor of the RPC stack.
void tst_HostTransport::embeddedFirstPaintMapsNoLateLibrary()
{
    const QString probe = m_dir.filePath(QStringLiteral("first-paint"));
    const TShellRun run = runShell({QStringLiteral("BNmLqmre"), QStringLiteral("--user"), QStringLiteral("ADMIN"),
                                    QStringLiteral("--alias"), m_database, QStringLiteral("--company"), QStringLiteral("1")},
                                   {QStringLiteral("BORVAN_FIRST_PAINT=") + probe});
    QVERIFY2(run.ExitCode == 0, qPrintable(run.Err));
    QFile file(probe);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromLocal8Bit(file.readAll());
    const qsizetype newline = text.indexOf(QLatin1Char('\n'));
    bool isTime = false;
    QVERIFY(text.left(newline).toLongLong(&isTime) > 0 && isTime);
    QStringList mapped;
    for (const QString& line : text.mid(newline + 1).split(QLatin1Char('\n'))) {
        const qsizetype slash = line.indexOf(QLatin1Char('/'));
        if (slash >= 0 && !mapped.contains(line.mid(slash)))
            mapped.append(line.mid(slash));
    }
    QVERIFY2(mapped.contains(canonical(QStringLiteral(MODULE_LIBRARY))), qPrintable(mapped.join(QLatin1Char(' '))));
    QVERIFY2(mapped.contains(canonical(QStringLiteral(SERVER_LIBRARY))), qPrintable(mapped.join(QLatin1Char(' '))));
    const QStringList late =
        mapped.filter(QRegularExpression(QStringLiteral("/lib(pq|ssl|crypto|gssapi_krb5|ldap|xlsxwriter)[^/]*\\.so")));
    QVERIFY2(late.isEmpty(), qPrintable(late.join(QLatin1Char(' '))));
    const QStringList rpc = rpcStackAmong(mapped);
    QVERIFY2(rpc.isEmpty(), qPrintable(rpc.join(QLatin1Char(' '))));
}

// The same listing through borvan-appserver: the transport is loaded from beside the
// platform's library, and gRPC with it; the module's server library is not.
void tst_HostTransport::remoteProtocolLoadsTheTransport()
{
    TServerLogin database;
    database.Protocol = QStringLiteral("sqlite");
    database.Alias = m_database;
    TServiceProcess service(QStringLiteral("sqlite"), database);
    service.Start();

    const QString listing = m_dir.filePath(QStringLiteral("remoto.csv"));
    const TShellRun run = runShell({QStringLiteral("BNmLqmre"), QStringLiteral("--protocol"), QStringLiteral("remoto"),
                                    QStringLiteral("--server"), service.Address(), QStringLiteral("--user"),
                                    QStringLiteral("ADMIN"), QStringLiteral("--company"), QStringLiteral("1"),
                                    QStringLiteral("--export-listing"), listing},
                                   {QStringLiteral("BORVAN_SERVER_CA=") + service.Certificate().CertificateFile});
    QVERIFY2(run.ExitCode == 0, qPrintable(run.Err + service.Log()));
    QFile written(listing);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QVERIFY(QString::fromUtf8(written.readAll()).contains(QStringLiteral("Renuncia voluntaria")));

    QVERIFY2(run.Dlopened.contains(canonical(QStringLiteral(TRANSPORT_LIBRARY))), qPrintable(run.Dlopened.join(QLatin1Char(' '))));
    QVERIFY2(run.Loaded.filter(QRegularExpression(QStringLiteral("^libgrpc\\+\\+\\.so"))).size() == 1,
             qPrintable(run.Loaded.join(QLatin1Char(' '))));
    QVERIFY(!run.Dlopened.contains(canonical(QStringLiteral(SERVER_LIBRARY))));
}

void tst_HostTransport::unloadableTransportToldInSpanish_data()
{
    QTest::addColumn<QString>("library");
    QTest::addColumn<QString>("message");   // the start of what the person reads
    QTest::newRow("missing") << QStringLiteral("/no/existe/libborvan-remotetransport.so")
                             << QStringLiteral("No se pudo cargar la biblioteca del protocolo remoto "
                                               "(/no/existe/libborvan-remotetransport.so): ");
    QTest::newRow("another library")
        << QStringLiteral(RTL_LIBRARY)
        << QStringLiteral("La biblioteca " RTL_LIBRARY " no es la del protocolo remoto de esta versión: le falta "
                          "BorvanRemoteTransport.");
}

// Server activation in this process: a transport it cannot load is told as such, and the
// RPC stack stays out of the process.
void tst_HostTransport::unloadableTransportToldInSpanish()
{
    QFETCH(QString, library);
    QFETCH(QString, message);
    TServerLogin login;
    login.Protocol = QStringLiteral("remoto");
    login.Server = QStringLiteral("127.0.0.1:1");
    login.User = QStringLiteral("ADMIN");
    SetRemoteTransportPath(library);
    QString error;
    try {
        CreateRemoteServer(QStringLiteral("BNmLqmre.BNmLqmreDmr"), login);
    } catch (const EServerError& e) {
        error = e.Message();
    }
    SetRemoteTransportPath({});
    QVERIFY2(error.startsWith(message), qPrintable(error));

    QFile maps(QStringLiteral("/proc/self/maps"));
    QVERIFY(maps.open(QIODevice::ReadOnly | QIODevice::Text));
    QStringList mapped;
    for (const QString& line : QString::fromLocal8Bit(maps.readAll()).split(QLatin1Char('\n')))
        mapped.append(line.section(QLatin1Char(' '), -1));
    mapped.removeDuplicates();
    const QStringList rpc = rpcStackAmong(mapped);
    QVERIFY2(rpc.isEmpty(), qPrintable(rpc.join(QLatin1Char(' '))));
}

QTEST_GUILESS_MAIN(tst_HostTransport)
#include "tst_host_transport.moc"
