/*
 * Loads a PEM certificate and key, checks that they belong together, and serves them to gRPC
 * listeners so that a replaced pair is picked up without reopening a port. readPair builds the
 * pair, the constructor and Reload put it in the shared state, and the transport calls Fetch at
 * handshakes, which hands the pair over when the listener has not yet taken that generation. One
 * mutex guards the pair, the generation and the listeners' views. Credentials reach the state
 * through plain pointers, so it must live as long as any listener using them.
 */
#include "ServiceCertificate.h"

#include "AppServer.h"

#include <QCryptographicHash>
#include <QFile>
#include <grpc/grpc.h>
#include <grpc/grpc_security.h>
#include <grpcpp/security/server_credentials.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <list>
#include <mutex>

namespace {

struct TPair {
    std::string Certificate;
    std::string Key;
    QString Fingerprint;
};

std::string readFile(const QString& path, const QString& what)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw EServerError(QStringLiteral("No se puede leer %1 %2: %3.").arg(what, path, file.errorString()));
    return file.readAll().toStdString();
}

// OpenSSL's last reason, for the operator.
QString sslReason()
{
    // The code is taken before the queue is cleared, so this reason cannot turn up in a later
    // message; with no error queued the generic text is used.
    const unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    const char* reason = code ? ERR_reason_error_string(code) : nullptr;
    return reason ? QString::fromLatin1(reason) : QStringLiteral("formato no reconocido");
}

// The pair of the files, checked as the handshake will use it: the first certificate of
// the chain is the service's, and the key must be its key.
TPair readPair(const QString& certificateFile, const QString& keyFile)
{
    TPair pair;
    pair.Certificate = readFile(certificateFile, QStringLiteral("el certificado TLS"));
    pair.Key = readFile(keyFile, QStringLiteral("la clave TLS"));
    // Errors left on this thread by earlier OpenSSL calls would otherwise be reported as the
    // reason these files failed.
    ERR_clear_error();
    std::unique_ptr<BIO, decltype(&BIO_free)> certificateBio(BIO_new_mem_buf(pair.Certificate.data(), int(pair.Certificate.size())), BIO_free);
    // Reads one certificate, the first; the rest of the chain stays as text in pair.Certificate
    // and reaches the transport with it.
    std::unique_ptr<X509, decltype(&X509_free)> certificate(PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr), X509_free);
    if (!certificate)
        throw EServerError(QStringLiteral("El certificado TLS %1 no es un certificado PEM válido (%2).").arg(certificateFile, sslReason()));
    std::unique_ptr<BIO, decltype(&BIO_free)> keyBio(BIO_new_mem_buf(pair.Key.data(), int(pair.Key.size())), BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    if (!key)
        throw EServerError(QStringLiteral("La clave TLS %1 no es una clave privada PEM sin cifrar (%2).").arg(keyFile, sslReason()));
    // Two well-formed files can still belong to different pairs, for instance when just one of
    // them was renewed.
    if (X509_check_private_key(certificate.get(), key.get()) != 1) {
        ERR_clear_error();
        throw EServerError(QStringLiteral("La clave TLS %1 no corresponde al certificado %2.").arg(keyFile, certificateFile));
    }
    // Starting from null makes i2d_X509 allocate the buffer, which must then be freed with
    // OPENSSL_free. The 32-byte hash becomes 64 hex digits and 31 colons, 95 characters.
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate.get(), &der);
    if (length > 0) {
        pair.Fingerprint = QString::fromLatin1(
            QCryptographicHash::hash(QByteArrayView(der, length), QCryptographicHash::Sha256).toHex(':').toUpper());
        OPENSSL_free(der);
    }
    return pair;
}

} // namespace

struct TServiceCertificate::TState {
    mutable std::mutex Lock;
    std::shared_ptr<const TPair> Pair;
    // Starts above a new view's Taken of 0, so a listener's first fetch gets a pair even if
    // nothing was ever reloaded.
    std::uint64_t Generation = 1;

    // What one listener's handshakes have taken; the transport asks before each one.
    struct TListenerView {
        TState* State;
        std::uint64_t Taken = 0;
    };
    std::list<TListenerView> Views;   // never shrinks: a listener's view outlives it

