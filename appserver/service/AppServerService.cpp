/*
 * Answers the gRPC calls of remote clients by running them on application servers, one per
 * session. A login passes the throttle, opens a session and returns a token; later calls present
 * that token, and the shared template finds the session, runs the job there and turns exceptions
 * into status codes. Jobs run on the session's thread under a deadline and can outlast the call
 * that sent them, so they hold copies or shared pointers of what they use, while the code that
 * fills the reply runs on the calling thread. Answers to saves are remembered, so that one sent
 * again is not applied twice.
 */
#include "AppServerService.h"

#include "RemoteWire.h"
#include "ServerDatabase.h"
#include "ServerRegistry.h"
#include "ServiceLog.h"
#include "UserStore.h"

#include <QUrl>

namespace pb = borvan::remote;

namespace {

QString text(const std::string& s)
{
    // The size is passed on, so a NUL inside the text does not cut it short and later checks can
    // see it.
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

grpc::Status status(grpc::StatusCode code, const QString& message)
{
    return grpc::Status(code, message.toStdString());
}

// The client's address without its port: "ipv4:127.0.0.1:40312" is 127.0.0.1, and
// "ipv6:%5B::1%5D:40312" (the transport percent-encodes the brackets) is ::1.
QString peerAddress(const grpc::ServerContext& context)
{
    QString peer = QString::fromStdString(context.peer());
    const qsizetype scheme = peer.indexOf(QLatin1Char(':'));
    // Decoding comes before the port is cut off, because the brackets are only recognised once
    // decoded. A peer of another kind keeps its scheme: unix:/run/app.sock is cut at its only
    // colon and gives unix.
    if (peer.startsWith(QLatin1String("ipv")) && scheme >= 0)
        peer = QUrl::fromPercentEncoding(peer.mid(scheme + 1).toUtf8());
    // The last colon, since an IPv6 address has several: [::1]:40312 is cut to [::1], and the
    // brackets go in the next step.
    const qsizetype port = peer.lastIndexOf(QLatin1Char(':'));
    if (port > 0)
        peer.truncate(port);
    if (peer.startsWith(QLatin1Char('[')) && peer.endsWith(QLatin1Char(']')))
        peer = peer.mid(1, peer.size() - 2);
    return peer;
}

std::shared_ptr<TCallWatch> watchOf(grpc::ServerContext& context)
{
    auto watch = std::make_shared<TCallWatch>();
    // The context is held by reference and belongs to the running call, so Cancelled may be called
    // only until the handler returns.
    watch->Cancelled = [&context] { return context.IsCancelled(); };
    return watch;
}

const QString kTimedOut = QStringLiteral("El servidor no terminó la petición a tiempo.");

} // namespace

TAppServerService::TAppServerService(const TServiceConfig& config)
    : m_config(config)
    , m_throttle(config.Login)
    , m_sessions(config.SessionIdleLimit)
{
}

std::chrono::system_clock::time_point TAppServerService::deadline(const grpc::ServerContext& context) const
{
    // The earlier of the two limits applies: a client that allows 60 s against a CallTimeout of 30
    // s gets 30 s. A client that sets no deadline has one in the far future, so CallTimeout
    // decides. It counts from the moment of this call, so a handler that asks twice gets a fresh
    // CallTimeout for the second step, still within the client's own limit.
    return std::min(context.deadline(), std::chrono::system_clock::now() + m_config.CallTimeout);
}

// Needs no token and touches no session, so it also answers a client that has not logged in.
grpc::Status TAppServerService::Ping(grpc::ServerContext*, const pb::Empty*, pb::Empty*)
{
    return grpc::Status::OK;
}

grpc::Status TAppServerService::OpenSession(grpc::ServerContext* context, const pb::OpenSessionRequest* request,
                                            pb::OpenSessionReply* reply)
{
    // Idle sessions are closed at each login, before the new one is added.
    m_sessions.CloseIdle();
    // Trimmed as VerifyLogin trims it, so that the throttle counts "ann" and "ann " as one user.
    const QString user = text(request->user()).trimmed();
    const QString address = peerAddress(*context);
    const QString who = QStringLiteral("user=%1 from=%2").arg(ServiceLog::Quoted(user), address);

    // Asked before the login is tried, so an attempt made during the wait reaches neither the
    // database nor the password hashing.
    const auto wait = m_throttle.Wait(user, address);
    if (wait.count() > 0) {
        // Rounded up to whole seconds: 1200 ms gives 2 and 1 ms gives 1, so the client is never
        // told to wait 0 s.
        const qint64 seconds = (wait.count() + 999) / 1000;
        ServiceLog::Write(QStringLiteral("login refused (waiting) %1 wait=%2s").arg(who).arg(seconds));
        return status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                      QStringLiteral("Demasiados intentos de conexión fallidos: vuelva a intentarlo dentro de %1 s.").arg(seconds));
    }

