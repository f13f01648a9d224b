#include "AppServerService.h"

#include "DatabasePool.h"
#include "RemoteDataModule.h"
#include "RemoteWire.h"
#include "RowCodec.h"
#include "ServerDatabase.h"
#include "ServerRegistry.h"
#include "ServiceLog.h"
#include "UserStore.h"
#include "WireBounds.h"

#include "BorvanAppServer.pb.h"

#include <QUrl>

#include <deque>
#include <malloc.h>
#include <map>
#include <optional>

namespace pb = borvan::remote;

namespace {

using Clock = std::chrono::steady_clock;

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
QString peerAddress(const std::string& transportPeer)
{
    QString peer = QString::fromStdString(transportPeer);
    const qsizetype scheme = peer.indexOf(QLatin1Char(':'));
    if (peer.startsWith(QLatin1String("ipv")) && scheme >= 0)
        peer = QUrl::fromPercentEncoding(peer.mid(scheme + 1).toUtf8());
    const qsizetype port = peer.lastIndexOf(QLatin1Char(':'));
    if (port > 0)
        peer.truncate(port);
    if (peer.startsWith(QLatin1Char('[')) && peer.endsWith(QLatin1Char(']')))
        peer = peer.mid(1, peer.size() - 2);
    return peer;
}

const QString kTimedOut = QStringLiteral("El servidor no terminó la petición a tiempo.");
const QString kBusy = QStringLiteral("El servidor está ocupado: ninguna conexión con la base de datos quedó libre a tiempo para "
                                     "esta petición, que no se hizo. Vuelva a intentarlo en unos momentos.");
const QString kExpired = QStringLiteral("La sesión con el servidor ha caducado.");
const QString kInternal = QStringLiteral("Error interno del servidor de aplicaciones.");
const QString kMalformed = QStringLiteral("La petición no es un mensaje válido del servidor de aplicaciones.");

// A login carries a user code, a password and a class name: a few hundred bytes.
constexpr std::size_t kLoginMessageLimit = 64 * 1024;
constexpr qsizetype kMaxServerClassLength = 256;
constexpr qsizetype kMaxUserLength = 64;
constexpr qsizetype kMaxPasswordLength = 1024;
// What checking one password takes: Argon2id with the interactive limits (UserStore.cpp).
constexpr qint64 kLoginMemory = 64LL << 20;
// Past this, the memory a call took is handed back to the system when it ends.
constexpr qint64 kTrimAfter = 16LL << 20;

const char* const kSessionMetadata = "borvan-session";

enum class TMethod { Ping, OpenSession, CloseSession, GetRecords, StreamRecords, ApplyUpdates, Invoke, Unknown };

TMethod methodOf(const std::string& path)
{
    static const std::map<std::string, TMethod> methods = {
        {"/borvan.remote.AppServer/Ping", TMethod::Ping},
        {"/borvan.remote.AppServer/OpenSession", TMethod::OpenSession},
        {"/borvan.remote.AppServer/CloseSession", TMethod::CloseSession},
        {"/borvan.remote.AppServer/GetRecords", TMethod::GetRecords},
        {"/borvan.remote.AppServer/StreamRecords", TMethod::StreamRecords},
        {"/borvan.remote.AppServer/ApplyUpdates", TMethod::ApplyUpdates},
        {"/borvan.remote.AppServer/Invoke", TMethod::Invoke},
    };
    auto found = methods.find(path);
    return found == methods.end() ? TMethod::Unknown : found->second;
}

const char* logName(TMethod method)
{
    switch (method) {
    case TMethod::GetRecords: return "records";
    case TMethod::StreamRecords: return "stream";
    case TMethod::ApplyUpdates: return "apply";
    case TMethod::Invoke: return "invoke";
    default: return "call";
    }
}

// The reply's bytes handed to the transport without a copy.
grpc::ByteBuffer byteBuffer(std::string bytes)
{
    auto* owned = new std::string(std::move(bytes));
    grpc::Slice slice(owned->data(), owned->size(), [](void* p) { delete static_cast<std::string*>(p); }, owned);
    return grpc::ByteBuffer(&slice, 1);
}

// The request's bytes in one piece.
std::string contiguous(const grpc::ByteBuffer& buffer)
{
    std::vector<grpc::Slice> slices;
    std::string bytes;
    if (!buffer.Dump(&slices).ok())
        return bytes;
    bytes.reserve(buffer.Length());
    for (const grpc::Slice& slice : slices)
        bytes.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
    return bytes;
}

} // namespace

// A read's parts on their way out: packed on the worker as the provider reads the rows,
// written by the transport one at a time, in order.
struct TRecordsStream {
    std::deque<grpc::ByteBuffer> Ready;   // packed, not yet written
    bool Read = false;                    // the worker is done with the read
    std::optional<grpc::Status> Failure;  // how the read failed, when it did
    std::shared_ptr<void> Share;          // of the memory budget, until the call ends
    qint64 Rows = 0;
    int Parts = 0;
};

// One thread that ends the calls whose deadline passed. It is woken only for a deadline
// earlier than the time it already sleeps until: calls come and go far more often than
// deadlines pass, and most deadlines lie further ahead than the earliest one it waits for.
// With nothing to wait for it sleeps until the latest deadline it was given, so that the
// calls that follow (their deadlines later still) need not wake it either.
class TCallTimer {
public:
    using TKey = std::pair<Clock::time_point, std::uint64_t>;

