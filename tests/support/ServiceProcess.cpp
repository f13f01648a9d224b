/*
 * Runs a real service process under test control and reads its behaviour back from files and
 * /proc. The constructors and setters write a configuration file into a temporary folder. Start
 * then launches the service through a confining helper and learns its port from a file the service
 * writes. That port is kept for later starts, and the log is appended to across them. The control
 * methods act on the child by signals, while the log and the /proc figures show what it did.
 */
#include "ServiceProcess.h"

#include "ServiceRole.h"
#include "TestDatabases.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTest>

#include <csignal>
#include <functional>
#include <map>
#include <set>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// The system calls the service's unit allows (its SystemCallFilter= lines: a list of
// groups allowed, then lists taken away with "~"), the groups expanded as systemd-analyze
// lists them; written once per test process for borvan-confined. "-" (no filter) where
// systemd-analyze is missing, and under the sanitizers.
QString allowedCallsFile()
{
#ifdef __SANITIZE_ADDRESS__
    // The leak check stops the process's threads with ptrace, which the filter refuses:
    // under the sanitizers only the memory rule holds.
    return QStringLiteral("-");
#endif
    // The lambda runs at the first call, and its result is kept for the process, including "-"
    // when a step fails. With "-" the helper loads no filter but still asks for the memory rule.
    static const QString path = [] {
        QProcess analyze;
        analyze.start(QStringLiteral("systemd-analyze"), {QStringLiteral("syscall-filter"), QStringLiteral("--no-pager")});
        if (!analyze.waitForFinished(30000) || analyze.exitCode() != 0)
            return QStringLiteral("-");
        std::map<QString, QStringList> groups;
        QString group;
        for (const QString& line : QString::fromUtf8(analyze.readAllStandardOutput()).split(QLatin1Char('\n'))) {
            const QString entry = line.trimmed();
            // The test is on the untrimmed line: a heading has its "@" in the first column, while
            // an indented "@group" is a nested group and is stored as an entry of the current one.
            if (line.startsWith(QLatin1Char('@')))
                group = entry;
            else if (!entry.isEmpty() && !entry.startsWith(QLatin1Char('#')) && !group.isEmpty())
                groups[group] << entry;
        }
        // Recursive, hence the std::function: a plain call yields itself, a group the union of its
        // entries. A group the listing does not name yields nothing. The lookup may then insert an
        // empty list, which leaves references into a std::map valid during the loops further up.
        std::function<std::set<QString>(const QString&)> expand = [&](const QString& name) {
            std::set<QString> calls;
            if (!name.startsWith(QLatin1Char('@')))
                return std::set<QString>{name};
            for (const QString& entry : groups[name])
                calls.merge(expand(entry));
            return calls;
        };
        QFile unit(QStringLiteral(BORVAN_UNIT_TEMPLATE));
        if (!unit.open(QIODevice::ReadOnly))
            return QStringLiteral("-");
        std::set<QString> allowed;
        // Lines apply in file order. With "@a" holding read and write, "SystemCallFilter=@a"
        // followed by "SystemCallFilter=~write" leaves read alone; the same two lines reversed
        // would leave both.
        for (const QString& line : QString::fromUtf8(unit.readAll()).split(QLatin1Char('\n'))) {
            if (!line.startsWith(QLatin1String("SystemCallFilter=")))
                continue;
            QString list = line.mid(int(qstrlen("SystemCallFilter=")));
            // The "~" stands once, before the first name, and turns the whole list into removals.
            const bool takenAway = list.startsWith(QLatin1Char('~'));
            for (const QString& name : list.mid(takenAway ? 1 : 0).split(QLatin1Char(' '), Qt::SkipEmptyParts))
                for (const QString& call : expand(name)) {
                    if (takenAway)
                        allowed.erase(call);
                    else
                        allowed.insert(call);
                }
        }
        static QTemporaryDir* folder = new QTemporaryDir;   // lives as long as the process
        QFile file(folder->filePath(QStringLiteral("syscalls")));
        if (allowed.empty() || !file.open(QIODevice::WriteOnly))
            return QStringLiteral("-");
        for (const QString& call : allowed)
            file.write(call.toUtf8() + '\n');
        // The QFile closes as the lambda returns, so the names are flushed to disk before a child
        // process is given the path.
        return file.fileName();
    }();
    return path;
}

} // namespace

