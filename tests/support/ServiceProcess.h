#pragma once
// A real borvan-appserver for a test: its configuration, a throwaway self-signed
// certificate made with openssl, the child process on a free loopback port (the same
// port again after a restart), and what it wrote to its log. On PostgreSQL the service
// logs in with the test server's service role, never the owner of the tables. The
// process runs confined as its unit confines it (borvan-confined): refused memory both
// writable and executable, and the system calls outside the unit's filter.
#include "AppServer.h"
#include "ServerDatabase.h"

#include <QProcess>
#include <QTemporaryDir>

struct TTestCertificate {
    QString CertificateFile;
    QString KeyFile;
    QString Fingerprint;   // SHA-256 as openssl prints it, "AB:CD:..."
};

// A self-signed certificate for localhost and 127.0.0.1 in folder, files named after name.
TTestCertificate MakeTestCertificate(const QString& folder, const QString& name);

namespace TestDatabases {
class TTestDatabase;
}

// A desk's login through the service at address, with the test database's user.
TServerLogin RemoteLogin(const TestDatabases::TTestDatabase& db, const QString& address);
// Desks started from now on trust the service's certificate by its pinned fingerprint.
void TrustService(const class TServiceProcess& service);

// One certificate for every service of the test process, so that one pinned fingerprint
// (BORVAN_SERVER_FINGERPRINT) fits them all.
const TTestCertificate& SharedTestCertificate();

class TServiceProcess {
public:
    // serviceSettings: more lines for the configuration's [service] section.
    explicit TServiceProcess(const TestDatabases::TTestDatabase& db, const QString& serviceSettings = {});
    // The service on the database of the login (engine "sqlite" or "postgresql"), with the
    // shared certificate.
    TServiceProcess(const QString& engine, const TServerLogin& database, const QString& serviceSettings = {});
    ~TServiceProcess();

    // Before Start: the address to listen on ("127.0.0.1" by default; "[::]" takes IPv6
    // and IPv4 clients alike), and a bound on the service's open descriptors (soft and
    // hard alike, 0: the test's own).
    void SetListenHost(const QString& host) { m_listenHost = host; }
    void SetDescriptorLimit(int descriptors) { m_descriptorLimit = descriptors; }
    // Before Start: a variable of the service's environment (NOTIFY_SOCKET, say).
    void SetEnvironment(const QString& name, const QString& value) { m_environment.insert(name, value); }
    // Writes the configuration again with these lines in [service] (and the sections
    // given after them); a running service reads it at its next reload.
    void SetServiceSettings(const QString& serviceSettings);
    // Sends SIGHUP and waits until the service logged its reload; returns that line.
    QString Reload();
    // Before Start: more lines for the configuration's [database] section ("pool_size=4").
    void SetDatabaseSettings(const QString& lines);
    // Before Start, on PostgreSQL: where the service reaches the database ("host:port")
    // when that is not the test server itself (a pool in front of it, say); the service's
    // role is prepared on the test server all the same.
    void SetDatabaseServer(const QString& server);
    // Starts the service and waits until it listens; fails the test with its log when it
    // does not. A restart listens on the port of the first start.
    void Start();
    // Starts the service when it is expected to refuse: waits for it to end (a minute at
    // most) and returns its exit status, with what it wrote to its standard error in
    // standardError; -1 when it listened or did not end (it is then ended).
    int RunUntilExit(QString* standardError);
    // Ends the service at once (SIGKILL), as a crash or a pulled cable would.
    void Kill();
    // Stops the process without ending it (SIGSTOP): its connections stay open and
    // silent. Thaw lets it go on.
    void Freeze();
    void Thaw();

    // The service's process, 0 when it is not running.
    qint64 ProcessId() const { return m_process.processId(); }
    bool Running() const { return m_process.state() == QProcess::Running; }
    // The processor time the service has used so far, user and system, in seconds (from
    // /proc); -1 when it is not running.
    double CpuSeconds() const;
    // The most memory the service has held so far (its resident high-water mark), in MiB;
    // 0 when it is not running.
    qint64 PeakMemoryMb() const;

    QString Address() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }
    QString AddressV6() const { return QStringLiteral("[::1]:%1").arg(m_port); }
    int Port() const { return m_port; }
    const TTestCertificate& Certificate() const { return m_certificate; }
    QString Log() const;
    // The file standard output and error go to (appended to at each start).
    QString LogFile() const { return m_logFile; }
    QString Folder() const { return m_folder.path(); }

private:
    void writeConfig(const QString& engine, const TServerLogin& database, const QString& serviceSettings);
    void writeConfigFile(const QString& serviceSettings);
    QString m_engine;
    TServerLogin m_database;
    QString m_serviceSettings;
    QString m_databaseSettings;
    QString m_databaseServer;

    QTemporaryDir m_folder;
    TTestCertificate m_certificate;
    QString m_configFile;
    QString m_logFile;
    QString m_databaseSection;
    QString m_loginSettings = QStringLiteral("first_wait=2\nmax_wait=8\n");   // waits 2 s, then 4 s, ...
    TDbSettings m_ownerSettings;
    QProcess m_process;
    int m_port = 0;
    QString m_listenHost = QStringLiteral("127.0.0.1");
    int m_descriptorLimit = 0;
    QProcessEnvironment m_environment;   // over the test's own at each start
};
