/*
 * Implements a server object whose methods are gRPC calls to the service. ConnectToService builds
 * a TRemoteAppServer, which logs in while it is constructed and then sends its session identifier
 * with each request for data, saves or methods. Requests pass through two layers of recovery:
 * TServiceChannel::Run deals with a channel that was not connected, and the session object deals
 * with a session the service no longer knows. What still fails becomes an EServerError in
 * TServiceChannel::Raise. ProbeService uses a channel of its own without a session.
 */
#include "RemoteClient.h"

#include "RemoteTransport.h"
#include "RemoteWire.h"
#include "RowCodec.h"

#include "BorvanAppServer.grpc.pb.h"

#include <algorithm>
#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QUuid>
#include <grpcpp/grpcpp.h>
#include <grpcpp/security/tls_certificate_verifier.h>
#include <grpcpp/security/tls_credentials_options.h>

#include <atomic>
#include <chrono>
#include <mutex>

namespace pb = borvan::remote;

namespace {

// gRPC requires metadata keys in lower case.
const char* const kSessionMetadata = "borvan-session";

// A variable that is unset or holds just blanks falls through to QSettings, so an empty variable
// cannot override a stored setting.
QString setting(const char* variable, const char* key)
{
    const QString value = qEnvironmentVariable(variable).trimmed();
    if (!value.isEmpty())
        return value;
    return QSettings().value(QLatin1String(key)).toString().trimmed();
}

// The text is in seconds while the fallback and the result are in milliseconds: "2.5" gives 2500,
// and no text gives fallbackMs unchanged. Zero, negative and non-numeric text raise, so a mistyped
// limit is not silently replaced by the default.
int secondsSetting(const char* variable, const char* key, int fallbackMs)
{
    const QString text = setting(variable, key);
    if (text.isEmpty())
        return fallbackMs;
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    if (!ok || seconds <= 0)
        throw EServerError(QStringLiteral("%1 debe ser un número de segundos mayor que cero, no \"%2\".")
                               .arg(QLatin1String(variable), text));
    return int(seconds * 1000);
}

QString text(const std::string& s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// The DER bytes of the first certificate of a PEM text.
QByteArray derOfPem(const std::string& pem)
{
    const QByteArray all = QByteArray::fromStdString(pem);
    const QByteArray begin = "-----BEGIN CERTIFICATE-----";
    const QByteArray end = "-----END CERTIFICATE-----";
    const qsizetype from = all.indexOf(begin);
    const qsizetype to = all.indexOf(end, from);
    // Without both marker lines there is no certificate to decode and the result is empty.
    if (from < 0 || to < 0)
        return {};
    // simplified() reduces the line breaks to single spaces and replace() drops those, which
    // leaves one unbroken run of base64 to decode.
    return QByteArray::fromBase64(all.mid(from + begin.size(), to - from - begin.size()).simplified().replace(' ', ""));
}

// What the fingerprint check saw on the last handshake, for the refusal's message.
struct TPinState {
    // Atomic because gRPC runs the verifier on threads of its own while the calling thread reads
    // the flag in Run and Raise.
    std::atomic<bool> Mismatch{false};
    // Guards Seen, a string that cannot be read while the verifier assigns it.
    std::mutex Lock;
    QString Seen;
};

// Accepts the service's certificate only when its SHA-256 digest is the pinned one. The
// pin stands for the service's identity, so the chain and the host name are not checked.
class TPinnedVerifier : public grpc::experimental::ExternalCertificateVerifier {
public:
    TPinnedVerifier(QByteArray pin, std::shared_ptr<TPinState> state)
        : m_pin(std::move(pin))
        , m_state(std::move(state))
    {
    }

    bool Verify(grpc::experimental::TlsCustomVerificationCheckRequest* request, std::function<void(grpc::Status)>,
                grpc::Status* sync_status) override
    {
        // peer_cert() is a view into the request, so the PEM text is copied before it is parsed.
        // The digest is taken over the DER bytes, which makes it independent of how the PEM text
        // is wrapped.
        const grpc::string_ref pem = request->peer_cert();
        const QByteArray digest = QCryptographicHash::hash(derOfPem(std::string(pem.data(), pem.size())), QCryptographicHash::Sha256);
        if (!digest.isEmpty() && digest == m_pin) {
            *sync_status = grpc::Status::OK;
        } else {
            {
                std::lock_guard lock(m_state->Lock);
                m_state->Seen = QString::fromLatin1(digest.toHex(':').toUpper());
            }
            // Set after Seen, so that a caller who finds the flag raised also finds the digest to
            // show.
            m_state->Mismatch = true;
            *sync_status = grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "certificate fingerprint mismatch");
        }
        return true;   // answered synchronously
    }
    // Nothing is ever pending to cancel: Verify has its answer before it returns.
    void Cancel(grpc::experimental::TlsCustomVerificationCheckRequest*) override {}

private:
    QByteArray m_pin;
    // Shared with the TServiceChannel that created the verifier, so the state lives as long as
    // either of them.
    std::shared_ptr<TPinState> m_state;
};

// One connection to the service, with the rules for using it. Callers pass Run a function that
// makes a fresh context, readies it with Prepare and performs one attempt; Run may invoke that
// function twice, so it must tolerate being repeated. A status that is not OK then goes to Raise,
// which always throws.
class TServiceChannel {
public:
    TServiceChannel(const QString& address, const TRemoteClientSettings& settings)
        : m_address(address)
        , m_settings(settings)
        , m_pin(std::make_shared<TPinState>())
    {
        grpc::ChannelArguments args;
        // A service that comes back is reached again within a couple of seconds, not after
        // gRPC's default two minutes of back-off.
        args.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, 200);
        args.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, 2000);
        // The transport also takes the least back-off as the time a connection has to
        // open, TLS handshake included: it is the connection's own time limit, never a
        // fraction of a second that a busy service or a distant desk cannot meet.
        args.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS, std::max(1000, settings.ConnectTimeoutMs));
        // Keep-alive: a service that vanishes without closing the connection is noticed.
        args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, 20000);
        // With the 20 seconds above, a silent service is given up about 30 seconds after its last
        // sign of life: 20 until the ping, 10 for its answer.
        args.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, 10000);
        // Pings go out while a call is open; an idle desktop sends none.
        args.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 0);
        // A large packet arrives without waiting, every 64 KiB, for the client to open
        // the flow-control window again.
        args.SetInt(GRPC_ARG_HTTP2_STREAM_LOOKAHEAD_BYTES, 8 * 1024 * 1024);
        // gRPC's default limit for a received message is 4 MiB, too little for a GetRecords reply
        // that carries a whole packet in one message.
        args.SetMaxReceiveMessageSize(256 * 1024 * 1024);
        args.SetMaxSendMessageSize(256 * 1024 * 1024);
        // Creating the channel does not connect it. An unreachable service or a refused
        // certificate shows up in the first call, while a CA file that cannot be read raises here,
        // from credentials().
        m_channel = grpc::CreateCustomChannel(address.toStdString(), credentials(), args);
        m_stub = pb::AppServer::NewStub(m_channel);
    }

    pb::AppServer::Stub& Stub() { return *m_stub; }
    const TRemoteClientSettings& Settings() const { return m_settings; }

    // The deadline is a point in time that covers the whole call, for a stream up to its last
    // part. A gRPC context serves a single call, so each attempt needs a new one prepared here.
    void Prepare(grpc::ClientContext& context, int timeoutMs) const
    {
        context.set_deadline(std::chrono::system_clock::now() + std::chrono::milliseconds(timeoutMs));
        // A call on a channel that cannot connect fails with UNAVAILABLE instead of waiting out
        // its deadline; Run relies on that answer to decide about a second attempt.
        context.set_wait_for_ready(false);
    }

    // Runs a call. A call that could not even be sent (the channel was not connected) is
    // sent once more after waiting for the connection, so a service that has come back
    // is used at once; a call that may have reached the service is never repeated.
    template <class Call>
    grpc::Status Run(Call call, int timeoutMs)
    {
        // The state has to be read before the call: on a channel that was ready, the call may have
        // gone out before the connection broke, and UNAVAILABLE is then final. The argument true
        // also makes an idle channel start connecting.
        const bool wasReady = m_channel->GetState(true) == GRPC_CHANNEL_READY;
        grpc::Status status = call(timeoutMs);
        // A refused certificate would be refused again, so those failures return at once and Raise
        // can explain them.
        if (status.error_code() != grpc::StatusCode::UNAVAILABLE || wasReady || m_pin->Mismatch
            || isCertificateFailure(status) || isNameMismatch(status))
            return status;
        if (!m_channel->WaitForConnected(std::chrono::system_clock::now()
                                         + std::chrono::milliseconds(m_settings.ConnectTimeoutMs)))
            return status;
        // The second attempt gets the full time again. With the defaults, a caller can wait up to
        // 5 seconds for the connection and 30 more for the call after the first failure.
        return call(timeoutMs);
    }

    // The exception a failed call stands for.
    [[noreturn]] void Raise(const grpc::Status& status) const
    {
        const QString message = text(status.error_message());
        // The service ends a call that passed its own time limit with a message of its own;
        // the transport's words for a deadline that passed here are not for the person.
        if (status.error_code() == grpc::StatusCode::DEADLINE_EXCEEDED && !message.isEmpty()
            && message != QLatin1String("Deadline Exceeded"))
            throw EServerError(message);
        switch (status.error_code()) {
        case grpc::StatusCode::UNAVAILABLE:
        case grpc::StatusCode::DEADLINE_EXCEEDED:
        case grpc::StatusCode::CANCELLED:
            // Tested ahead of the message texts because the flag comes from the verifier itself
            // and carries the digest to show.
            if (m_pin->Mismatch) {
                QString seen;
                {
                    std::lock_guard lock(m_pin->Lock);
                    seen = m_pin->Seen;
                }
                throw EServerError(QStringLiteral("El certificado del servidor %1 no coincide con la huella configurada "
                                                  "(BORVAN_SERVER_FINGERPRINT); presenta %2. No se establece la conexión.")
                                       .arg(m_address, seen));
            }
            // The name is tested before the general certificate failure: a message may hold the
            // words of both, and this explanation is the more precise one.
            if (isNameMismatch(status))
                throw EServerError(QStringLiteral("El certificado del servidor %1 no es para ese nombre: se firmó para "
                                                  "otro equipo. Use el nombre que figura en el certificado o pida uno para "
                                                  "esta dirección. No se establece la conexión.")
                                       .arg(m_address));
            if (isCertificateFailure(status))
                throw EServerError(QStringLiteral("El certificado del servidor %1 no es de confianza%2. No se establece la "
                                                  "conexión.")
                                       .arg(m_address, m_settings.CaFile.isEmpty()
                                                           ? QString()
                                                           : QStringLiteral(" según %1").arg(m_settings.CaFile)));
            throw EServerError(QStringLiteral("El servidor no responde (%1).").arg(m_address));
        case grpc::StatusCode::UNAUTHENTICATED:
            // Reached when a login is refused, or when a call is still refused after the user was
            // logged in again; the service's own words are preferred.
            throw EServerError(message.isEmpty() ? QStringLiteral("La sesión con el servidor ha caducado.") : message);
        case grpc::StatusCode::RESOURCE_EXHAUSTED:
            // The transport's own refusal of a message past its size limit is in English.
            if (message.contains(QLatin1String("larger than max"), Qt::CaseInsensitive))
                throw EServerError(QStringLiteral("La petición es demasiado grande para el servidor %1; envíe los cambios "
                                                  "en partes más pequeñas.")
                                       .arg(m_address));
            throw EServerError(message.isEmpty() ? QStringLiteral("El servidor está ocupado; vuelva a intentarlo.") : message);
        default:
            // Other codes carry a message meant for the person, among them the INTERNAL status
            // StreamRecords makes up for a reply without fields.
            throw EServerError(message.isEmpty() ? QStringLiteral("El servidor rechazó la petición.") : message);
        }
    }