    // A copy of the configured connection data, with this client's user and password put in; the
    // configuration itself stays unchanged.
    TServerLogin login = m_config.Database;
    login.User = user;
    login.Password = text(request->password());
    const QString serverClass = text(request->server_class());
    auto session = std::make_shared<TSession>();
    session->User = user;
    session->Address = address;
    session->ServerClass = serverClass;
    std::string token;
    try {
        // The factory captures login and serverClass by value, so it does not depend on this
        // handler's variables if the wait ends at the deadline first.
        token = m_sessions.Open(
            session, [login, serverClass] { return CreateRemoteServer(serverClass, login); }, deadline(*context));
    } catch (const ETimedOut&) {
        ServiceLog::Write(QStringLiteral("login timed out %1").arg(who));
        return status(grpc::StatusCode::DEADLINE_EXCEEDED, kTimedOut);
    } catch (const EConnectionLost& e) {
        ServiceLog::Write(QStringLiteral("login failed %1: %2").arg(who, e.Message()));
        return status(grpc::StatusCode::ABORTED, e.Message());
    } catch (const EServerError& e) {
        // Only this message means wrong credentials, and only it counts against the user and
        // address. A timeout, a lost connection or another server error leaves the throttle as it
        // was.
        if (e.Message() == TUserStore::RefusedMessage()) {
            const auto imposed = m_throttle.Refused(user, address);
            ServiceLog::Write(QStringLiteral("login refused %1 next_wait=%2ms").arg(who).arg(imposed.count()));
            return status(grpc::StatusCode::PERMISSION_DENIED, e.Message());
        }
        ServiceLog::Write(QStringLiteral("login failed %1: %2").arg(who, e.Message()));
        return status(grpc::StatusCode::FAILED_PRECONDITION, e.Message());
    } catch (const std::exception& e) {
        // The text of an unexpected exception goes to the log alone; the client gets a general
        // message.
        ServiceLog::Write(QStringLiteral("login failed %1: %2").arg(who, QString::fromLocal8Bit(e.what())));
        return status(grpc::StatusCode::INTERNAL, QStringLiteral("Error interno del servidor de aplicaciones."));
    }
    m_throttle.Accepted(user);
    // The session may already be gone again, in which case the client still gets its token but no
    // provider names.
    const std::shared_ptr<TSession> opened = m_sessions.Find(token);
    reply->set_session(token);
    if (opened) {
        ServiceLog::Write(QStringLiteral("login accepted %1 session=%2 class=%3")
                              .arg(who)
                              .arg(opened->Number)
                              .arg(ServiceLog::Quoted(serverClass)));
        try {
            const QStringList names = RunOnSession<QStringList>(
                *opened, [](IAppServer& server) { return server.ProviderNames(); }, deadline(*context), watchOf(*context));
            for (const QString& name : names)
                reply->add_provider_names(name.toStdString());
        } catch (const ETimedOut&) {
            return status(grpc::StatusCode::DEADLINE_EXCEEDED, kTimedOut);
        }
    }
    return grpc::Status::OK;
}

