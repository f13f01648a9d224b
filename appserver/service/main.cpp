// borvan-appserver: the application server as a service of its own. It loads the server
// libraries, alone holds the database login, and serves the desktops' sessions over gRPC
// with TLS. Settings: ServiceConfig.h. Stops on SIGTERM or SIGINT.
#include "AppServerService.h"
#include "ServerDatabase.h"
#include "ServerRegistry.h"
#include "ServiceLog.h"
#include "ServiceRole.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <grpcpp/grpcpp.h>
#include <grpcpp/security/server_credentials.h>

#include <csignal>
#include <pthread.h>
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

int serve(const TServiceConfig& config, const sigset_t& stopSignals)
{
    if (!config.ServerIndex.isEmpty())
        SetServerIndexPath(config.ServerIndex);
    checkDatabase(config);

    grpc::SslServerCredentialsOptions tls;
    tls.pem_key_cert_pairs.push_back(
        {readPem(config.KeyFile, QStringLiteral("la clave TLS")), readPem(config.CertificateFile, QStringLiteral("el certificado TLS"))});

    TAppServerService service(config);
    grpc::ServerBuilder builder;
    int port = 0;
    builder.AddListeningPort(config.Listen.toStdString(), grpc::SslServerCredentials(tls), &port);
    builder.RegisterService(&service);
    builder.SetMaxReceiveMessageSize(256 * 1024 * 1024);
    builder.SetMaxSendMessageSize(256 * 1024 * 1024);
    builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_TIME_MS, 60000);
    builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, 20000);
    builder.AddChannelArgument(GRPC_ARG_HTTP2_MIN_RECV_PING_INTERVAL_WITHOUT_DATA_MS, 10000);
    std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
    if (!server || port == 0)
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

    // Idle sessions are closed once a minute; the main thread waits for a stop signal.
    std::atomic<bool> stopping{false};
    std::thread sweeper([&] {
        while (!stopping) {
            for (int i = 0; i < 600 && !stopping; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            service.Sessions().CloseIdle();
        }
    });
    int signal = 0;
    sigwait(&stopSignals, &signal);
    ServiceLog::Write(QStringLiteral("stopping (signal %1)").arg(signal));
    stopping = true;
    server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(5));
    sweeper.join();
    service.Sessions().CloseAll();
    return 0;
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

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("borvan-appserver"));
    try {
        return serve(TServiceConfig::FromArguments(QCoreApplication::arguments()), stopSignals);
    } catch (const Exception& e) {
        ServiceLog::Write(QStringLiteral("not started: %1").arg(e.Message()));
        return 1;
    }
}