private:
    // gRPC reports a refused certificate only in the text of the connection's last error.
    static bool isNameMismatch(const grpc::Status& status)
    {
        const QString message = text(status.error_message());
        return message.contains(QLatin1String("is not in peer certificate"), Qt::CaseInsensitive)
               || message.contains(QLatin1String("hostname mismatch"), Qt::CaseInsensitive)
               || message.contains(QLatin1String("Hostname Verification"), Qt::CaseInsensitive);
    }
    static bool isCertificateFailure(const grpc::Status& status)
    {
        const QString message = text(status.error_message());
        return message.contains(QLatin1String("certificate verify failed"), Qt::CaseInsensitive)
               || message.contains(QLatin1String("CERTIFICATE_VERIFY_FAILED"), Qt::CaseInsensitive)
               || message.contains(QLatin1String("Handshake failed"), Qt::CaseInsensitive);
    }

    std::shared_ptr<grpc::ChannelCredentials> credentials()
    {
        if (!m_settings.Fingerprint.isEmpty()) {
            grpc::experimental::TlsChannelCredentialsOptions options;
            // Both built-in checks are off, so TPinnedVerifier alone decides. A pinned fingerprint
            // also takes precedence over CaFile, which this branch does not read.
            options.set_verify_server_certs(false);
            options.set_check_call_host(false);
            options.set_certificate_verifier(
                grpc::experimental::ExternalCertificateVerifier::Create<TPinnedVerifier>(m_settings.Fingerprint, m_pin));
            return grpc::experimental::TlsCredentials(options);
        }
        grpc::SslCredentialsOptions options;
        if (!m_settings.CaFile.isEmpty()) {
            QFile file(m_settings.CaFile);
            if (!file.open(QIODevice::ReadOnly))
                throw EServerError(QStringLiteral("No se puede leer el certificado de la autoridad %1 (BORVAN_SERVER_CA): %2.")
                                       .arg(m_settings.CaFile, file.errorString()));
            // When no file is configured pem_root_certs stays empty, and gRPC then falls back to
            // its default root certificates.
            options.pem_root_certs = file.readAll().toStdString();
        }
        return grpc::SslCredentials(options);
    }

    QString m_address;
    TRemoteClientSettings m_settings;
    std::shared_ptr<TPinState> m_pin;
    std::shared_ptr<grpc::Channel> m_channel;
    std::unique_ptr<pb::AppServer::Stub> m_stub;
};

