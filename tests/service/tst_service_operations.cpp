// The service as an operator runs it: what it tells systemd (ready, the watchdog's pings,
// reloading, stopping) over a notification socket of the test's own; SIGHUP's reload of
// the settings and of the certificate, seen by new connections while an open session goes
// on; the health check following the database, on a PostgreSQL cluster of the test's own
// that is stopped and started again; the log's priorities in the journal's format; and
// --version on every command.
#include "../appserver/RowEdits.h"
#include "ModuleSession.h"
#include "PrivatePostgres.h"
#include "RawServiceClient.h"
#include "ServerRegistry.h"
#include "ServiceProcess.h"
#include "TestDatabases.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <csignal>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace TestDatabases;

namespace {

void trustFingerprint(const QString& fingerprint)
{
    qunsetenv("BORVAN_SERVER_CA");
    qputenv("BORVAN_SERVER_FINGERPRINT", fingerprint.toUtf8());
}

QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void copyOver(const QString& from, const QString& to)
{
    QFile::remove(to);
    QVERIFY(QFile::copy(from, to));
}

// A datagram socket where the service's notifications arrive, as systemd's would.
class TNotifySocket {
public:
    explicit TNotifySocket(const QString& path)
        : m_path(path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        qstrncpy(address.sun_path, QFile::encodeName(path).constData(), sizeof address.sun_path);
        QVERIFY(::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
    }
    ~TNotifySocket()
    {
        ::close(m_fd);
        QFile::remove(m_path);
    }
    QString Path() const { return m_path; }

    // The messages until one holds what, that one included; fails the test when none comes.
    QStringList Until(const QString& what)
    {
        QStringList seen;
        QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired()) {
            pollfd wait{m_fd, POLLIN, 0};
            if (::poll(&wait, 1, 100) <= 0)
                continue;
            char buffer[4096];
            const ssize_t size = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (size <= 0)
                continue;
            seen << QString::fromUtf8(buffer, size);
            if (seen.last().contains(what))
                return seen;
        }
        QTest::qFail(qPrintable(QStringLiteral("no llegó %1; llegaron:\n%2").arg(what, seen.join(QLatin1Char('\n')))), __FILE__, __LINE__);
        return seen;
    }

private:
    QString m_path;
    int m_fd = -1;
};

// The health check's answer for a name ("" for the whole server): 1 SERVING, 2 NOT_SERVING,
// -1 when the call failed.
int health(RawService::TClient& client, const std::string& name)
{
    const std::string request = name.empty() ? std::string() : RawService::field(1, name);
    std::string reply;
    const grpc::Status status = client.Call("/grpc.health.v1.Health/Check", request, {}, &reply, 5000);
    return status.ok() && reply.size() == 2 && reply[0] == '\x08' ? reply[1] : -1;
}

// Waits until both answers are the one wanted; fails the test with the log when they are not.
void waitForHealth(RawService::TClient& client, int wanted, const TServiceProcess& service)
{
    QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired()) {
        if (health(client, "") == wanted && health(client, "borvan.remote.AppServer") == wanted)
            return;
        QThread::msleep(200);
    }
    QFAIL(qPrintable(QStringLiteral("el estado no llegó a %1:\n%2").arg(wanted).arg(service.Log())));
}

} // namespace

class tst_ServiceOperations : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        qputenv("BORVAN_SERVER_TIMEOUT", "20");
        qputenv("BORVAN_SERVER_CONNECT_TIMEOUT", "5");
    }
    void runsConfinedAsItsUnit();
    void tellsSystemd();
    void reloadTakesWhatItCan_data();
    void reloadTakesWhatItCan();
    void reloadedTimeLimitHolds();
    void certificateRotates();
    void brokenCertificateKeepsTheOneInForce_data();
    void brokenCertificateKeepsTheOneInForce();
    void healthFollowsTheDatabase_data();
    void healthFollowsTheDatabase();
    void logLinesForTheJournal_data();
    void logLinesForTheJournal();
    void commandsTellTheirVersion_data();
    void commandsTellTheirVersion();
};

