#include "ServiceSessions.h"

#include "DatabasePool.h"
#include "Migrations.h"
#include "ServerDatabase.h"
#include "ServiceLog.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <algorithm>
#include <thread>

namespace {

std::chrono::steady_clock::rep nowTicks()
{
    return std::chrono::steady_clock::now().time_since_epoch().count();
}

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// A table of the credentials' part, as the database's connection to them names it.
QString accountsTable(const TServerDatabase& database, const char* table)
{
    if (database.Dialect() == TSqlDialect::PostgreSQL)
        return QStringLiteral("%1.%2").arg(QLatin1String(PgAccountsSchema), QLatin1String(table));
    return QLatin1String(table);
}

// Runs a statement of the credentials' part with values; returns the statement for reading.
QSqlQuery& run(TServerDatabase& database, const QString& text, const QVariantList& values)
{
    TSqlConnection& c = database.Accounts();
    QSqlQuery& query = c.Prepared(text);
    c.Run(query, values);
    return query;
}

constexpr qint64 kTouchEveryMs = 60 * 1000;

} // namespace

// ---- workers -------------------------------------------------------------------------

// Each worker sleeps on a condition of its own when there is nothing to do. Whoever posts
// a job for a strand that no worker has hands the strand to the worker that went idle last
// and wakes that one alone: one wake per hand-over, no worker woken for nothing, and an
// idle pool sleeps (no worker waits awake). Strands wait in Ready only while every worker
// is busy, so a worker never goes idle while one waits there.
struct TWorkerPool::TState {
    // A condition, not a semaphore: the library's semaphore spins and yields a while
    // before it sleeps, and an idle worker must cost nothing.
    struct TWorker {
        std::mutex Lock;
        std::condition_variable Wake;
        bool Woken = false;
        std::shared_ptr<TStrand> Given;   // set under the pool's Lock by whoever takes it off Idle; null: end

        // Notified once the lock is let go, so that the worker wakes to a free lock: one
        // wake. The pool's state keeps the worker's record, so it outlives the thread.
        void Release()
        {
            {
                std::lock_guard guard(Lock);
                Woken = true;
            }
            Wake.notify_one();
        }
        void Acquire()
        {
            std::unique_lock guard(Lock);
            Wake.wait(guard, [this] { return Woken; });
            Woken = false;
        }
    };

    std::mutex Lock;
    std::condition_variable Ended;
    std::deque<std::shared_ptr<TStrand>> Ready;
    // Most recently idle last: the next strand goes to the worker whose caches are warmest.
    std::vector<TWorker*> Idle;
    std::vector<std::unique_ptr<TWorker>> Workers;   // one each, made before the threads start
    bool Stop = false;
    int Live = 0;
    std::function<void()> ThreadEnd;

    void Schedule(std::shared_ptr<TStrand> strand)
    {
        TWorker* worker = nullptr;
        {
            std::lock_guard guard(Lock);
            if (Idle.empty()) {
                Ready.push_back(std::move(strand));
                return;
            }
            worker = Idle.back();
            Idle.pop_back();
            worker->Given = std::move(strand);
        }
        worker->Release();
    }

    // The strand's next job; afterwards the strand stays this worker's when it has more
    // and nobody waits, else it goes behind the strands waiting, so that a session with
    // many calls does not starve the others. Returns the strand this worker runs next.
    std::shared_ptr<TStrand> RunNext(std::shared_ptr<TStrand> strand, TWorker& self)
    {
        std::function<void()> job;
        {
            std::lock_guard guard(strand->Lock);
            job = std::move(strand->Jobs.front());
            strand->Jobs.pop_front();
        }
        try {
            job();
        } catch (...) {
            // A job answers its own call; whatever escaped it must not end the worker.
        }
        job = nullptr;
        bool more = false;
        {
            std::lock_guard guard(strand->Lock);
            more = !strand->Jobs.empty();
            strand->Scheduled = more;
        }
        std::lock_guard guard(Lock);
        if (more)
            Ready.push_back(std::move(strand));
        if (!Ready.empty()) {
            std::shared_ptr<TStrand> next = std::move(Ready.front());
            Ready.pop_front();
            return next;
        }
        if (!Stop)
            Idle.push_back(&self);
        return nullptr;
    }