grpc::Status TAppServerService::CloseSession(grpc::ServerContext*, const pb::SessionRequest* request, pb::Empty*)
{
    // OK is returned without looking at whether the token named a session, so closing twice is no
    // error for the client.
    m_sessions.Close(request->session());
    return grpc::Status::OK;
}

// Common path of the calls that need a session. The job runs on the session's thread and may still
// be running after a timeout, so it must own all it uses. The answer function runs here, after the
// job has ended and before this returns, so it may refer to the reply and to locals of the
// handler. After a timeout or an exception from the job it is not called, and the reply stays
// unfilled. The name in what only labels log lines.
template <class Result>
grpc::Status TAppServerService::run(grpc::ServerContext& context, const std::string& token, const char* what,
                                    std::function<Result(IAppServer&)> job, std::function<void(Result&)> answer)
{
    // The shared pointer keeps the session object alive for the whole call, even if another call
    // closes it meanwhile.
    const std::shared_ptr<TSession> session = m_sessions.Find(token);
    if (!session)
        return status(grpc::StatusCode::UNAUTHENTICATED, QStringLiteral("La sesión con el servidor ha caducado."));
    try {
        auto result = std::make_shared<Result>(RunOnSession<Result>(*session, std::move(job), deadline(context), watchOf(context)));
        answer(*result);
        // A packet of many rows takes a while to free: the session's thread does it while
        // the answer travels.
        session->Thread->Post([result]() mutable { result.reset(); });
        return grpc::Status::OK;
    } catch (const ETimedOut&) {
        ServiceLog::Write(QStringLiteral("%1 timed out session=%2").arg(QLatin1String(what)).arg(session->Number));
        return status(grpc::StatusCode::DEADLINE_EXCEEDED, kTimedOut);
    } catch (const EConnectionLost& e) {
        ServiceLog::Write(QStringLiteral("%1 failed session=%2: %3").arg(QLatin1String(what)).arg(session->Number).arg(e.Message()));
        // ABORTED sets a lost connection apart from an ordinary server error, which is
        // FAILED_PRECONDITION.
        return status(grpc::StatusCode::ABORTED, e.Message());
    } catch (const Exception& e) {
        // Ordinary errors of the application server go back to the client with their own message
        // and, unlike the other failures here, are not logged.
        return status(grpc::StatusCode::FAILED_PRECONDITION, e.Message());
    } catch (const std::exception& e) {
        ServiceLog::Write(QStringLiteral("%1 failed session=%2: %3")
                              .arg(QLatin1String(what))
                              .arg(session->Number)
                              .arg(QString::fromLocal8Bit(e.what())));
        return status(grpc::StatusCode::INTERNAL, QStringLiteral("Error interno del servidor de aplicaciones."));
    }
}

grpc::Status TAppServerService::GetRecords(grpc::ServerContext* context, const pb::GetRecordsRequest* request,
                                           pb::DataPacket* reply)
{
    // The request is unpacked on the calling thread, so the session's thread is only kept busy
    // with the provider's work.
    const QString provider = text(request->provider());
    const QString commandText = text(request->command_text());
    const TParamList params = RemoteWire::FromWire(request->params());
    // The job owns what it reads: past the deadline it may still run after this returns.
    return run<TDataPacket>(
        *context, request->session(), "records",
        [provider, commandText, params](IAppServer& server) { return server.GetRecords(provider, commandText, params); },
        [&](TDataPacket& packet) { RemoteWire::ToWire(packet, reply); });
}