// Every test's service runs under its unit's system call filter and without writable
// executable memory (TServiceProcess), and serves all the same.
void tst_ServiceOperations::runsConfinedAsItsUnit()
{
#ifdef __SANITIZE_ADDRESS__
    QSKIP("bajo los sanitizadores el servicio corre sin el filtro (ServiceProcess.cpp)");
#endif
    if (QStandardPaths::findExecutable(QStringLiteral("systemd-analyze")).isEmpty())
        QSKIP("sin systemd-analyze no se conoce el filtro de la unidad");
    TTestDatabase db(QStringLiteral("sqlite"));
    TServiceProcess service(db);
    service.Start();
    const QString status = readText(QStringLiteral("/proc/%1/status").arg(service.ProcessId()));
    QVERIFY2(status.contains(QLatin1String("\nSeccomp:\t2\n")), qPrintable(status));
    RawService::TClient client(service, service.Address());
    const grpc::Status ping = client.Call("Ping", std::string(), {}, nullptr, 5000);
    QVERIFY2(ping.ok(), ping.error_message().c_str());
}

// Ready once it listens, the watchdog pinged, a reload told around it, the stop told.
void tst_ServiceOperations::tellsSystemd()
{
    TTestDatabase db(QStringLiteral("sqlite"));
    TServiceProcess service(db);
    TNotifySocket notify(service.Folder() + QStringLiteral("/notify"));
    service.SetEnvironment(QStringLiteral("NOTIFY_SOCKET"), notify.Path());
    service.SetEnvironment(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("2000000"));
    service.Start();
    const QStringList start = notify.Until(QStringLiteral("READY=1"));
    QVERIFY2(start.last().contains(QStringLiteral("STATUS=Atiende en %1; la base de datos responde.").arg(service.Address())),
             qPrintable(start.last()));
    notify.Until(QStringLiteral("WATCHDOG=1"));

    service.Reload();
    const QStringList reload = notify.Until(QStringLiteral("READY=1"));
    static const QRegularExpression reloadingLine(QStringLiteral("^RELOADING=1\nMONOTONIC_USEC=\\d+\nSTATUS="));
    const qsizetype reloading = std::find_if(reload.begin(), reload.end(), [](const QString& m) { return reloadingLine.match(m).hasMatch(); })
                              - reload.begin();
    QVERIFY2(reloading >= 0 && reloading < reload.size() - 1, qPrintable(reload.join(QLatin1Char('\n'))));

    ::kill(pid_t(service.ProcessId()), SIGTERM);
    notify.Until(QStringLiteral("STOPPING=1"));
}

void tst_ServiceOperations::reloadTakesWhatItCan_data()
{
    QTest::addColumn<QString>("settings");   // the new lines of [service], and sections after them
    QTest::addColumn<QString>("said");       // what the reload's line says
    QTest::newRow("nothing changed") << "" << "settings changed: none; waiting for a restart: none;";
    QTest::newRow("time limits of calls and sessions") << "call_timeout=5\nsession_idle_timeout=60"
                                                       << "settings changed: service/call_timeout, service/session_idle_timeout; "
                                                          "waiting for a restart: none;";
    QTest::newRow("the log") << "[log]\nlevel=warning" << "settings changed: log/level; waiting for a restart: none;";
    QTest::newRow("the transport's limits wait")
        << "max_message_mb=32\nhandshake_timeout=2"
        << "settings changed: none; waiting for a restart: service/max_message_mb, service/handshake_timeout;";
    QTest::newRow("a setting that does not read")
        << "call_timeout=pronto" << "reload refused, the settings in force stay: service/call_timeout debe ser un número de segundos";
}

// The reload's line names what changed now and what waits for a restart; settings that do
// not read leave the service as it was, answering.
void tst_ServiceOperations::reloadTakesWhatItCan()
{
    QFETCH(QString, settings);
    QFETCH(QString, said);
    TTestDatabase db(QStringLiteral("sqlite"));
    TServiceProcess service(db);
    service.Start();
    service.SetServiceSettings(settings);
    const QString line = service.Reload();
    QVERIFY2(line.contains(said), qPrintable(line));
    QVERIFY(service.Running());
    trustFingerprint(service.Certificate().Fingerprint);
    auto server = SERVER_CALL(CreateRemoteServer(kModuleServerGuid, RemoteLogin(db, service.Address())));
    QCOMPARE(SERVER_CALL(RowEdits::ReadRow(*server, 1, QStringLiteral("01"))).Rows.size(), 1);
}

// A time limit read again holds for the next call of a session opened before.
void tst_ServiceOperations::reloadedTimeLimitHolds()
{
    TTestDatabase db(QStringLiteral("sqlite"));
    TServiceProcess service(db);
    service.Start();
    trustFingerprint(service.Certificate().Fingerprint);
    auto server = SERVER_CALL(CreateRemoteServer(kModuleServerGuid, RemoteLogin(db, service.Address())));
    service.SetServiceSettings(QStringLiteral("call_timeout=0.3"));
    service.Reload();
    const QString message = SERVER_ERROR(server->GetRecords(
        QStringLiteral("DtsPTemporal"),
        QStringLiteral("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 50000000) SELECT max(x) FROM c"),
        {}));
    QCOMPARE(message, QStringLiteral("El servidor no terminó la petición a tiempo."));
}