    void Run(TWorker& self)
    {
        std::shared_ptr<TStrand> strand;
        bool stopping = false;
        {
            // Strands posted before this worker started wait in Ready.
            std::lock_guard guard(Lock);
            if (!Ready.empty()) {
                strand = std::move(Ready.front());
                Ready.pop_front();
            } else if (Stop) {
                stopping = true;
            } else {
                Idle.push_back(&self);
            }
        }
        while (!stopping) {
            if (!strand) {
                self.Acquire();
                strand = std::move(self.Given);   // nothing given: the pool stops
            }
            while (strand)
                strand = RunNext(std::move(strand), self);
            std::lock_guard guard(Lock);
            stopping = Stop;
        }
        if (ThreadEnd)
            ThreadEnd();
        std::lock_guard guard(Lock);
        --Live;
        Ended.notify_all();
    }
};

TWorkerPool::TWorkerPool(int workers, std::function<void()> threadEnd)
    : m_state(std::make_shared<TState>())
    , m_workers(std::max(1, workers))
{
    m_state->ThreadEnd = std::move(threadEnd);
    m_state->Live = m_workers;
    // Nobody joins a worker: Stop waits for them to end, with a limit.
    for (int i = 0; i < m_workers; ++i)
        m_state->Workers.push_back(std::make_unique<TState::TWorker>());
    for (int i = 0; i < m_workers; ++i)
        std::thread([state = m_state, worker = m_state->Workers[std::size_t(i)].get()] { state->Run(*worker); }).detach();
}

TWorkerPool::~TWorkerPool()
{
    Stop(std::chrono::milliseconds(0));
}

void TWorkerPool::Post(const std::shared_ptr<TStrand>& strand, std::function<void()> job)
{
    {
        std::lock_guard guard(strand->Lock);
        strand->Jobs.push_back(std::move(job));
        if (strand->Scheduled)
            return;   // its worker takes it up after the job before
        strand->Scheduled = true;
    }
    m_state->Schedule(strand);
}

void TWorkerPool::Post(std::function<void()> job)
{
    Post(std::make_shared<TStrand>(), std::move(job));
}

bool TWorkerPool::Stop(std::chrono::milliseconds limit)
{
    std::unique_lock guard(m_state->Lock);
    m_state->Stop = true;
    // The idle workers end now; the busy ones once nothing waits in Ready.
    for (TState::TWorker* worker : m_state->Idle)
        worker->Release();
    m_state->Idle.clear();
    return m_state->Ended.wait_for(guard, limit, [this] { return m_state->Live == 0; });
}

// ---- sessions ------------------------------------------------------------------------

TSession::~TSession()
{
    // The server object goes on a worker, never on the thread of the transport that let
    // go of the session last.
    if (!Server)
        return;
    if (const auto workers = Workers.lock())
        workers->Post([server = std::move(Server)]() mutable { server.reset(); });
}

TSessionTable::TSessionTable(std::shared_ptr<TWorkerPool> workers, std::shared_ptr<TDatabasePool> databases,
                             std::chrono::seconds idleLimit)
    : m_workers(std::move(workers))
    , m_databases(std::move(databases))
    , m_idleLimit(idleLimit)
{
}

TSessionTable::~TSessionTable()
{
    CloseAll();
}

std::string TSessionTable::Digest(const std::string& token)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(token), QCryptographicHash::Sha256).toHex().toStdString();
}