TTestCertificate MakeTestCertificate(const QString& folder, const QString& name)
{
    // The paths are filled in first, so a failed openssl still returns them, with an empty
    // fingerprint. qFail records the failure but does not stop the caller.
    TTestCertificate result;
    result.CertificateFile = folder + QLatin1Char('/') + name + QStringLiteral(".crt");
    result.KeyFile = folder + QLatin1Char('/') + name + QStringLiteral(".key");
    QProcess openssl;
    // -nodes leaves the key without a passphrase, since nobody is there to type one. Because -x509
    // signs the certificate with its own key, a client can take that same certificate as its
    // trusted root.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1"),
                   QStringLiteral("-keyout"), result.KeyFile, QStringLiteral("-out"), result.CertificateFile});
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
        QTest::qFail(qPrintable(QStringLiteral("openssl req: %1").arg(QString::fromLocal8Bit(openssl.readAllStandardError()))),
                     __FILE__, __LINE__);
        return result;
    }
    openssl.start(QStringLiteral("openssl"), {QStringLiteral("x509"), QStringLiteral("-in"), result.CertificateFile,
                                              QStringLiteral("-noout"), QStringLiteral("-fingerprint"), QStringLiteral("-sha256")});
    openssl.waitForFinished(30000);
    // "sha256 Fingerprint=AB:CD:..."
    const QString line = QString::fromLatin1(openssl.readAllStandardOutput()).trimmed();
    // Keeps what follows the "=", so "sha256 Fingerprint=AB:CD" gives "AB:CD". Without a "=",
    // indexOf gives -1 and the whole line is kept.
    result.Fingerprint = line.mid(line.indexOf(QLatin1Char('=')) + 1);
    return result;
}

TServerLogin RemoteLogin(const TestDatabases::TTestDatabase& db, const QString& address)
{
    // Starts from the test database's own login and replaces the protocol and server; the other
    // fields stay as they were.
    TServerLogin login = db.Login();
    login.Protocol = QStringLiteral("remoto");
    login.Server = address;
    return login;
}

void TrustService(const TServiceProcess& service)
{
    // Both variables belong to the whole test process. A later call replaces the pinned
    // fingerprint, so services with different certificates are trusted one at a time.
    qunsetenv("BORVAN_SERVER_CA");
    qputenv("BORVAN_SERVER_FINGERPRINT", service.Certificate().Fingerprint.toUtf8());
}

const TTestCertificate& SharedTestCertificate()
{
    // The folder must be initialised before the certificate, whose files are made in it.
    static QTemporaryDir* folder = new QTemporaryDir;   // lives as long as the process
    static const TTestCertificate certificate = MakeTestCertificate(folder->path(), QStringLiteral("shared"));
    return certificate;
}

// This service gets a certificate of its own, so its fingerprint differs from the shared one, and
// it keeps the default login waits.
TServiceProcess::TServiceProcess(const TestDatabases::TTestDatabase& db, const QString& serviceSettings)
    : m_ownerSettings(db.Settings())
{
    m_certificate = MakeTestCertificate(m_folder.path(), QStringLiteral("service"));
    m_configFile = m_folder.filePath(QStringLiteral("appserver.conf"));
    m_logFile = m_folder.filePath(QStringLiteral("appserver.log"));
    // Comes last: the file it writes names the certificate and key, and its own path must be set
    // by then.
    writeConfig(db.Engine(), db.DatabaseLogin(), serviceSettings);
}

TServiceProcess::TServiceProcess(const QString& engine, const TServerLogin& database, const QString& serviceSettings)
    : m_ownerSettings(TDbSettings::FromLogin(database))
    , m_certificate(SharedTestCertificate())
{
    m_configFile = m_folder.filePath(QStringLiteral("appserver.conf"));
    m_logFile = m_folder.filePath(QStringLiteral("appserver.log"));
    // Tests that try a wrong password and then the right one get in at once here; the
    // back-off has tests of its own.
    m_loginSettings = QStringLiteral("first_wait=0\n");
    writeConfig(engine, database, serviceSettings);
}

TServiceProcess::~TServiceProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        // A stopped process does not act on SIGTERM until it is continued. Without this, a frozen
        // service would use up the ten seconds and end by SIGKILL.
        Thaw();
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            Kill();
    }
}

void TServiceProcess::SetDatabaseSettings(const QString& lines)
{
    // The closing newline matters because writeConfig may append "server=" right after these
    // lines, and "[login]" follows the section in the file.
    m_databaseSettings = lines.endsWith(QLatin1Char('\n')) ? lines : lines + QLatin1Char('\n');
    // Goes through writeConfig, where the [database] section is put together. On PostgreSQL this
    // prepares the service's role again.
    writeConfig(m_engine, m_database, m_serviceSettings);
}

void TServiceProcess::SetDatabaseServer(const QString& server)
{
    m_databaseServer = server;
    writeConfig(m_engine, m_database, m_serviceSettings);
}