// A certificate written over the files and a reload: a new connection meets the new one
// (a client that trusts only the old one is refused), and a session opened before goes on
// over its connection.
void tst_ServiceOperations::certificateRotates()
{
    TTestDatabase db(QStringLiteral("sqlite"));
    TServiceProcess service(db);
    service.Start();
    const std::string oldPem = RawService::TClient::pemOf(service.Certificate().CertificateFile);
    trustFingerprint(service.Certificate().Fingerprint);
    auto server = SERVER_CALL(CreateRemoteServer(kModuleServerGuid, RemoteLogin(db, service.Address())));
    QCOMPARE(SERVER_CALL(RowEdits::ReadRow(*server, 1, QStringLiteral("01"))).Rows.size(), 1);

    const TTestCertificate rotated = MakeTestCertificate(service.Folder(), QStringLiteral("rotated"));
    copyOver(rotated.CertificateFile, service.Certificate().CertificateFile);
    copyOver(rotated.KeyFile, service.Certificate().KeyFile);
    const QString line = service.Reload();
    QVERIFY2(line.contains(QStringLiteral("certificate %1 (new, was %2)").arg(rotated.Fingerprint, service.Certificate().Fingerprint)),
             qPrintable(line));

    RawService::TClient trustingNew(RawService::TClient::pemOf(rotated.CertificateFile), service.Address());
    const grpc::Status fresh = trustingNew.Call("Ping", std::string(), {}, nullptr, 5000);
    QVERIFY2(fresh.ok(), fresh.error_message().c_str());
    RawService::TClient trustingOld(oldPem, service.Address());
    QCOMPARE(trustingOld.Call("Ping", std::string(), {}, nullptr, 5000).error_code(), grpc::StatusCode::UNAVAILABLE);

    QCOMPARE(SERVER_CALL(RowEdits::ReadRow(*server, 1, QStringLiteral("01"))).Rows.size(), 1);
}

void tst_ServiceOperations::brokenCertificateKeepsTheOneInForce_data()
{
    QTest::addColumn<QString>("broken");   // which file, and how
    QTest::addColumn<QString>("reason");
    QTest::newRow("certificate that is not PEM") << "certificate" << "no es un certificado PEM válido";
    QTest::newRow("key of another certificate") << "key" << "no corresponde al certificado";
    QTest::newRow("key file gone") << "no key" << "No se puede leer la clave TLS";
}

// A reload with a broken pair says why and keeps presenting the pair in force.
void tst_ServiceOperations::brokenCertificateKeepsTheOneInForce()
{
    QFETCH(QString, broken);
    QFETCH(QString, reason);
    TTestDatabase db(QStringLiteral("sqlite"));
    TServiceProcess service(db);
    service.Start();
    const std::string inForce = RawService::TClient::pemOf(service.Certificate().CertificateFile);
    if (broken == QLatin1String("certificate")) {
        QFile file(service.Certificate().CertificateFile);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("-----BEGIN CERTIFICATE-----\nno\n-----END CERTIFICATE-----\n");
    } else if (broken == QLatin1String("key")) {
        copyOver(MakeTestCertificate(service.Folder(), QStringLiteral("other")).KeyFile, service.Certificate().KeyFile);
    } else {
        QVERIFY(QFile::remove(service.Certificate().KeyFile));
    }
    const QString line = service.Reload();
    QVERIFY2(line.contains(QStringLiteral("certificate %1 kept: ").arg(service.Certificate().Fingerprint)) && line.contains(reason),
             qPrintable(line));
    QVERIFY2(line.contains(QLatin1String(" warning: ")), qPrintable(line));
    RawService::TClient client(inForce, service.Address());
    const grpc::Status ping = client.Call("Ping", std::string(), {}, nullptr, 5000);
    QVERIFY2(ping.ok(), ping.error_message().c_str());
}

void tst_ServiceOperations::healthFollowsTheDatabase_data()
{
    QTest::addColumn<QString>("engine");
    QTest::newRow("PostgreSQL stopped") << "postgresql";   // on a cluster of the test's own
    QTest::newRow("SQLite file taken away") << "sqlite";
}

