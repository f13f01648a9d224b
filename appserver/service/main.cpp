// borvan-appserver: the application server as a service of its own. It loads the server
// libraries, alone holds the database login, and serves the desktops' sessions over gRPC
// with TLS. Settings: ServiceConfig.h. Stops on SIGTERM or SIGINT; SIGHUP reads the
// settings and the certificate again. Under systemd it is a unit of Type=notify with a
// watchdog (ServiceNotify.h), and its log goes to the journal with priorities.
#include "AppServerService.h"
#include "DatabaseWatch.h"
#include "RemoteClient.h"
#include "ServerDatabase.h"
#include "ServerRegistry.h"
#include "ServiceCertificate.h"
#include "ServiceLog.h"
#include "ServiceNotify.h"
#include "ServiceRole.h"

#include <QCoreApplication>
#include <QSaveFile>
#include <QScopeGuard>
#include <grpcpp/grpcpp.h>
#include <grpcpp/health_check_service_interface.h>

#include <csignal>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using ServiceLog::TPriority;

// The name the health check answers for besides the whole server's "".
const std::string kHealthName = "borvan.remote.AppServer";

// Opens the database once as a session would, so that a wrong setting stops the start
// with its message instead of failing every login.
void checkDatabase(const TServiceConfig& config)
{
    RequireServiceRole(config.Database);
    TServerDatabase probe(TDbSettings::FromLogin(config.Database));
}

// Every connection takes a descriptor: the soft limit goes up to what the system allows,
// so that a flood of connections meets the handshake's time limit before it meets this.
void raiseDescriptorLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
        return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

// Where the service's own probe reaches the listener: an address that listens everywhere
// is reached on the loopback.
QString probeAddress(const QString& listen, int port)
{
    QString host = listen.left(listen.lastIndexOf(QLatin1Char(':')));
    if (host.isEmpty() || host == QLatin1String("0.0.0.0") || host == QLatin1String("*"))
        host = QStringLiteral("127.0.0.1");
    else if (host == QLatin1String("[::]") || host == QLatin1String("::"))
        host = QStringLiteral("[::1]");
    return QStringLiteral("%1:%2").arg(host).arg(port);
}

// One listener: the transport's server over the service's state.
struct TListener {
    std::unique_ptr<grpc::CallbackGenericService> Endpoint;
    std::unique_ptr<grpc::Server> Server;
};

TListener listen(const TServiceConfig& config, TAppServerService& service, TServiceCertificate& certificate,
                 const QString& address, int* port)
{
    TListener listener;
    listener.Endpoint = service.Endpoint();
    grpc::ServerBuilder builder;
    builder.AddListeningPort(address.toStdString(), certificate.Credentials(), port);
    builder.RegisterCallbackGenericService(listener.Endpoint.get());
    builder.SetMaxReceiveMessageSize(int(std::min<qint64>(config.MaxMessageBytes, INT_MAX)));
    builder.SetMaxSendMessageSize(256 * 1024 * 1024);
    builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_TIME_MS, 60000);
    builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, 20000);
    builder.AddChannelArgument(GRPC_ARG_HTTP2_MIN_RECV_PING_INTERVAL_WITHOUT_DATA_MS, 10000);
    // A connection that never finishes its handshake (one that sends nothing at all) is
    // closed within seconds, and one that carries no call for long goes too: idle
    // connections cannot pile up to the descriptor limit.
    if (config.HandshakeTimeout.count() > 0)
        builder.AddChannelArgument(GRPC_ARG_SERVER_HANDSHAKE_TIMEOUT_MS, int(config.HandshakeTimeout.count()));
    if (config.ConnectionIdleTimeout.count() > 0)
        builder.AddChannelArgument(GRPC_ARG_MAX_CONNECTION_IDLE_MS, int(config.ConnectionIdleTimeout.count()));
    listener.Server = builder.BuildAndStart();
    return listener;
}