void TSessionTable::Open(std::shared_ptr<TSession> session, std::function<std::unique_ptr<IAppServer>()> create,
                         std::function<void(TSession&, const std::string&)> opened, std::function<void(std::exception_ptr)> failed)
{
    session->Workers = m_workers;
    const auto strand = session->Strand;
    m_workers->Post(strand, [this, session = std::move(session), create = std::move(create), opened = std::move(opened),
                             failed = std::move(failed)]() mutable {
        std::string token;
        try {
            session->Server = create();
            create = nullptr;
            QByteArray bytes(32, Qt::Uninitialized);
            QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
            token = bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).toStdString();
            session->TokenDigest = Digest(token);
            const qint64 now = nowMs();
            TServerDatabase& database = m_databases->Local();
            QSqlQuery& insert = run(database,
                                    QStringLiteral("INSERT INTO %1 (TOKEN_HASH, USER_CODE, SERVER_CLASS, ADDRESS, OPENED_MS, "
                                                   "LAST_USE_MS) VALUES (?, ?, ?, ?, ?, ?)")
                                        .arg(accountsTable(database, "BORVAN_SESSIONS")),
                                    {QString::fromStdString(session->TokenDigest), session->User, session->ServerClass,
                                     session->Address.left(64), now, now});
            insert.finish();
            session->StoredUseMs = now;
        } catch (...) {
            session->Server.reset();
            failed(std::current_exception());
            return;
        }
        session->LastUse = nowTicks();
        {
            std::lock_guard guard(m_lock);
            session->Number = ++m_lastNumber;
            m_sessions[token] = session;
        }
        opened(*session, token);
    });
}

std::shared_ptr<TSession> TSessionTable::Find(const std::string& token)
{
    std::lock_guard guard(m_lock);
    auto it = m_sessions.find(token);
    if (it == m_sessions.end())
        return nullptr;
    const auto now = nowTicks();
    if (std::chrono::steady_clock::duration(now - it->second->LastUse) > m_idleLimit.load())
        return nullptr;   // CloseIdle removes it
    it->second->LastUse = now;
    return it->second;
}

void TSessionTable::Resume(const std::string& token, std::function<std::unique_ptr<IAppServer>(const TSession&)> create,
                           std::function<void(std::shared_ptr<TSession>, std::exception_ptr)> done)
{
    m_workers->Post([this, token, create = std::move(create), done = std::move(done)]() mutable {
        // Calls of one session that arrive together each look it up; the first to finish
        // takes it up, the others find it held.
        if (auto held = Find(token)) {
            done(std::move(held), nullptr);
            return;
        }
        auto session = std::make_shared<TSession>();
        session->Workers = m_workers;
        session->TokenDigest = Digest(token);
        try {
            TServerDatabase& database = m_databases->Local();
            QSqlQuery& query = run(database,
                                   QStringLiteral("SELECT USER_CODE, SERVER_CLASS, ADDRESS, LAST_USE_MS FROM %1 WHERE TOKEN_HASH = ?")
                                       .arg(accountsTable(database, "BORVAN_SESSIONS")),
                                   {QString::fromStdString(session->TokenDigest)});
            const bool known = query.next();
            qint64 lastUse = 0;
            if (known) {
                session->User = query.value(0).toString();
                session->ServerClass = query.value(1).toString();
                session->Address = query.value(2).toString();
                lastUse = query.value(3).toLongLong();
            }
            query.finish();
            const qint64 now = nowMs();
            if (!known || now - lastUse > qint64(m_idleLimit.load().count()) * 1000) {
                done(nullptr, nullptr);
                return;
            }
            session->StoredUseMs = lastUse;
            session->Server = create(*session);
        } catch (...) {
            session->Server.reset();
            done(nullptr, std::current_exception());
            return;
        }
        session->LastUse = nowTicks();
        std::shared_ptr<TSession> taken;
        {
            std::lock_guard guard(m_lock);
            auto& slot = m_sessions[token];
            if (!slot) {
                session->Number = ++m_lastNumber;
                slot = session;
            }
            taken = slot;
        }
        if (taken == session)
            ServiceLog::Write(QStringLiteral("session %1 taken up user=%2 class=%3")
                                  .arg(session->Number)
                                  .arg(ServiceLog::Quoted(session->User), ServiceLog::Quoted(session->ServerClass)));
        done(std::move(taken), nullptr);
    });
}