// A session on the service. When the service no longer knows the session (it restarted,
// or the session expired), the user is logged in again once and the call sent again: the
// call had not run.
class TRemoteAppServer : public IAppServer {
public:
    // Logging in here means that no object exists without an accepted login. If openSession
    // raises, the destructor does not run and there is no session to close.
    TRemoteAppServer(QString serverClass, TServerLogin login, const TRemoteClientSettings& settings)
        : m_serverClass(std::move(serverClass))
        , m_login(std::move(login))
        , m_channel(m_login.Server.trimmed(), settings)
    {
        openSession();
    }

    ~TRemoteAppServer() override
    {
        // Empty when a session was dropped and the new login failed: the service has nothing to be
        // told.
        if (m_session.empty())
            return;
        pb::SessionRequest request;
        pb::Empty reply;
        grpc::ClientContext context;
        // Closing is a courtesy: two seconds at most, no second attempt and the status ignored, so
        // that a service that is gone does not hold up the desktop for the usual call timeout.
        m_channel.Prepare(context, 2000);
        context.AddMetadata(kSessionMetadata, m_session);
        (void)m_channel.Stub().CloseSession(&context, request, &reply);
    }

    QStringList ProviderNames() const override { return m_providerNames; }
    int SessionsOpened() const { return m_sessionsOpened; }