void TServiceProcess::writeConfig(const QString& engine, const TServerLogin& login, const QString& serviceSettings)
{
    // Remembered so that the setters can rebuild the configuration later from the same engine and
    // login.
    m_engine = engine;
    m_database = login;
    m_serviceSettings = serviceSettings;
    m_databaseSection = QStringLiteral("protocol=%1\nalias=%2\n").arg(login.Protocol, login.Alias) + m_databaseSettings;
    if (engine == QLatin1String("postgresql")) {
        // The test server's service role, given its rights on this database as the
        // administration command gives them; they go with the database.
        const QString role = qEnvironmentVariable("BORVAN_TEST_PG_SERVICE");
        QVERIFY2(!role.isEmpty(), "BORVAN_TEST_PG_SERVICE no está definido");
        // The owner's settings go to the database server itself, even when the "server=" line
        // below names another address. The file then names the role as user instead of the login's
        // own. If preparing the role fails, SERVER_CALL records it and the exception leaves this
        // method.
        TServerDatabase owner(m_ownerSettings);
        SERVER_CALL(PrepareServiceRole(owner, role, QString()));
        m_databaseSection += QStringLiteral("server=%1\nuser=%2\n").arg(m_databaseServer.isEmpty() ? login.Server : m_databaseServer, role);
    }
    writeConfigFile(serviceSettings);
}

void TServiceProcess::writeConfigFile(const QString& serviceSettings)
{
    QFile file(m_configFile);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Text));
    // The five values are substituted in one pass, by number and not by position, so a "%1" inside
    // a value stays as it is. The service settings end the [service] section, which lets them open
    // further sections before [tls] begins.
    file.write(QStringLiteral("[service]\ncall_timeout=10\n%4\n"
                              "[tls]\ncertificate=%1\nkey=%2\n"
                              "[database]\n%3"
                              "[login]\n%5")
                   .arg(m_certificate.CertificateFile, m_certificate.KeyFile, m_databaseSection, serviceSettings, m_loginSettings)
                   .toUtf8());
}

void TServiceProcess::SetServiceSettings(const QString& serviceSettings)
{
    // Stored so that a later change to the database settings keeps these lines. The [database]
    // section is reused as last built, so this needs no database connection.
    m_serviceSettings = serviceSettings;
    writeConfigFile(serviceSettings);
}

QString TServiceProcess::Reload()
{
    static const QRegularExpression reloadLine(QStringLiteral("(^|\\n)[^\\n]*(reloaded|reload refused)[^\\n]*\\n"));
    const auto reloads = [this] {
        QStringList lines;
        for (auto it = reloadLine.globalMatch(Log()); it.hasNext();)
            lines << it.next().captured(0).trimmed();
        return lines;
    };
    // Taken before the signal, because the log may already hold reload lines from earlier calls or
    // earlier starts.
    const qsizetype before = reloads().size();
    ::kill(pid_t(m_process.processId()), SIGHUP);
    QDeadlineTimer deadline(30000);
    QStringList after = reloads();
    while (after.size() == before && !deadline.hasExpired() && Running()) {
        QThread::msleep(20);
        after = reloads();
    }
    if (after.size() == before) {
        QTest::qFail(qPrintable(QStringLiteral("borvan-appserver no registró la recarga:\n%1").arg(Log())), __FILE__, __LINE__);
        return QString();
    }
    // A refused reload is an answer too, so the caller must read the line to learn which outcome
    // it was.
    return after.last();
}