    TCallTimer()
        : m_thread([this] { run(); })
    {
    }
    ~TCallTimer()
    {
        {
            std::lock_guard guard(m_lock);
            m_stop = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

    TKey Schedule(Clock::time_point when, std::function<void()> action)
    {
        std::lock_guard guard(m_lock);
        const TKey key{when, ++m_last};
        m_actions.emplace(key, std::move(action));
        m_latest = std::max(m_latest, when);
        if (when < m_wakeAt) {
            m_wakeAt = when;
            m_wake.notify_one();
        }
        return key;
    }
    void Cancel(const TKey& key)
    {
        std::function<void()> dropped;
        std::lock_guard guard(m_lock);
        auto found = m_actions.find(key);
        if (found != m_actions.end()) {
            dropped = std::move(found->second);
            m_actions.erase(found);
        }
    }

private:
    void run()
    {
        std::unique_lock guard(m_lock);
        while (!m_stop) {
            const Clock::time_point now = Clock::now();
            if (m_actions.empty()) {
                m_wakeAt = m_latest > now ? m_latest : Clock::time_point::max();
                if (m_wakeAt == Clock::time_point::max())
                    m_wake.wait(guard);
                else
                    m_wake.wait_until(guard, m_wakeAt);
                continue;
            }
            const Clock::time_point due = m_actions.begin()->first.first;
            if (now < due) {
                m_wakeAt = due;
                m_wake.wait_until(guard, due);
                continue;
            }
            m_wakeAt = now;   // awake: a call scheduled meanwhile is seen on the next turn
            std::function<void()> action = std::move(m_actions.begin()->second);
            m_actions.erase(m_actions.begin());
            guard.unlock();
            action();
            action = nullptr;
            guard.lock();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::map<TKey, std::function<void()>> m_actions;
    std::uint64_t m_last = 0;
    Clock::time_point m_wakeAt = Clock::time_point::max();   // when the thread wakes by itself
    Clock::time_point m_latest{};                            // the latest deadline given
    bool m_stop = false;
    std::thread m_thread;
};

// The memory the service lets requests take at once, shared out by estimate.
class TMemoryBudget {
public:
    explicit TMemoryBudget(qint64 limit)
        : m_limit(limit)
    {
    }
    qint64 Limit() const { return m_limit; }

    // A share given back when the last copy goes; nullptr when it would pass the limit.
    std::shared_ptr<void> Take(qint64 bytes)
    {
        qint64 used = m_used.load();
        do {
            if (used + bytes > m_limit)
                return nullptr;
        } while (!m_used.compare_exchange_weak(used, used + bytes));
        struct TShare {
            TMemoryBudget& Budget;
            qint64 Bytes;
            ~TShare()
            {
                Budget.m_used -= Bytes;
                // What a large request took goes back to the system, not only to the heap.
                if (Bytes >= kTrimAfter)
                    malloc_trim(0);
            }
        };
        return std::make_shared<TShare>(TShare{*this, bytes});
    }

private:
    const qint64 m_limit;
    std::atomic<qint64> m_used{0};
};

// What a call's work, its timer and the transport share: the call is answered once, by
// whichever comes first, and a call answered (its deadline passed, the client went away)
// before its work started is never started.
struct TCallState {
    // Recursive: a read started under it may complete, and be answered, on the same thread.
    std::recursive_mutex Lock;
    class TCall* Reactor = nullptr;   // until answered
    std::atomic<bool> Answered{false};
    bool Started = false;   // its work began on a worker

    bool Answer(const grpc::Status& result, std::string* reply = nullptr);
    // The work may begin: false when the call was answered already.
    bool Begin()
    {
        std::lock_guard guard(Lock);
        if (!Reactor)
            return false;
        Started = true;
        return true;
    }
    // Its deadline: a call whose work is running is told it did not finish in time; one
    // still waiting for a worker, that the server is busy and nothing was done. Returns
    // the message when it answered.
    std::optional<QString> AtDeadline();
    // Reads the request of a call whose session was taken up from the database; false
    // when the call was answered meanwhile.
    bool ContinueReading(std::shared_ptr<TSession> session);
    // Hands a streamed read's next part of rows to the transport (last: the read's final
    // part, sent with its end); false when the call was answered meanwhile, and the read
    // should stop.
    bool PushPart(grpc::ByteBuffer part, qint64 rows, bool last);
    // The worker is done with a streamed read: the call ends, well or with failure, once
    // the parts handed over have been written.
    void EndStream(std::optional<grpc::Status> failure);
};

// What every failure of a call's work stands for in the transport's terms, logged as it
// deserves: one place for all calls.
grpc::Status failureStatus(std::exception_ptr failure, const QString& what)
{
    try {
        std::rethrow_exception(failure);
    } catch (const EConnectionLost& e) {
        ServiceLog::Write(QStringLiteral("%1 failed: %2").arg(what, e.Message()));
        return status(grpc::StatusCode::ABORTED, e.Message());
    } catch (const Exception& e) {
        return status(grpc::StatusCode::FAILED_PRECONDITION, e.Message());
    } catch (const std::exception& e) {
        ServiceLog::Write(QStringLiteral("%1 failed: %2").arg(what, QString::fromLocal8Bit(e.what())));
        return status(grpc::StatusCode::INTERNAL, kInternal);
    } catch (...) {
        ServiceLog::Write(QStringLiteral("%1 failed").arg(what));
        return status(grpc::StatusCode::INTERNAL, kInternal);
    }
}

// A login as the service checks it.
struct TLoginRequest {
    QString User;
    QString Password;
    QString ServerClass;
    QString Address;
    QString Who;   // for the log
};

const QString kLoginsBusy = QStringLiteral(
    "El servidor de aplicaciones está atendiendo muchos inicios de sesión a la vez; vuelva a intentarlo en unos segundos.");

// The rest of a login once the back-off decided it may be checked.
void CheckLogin(TAppServerService& service, const std::shared_ptr<TCallState>& state, TLoginRequest login,
                TLoginThrottle::TDecision decision);

class TCall final : public grpc::ServerGenericBidiReactor {
public:
    TCall(TAppServerService& service, grpc::GenericCallbackServerContext* context)
        : m_service(service)
        , m_method(methodOf(context->method()))
        , m_address(peerAddress(context->peer()))
        , m_state(std::make_shared<TCallState>())
    {
        m_state->Reactor = this;
        start(*context);
    }

    void OnReadDone(bool ok) override
    {
        if (!ok) {
            m_state->Answer(status(grpc::StatusCode::CANCELLED, QStringLiteral("La petición no llegó completa.")));
            return;
        }
        // Nothing may escape into the transport's thread: a failure here (memory, say)
        // ends this call, not the service.
        try {
            std::string bytes = contiguous(m_request);
            m_request.Clear();
            dispatch(std::move(bytes));
        } catch (const std::exception& e) {
            ServiceLog::Write(QStringLiteral("%1 failed from=%2: %3")
                                  .arg(QLatin1String(logName(m_method)), m_address, QString::fromLocal8Bit(e.what())));
            m_state->Answer(status(grpc::StatusCode::INTERNAL, kInternal));
        }
    }

    void OnCancel() override { m_state->Answer(status(grpc::StatusCode::CANCELLED, QStringLiteral("La petición se canceló."))); }

    void OnDone() override
    {
        m_service.m_timer->Cancel(m_timer);
        delete this;
    }

    // Reads the request of the session taken up from the database (TCallState::ContinueReading).
    void ReadFor(std::shared_ptr<TSession> session)
    {
        m_session = std::move(session);
        StartRead(&m_request);
    }

    // Called once, by TCallState::Answer. A streamed read is finished once the part on its
    // way has been written.
    void Send(const grpc::Status& result, std::string* reply)
    {
        if (m_method == TMethod::StreamRecords) {
            {
                std::lock_guard guard(m_writeLock);
                if (m_writing) {
                    m_finishAfterWrite = result;
                    return;
                }
                // The last part, held for the end of the read, goes out with it: one write
                // and no further turn of the transport's threads.
                if (result.ok() && m_stream.Read && m_stream.Ready.size() == 1) {
                    m_reply = std::move(m_stream.Ready.front());
                    m_stream.Ready.pop_front();
                    m_finishing = true;
                    StartWriteAndFinish(&m_reply, grpc::WriteOptions(), result);
                    return;
                }
            }
            Finish(result);
            return;
        }
        if (reply) {
            m_reply = byteBuffer(std::move(*reply));
            StartWriteAndFinish(&m_reply, grpc::WriteOptions(), result);
        } else {
            Finish(result);
        }
    }

    // By TCallState::PushPart and EndStream, under the call state's lock. The last part
    // waits for the end of the read (End), which follows at once, to be written with it.
    void Push(grpc::ByteBuffer part, qint64 rows, bool last)
    {
        std::lock_guard guard(m_writeLock);
        m_stream.Rows += rows;
        ++m_stream.Parts;
        if (m_writing || last)
            m_stream.Ready.push_back(std::move(part));
        else
            write(std::move(part));
    }
    void End(std::optional<grpc::Status> failure)
    {
        {
            std::lock_guard guard(m_writeLock);
            m_stream.Failure = std::move(failure);
            m_stream.Read = true;
            if (m_writing)
                return;   // ended once its last part is written
        }
        endStream();
    }

    void OnWriteDone(bool ok) override
    {
        if (m_method != TMethod::StreamRecords)
            return;   // a single reply's write finishes its call by itself
        std::optional<grpc::Status> finish;
        {
            std::lock_guard guard(m_writeLock);
            if (m_finishing)
                return;   // the last part went out with the end of the call
            m_writing = false;
            if (m_finishAfterWrite) {
                finish = m_finishAfterWrite;
            } else if (ok && !m_stream.Ready.empty() && !(m_stream.Read && m_stream.Ready.size() == 1)) {
                grpc::ByteBuffer next = std::move(m_stream.Ready.front());
                m_stream.Ready.pop_front();
                write(std::move(next));
                return;
            } else if (ok && !m_stream.Read) {
                return;   // the worker's next part starts the next write
            }
        }
        if (finish)
            Finish(*finish);
        else if (!ok)
            m_state->Answer(status(grpc::StatusCode::CANCELLED, QStringLiteral("La petición se canceló.")));
        else
            endStream();
    }

private:
    // Under m_writeLock.
    void write(grpc::ByteBuffer part)
    {
        m_reply = std::move(part);
        m_writing = true;
        StartWrite(&m_reply);
    }
    // Every part is written and the worker is done.
    void endStream()
    {
        const grpc::Status result = m_stream.Failure.value_or(grpc::Status::OK);
        if (result.ok())
            ServiceLog::Write(QStringLiteral("stream sent session=%1 rows=%2 parts=%3")
                                  .arg(m_session->Number)
                                  .arg(m_stream.Rows)
                                  .arg(m_stream.Parts));
        m_state->Answer(result);
    }

    void start(grpc::GenericCallbackServerContext& context);
    void dispatch(std::string bytes);
    void openSession(std::string bytes);
    // Runs work on the session's thread and answers with what it wrote to reply, or with
    // the status the exception it raised stands for.
    void postWork(std::shared_ptr<void> share, std::function<void(IAppServer&, std::string& reply)> work);
    // Reads the rows on the session's thread, handing them to the transport part by part
    // as they are read.
    void postStream(std::shared_ptr<void> share, std::string bytes);
    void answer(grpc::StatusCode code, const QString& message) { m_state->Answer(status(code, message)); }

    TAppServerService& m_service;
    TMethod m_method;
    QString m_address;
    std::shared_ptr<TCallState> m_state;
    std::shared_ptr<TSession> m_session;
    TCallTimer::TKey m_timer{};
    grpc::ByteBuffer m_request;
    grpc::ByteBuffer m_reply;
    // A streamed read: the rows still to send, and whether a part is on its way. Recursive
    // for a write that completes on the thread that started it.
    std::recursive_mutex m_writeLock;
    TRecordsStream m_stream;
    bool m_writing = false;
    bool m_finishing = false;   // the last part is written with the call's end
    std::optional<grpc::Status> m_finishAfterWrite;
};

bool TCallState::Answer(const grpc::Status& result, std::string* reply)
{
    TCall* reactor = nullptr;
    {
        std::lock_guard guard(Lock);
        if (!Reactor)
            return false;
        std::swap(reactor, Reactor);
        Answered = true;
    }
    reactor->Send(result, reply);
    return true;
}

std::optional<QString> TCallState::AtDeadline()
{
    std::lock_guard guard(Lock);
    if (!Reactor)
        return std::nullopt;
    const bool started = Started;
    const QString message = started ? kTimedOut : kBusy;
    Answer(status(started ? grpc::StatusCode::DEADLINE_EXCEEDED : grpc::StatusCode::RESOURCE_EXHAUSTED, message));
    return message;
}

bool TCallState::ContinueReading(std::shared_ptr<TSession> session)
{
    // Under the lock the reactor cannot be finished (and deleted) while the read starts.
    std::lock_guard guard(Lock);
    if (!Reactor)
        return false;
    Reactor->ReadFor(std::move(session));
    return true;
}

bool TCallState::PushPart(grpc::ByteBuffer part, qint64 rows, bool last)
{
    // Under the lock the reactor cannot be finished (and deleted) while the part goes in.
    std::lock_guard guard(Lock);
    if (!Reactor)
        return false;
    Reactor->Push(std::move(part), rows, last);
    return true;
}

void TCallState::EndStream(std::optional<grpc::Status> failure)
{
    std::lock_guard guard(Lock);
    if (Reactor)
        Reactor->End(std::move(failure));
}

void TCall::start(grpc::GenericCallbackServerContext& context)
{
    if (m_method == TMethod::Unknown) {
        answer(grpc::StatusCode::UNIMPLEMENTED, QStringLiteral("El servidor de aplicaciones no conoce esta petición."));
        return;
    }
    // The call's own deadline, or the service's limit when that comes first.
    const auto clientLeft = context.deadline() - std::chrono::system_clock::now();
    const auto left = std::min<std::chrono::nanoseconds>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::milliseconds(m_service.m_callTimeoutMs.load())),
        clientLeft > std::chrono::hours(24) ? std::chrono::hours(24) : std::chrono::duration_cast<std::chrono::nanoseconds>(clientLeft));
    std::weak_ptr<TCallState> state = m_state;
    const TMethod method = m_method;
    m_timer = m_service.m_timer->Schedule(Clock::now() + left, [state, method, address = m_address]() {
        if (const auto call = state.lock()) {
            if (const std::optional<QString> told = call->AtDeadline())
                ServiceLog::Write(QStringLiteral("%1 %2 from=%3")
                                      .arg(QLatin1String(method == TMethod::OpenSession ? "login" : logName(method)),
                                           QLatin1String(*told == kTimedOut ? "timed out" : "not started in time (busy)"),
                                           address));
        }
    });

    if (m_method == TMethod::Ping || m_method == TMethod::OpenSession) {
        StartRead(&m_request);
        return;
    }
    // Every other call names its session before its body is read: an unknown one is
    // refused without reading it.
    const auto& metadata = context.client_metadata();
    const auto token = metadata.find(kSessionMetadata);
    const std::string name = token == metadata.end() ? std::string() : std::string(token->second.data(), token->second.size());
    if (m_method == TMethod::CloseSession) {
        if (!name.empty())
            m_service.m_sessions.Close(name);
        std::string empty;
        m_state->Answer(grpc::Status::OK, &empty);
        return;
    }
    if (name.empty() || name.size() > 128) {
        answer(grpc::StatusCode::UNAUTHENTICATED, kExpired);
        return;
    }
    m_session = m_service.m_sessions.Find(name);
    if (m_session) {
        StartRead(&m_request);
        return;
    }
    // Not held here: another instance, or this one before a restart, may have opened it.
    // The body is read only once the database says the session stands.
    TAppServerService& service = m_service;
    if (!service.mayLookUp(m_address)) {
        answer(grpc::StatusCode::UNAUTHENTICATED, kExpired);
        return;
    }
    service.m_sessions.Resume(
        name,
        [&service](const TSession& session) {
            TServerLogin database = service.m_config.Database;
            database.User = session.User;
            const TSessionResume resume(session.User);
            return CreateRemoteServer(session.ServerClass, database);
        },
        [&service, state = m_state, address = m_address](std::shared_ptr<TSession> session, std::exception_ptr failure) {
            if (failure) {
                state->Answer(failureStatus(failure, QStringLiteral("session lookup from=%1").arg(address)));
                return;
            }
            if (!session) {
                service.lookedUpNothing(address);
                state->Answer(status(grpc::StatusCode::UNAUTHENTICATED, kExpired));
                return;
            }
            state->ContinueReading(std::move(session));
        });
}

void TCall::dispatch(std::string bytes)
{
    if (m_method == TMethod::Ping) {
        if (bytes.size() > kLoginMessageLimit) {
            answer(grpc::StatusCode::INVALID_ARGUMENT, kMalformed);
            return;
        }
        std::string empty;
        m_state->Answer(grpc::Status::OK, &empty);
        return;
    }
    if (m_method == TMethod::OpenSession) {
        openSession(std::move(bytes));
        return;
    }

    WireBounds::TCost cost;
    try {
        cost = m_method == TMethod::GetRecords || m_method == TMethod::StreamRecords ? WireBounds::MeasureGetRecords(bytes)
               : m_method == TMethod::ApplyUpdates ? WireBounds::MeasureApplyUpdates(bytes)
                                                   : WireBounds::MeasureInvoke(bytes);
    } catch (const EServerError& e) {
        ServiceLog::Write(QStringLiteral("%1 refused session=%2: %3").arg(QLatin1String(logName(m_method))).arg(m_session->Number).arg(e.Message()));
        answer(grpc::StatusCode::INVALID_ARGUMENT, e.Message());
        return;
    }
    const qint64 decoded = cost.DecodedBytes();
    const qint64 limit = m_service.m_budget->Limit();
    std::shared_ptr<void> share = m_service.m_budget->Take(decoded);
    if (!share) {
        const bool tooBig = decoded > limit;
        ServiceLog::Write(QStringLiteral("%1 refused session=%2: %3 MB of %4 MB%5")
                              .arg(QLatin1String(logName(m_method)))
                              .arg(m_session->Number)
                              .arg(decoded >> 20)
                              .arg(limit >> 20)
                              .arg(tooBig ? QString() : QStringLiteral(" (others in use)")));
        if (tooBig)
            answer(grpc::StatusCode::INVALID_ARGUMENT,
                   QStringLiteral("La petición es demasiado grande para el servidor de aplicaciones (unos %1 MB; admite %2 MB). "
                                  "Envíe los cambios en partes más pequeñas.")
                       .arg((decoded >> 20) + 1)
                       .arg(limit >> 20));
        else
            answer(grpc::StatusCode::RESOURCE_EXHAUSTED,
                   QStringLiteral("El servidor de aplicaciones está atendiendo otras peticiones grandes; vuelva a intentarlo "
                                  "en unos segundos."));
        return;
    }

    const std::shared_ptr<TSession> session = m_session;
    switch (m_method) {
    case TMethod::GetRecords:
        postWork(std::move(share), [bytes = std::move(bytes)](IAppServer& server, std::string& reply) mutable {
            pb::GetRecordsRequest request;
            if (!request.ParseFromString(bytes))
                throw EServerError(kMalformed);
            std::string().swap(bytes);
            TDataPacket packet;
            {
                const TParamList params = RemoteWire::FromWire(request.params());
                packet = server.GetRecords(text(request.provider()), text(request.command_text()), params);
            }
            pb::DataPacket out;
            RemoteWire::ToWire(packet, &out);
            packet = TDataPacket();
            out.SerializeToString(&reply);
        });
        break;
    case TMethod::StreamRecords:
        postStream(std::move(share), std::move(bytes));
        break;
    case TMethod::ApplyUpdates:
        postWork(std::move(share), [bytes = std::move(bytes), session](IAppServer& server, std::string& reply) mutable {
            pb::ApplyUpdatesRequest request;
            if (!request.ParseFromString(bytes))
                throw EServerError(kMalformed);
            std::string().swap(bytes);
            const QString provider = text(request.provider());
            const TDelta delta = RemoteWire::FromWire(request.delta());
            request.clear_delta();
            // A save's name is its user's: nobody is answered with another user's save.
            const QString key = request.apply_id().empty() ? QString()
                                                           : session->User + QLatin1Char('\n') + text(request.apply_id());
            const auto logLine = [&](const QString& outcome) {
                ServiceLog::Write(QStringLiteral("apply session=%1 user=%2 provider=%3 rows=%4 %5")
                                      .arg(session->Number)
                                      .arg(ServiceLog::Quoted(session->User), ServiceLog::Quoted(provider))
                                      .arg(delta.Rows.size())
                                      .arg(outcome));
            };
            TApplyResult result;
            try {
                result = server.ApplyUpdatesNamed(provider, delta, request.max_errors(), key);
            } catch (const Exception& e) {
                logLine(QStringLiteral("refused: %1").arg(e.Message()));
                throw;
            }
            logLine(QStringLiteral("errors=%1 applied=%2").arg(result.ErrorCount).arg(result.Applied ? "yes" : "no"));
            pb::ApplyResult out;
            RemoteWire::ToWire(result, &out);
            out.SerializeToString(&reply);
        });
        break;
    default:
        postWork(std::move(share), [bytes = std::move(bytes)](IAppServer& server, std::string& reply) mutable {
            pb::InvokeRequest request;
            if (!request.ParseFromString(bytes))
                throw EServerError(kMalformed);
            std::string().swap(bytes);
            QVariantList args = RemoteWire::FromWire(request.args());
            const QVariant value = server.Invoke(text(request.method()), args);
            pb::InvokeReply out;
            RemoteWire::ToWire(value, out.mutable_result());
            RemoteWire::ToWire(args, out.mutable_args());
            out.SerializeToString(&reply);
        });
        break;
    }
}

void TCall::postWork(std::shared_ptr<void> share, std::function<void(IAppServer&, std::string&)> work)
{
    const std::shared_ptr<TSession> session = m_session;
    TSessionTable& sessions = m_service.m_sessions;
    m_service.m_workers->Post(session->Strand, [state = m_state, session, &sessions, share = std::move(share),
                                                work = std::move(work), method = m_method]() mutable {
        if (!state->Begin())
            return;   // given up before its turn: a save the client was told failed is not made behind its back
        std::string reply;
        grpc::Status result = grpc::Status::OK;
        try {
            work(*session->Server, reply);
        } catch (...) {
            result = failureStatus(std::current_exception(),
                                   QStringLiteral("%1 session=%2").arg(QLatin1String(logName(method))).arg(session->Number));
        }
        work = nullptr;
        state->Answer(result, result.ok() ? &reply : nullptr);
        sessions.Touch(*session);
    });
}

void TCall::postStream(std::shared_ptr<void> share, std::string bytes)
{
    const std::shared_ptr<TSession> session = m_session;
    TSessionTable& sessions = m_service.m_sessions;
    {
        std::lock_guard guard(m_writeLock);
        m_stream.Share = share;
    }
    // The worker holds the share too: rows it still has count after a call given up.
    m_service.m_workers->Post(session->Strand, [state = m_state, session, &sessions, share = std::move(share),
                                                bytes = std::move(bytes)]() mutable {
        if (!state->Begin())
            return;
        // The call was answered (its deadline, the client gone) while the rows were read.
        struct TGivenUp {};
        std::optional<grpc::Status> failure;
        try {
            pb::GetRecordsRequest request;
            if (!request.ParseFromString(bytes))
                throw EServerError(kMalformed);
            std::string().swap(bytes);
            const TParamList params = RemoteWire::FromWire(request.params());
            std::vector<TFieldDef> fields;
            bool described = false;
            TRecordsSink sink;
            sink.Fields = [&](const std::vector<TFieldDef>& read) { fields = read; };
            const auto push = [&](std::vector<TRow>& rows, bool last) {
                pb::RecordsPart part;
                if (!described)
                    RemoteWire::ToWire(fields, part.mutable_fields());
                described = true;
                RowCodec::Encode(rows, 0, rows.size(), *part.mutable_rows());
                const qint64 count = qint64(rows.size());
                rows.clear();
                std::string packed;
                part.SerializeToString(&packed);
                if (!state->PushPart(byteBuffer(std::move(packed)), count, last))
                    throw TGivenUp();
            };
            sink.Rows = [&](std::vector<TRow>& rows) { push(rows, false); };
            sink.LastRows = [&](std::vector<TRow>& rows) {
                if (!rows.empty() || !described)
                    push(rows, true);
            };
            session->Server->StreamRecords(text(request.provider()), text(request.command_text()), params, sink);
        } catch (const TGivenUp&) {
        } catch (...) {
            failure = failureStatus(std::current_exception(), QStringLiteral("stream session=%1").arg(session->Number));
        }
        sessions.Touch(*session);
        state->EndStream(std::move(failure));
    });
}

// Ends a login attempt in the back-off exactly once: a check that never came to a verdict
// (the database could not be reached, the deadline passed first) counts for nothing.
class TLoginAttempt {
public:
    TLoginAttempt(TLoginThrottle& throttle, QString user, QString address)
        : m_throttle(throttle)
        , m_user(std::move(user))
        , m_address(std::move(address))
    {
    }
    ~TLoginAttempt()
    {
        if (!m_ended)
            m_throttle.Abandoned(m_user, m_address);
    }
    std::chrono::milliseconds Refused()
    {
        m_ended = true;
        return m_throttle.Refused(m_user, m_address);
    }
    void Accepted()
    {
        m_ended = true;
        m_throttle.Accepted(m_user, m_address);
    }

private:
    TLoginThrottle& m_throttle;
    QString m_user;
    QString m_address;
    bool m_ended = false;
};

void TCall::openSession(std::string bytes)
{
    m_service.m_sessions.CloseIdle();
    if (bytes.size() > kLoginMessageLimit) {
        ServiceLog::Write(QStringLiteral("login refused from=%1: a message of %2 bytes").arg(m_address).arg(bytes.size()));
        answer(grpc::StatusCode::INVALID_ARGUMENT, QStringLiteral("La petición de inicio de sesión es demasiado grande."));
        return;
    }
    pb::OpenSessionRequest request;
    if (!request.ParseFromString(bytes)) {
        answer(grpc::StatusCode::INVALID_ARGUMENT, kMalformed);
        return;
    }
    TLoginRequest login;
    login.User = text(request.user()).trimmed().left(kMaxUserLength);
    login.Password = text(request.password());
    login.ServerClass = text(request.server_class());
    login.Address = m_address;
    login.Who = QStringLiteral("user=%1 from=%2").arg(ServiceLog::Quoted(login.User), m_address);
    if (login.ServerClass.size() > kMaxServerClassLength || request.password().size() > std::size_t(kMaxPasswordLength)
        || request.user().size() > std::size_t(kMaxUserLength)) {
        ServiceLog::Write(QStringLiteral("login refused %1: fields too long").arg(login.Who));
        answer(grpc::StatusCode::INVALID_ARGUMENT, QStringLiteral("La petición de inicio de sesión no es válida."));
        return;
    }
    TAppServerService& service = m_service;
    const std::shared_ptr<TCallState> state = m_state;
    // From here the call may be answered (its deadline) while the login waits its turn:
    // nothing below refers to this reactor.
    const QString user = login.User;
    service.m_throttle.Begin(
        user, m_address, [state] { return !state->Answered; },
        [&service, state, login = std::move(login)](TLoginThrottle::TDecision decision) mutable {
            CheckLogin(service, state, std::move(login), decision);
        });
}

void CheckLogin(TAppServerService& service, const std::shared_ptr<TCallState>& state, TLoginRequest login,
                TLoginThrottle::TDecision decision)
{
    if (!decision.Allowed) {
        if (decision.Busy) {
            ServiceLog::Write(QStringLiteral("login refused (busy) %1").arg(login.Who));
            state->Answer(status(grpc::StatusCode::RESOURCE_EXHAUSTED, kLoginsBusy));
            return;
        }
        const qint64 seconds = (decision.Wait.count() + 999) / 1000;
        ServiceLog::Write(QStringLiteral("login refused (waiting) %1 wait=%2s").arg(login.Who).arg(seconds));
        state->Answer(status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                             QStringLiteral("Demasiados intentos de conexión fallidos: vuelva a intentarlo dentro de %1 s.").arg(seconds)));
        return;
    }
    auto attempt = std::make_shared<TLoginAttempt>(service.m_throttle, login.User, login.Address);
    std::shared_ptr<void> share = service.m_budget->Take(kLoginMemory);
    if (!share) {
        ServiceLog::Write(QStringLiteral("login refused (busy) %1").arg(login.Who));
        state->Answer(status(grpc::StatusCode::RESOURCE_EXHAUSTED, kLoginsBusy));
        return;
    }

    TServerLogin database = service.m_config.Database;
    database.User = login.User;
    database.Password = login.Password;
    auto session = std::make_shared<TSession>();
    session->User = login.User;
    session->Address = login.Address;
    session->ServerClass = login.ServerClass;
    TSessionTable& sessions = service.m_sessions;
    // What ends a login before its password is checked, on the worker.
    struct TGivenUp {};
    struct TWaitFirst {
        std::chrono::milliseconds Wait;
    };
    const TLoginThrottle::TSettings rules = service.m_throttle.Settings();   // a reload may have changed them
    const std::shared_ptr<TDatabasePool> databases = service.m_databases;
    sessions.Open(
        session,
        [state, database, serverClass = login.ServerClass, share, databases, rules, user = login.User, address = login.Address] {
            if (!state->Begin())
                throw TGivenUp();
            // What the other instances learnt of this user and address.
            const auto wait = SharedBackoff::Wait(databases->Local(), user, address, rules);
            if (wait.count() > 0)
                throw TWaitFirst{wait};
            return CreateRemoteServer(serverClass, database);
        },
        [state, attempt, databases, login, &sessions](TSession& opened, const std::string& token) {
            attempt->Accepted();
            try {
                SharedBackoff::Accepted(databases->Local(), login.User, login.Address);
            } catch (const Exception& e) {
                ServiceLog::Write(QStringLiteral("login back-off not cleared %1: %2").arg(login.Who, e.Message()));
            }
            pb::OpenSessionReply reply;
            reply.set_session(token);
            for (const QString& name : opened.Server->ProviderNames())
                reply.add_provider_names(name.toStdString());
            std::string bytes;
            reply.SerializeToString(&bytes);
            if (!state->Answer(grpc::Status::OK, &bytes)) {
                // Nobody waits for it any more: the client logs in again.
                sessions.Close(token);
                return;
            }
            ServiceLog::Write(QStringLiteral("login accepted %1 session=%2 class=%3")
                                  .arg(login.Who)
                                  .arg(opened.Number)
                                  .arg(ServiceLog::Quoted(login.ServerClass)));
        },
        [state, attempt, databases, rules, login](std::exception_ptr failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const TGivenUp&) {
                return;   // answered at its deadline; the attempt counts for nothing
            } catch (const TWaitFirst& refusal) {
                const qint64 seconds = (refusal.Wait.count() + 999) / 1000;
                ServiceLog::Write(QStringLiteral("login refused (waiting, shared) %1 wait=%2s").arg(login.Who).arg(seconds));
                state->Answer(status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                                     QStringLiteral("Demasiados intentos de conexión fallidos: vuelva a intentarlo dentro de %1 s.")
                                         .arg(seconds)));
                return;
            } catch (const EServerError& e) {
                if (e.Message() == TUserStore::RefusedMessage() && !dynamic_cast<const EConnectionLost*>(&e)) {
                    const auto imposed = attempt->Refused();
                    try {
                        SharedBackoff::Refused(databases->Local(), login.User, login.Address, rules);
                    } catch (const Exception& recordFailure) {
                        ServiceLog::Write(QStringLiteral("login back-off not recorded %1: %2").arg(login.Who, recordFailure.Message()));
                    }
                    ServiceLog::Write(QStringLiteral("login refused %1 next_wait=%2ms").arg(login.Who).arg(imposed.count()));
                    state->Answer(status(grpc::StatusCode::PERMISSION_DENIED, e.Message()));
                    return;
                }
                ServiceLog::Write(QStringLiteral("login failed %1: %2").arg(login.Who, e.Message()));
            } catch (...) {
            }
            state->Answer(failureStatus(failure, QStringLiteral("login %1").arg(login.Who)));
        });
}

