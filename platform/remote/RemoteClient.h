#pragma once
// The desktop's side of the shared deployment: a server object whose calls go to
// borvan-appserver over gRPC with TLS. Server activation (ServerRegistry.cpp) picks it
// when the connection's protocol is the remote one; nothing above platform/remote knows.
//
// Settings, from the environment first and else from the application's QSettings:
//   BORVAN_SERVER_CA            server/ca            PEM file of the authority that signed
//                                                    the service's certificate
//   BORVAN_SERVER_FINGERPRINT   server/fingerprint   SHA-256 of the service's certificate
//                                                    (hex, colons allowed), pinned in place
//                                                    of an authority
//   BORVAN_SERVER_TIMEOUT       server/timeout       seconds a call may take (30)
//   BORVAN_SERVER_CONNECT_TIMEOUT server/connect_timeout seconds to reach the service (5)
// With neither an authority nor a fingerprint, the system's authorities are trusted.
#include "remote_export.h"

#include "AppServer.h"

#include <memory>
#include <string>

// Whether the protocol names the remote transport: "remoto" or "remote".
REMOTE_EXPORT bool IsRemoteProtocol(const QString& protocol);

struct REMOTE_EXPORT TRemoteClientSettings {
    QString CaFile;
    QByteArray Fingerprint;   // the SHA-256 digest itself (32 bytes); empty: none pinned
    int CallTimeoutMs = 30000;
    int ConnectTimeoutMs = 5000;

    // Raises EServerError for a fingerprint that is not 32 bytes of hex or a timeout that
    // is not a number of seconds.
    static TRemoteClientSettings FromEnvironment();
};

// Logs Login.User in on the service at Login.Server ("host:port") and opens a session on
// the server class; raises EServerError with the service's message when refused, or
// "El servidor no responde" when it cannot be reached within the connect timeout.
REMOTE_EXPORT std::unique_ptr<IAppServer> ConnectToService(const QString& NameOrClassId, const TServerLogin& Login,
                                                           const TRemoteClientSettings& Settings);

// Sends one empty call to the service at address ("host:port") over a channel of its own
// that accepts only the certificate certificatePem (PEM); true when it answered within
// timeoutMs. The service watches its own listener with it.
REMOTE_EXPORT bool ProbeService(const QString& address, const std::string& certificatePem, int timeoutMs);

// Sends one empty call to the service behind a server object ConnectToService made, on
// its channel; false for any other object. For measuring the round trip alone.
REMOTE_EXPORT bool PingService(IAppServer& server);

// The sessions a server object ConnectToService made has opened on the service: 1 after
// its login, one more each time the service no longer knew its session and the user was
// logged in again (the service restarted or forgot it, or the call reached another
// instance that does not share it); 0 for any other object.
REMOTE_EXPORT int ServiceSessionsOpened(const IAppServer& server);