void TSessionTable::Touch(TSession& session)
{
    const qint64 now = nowMs();
    if (now - session.StoredUseMs.load() < kTouchEveryMs)
        return;
    session.StoredUseMs = now;
    try {
        TServerDatabase& database = m_databases->Local();
        QSqlQuery& update = run(
            database, QStringLiteral("UPDATE %1 SET LAST_USE_MS = ? WHERE TOKEN_HASH = ?").arg(accountsTable(database, "BORVAN_SESSIONS")),
            {now, QString::fromStdString(session.TokenDigest)});
        const bool recorded = update.numRowsAffected() > 0;
        update.finish();
        if (!recorded) {
            // Closed on another instance (or expired there): this one lets it go too, and the
            // desk's next call is told the session ended.
            std::lock_guard guard(m_lock);
            std::erase_if(m_sessions, [&session](const auto& entry) { return entry.second.get() == &session; });
            ServiceLog::Write(QStringLiteral("session %1 ended elsewhere user=%2").arg(session.Number).arg(ServiceLog::Quoted(session.User)));
        }
    } catch (const Exception& e) {
        // The call itself went through; the next one records the use.
        session.StoredUseMs = 0;
        ServiceLog::Write(QStringLiteral("session %1: its use was not recorded: %2").arg(session.Number).arg(e.Message()));
    }
}

void TSessionTable::Close(const std::string& token)
{
    std::shared_ptr<TSession> session;
    {
        std::lock_guard guard(m_lock);
        auto it = m_sessions.find(token);
        if (it != m_sessions.end()) {
            session = std::move(it->second);
            m_sessions.erase(it);
        }
    }
    if (session)
        ServiceLog::Write(QStringLiteral("session %1 closed user=%2").arg(session->Number).arg(ServiceLog::Quoted(session->User)));
    // Another instance may hold it: the database forgets it for all.
    m_workers->Post([this, digest = Digest(token)] {
        try {
            TServerDatabase& database = m_databases->Local();
            run(database, QStringLiteral("DELETE FROM %1 WHERE TOKEN_HASH = ?").arg(accountsTable(database, "BORVAN_SESSIONS")),
                {QString::fromStdString(digest)})
                .finish();
        } catch (const Exception& e) {
            ServiceLog::Write(QStringLiteral("a closed session stays recorded until it expires: %1").arg(e.Message()));
        }
    });
}