// The service as it runs: its listener and its database, both watched; SIGHUP's reload;
// the stop.
class TRunningService {
public:
    TRunningService(QStringList arguments, const TServiceConfig& config)
        : m_arguments(std::move(arguments))
        , m_config(config)
        , m_certificate(config.CertificateFile, config.KeyFile)
    {
    }

    int Run(const sigset_t& handledSignals)
    {
        start();
        std::thread watch([this] { watchLoop(); });
        int signal = 0;
        while (sigwait(&handledSignals, &signal) == 0 && signal == SIGHUP)
            reload();
        ServiceNotify::Stopping(QStringLiteral("Deteniéndose."));
        ServiceLog::Write(QStringLiteral("stopping (signal %1)").arg(signal));
        m_stopping = true;
        watch.join();
        stop();
        return m_outcome;
    }

private:
    void start();
    void watchLoop();
    // The database's answer as the health check tells it; the watch's thread only.
    void watchDatabase();
    void reopenListener();
    void reload();
    void stop();
    // Sets the health check's answer, the whole server's and the service's name's; with
    // m_listenerLock held.
    void tellHealth(bool serving);
    QString status(bool serving, const QString& reason = {}) const;

    const QStringList m_arguments;
    TServiceConfig m_config;   // in force; the main thread's
    TServiceCertificate m_certificate;
    std::unique_ptr<TAppServerService> m_service;   // once the database answered
    std::unique_ptr<TDatabaseWatch> m_database;
    TServiceConfig m_listenerConfig;   // what a listener opened again is made with
    std::mutex m_listenerLock;
    TListener m_listener;   // destroyed before the service and the certificate it uses
    int m_port = 0;
    QString m_listening;   // the address with the port listened on
    QString m_self;   // where the probe reaches the listener
    std::atomic<bool> m_serving{true};   // what the health check says; set by the watch's thread
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_outcome{0};
    std::atomic<Clock::rep> m_reloadingSince{0};   // 0: no reload under way
};

void TRunningService::start()
{
    if (!m_config.ServerIndex.isEmpty())
        SetServerIndexPath(m_config.ServerIndex);
    checkDatabase(m_config);
    raiseDescriptorLimit();
    m_service = std::make_unique<TAppServerService>(m_config);

    // The standard health service (grpc.health.v1), for load balancers and monitors.
    grpc::EnableDefaultHealthCheckService(true);
    m_listenerConfig = m_config;
    m_listener = listen(m_config, *m_service, m_certificate, m_config.Listen, &m_port);
    if (!m_listener.Server || m_port == 0)
        throw EServerError(QStringLiteral("No se puede escuchar en %1.").arg(m_config.Listen));
    tellHealth(true);
    m_listening = QStringLiteral("%1:%2").arg(m_config.Listen.left(m_config.Listen.lastIndexOf(QLatin1Char(':')))).arg(m_port);
    m_self = probeAddress(m_config.Listen, m_port);
    m_database = std::make_unique<TDatabaseWatch>(m_config.Database);
    if (!m_config.PortFile.isEmpty()) {
        QSaveFile file(m_config.PortFile);
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::number(m_port) + '\n') < 0 || !file.commit())
            throw EServerError(QStringLiteral("No se puede escribir %1.").arg(m_config.PortFile));
    }
    ServiceLog::Write(QStringLiteral("listening on %1 (port %2), database %3 %4, certificate %5")
                          .arg(m_config.Listen)
                          .arg(m_port)
                          .arg(m_config.Database.Protocol, m_config.Database.Alias, m_certificate.Fingerprint()));
    ServiceNotify::Ready(status(true));
}

