// borvan-appserver: the application server as a service of its own. It loads the server
// libraries, alone holds the database login, and serves the desktops' sessions over gRPC
// with TLS. Settings: ServiceConfig.h. Stops on SIGTERM or SIGINT.
#include "AppServerService.h"
#include "RemoteClient.h"
#include "ServerDatabase.h"
#include "ServerRegistry.h"
#include "ServiceLog.h"
#include "ServiceRole.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <grpcpp/grpcpp.h>
#include <grpcpp/health_check_service_interface.h>
#include <grpc/support/log.h>
#include <grpcpp/security/server_credentials.h>

#include <csignal>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>
#include <thread>

namespace {

std::string readPem(const QString& path, const QString& what)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw EServerError(QStringLiteral("No se puede leer %1 %2: %3.").arg(what, path, file.errorString()));
    return file.readAll().toStdString();
}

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

TListener listen(const TServiceConfig& config, TAppServerService& service, const std::string& certificate,
                 const std::string& key, const QString& address, int* port)
{
    grpc::SslServerCredentialsOptions tls;
    tls.pem_key_cert_pairs.push_back({key, certificate});
    TListener listener;
    listener.Endpoint = service.Endpoint();
    grpc::ServerBuilder builder;
    builder.AddListeningPort(address.toStdString(), grpc::SslServerCredentials(tls), port);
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

int serve(const TServiceConfig& config, const sigset_t& stopSignals)
{
    if (!config.ServerIndex.isEmpty())
        SetServerIndexPath(config.ServerIndex);
    checkDatabase(config);
    raiseDescriptorLimit();
    const std::string key = readPem(config.KeyFile, QStringLiteral("la clave TLS"));
    const std::string certificate = readPem(config.CertificateFile, QStringLiteral("el certificado TLS"));

    // The standard health service (grpc.health.v1), for load balancers and monitors.
    grpc::EnableDefaultHealthCheckService(true);
    TAppServerService service(config);
    int port = 0;
    TListener listener = listen(config, service, certificate, key, config.Listen, &port);
    if (!listener.Server || port == 0)
        throw EServerError(QStringLiteral("No se puede escuchar en %1.").arg(config.Listen));
    if (!config.PortFile.isEmpty()) {
        QSaveFile file(config.PortFile);
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::number(port) + '\n') < 0 || !file.commit())
            throw EServerError(QStringLiteral("No se puede escribir %1.").arg(config.PortFile));
    }
    ServiceLog::Write(QStringLiteral("listening on %1 (port %2), database %3 %4")
                          .arg(config.Listen)
                          .arg(port)
                          .arg(config.Database.Protocol, config.Database.Alias));

    // A watch on the service: idle sessions are closed once a minute, and the listener is
    // asked every few seconds, as a desktop would ask it, whether it still answers. A
    // listener that stopped accepting (the transport gives up on it when the process ran
    // out of descriptors) is opened again on the same port, sessions kept; when that
    // fails the service ends, so that whoever runs it starts it again.
    std::atomic<bool> stopping{false};
    std::atomic<int> outcome{0};
    const QString self = probeAddress(config.Listen, port);
    const QString sameAddress = QStringLiteral("%1:%2").arg(config.Listen.left(config.Listen.lastIndexOf(QLatin1Char(':')))).arg(port);
    std::mutex listenerLock;
    std::thread watch([&] {
        constexpr auto kProbeEvery = std::chrono::milliseconds(3000);
        constexpr int kProbeTimeoutMs = 3000, kFailuresToReopen = 3;
        auto nextSweep = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        int failures = 0;
        while (!stopping) {
            for (int i = 0; i < 30 && !stopping; ++i)
                std::this_thread::sleep_for(kProbeEvery / 30);
            if (stopping)
                break;
            if (std::chrono::steady_clock::now() >= nextSweep) {
                service.Sessions().CloseIdle();
                nextSweep = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            }
            failures = ProbeService(self, certificate, kProbeTimeoutMs) ? 0 : failures + 1;
            if (failures < kFailuresToReopen || stopping)
                continue;
            ServiceLog::Write(QStringLiteral("the listener on port %1 did not answer %2 probes; opening it again").arg(port).arg(failures));
            std::lock_guard guard(listenerLock);
            listener.Server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
            listener = TListener();
            int again = 0;
            listener = listen(config, service, certificate, key, sameAddress, &again);
            if (!listener.Server || again != port) {
                ServiceLog::Write(QStringLiteral("cannot listen on port %1 again; stopping").arg(port));
                outcome = 1;
                kill(getpid(), SIGTERM);
                return;
            }
            failures = 0;
        }
    });
    int signal = 0;
    sigwait(&stopSignals, &signal);
    ServiceLog::Write(QStringLiteral("stopping (signal %1)").arg(signal));
    stopping = true;
    watch.join();
    if (listener.Server)
        listener.Server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(5));
    listener = TListener();
    service.Stop(std::chrono::seconds(10));
    return outcome;
}

// Every line the process writes goes through the service's log: the server libraries'
// warnings and the transport's own messages (which may quote what a client sent, a server
// name in its handshake say) are escaped, cut and stamped like the service's events.
void logQtMessage(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    const char* level = type == QtDebugMsg || type == QtInfoMsg ? "" : type == QtWarningMsg ? "warning: " : "error: ";
    ServiceLog::Write(QLatin1String(level) + text);
}

void logTransportMessage(gpr_log_func_args* args)
{
    ServiceLog::Write(QStringLiteral("transport: ") + QString::fromUtf8(args->message));
}

} // namespace

int main(int argc, char** argv)
{
    // Every thread started from here on leaves the stop signals to sigwait.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    qInstallMessageHandler(logQtMessage);
    gpr_set_log_function(logTransportMessage);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("borvan-appserver"));
    try {
        return serve(TServiceConfig::FromArguments(QCoreApplication::arguments()), stopSignals);
    } catch (const Exception& e) {
        ServiceLog::Write(QStringLiteral("not started: %1").arg(e.Message()));
        return 1;
    }
}