int TSessionTable::CloseIdle()
{
    std::vector<std::shared_ptr<TSession>> idle;
    {
        std::lock_guard guard(m_lock);
        const auto now = nowTicks();
        for (auto it = m_sessions.begin(); it != m_sessions.end();) {
            if (std::chrono::steady_clock::duration(now - it->second->LastUse) > m_idleLimit.load()) {
                idle.push_back(std::move(it->second));
                it = m_sessions.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& session : idle)
        ServiceLog::Write(QStringLiteral("session %1 expired user=%2").arg(session->Number).arg(ServiceLog::Quoted(session->User)));

    // The rows of sessions nobody used within the limit, whichever instance opened them:
    // every instance records a use at least once a minute while a session is in use.
    const qint64 now = nowMs();
    qint64 last = m_lastPurgeMs.load();
    if (now - last >= kTouchEveryMs && m_lastPurgeMs.compare_exchange_strong(last, now)) {
        m_workers->Post([this, before = now - qint64(m_idleLimit.load().count()) * 1000] {
            try {
                TServerDatabase& database = m_databases->Local();
                run(database, QStringLiteral("DELETE FROM %1 WHERE LAST_USE_MS < ?").arg(accountsTable(database, "BORVAN_SESSIONS")),
                    {before})
                    .finish();
            } catch (const Exception& e) {
                ServiceLog::Write(QStringLiteral("expired sessions stay recorded for now: %1").arg(e.Message()));
            }
        });
    }
    return int(idle.size());
}

void TSessionTable::SetIdleLimit(std::chrono::seconds idleLimit)
{
    m_idleLimit = idleLimit;
}

void TSessionTable::CloseAll()
{
    std::map<std::string, std::shared_ptr<TSession>> all;
    {
        std::lock_guard guard(m_lock);
        // The swap empties the table at once; the sessions end when all goes out of scope, with
        // the lock free.
        all.swap(m_sessions);
    }
}

// ---- the shared login back-off ---------------------------------------------------------

namespace SharedBackoff {

namespace {

QString userSubject(const QString& user, const QString& address)
{
    return (QStringLiteral("u:") + TLoginThrottle::UserKey(user, address)).left(200);
}

QString addressSubject(const QString& address)
{
    return (QStringLiteral("a:") + address).left(200);
}

struct TRecord {
    int Failures = 0;
    qint64 UntilMs = 0;
    qint64 LastMs = 0;
};

TRecord read(TServerDatabase& database, const QString& subject)
{
    QSqlQuery& query = run(database,
                           QStringLiteral("SELECT FAILURES, UNTIL_MS, LAST_MS FROM %1 WHERE SUBJECT = ?")
                               .arg(accountsTable(database, "BORVAN_LOGIN_BACKOFF")),
                           {subject});
    TRecord record;
    if (query.next())
        record = {query.value(0).toInt(), query.value(1).toLongLong(), query.value(2).toLongLong()};
    query.finish();
    return record;
}

} // namespace

std::chrono::milliseconds Wait(TServerDatabase& database, const QString& user, const QString& address,
                               const TLoginThrottle::TSettings& rules)
{
    const qint64 now = nowMs();
    qint64 until = 0;
    for (const QString& subject : {userSubject(user, address), addressSubject(address)}) {
        const TRecord record = read(database, subject);
        if (now - record.LastMs <= rules.ForgetAfter.count())
            until = std::max(until, record.UntilMs);
    }
    return std::chrono::milliseconds(std::max<qint64>(0, until - now));
}

void Refused(TServerDatabase& database, const QString& user, const QString& address, const TLoginThrottle::TSettings& rules)
{
    const qint64 now = nowMs();
    const QString table = accountsTable(database, "BORVAN_LOGIN_BACKOFF");
    const struct {
        QString Subject;
        int Allowance;
    } subjects[] = {{userSubject(user, address), 0}, {addressSubject(address), rules.AddressAllowance - 1}};
    for (const auto& subject : subjects) {
        TRecord record = read(database, subject.Subject);
        const bool known = record.LastMs > 0;
        if (now - record.LastMs > rules.ForgetAfter.count())
            record.Failures = 0;
        ++record.Failures;
        const qint64 until = now + TLoginThrottle::WaitAfter(rules, record.Failures - subject.Allowance).count();
        if (known)
            run(database, QStringLiteral("UPDATE %1 SET FAILURES = ?, UNTIL_MS = ?, LAST_MS = ? WHERE SUBJECT = ?").arg(table),
                {record.Failures, until, now, subject.Subject})
                .finish();
        else
            run(database, QStringLiteral("INSERT INTO %1 (SUBJECT, FAILURES, UNTIL_MS, LAST_MS) VALUES (?, ?, ?, ?)").arg(table),
                {subject.Subject, record.Failures, until, now})
                .finish();
    }
    // The records of addresses and users quiet for long are of no use to anyone.
    run(database, QStringLiteral("DELETE FROM %1 WHERE LAST_MS < ?").arg(table), {now - rules.ForgetAfter.count()}).finish();
}

void Accepted(TServerDatabase& database, const QString& user, const QString& address)
{
    run(database, QStringLiteral("DELETE FROM %1 WHERE SUBJECT = ?").arg(accountsTable(database, "BORVAN_LOGIN_BACKOFF")),
        {userSubject(user, address)})
        .finish();
}

} // namespace SharedBackoff