// A watch on the service: idle sessions are closed once a minute; the database is asked
// whether it answers, and the health check says so; and the listener is asked every few
// seconds, as a desktop would ask it, whether it still answers. Each answer it gives is
// the watchdog's ping, unless a reload has hung the service's own loop. A listener that
// stopped accepting (the transport gives up on it when the process ran out of descriptors)
// is opened again on the same port, sessions kept; when that fails the service ends, so
// that whoever runs it starts it again.
void TRunningService::watchLoop()
{
    using namespace std::chrono;
    constexpr int kProbeTimeoutMs = 3000, kFailuresToReopen = 3;
    constexpr auto kLongestReload = seconds(20);
    // Three probes within the watchdog's interval, so that one slow answer is no restart.
    const microseconds watchdog = ServiceNotify::WatchdogInterval();
    const milliseconds every = watchdog.count() > 0 ? std::clamp(duration_cast<milliseconds>(watchdog / 4), milliseconds(200), milliseconds(3000))
                                                    : milliseconds(3000);
    auto nextSweep = Clock::now() + minutes(1);
    int failures = 0;
    while (!m_stopping) {
        for (int i = 0; i < 30 && !m_stopping; ++i)
            std::this_thread::sleep_for(every / 30);
        if (m_stopping)
            break;
        if (Clock::now() >= nextSweep) {
            m_service->Sessions().CloseIdle();
            nextSweep = Clock::now() + minutes(1);
        }
        watchDatabase();
        const bool answered = ProbeService(m_self, m_certificate.CertificatePem(), kProbeTimeoutMs);
        const Clock::rep reloading = m_reloadingSince;
        if (answered && (reloading == 0 || Clock::now() - Clock::time_point(Clock::duration(reloading)) < kLongestReload))
            ServiceNotify::Watchdog();
        failures = answered ? 0 : failures + 1;
        if (failures < kFailuresToReopen || m_stopping)
            continue;
        ServiceLog::Write(TPriority::Warning,
                          QStringLiteral("the listener on port %1 did not answer %2 probes; opening it again").arg(m_port).arg(failures));
        reopenListener();
        if (m_outcome != 0)
            return;
        failures = 0;
    }
}

void TRunningService::watchDatabase()
{
    QString reason;
    const bool answers = m_database->Answers(&reason);
    if (answers == m_serving)
        return;
    m_serving = answers;
    if (answers)
        ServiceLog::Write(QStringLiteral("the database answers again; health SERVING"));
    else
        ServiceLog::Write(TPriority::Warning, QStringLiteral("the database does not answer (%1); health NOT_SERVING").arg(reason));
    {
        std::lock_guard guard(m_listenerLock);
        tellHealth(answers);
    }
    ServiceNotify::Status(status(answers, reason));
}

void TRunningService::reopenListener()
{
    std::lock_guard guard(m_listenerLock);
    m_listener.Server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
    m_listener = TListener();
    int again = 0;
    m_listener = listen(m_listenerConfig, *m_service, m_certificate, m_listening, &again);
    if (!m_listener.Server || again != m_port) {
        ServiceLog::Write(TPriority::Error, QStringLiteral("cannot listen on port %1 again; stopping").arg(m_port));
        m_outcome = 1;
        kill(getpid(), SIGTERM);
        return;
    }
    tellHealth(m_serving);
}