TAppServerService::TAppServerService(const TServiceConfig& config)
    : m_config(config)
    , m_throttle(config.Login)
    , m_databases(std::make_shared<TDatabasePool>(TDbSettings::FromLogin(config.Database)))
    , m_workers(std::make_shared<TWorkerPool>(config.PoolSize, [databases = m_databases] { databases->ReleaseLocal(); }))
    , m_sessions(m_workers, m_databases, config.SessionIdleLimit)
    , m_timer(std::make_unique<TCallTimer>())
    , m_budget(std::make_unique<TMemoryBudget>(config.MemoryBudgetBytes))
    , m_callTimeoutMs(config.CallTimeout.count())
{
    TDatabasePool::Install(m_databases);
}

TAppServerService::~TAppServerService()
{
    Stop(std::chrono::seconds(10));
    TDatabasePool::Install(nullptr);
}

bool TAppServerService::Stop(std::chrono::milliseconds limit)
{
    m_sessions.CloseAll();
    return m_workers->Stop(limit);
}

namespace {
// Misses an address may have in a minute before its tokens go unlooked-up for the rest of it.
constexpr int kMissAllowance = 20;
constexpr auto kMissWindow = std::chrono::minutes(1);
} // namespace

bool TAppServerService::mayLookUp(const QString& address)
{
    std::lock_guard guard(m_missLock);
    auto found = m_misses.find(address);
    if (found == m_misses.end())
        return true;
    if (Clock::now() - found->second.Since > kMissWindow) {
        m_misses.erase(found);
        return true;
    }
    return found->second.Count < kMissAllowance;
}