    // Sends no session identifier and does not go through call(), so it neither needs a valid
    // session nor causes a new login.
    void Ping()
    {
        pb::Empty request, reply;
        const grpc::Status status = m_channel.Run(
            [&](int timeoutMs) {
                grpc::ClientContext context;
                m_channel.Prepare(context, timeoutMs);
                return m_channel.Stub().Ping(&context, request, &reply);
            },
            m_channel.Settings().CallTimeoutMs);
        if (!status.ok())
            m_channel.Raise(status);
    }

    TDataPacket GetRecords(const QString& ProviderName, const QString& CommandText, const TParamList& Params) override
    {
        pb::GetRecordsRequest request;
        request.set_provider(ProviderName.toStdString());
        request.set_command_text(CommandText.toStdString());
        RemoteWire::ToWire(Params, request.mutable_params());
        pb::DataPacket reply;
        // Hands over the stub's method as a member pointer, so that GetRecords, ApplyUpdates and
        // Invoke share the login and retry rules of call().
        call(request, reply, &pb::AppServer::Stub::GetRecords);
        return RemoteWire::FromWire(reply);
    }

    // Reads parts as they arrive and passes them to the sink. It repeats the rules of call()
    // instead of using it because here a retry also depends on whether a part has arrived: once
    // the sink has rows, asking again would deliver them twice.
    void StreamRecords(const QString& ProviderName, const QString& CommandText, const TParamList& Params,
                       const TRecordsSink& Sink) override
    {
        if (!m_streams) {
            // The qualified name runs the base version, which fetches everything through this
            // object's GetRecords and hands it over as one part.
            IAppServer::StreamRecords(ProviderName, CommandText, Params, Sink);
            return;
        }
        pb::GetRecordsRequest request;
        request.set_provider(ProviderName.toStdString());
        request.set_command_text(CommandText.toStdString());
        RemoteWire::ToWire(Params, request.mutable_params());
        for (int attempt = 0;; ++attempt) {
            if (m_session.empty())
                openSession();
            // Both live outside the function given to Run because Run may invoke it twice. If a
            // part had arrived before the first attempt failed, the second invocation returns the
            // kept status without calling the service.
            bool received = false;
            grpc::Status cut;
            const grpc::Status status = m_channel.Run(
                [&](int timeoutMs) {
                    // Parts already handed over are never asked for again.
                    if (received)
                        return cut;
                    grpc::ClientContext context;
                    m_channel.Prepare(context, timeoutMs);
                    context.AddMetadata(kSessionMetadata, m_session);
                    const std::unique_ptr<grpc::ClientReader<pb::RecordsPart>> reader
                        = m_channel.Stub().StreamRecords(&context, request);
                    bool described = false;
                    try {
                        pb::RecordsPart part;
                        std::vector<TRow> rows;
                        while (reader->Read(&part)) {
                            // Set before the part is decoded or handed over, so even a part the
                            // sink took halfway rules out another attempt.
                            received = true;
                            if (!described) {
                                // Field definitions are taken from the first part alone; the sink
                                // expects them once and before any rows.
                                Sink.Fields(RemoteWire::FromWire(part.fields()));
                                described = true;
                            }
                            // The vector is reused for each part, and the receiver may have moved
                            // rows out of it or left them there.
                            rows.clear();
                            RowCodec::Decode(part.rows(), rows);
                            // A part may bring the fields and no rows; Sink.Rows is not called for
                            // it.
                            if (!rows.empty())
                                Sink.Rows(rows);
                        }
                    } catch (...) {
                        // A part that does not decode, or that the receiver refused:
                        // the rest is not wanted.
                        context.TryCancel();
                        (void)reader->Finish();
                        // Passes straight through Run, so the caller gets the original exception
                        // and there is neither a retry nor a translation by Raise.
                        throw;
                    }
                    cut = reader->Finish();
                    // A stream that ends well without any part would leave the receiver without
                    // field definitions, so it is turned into a failure. An empty result still
                    // needs one part to describe its fields.
                    if (cut.ok() && !described)
                        cut = grpc::Status(grpc::StatusCode::INTERNAL, "La respuesta del servidor no trae los campos.");
                    return cut;
                },
                m_channel.Settings().CallTimeoutMs);
            if (status.ok()) {
                if (Sink.LastRows) {
                    // The last part is not recognisable until the stream ends, and by then its
                    // rows have gone to Sink.Rows; LastRows therefore gets an empty vector and
                    // just marks the end.
                    std::vector<TRow> none;
                    Sink.LastRows(none);
                }
                return;
            }
            // An older service: its single reply instead, from now on.
            if (status.error_code() == grpc::StatusCode::UNIMPLEMENTED && !received) {
                // Remembered for the life of this object, so later reads skip the attempt that is
                // bound to fail.
                m_streams = false;
                IAppServer::StreamRecords(ProviderName, CommandText, Params, Sink);
                return;
            }
            // Clearing the session makes the next round log in first. The attempt count allows
            // this once; a second refusal is raised.
            if (status.error_code() == grpc::StatusCode::UNAUTHENTICATED && attempt == 0 && !received) {
                m_session.clear();
                continue;
            }
            m_channel.Raise(status);
        }
    }