// The settings file and the certificate read again. What the running service can take
// changes at once; the rest is named as waiting for the next start. Settings that do not
// read keep the service as it was; a certificate that does not read or fit its key keeps
// the one in force. One line in the log says what happened.
void TRunningService::reload()
{
    m_reloadingSince = Clock::now().time_since_epoch().count();
    ServiceNotify::Reloading(QStringLiteral("Releyendo la configuración."));
    const auto done = qScopeGuard([this] {
        ServiceNotify::Ready(status(m_serving));
        m_reloadingSince = 0;
    });
    TServiceConfig read;
    try {
        read = TServiceConfig::FromArguments(m_arguments, TServiceConfig::TLogins::Leave);
    } catch (const Exception& e) {
        ServiceLog::Write(TPriority::Error, QStringLiteral("reload refused, the settings in force stay: %1").arg(e.Message()));
        return;
    }
    const TServiceConfig::TChanges changes = TServiceConfig::Compare(m_config, read);
    // The reload's own line is written under the less strict of the two thresholds, so
    // that the operator who turned the log down or up reads it either way.
    ServiceLog::SetThreshold(std::max(m_config.LogLevel, read.LogLevel));
    const auto threshold = qScopeGuard([&read] { ServiceLog::SetThreshold(read.LogLevel); });
    m_service->ApplyLive(read);
    QString certificate;
    bool certificateTaken = true;
    const QString before = m_certificate.Fingerprint();
    try {
        m_certificate.Reload(read.CertificateFile, read.KeyFile);
        const QString after = m_certificate.Fingerprint();
        certificate = after == before ? QStringLiteral("certificate %1 (the same)").arg(after)
                                      : QStringLiteral("certificate %1 (new, was %2)").arg(after, before);
    } catch (const Exception& e) {
        certificateTaken = false;
        certificate = QStringLiteral("certificate %1 kept: %2").arg(before, e.Message());
    }
    TServiceConfig inForce = m_config.WithLive(read);
    if (!certificateTaken) {
        inForce.CertificateFile = m_config.CertificateFile;
        inForce.KeyFile = m_config.KeyFile;
    }
    m_config = inForce;
    const auto names = [](const QStringList& list) { return list.isEmpty() ? QStringLiteral("none") : list.join(QStringLiteral(", ")); };
    ServiceLog::Write(certificateTaken ? TPriority::Info : TPriority::Warning,
                      QStringLiteral("reloaded: settings changed: %1; waiting for a restart: %2; %3")
                          .arg(names(changes.Live), names(changes.Later), certificate));
}

void TRunningService::stop()
{
    {
        std::lock_guard guard(m_listenerLock);
        if (m_listener.Server) {
            // Monitors read NOT_SERVING while the calls under way end.
            if (grpc::HealthCheckServiceInterface* health = m_listener.Server->GetHealthCheckService())
                health->Shutdown();
            m_listener.Server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(5));
        }
        m_listener = TListener();
    }
    m_database.reset();
    m_service->Stop(std::chrono::seconds(10));
}

void TRunningService::tellHealth(bool serving)
{
    if (!m_listener.Server)
        return;
    if (grpc::HealthCheckServiceInterface* health = m_listener.Server->GetHealthCheckService()) {
        health->SetServingStatus(kHealthName, serving);
        health->SetServingStatus(serving);
    }
}

QString TRunningService::status(bool serving, const QString& reason) const
{
    const QString where = QStringLiteral("Atiende en %1").arg(m_listening);
    return serving ? where + QStringLiteral("; la base de datos responde.")
                   : where + QStringLiteral("; la base de datos no responde: %1.").arg(reason);
}

} // namespace

int main(int argc, char** argv)
{
    // Without TZ the C library reads the local zone's file again for every local time it
    // converts (every timestamp of every row served); naming that same zone lets it keep
    // what it read. Set before any thread exists: the environment is not safe to change
    // while another thread reads it.
    if (!qEnvironmentVariableIsSet("TZ"))
        qputenv("TZ", ":/etc/localtime");
    // Every thread started from here on leaves the stop and reload signals to sigwait.
    sigset_t handledSignals;
    sigemptyset(&handledSignals);
    sigaddset(&handledSignals, SIGTERM);
    sigaddset(&handledSignals, SIGINT);
    sigaddset(&handledSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &handledSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    ServiceLog::Open();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("borvan-appserver"));
    try {
        const QStringList arguments = QCoreApplication::arguments();
        const TServiceConfig config = TServiceConfig::FromArguments(arguments);
        ServiceLog::SetThreshold(config.LogLevel);
        TRunningService service(arguments, config);
        return service.Run(handledSignals);
    } catch (const Exception& e) {
        ServiceLog::Write(TPriority::Error, QStringLiteral("not started: %1").arg(e.Message()));
        return 1;
    }
}
