#pragma once
// The certificate and key the service presents, which a reload may replace while the
// service runs: every new connection's handshake takes the pair in force at that moment,
// and the connections already open keep the one they were made with. A pair is checked
// before it is taken (both files read, PEM that parses, the key the certificate's), so a
// broken one leaves the pair in force as it is.
#include <QString>

#include <memory>
#include <string>

namespace grpc {
class ServerCredentials;
}

class TServiceCertificate {
public:
    // Reads and checks the pair; raises EServerError saying what is wrong with it.
    TServiceCertificate(const QString& certificateFile, const QString& keyFile);
    ~TServiceCertificate();
    TServiceCertificate(const TServiceCertificate&) = delete;
    TServiceCertificate& operator=(const TServiceCertificate&) = delete;

    // Reads and checks the pair again and puts it in force; raises EServerError saying
    // what is wrong, and then the pair in force stays.
    void Reload(const QString& certificateFile, const QString& keyFile);

    // The certificate in force (PEM, the chain as the file holds it).
    std::string CertificatePem() const;
    // Its SHA-256 fingerprint, "AB:CD:...", as openssl x509 -fingerprint prints it.
    QString Fingerprint() const;

    // TLS for one listener, presenting the pair in force at each handshake. It must not
    // outlive this object.
    std::shared_ptr<grpc::ServerCredentials> Credentials();

private:
    struct TState;
    std::shared_ptr<TState> m_state;
};