    // Taken 0 against generation 1 gives NEW and sets Taken to 1; the next handshake gives
    // UNCHANGED and the transport goes on with the config it holds; a Reload makes the generation
    // 2, and the handshake after it gives NEW again.
    static grpc_ssl_certificate_config_reload_status Fetch(void* userData, grpc_ssl_server_certificate_config** config)
    {
        auto* view = static_cast<TListenerView*>(userData);
        std::shared_ptr<const TPair> pair;
        {
            std::lock_guard guard(view->State->Lock);
            if (view->Taken == view->State->Generation)
                return GRPC_SSL_CERTIFICATE_CONFIG_RELOAD_UNCHANGED;
            view->Taken = view->State->Generation;
            // The extra reference keeps the strings alive after the unlock: a Reload at this
            // moment cannot free the text pem points into.
            pair = view->State->Pair;
        }
        const grpc_ssl_pem_key_cert_pair pem{pair->Key.c_str(), pair->Certificate.c_str()};
        // The transport wants authorities for clients' certificates even when it asks for
        // none (the service never does): the service's own stand there, unused.
        *config = grpc_ssl_server_certificate_config_create(pair->Certificate.c_str(), &pem, 1);   // copies the text
        return GRPC_SSL_CERTIFICATE_CONFIG_RELOAD_NEW;
    }
};

namespace {

// The transport's TLS credentials, but with the certificate fetched at each handshake:
// what the C core offers as a certificate config fetcher, which grpc++ does not wrap.
class TFetchingCredentials final : public grpc::ServerCredentials {
public:
    TFetchingCredentials(grpc_ssl_server_certificate_config_callback fetch, void* view)
        : m_fetch(fetch)
        , m_view(view)
    {
    }
    void SetAuthMetadataProcessor(const std::shared_ptr<grpc::AuthMetadataProcessor>&) override {}

private:
    int AddPortToServer(const std::string& address, grpc_server* server) override
    {
        // The options belong to the credentials created from them on the next line, so they are
        // not freed here.
        grpc_ssl_server_credentials_options* options = grpc_ssl_server_credentials_create_options_using_config_fetcher(
            GRPC_SSL_DONT_REQUEST_CLIENT_CERTIFICATE, m_fetch, m_view);
        grpc_server_credentials* credentials = grpc_ssl_server_credentials_create_with_options(options);
        const int port = grpc_server_add_http2_port(server, address.c_str(), credentials);
        // Drops this function's own reference; the server keeps one for the port. A port of 0
        // means that listening failed.
        grpc_server_credentials_release(credentials);
        return port;
    }

    grpc_ssl_server_certificate_config_callback m_fetch;
    void* m_view;
};

} // namespace

TServiceCertificate::TServiceCertificate(const QString& certificateFile, const QString& keyFile)
    : m_state(std::make_shared<TState>())
{
    m_state->Pair = std::make_shared<const TPair>(readPair(certificateFile, keyFile));
}

TServiceCertificate::~TServiceCertificate() = default;

void TServiceCertificate::Reload(const QString& certificateFile, const QString& keyFile)
{
    // Read and checked before the lock is taken: slow files hold up no handshake, and a throw
    // leaves the state untouched.
    auto pair = std::make_shared<const TPair>(readPair(certificateFile, keyFile));
    std::lock_guard guard(m_state->Lock);
    m_state->Pair = std::move(pair);
    // Raised under the same lock that swaps the pair, so Fetch cannot mark a generation as taken
    // while handing over the pair before it.
    ++m_state->Generation;
}

std::string TServiceCertificate::CertificatePem() const
{
    std::lock_guard guard(m_state->Lock);
    return m_state->Pair->Certificate;
}

QString TServiceCertificate::Fingerprint() const
{
    std::lock_guard guard(m_state->Lock);
    return m_state->Pair->Fingerprint;
}

std::shared_ptr<grpc::ServerCredentials> TServiceCertificate::Credentials()
{
    std::lock_guard guard(m_state->Lock);
    // Each listener needs its own view: with a shared one, the first to fetch would make the
    // others get UNCHANGED without ever having had a pair. A std::list never moves its elements,
    // so the address given to the credentials stays valid as more are added.
    TState::TListenerView& view = m_state->Views.emplace_back(TState::TListenerView{m_state.get()});
    return std::make_shared<TFetchingCredentials>(&TState::Fetch, &view);
}