void TAppServerService::lookedUpNothing(const QString& address)
{
    std::lock_guard guard(m_missLock);
    const auto now = Clock::now();
    if (m_misses.size() > 100000)
        std::erase_if(m_misses, [now](const auto& entry) { return now - entry.second.Since > kMissWindow; });
    TMisses& misses = m_misses[address];
    if (misses.Count == 0 || now - misses.Since > kMissWindow)
        misses = {0, now};
    if (++misses.Count == kMissAllowance)
        ServiceLog::Write(QStringLiteral("tokens from=%1 named no session %2 times; not looked up for a while").arg(address).arg(kMissAllowance));
}

void TAppServerService::ApplyLive(const TServiceConfig& config)
{
    m_callTimeoutMs = config.CallTimeout.count();
    m_sessions.SetIdleLimit(config.SessionIdleLimit);
    m_throttle.SetSettings(config.Login);
}

grpc::ServerGenericBidiReactor* TAppServerService::createReactor(grpc::GenericCallbackServerContext* context)
{
    return new TCall(*this, context);
}

std::unique_ptr<grpc::CallbackGenericService> TAppServerService::Endpoint()
{
    class TEndpoint final : public grpc::CallbackGenericService {
    public:
        explicit TEndpoint(TAppServerService& service)
            : m_service(service)
        {
        }
        grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* context) override
        {
            return m_service.createReactor(context);
        }

    private:
        TAppServerService& m_service;
    };
    return std::make_unique<TEndpoint>(*this);
}