grpc::Status TAppServerService::ApplyUpdates(grpc::ServerContext* context, const pb::ApplyUpdatesRequest* request,
                                             pb::ApplyResult* reply)
{
    const QString provider = text(request->provider());
    // Shared and constant: copies of the job then copy a pointer and not the rows, and the log
    // line below can still read the row count while a late job uses the delta.
    const auto delta = std::make_shared<const TDelta>(RemoteWire::FromWire(request->delta()));
    const int maxErrors = request->max_errors();
    const std::shared_ptr<TSession> session = m_sessions.Find(request->session());
    // Made from the user and not the session, so a save sent again after a new login is still
    // recognised, while another user's equal id is not. The line break keeps the parts apart:
    // without it, user an with id n42 and user ann with id 42 would share a key. An empty key,
    // from a missing id or session, turns the remembering off.
    const std::string key = request->apply_id().empty() || !session
                                ? std::string()
                                : session->User.toStdString() + '\n' + request->apply_id();
    // Written on the session's thread and read here, perhaps while a job past its deadline is
    // still running; hence atomic and shared.
    const auto repeated = std::make_shared<std::atomic<bool>>(false);
    const grpc::Status result = run<TApplyResult>(
        *context, request->session(), "apply",
        [provider, delta, maxErrors, key, applied = m_applied, repeated](IAppServer& server) {
            // Looked up on the session's thread: a first sending still queued there ends first.
            TApplyResult answer;
            if (!key.empty() && applied->Find(key, &answer)) {
                *repeated = true;
                return answer;
            }
            answer = server.ApplyUpdates(provider, *delta, maxErrors);
            // Kept on the session's thread, so the answer is stored even when the caller has
            // stopped waiting, which is when the client is likely to send again. If ApplyUpdates
            // raises, nothing is kept and a repeat runs afresh.
            if (!key.empty())
                applied->Keep(key, answer);
            return answer;
        },
        [&](TApplyResult& applied) { RemoteWire::ToWire(applied, reply); });
    // Without a session run has already answered UNAUTHENTICATED, and there is no number or user
    // to log. The reply's counts are read only on success, since otherwise they were not filled.
    if (session) {
        ServiceLog::Write(QStringLiteral("apply session=%1 user=%2 provider=%3 rows=%4 %5")
                              .arg(session->Number)
                              .arg(ServiceLog::Quoted(session->User), ServiceLog::Quoted(provider))
                              .arg(delta->Rows.size())
                              .arg(result.ok() ? QStringLiteral("errors=%1 applied=%2%3")
                                                     .arg(reply->error_count())
                                                     .arg(reply->applied() ? QStringLiteral("yes") : QStringLiteral("no"),
                                                          *repeated ? QStringLiteral(" (sent again, answered as before)")
                                                                   : QString())
                                               : QStringLiteral("refused: %1").arg(text(result.error_message()))));
    }
    return result;
}

grpc::Status TAppServerService::Invoke(grpc::ServerContext* context, const pb::InvokeRequest* request, pb::InvokeReply* reply)
{
    const QString method = text(request->method());
    // One list for both lambdas: the job passes it to the server, which may change it in place,
    // and the answer sends it back with those changes. The two do not overlap, because the answer
    // waits for the job to end.
    const auto args = std::make_shared<QVariantList>(RemoteWire::FromWire(request->args()));
    return run<QVariant>(
        *context, request->session(), "invoke",
        [method, args](IAppServer& server) { return server.Invoke(method, *args); },
        [&](QVariant& value) {
            RemoteWire::ToWire(value, reply->mutable_result());
            RemoteWire::ToWire(*args, reply->mutable_args());
        });
}

bool TAppServerService::TAppliedSaves::Find(const std::string& key, TApplyResult* result)
{
    // Sessions run on threads of their own and share this store, so the answer is copied out under
    // the lock. On a miss, result is left as it was.
    std::lock_guard guard(m_lock);
    auto it = m_results.find(key);
    if (it == m_results.end())
        return false;
    *result = it->second;
    return true;
}

void TAppServerService::TAppliedSaves::Keep(const std::string& key, const TApplyResult& result)
{
    constexpr std::size_t kBound = 4096;
    std::lock_guard guard(m_lock);
    // Only a new key joins the queue. One kept again gets the new answer but its old place, so the
    // queue holds each key once and matches the map.
    if (m_results.insert_or_assign(key, result).second)
        m_order.push_back(key);
    // The oldest answers go first: the 4097th key pushes out the first, and a save sent again
    // after that is applied as a new one.
    while (m_order.size() > kBound) {
        m_results.erase(m_order.front());
        m_order.pop_front();
    }
}