    TApplyResult ApplyUpdates(const QString& ProviderName, const TDelta& Delta, int MaxErrors) override
    {
        pb::ApplyUpdatesRequest request;
        request.set_provider(ProviderName.toStdString());
        RemoteWire::ToWire(Delta, request.mutable_delta());
        request.set_max_errors(MaxErrors);
        // The same save sent again (the change log kept it after a failure) keeps its name.
        const std::string content = request.SerializeAsString();
        // The comparison uses the request before its identifier is set, so equal content means the
        // same provider, delta and error limit. If a save times out and is sent again unchanged,
        // it keeps its identifier and the service can recognise it; one more edited row makes it a
        // new save with a new one.
        if (content != m_pendingApply) {
            m_pendingApply = content;
            m_pendingApplyId = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        }
        request.set_apply_id(m_pendingApplyId);
        pb::ApplyResult reply;
        call(request, reply, &pb::AppServer::Stub::ApplyUpdates);
        // Reached after an answer arrived, since call() raises otherwise. An identical save made
        // later is then a separate one and gets its own identifier.
        m_pendingApply.clear();
        return RemoteWire::FromWire(reply);
    }

    QVariant Invoke(const QString& Method, QVariantList& Args) override
    {
        pb::InvokeRequest request;
        request.set_method(Method.toStdString());
        RemoteWire::ToWire(Args, request.mutable_args());
        pb::InvokeReply reply;
        call(request, reply, &pb::AppServer::Stub::Invoke);
        // The service returns the arguments as the method left them, and they replace the caller's
        // list. A failed call raises before this, so Args keeps its values.
        Args = RemoteWire::FromWire(reply.args());
        return RemoteWire::FromWire(reply.result());
    }

private:
    // Uses Run directly and not call(), which itself comes here when there is no session. A
    // refused login is therefore raised at once instead of being tried again.
    void openSession()
    {
        pb::OpenSessionRequest request;
        request.set_server_class(m_serverClass.toStdString());
        request.set_user(m_login.User.toStdString());
        request.set_password(m_login.Password.toStdString());
        pb::OpenSessionReply reply;
        const grpc::Status status = m_channel.Run(
            [&](int timeoutMs) {
                grpc::ClientContext context;
                m_channel.Prepare(context, timeoutMs);
                return m_channel.Stub().OpenSession(&context, request, &reply);
            },
            m_channel.Settings().CallTimeoutMs);
        if (!status.ok())
            m_channel.Raise(status);
        // The members change after the service has accepted, so a failed login leaves the session
        // empty and the next call tries to log in again.
        m_session = reply.session();
        ++m_sessionsOpened;
        // A repeated login replaces the list; without this the names would be added a second time.
        m_providerNames.clear();
        for (const std::string& name : reply.provider_names())
            m_providerNames.append(text(name));
    }