// The health check says NOT_SERVING, for the server and the service's name, while the
// database is away, and SERVING again once it is back; the listener answers throughout.
void tst_ServiceOperations::healthFollowsTheDatabase()
{
    QFETCH(QString, engine);
    std::unique_ptr<TPrivatePostgres> cluster;
    if (engine == QLatin1String("postgresql")) {
        QString why;
        if (!TPrivatePostgres::Available(&why))
            QSKIP(qPrintable(why));
        cluster = std::make_unique<TPrivatePostgres>();
        if (QTest::currentTestFailed())
            return;
    }
    TTestDatabase db(engine);
    TServiceProcess service(db);
    service.Start();
    if (QTest::currentTestFailed())
        return;
    RawService::TClient client(service, service.Address());
    QCOMPARE(health(client, ""), 1);
    QCOMPARE(health(client, "borvan.remote.AppServer"), 1);

    const QString file = db.Settings().Database;
    if (cluster)
        cluster->Stop();
    else
        QVERIFY(QFile::rename(file, file + QStringLiteral(".fuera")));
    waitForHealth(client, 2, service);
    QVERIFY2(service.Log().contains(QLatin1String("warning: the database does not answer (")), qPrintable(service.Log()));
    QVERIFY(client.Call("Ping", std::string()).ok());

    if (cluster)
        cluster->Start();
    else
        QVERIFY(QFile::rename(file + QStringLiteral(".fuera"), file));
    waitForHealth(client, 1, service);
    QVERIFY2(service.Log().contains(QLatin1String("info: the database answers again; health SERVING")), qPrintable(service.Log()));
}

void tst_ServiceOperations::logLinesForTheJournal_data()
{
    QTest::addColumn<bool>("journal");   // JOURNAL_STREAM names the service's stderr
    QTest::newRow("stderr is the journal's stream") << true;
    QTest::newRow("JOURNAL_STREAM of another stream") << false;
}

// With stderr the journal's stream, every line is "<N>event" with the journal's priority
// and no time stamp of ours; inherited from elsewhere, the variable changes nothing.
void tst_ServiceOperations::logLinesForTheJournal()
{
    QFETCH(bool, journal);
    TTestDatabase db(QStringLiteral("sqlite"));
    TServiceProcess service(db);
    const QString stream = journal ? service.LogFile() : service.Folder() + QStringLiteral("/another");
    QFile(stream).open(QIODevice::Append);
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(stream).constData(), &info), 0);
    service.SetEnvironment(QStringLiteral("JOURNAL_STREAM"), QStringLiteral("%1:%2").arg(info.st_dev).arg(info.st_ino));
    service.Start();
    service.SetServiceSettings(QStringLiteral("call_timeout=pronto"));
    service.Reload();

    const QStringList lines = service.Log().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QRegularExpression shape(journal ? QStringLiteral("^<[3467]>\\S")
                                           : QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z borvan-appserver: "
                                                            "(error|warning|info|debug): \\S"));
    for (const QString& line : lines)
        QVERIFY2(shape.match(line).hasMatch(), qPrintable(line));
    const QString listening = journal ? QStringLiteral("<6>listening on ") : QStringLiteral(" info: listening on ");
    const QString refused = journal ? QStringLiteral("<3>reload refused") : QStringLiteral(" error: reload refused");
    QVERIFY2(lines.filter(listening).size() == 1, qPrintable(service.Log()));
    QVERIFY2(lines.filter(refused).size() == 1, qPrintable(service.Log()));
}

void tst_ServiceOperations::commandsTellTheirVersion_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("borvan-appserver") << QStringLiteral(BORVAN_APPSERVER_PROGRAM);
    QTest::newRow("borvan-admin") << QStringLiteral(BORVAN_ADMIN_PROGRAM);
    QTest::newRow("borvan-demo") << QStringLiteral(BORVAN_DEMO_PROGRAM);
}

// --version prints the program's name and the suite's version and ends well; --help
// names the option.
void tst_ServiceOperations::commandsTellTheirVersion()
{
    QFETCH(QString, program);
    const QString name = QFileInfo(program).fileName();
    QProcess run;
    run.start(program, {QStringLiteral("--version")});
    QVERIFY(run.waitForFinished(30000));
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(run.readAllStandardOutput()), QStringLiteral("%1 %2\n").arg(name, QStringLiteral(BORVAN_VERSION)));
    run.start(program, {QStringLiteral("--help")});
    QVERIFY(run.waitForFinished(30000));
    QCOMPARE(run.exitCode(), 0);
    QVERIFY(QString::fromUtf8(run.readAllStandardOutput()).contains(QLatin1String("--version")));
}

QTEST_GUILESS_MAIN(tst_ServiceOperations)
#include "tst_service_operations.moc"