void TServiceProcess::Start()
{
    const QString portFile = m_folder.filePath(QStringLiteral("port"));
    // A port file left by an earlier start would end the wait below at once, with the old port.
    QFile::remove(portFile);
    // Confined as its unit confines it; borvan-confined execs the service in its place.
    m_process.setProgram(QStringLiteral(BORVAN_CONFINED_PATH));
    m_process.setArguments({allowedCallsFile(), QStringLiteral(BORVAN_APPSERVER_PATH), QStringLiteral("--config"), m_configFile,
                            QStringLiteral("--listen"), QStringLiteral("%1:%2").arg(m_listenHost).arg(m_port),
                            QStringLiteral("--port-file"), portFile});
    const int descriptors = m_descriptorLimit;
    // Runs in the child between fork and exec; the limit then carries over through the helper to
    // the service. The number is captured by value, and 0 or less leaves the inherited limit.
    m_process.setChildProcessModifier([descriptors] {
        if (descriptors <= 0)
            return;
        const rlimit limit{rlim_t(descriptors), rlim_t(descriptors)};
        ::setrlimit(RLIMIT_NOFILE, &limit);
    });
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(m_environment);
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // With the channels merged, standard error lands in this file too. Append keeps the output of
    // earlier starts, so a test can read the log across a restart.
    m_process.setStandardOutputFile(m_logFile, QIODevice::Append);
    m_process.start();
    // Shows just that the helper was launched. The port file is the sign that the service itself
    // is listening.
    QVERIFY2(m_process.waitForStarted(10000), qPrintable(m_process.errorString()));
    QDeadlineTimer deadline(30000);
    while (!QFile::exists(portFile)) {
        if (m_process.state() == QProcess::NotRunning || deadline.hasExpired())
            QFAIL(qPrintable(QStringLiteral("borvan-appserver no arrancó:\n%1").arg(Log())));
        QThread::msleep(20);
    }
    QFile file(portFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    m_port = file.readAll().trimmed().toInt();
    // toInt gives 0 for text that is not a number, so unreadable content fails here.
    QVERIFY(m_port > 0);
}

int TServiceProcess::RunUntilExit(QString* standardError)
{
    const QString portFile = m_folder.filePath(QStringLiteral("port"));
    QFile::remove(portFile);
    // A process of its own, run without the helper and on port 0, so m_process and m_port stay
    // untouched. Its channels stay separate, so standard error can be returned alone.
    QProcess process;
    process.setProgram(QStringLiteral(BORVAN_APPSERVER_PATH));
    process.setArguments({QStringLiteral("--config"), m_configFile, QStringLiteral("--listen"),
                          QStringLiteral("%1:0").arg(m_listenHost), QStringLiteral("--port-file"), portFile});
    process.start();
    if (!process.waitForStarted(10000)) {
        *standardError = process.errorString();
        return -1;
    }
    QDeadlineTimer deadline(60000);
    // The 50 ms wait paces the loop, which ends when the process exits, the port file appears or
    // the minute is over.
    while (!process.waitForFinished(50) && !QFile::exists(portFile) && !deadline.hasExpired()) {
    }
    // Must be decided before the kill below, after which a service that did listen would also show
    // as not running.
    const bool refused = process.state() == QProcess::NotRunning && !QFile::exists(portFile);
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(10000);
    }
    *standardError = QString::fromLocal8Bit(process.readAllStandardError());
    // An exit status of 2 without a port file returns 2; death by a signal is not a normal exit
    // and returns -1.
    return refused && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

void TServiceProcess::Kill()
{
    m_process.kill();
    // Waiting lets QProcess collect the ended child and go back to NotRunning, which a following
    // Start needs.
    m_process.waitForFinished(10000);
}

void TServiceProcess::Freeze()
{
    // kill() only queues the stop: on a busy machine a thread of the service may still take
    // the next call before it stops. The call is sent once every thread shows as stopped.
    const qint64 pid = m_process.processId();
    ::kill(pid_t(pid), SIGSTOP);
    const auto allStopped = [pid] {
        const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
        for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile stat(tasks.filePath(task + QStringLiteral("/stat")));
            if (!stat.open(QIODevice::ReadOnly))
                continue;   // the thread has ended
            const QByteArray line = stat.readAll();
            // "pid (name) S ...": the state follows the name's closing parenthesis.
            const qsizetype close = line.lastIndexOf(')');
            // In "12 (name) T 1" the state is two places after the last ")". The last one is
            // sought because a thread's name may itself contain parentheses. One thread in another
            // state is enough to keep waiting.
            if (close < 0 || close + 2 >= line.size() || line.at(close + 2) != 'T')
                return false;
        }
        return true;
    };
    QDeadlineTimer deadline(5000);
    while (!allStopped() && !deadline.hasExpired())
        QThread::msleep(1);
    QVERIFY2(allStopped(), "the service did not stop");
}

void TServiceProcess::Thaw()
{
    ::kill(pid_t(m_process.processId()), SIGCONT);
}

double TServiceProcess::CpuSeconds() const
{
    const qint64 pid = ProcessId();
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return -1;
    // "pid (name) state ppid ...": utime and stime, in clock ticks, are the 14th and 15th
    // fields, the 12th and 13th after the name's closing parenthesis.
    const QByteArray line = stat.readAll();
    // The split starts at the state, the 3rd field, so the 14th and 15th are at indexes 11 and 12.
    // At 100 ticks a second, 250 and 50 ticks make 3.0 seconds.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

qint64 TServiceProcess::PeakMemoryMb() const
{
    QFile status(QStringLiteral("/proc/%1/status").arg(ProcessId()));
    if (ProcessId() <= 0 || !status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.simplified().split(' ').value(1).toLongLong() / 1024;
    return 0;
}

QString TServiceProcess::Log() const
{
    // Reads the whole file afresh at each call, so it covers all starts so far; before the first
    // there is no file and the result is empty.
    QFile file(m_logFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}