    // Sends one request with the current session. UNAUTHENTICATED on the first round drops the
    // session, logs in and sends the same request again; any other failure, or a second refusal,
    // is raised. Because the request is not rebuilt, a repeated ApplyUpdates carries the same
    // identifier.
    template <class Request, class Reply, class Method>
    void call(Request& request, Reply& reply, Method method)
    {
        for (int attempt = 0;; ++attempt) {
            if (m_session.empty())
                openSession();
            const grpc::Status status = m_channel.Run(
                [&](int timeoutMs) {
                    // Made inside the function because Run may invoke it twice and a context
                    // cannot be used for a second call.
                    grpc::ClientContext context;
                    m_channel.Prepare(context, timeoutMs);
                    // The service reads the session from the call's metadata before its body.
                    context.AddMetadata(kSessionMetadata, m_session);
                    return (m_channel.Stub().*method)(&context, request, &reply);
                },
                m_channel.Settings().CallTimeoutMs);
            if (status.ok())
                return;
            if (status.error_code() == grpc::StatusCode::UNAUTHENTICATED && attempt == 0) {
                m_session.clear();
                continue;
            }
            m_channel.Raise(status);
        }
    }

    QString m_serverClass;
    // Kept whole, password included, to log in again without asking the person. It must stay
    // declared before m_channel, whose construction reads the server address from it.
    TServerLogin m_login;
    TServiceChannel m_channel;
    // Empty means no open session. No lock protects this or the members around it, so calls on one
    // object must come one at a time.
    std::string m_session;
    QStringList m_providerNames;
    std::string m_pendingApply;   // the last save whose answer did not arrive
    std::string m_pendingApplyId;
    int m_sessionsOpened = 0;
    bool m_streams = true;   // the service streams rows (StreamRecords)
};

} // namespace

TRemoteClientSettings TRemoteClientSettings::FromEnvironment()
{
    TRemoteClientSettings settings;
    settings.CaFile = setting("BORVAN_SERVER_CA", "server/ca");
    const QString pin = setting("BORVAN_SERVER_FINGERPRINT", "server/fingerprint");
    if (!pin.isEmpty()) {
        QString hex = pin;
        // Separators go first, so a digest written as 32 pairs with 31 colons, 95 characters,
        // becomes the 64 digits the check below asks for. An optional "sha256/" in front, 7
        // characters, is cut off afterwards.
        hex.remove(QLatin1Char(':')).remove(QLatin1Char(' '));
        if (hex.startsWith(QLatin1String("sha256/"), Qt::CaseInsensitive))
            hex = hex.mid(7);
        settings.Fingerprint = QByteArray::fromHex(hex.toLatin1());
        static const QRegularExpression hexDigits(QStringLiteral("^[0-9A-Fa-f]{64}$"));
        // The text is tested, not the decoded bytes, because fromHex skips characters that are not
        // hex digits and would hide a typing error.
        if (!hexDigits.match(hex).hasMatch())
            throw EServerError(QStringLiteral("La huella del certificado del servidor (BORVAN_SERVER_FINGERPRINT) debe ser "
                                              "el SHA-256 en hexadecimal: 64 cifras, con o sin dos puntos."));
    }
    // The defaults of the structure, 30000 and 5000, serve as fallbacks, so they are defined in
    // one place.
    settings.CallTimeoutMs = secondsSetting("BORVAN_SERVER_TIMEOUT", "server/timeout", settings.CallTimeoutMs);
    settings.ConnectTimeoutMs = secondsSetting("BORVAN_SERVER_CONNECT_TIMEOUT", "server/connect_timeout", settings.ConnectTimeoutMs);
    return settings;
}

std::unique_ptr<IAppServer> ConnectToService(const QString& NameOrClassId, const TServerLogin& Login,
                                             const TRemoteClientSettings& Settings)
{
    // Checked before a channel is made, so a missing address gets its own message instead of a
    // connection failure.
    if (Login.Server.trimmed().isEmpty())
        throw EServerError(QStringLiteral("El protocolo remoto necesita la dirección del servidor (--server HOST:PUERTO)."));
    return std::make_unique<TRemoteAppServer>(NameOrClassId, Login, Settings);
}

bool ProbeService(const QString& address, const std::string& certificatePem, int timeoutMs)
{
    TRemoteClientSettings settings;
    // Pins the digest of the given certificate, so the probe reuses TPinnedVerifier and the
    // address need not match a name in the certificate.
    settings.Fingerprint = QCryptographicHash::hash(derOfPem(certificatePem), QCryptographicHash::Sha256);
    settings.CallTimeoutMs = timeoutMs;
    settings.ConnectTimeoutMs = timeoutMs;
    try {
        TServiceChannel channel(address, settings);
        pb::Empty request, reply;
        grpc::ClientContext context;
        channel.Prepare(context, timeoutMs);
        // Overrides what Prepare set: a connection that fails is tried again until the deadline
        // instead of ending the call. That gives a listener just starting the whole timeoutMs to
        // answer, and Run is not needed.
        context.set_wait_for_ready(true);
        return channel.Stub().Ping(&context, request, &reply).ok();
    } catch (const Exception&) {
        return false;
    }
}

int ServiceSessionsOpened(const IAppServer& server)
{
    const auto* remote = dynamic_cast<const TRemoteAppServer*>(&server);
    return remote ? remote->SessionsOpened() : 0;
}

bool PingService(IAppServer& server)
{
    auto* remote = dynamic_cast<TRemoteAppServer*>(&server);
    if (!remote)
        return false;
    // A ping that fails raises EServerError from here; it does not return false.
    remote->Ping();
    return true;
}

namespace {

// Gives ConnectToService the two-parameter shape of TRemoteServerFactory. The settings are read at
// each connection, so a changed one applies from the next login, and a malformed one raises here.
std::unique_ptr<IAppServer> connectWithTheClientsSettings(const QString& NameOrClassId, const TServerLogin& Login)
{
    return ConnectToService(NameOrClassId, Login, TRemoteClientSettings::FromEnvironment());
}

} // namespace

// The entry point server activation looks up by name (kRemoteTransportEntry).
extern "C" REMOTETRANSPORT_EXPORT TRemoteServerFactory BorvanRemoteTransport()
{
    // Just hands out the address; no setting is read and nothing connects until the factory is
    // called.
    return &connectWithTheClientsSettings;
}
