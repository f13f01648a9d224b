/*
 * Runs each session's server object on a thread of its own and finds sessions by token. Open
 * creates the object through the thread's queue and enters the session in the table; Find hands
 * out shared ownership, so a session closed during a call lives until its last holder lets go.
 * Destroying a session queues the release of its server object and then joins the thread. That can
 * take as long as the job in progress, so the table's lock is not held meanwhile.
 */
#include "ServiceSessions.h"

#include "ServiceLog.h"

#include <QByteArray>
#include <QRandomGenerator>

TSessionThread::TSessionThread()
    : m_thread([this] { run(); })
{
}

// Joins the thread, so it must not run on that thread itself: a job may not drop the last
// reference to its own session.
TSessionThread::~TSessionThread()
{
    {
        std::lock_guard guard(m_lock);
        m_stop = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void TSessionThread::Post(std::function<void()> job)
{
    {
        std::lock_guard guard(m_lock);
        m_jobs.push_back(std::move(job));
        // Updated under the lock, but read without it by the waiting loop in run().
        m_queued.store(m_jobs.size(), std::memory_order_release);
    }
    m_wake.notify_one();
}

void TSessionThread::run()
{
    for (;;) {
        // Declared inside the loop, so that what a job captured is released on this thread before
        // the next wait.
        std::function<void()> job;
        WaitAwake([this] { return m_queued.load(std::memory_order_acquire) > 0; });
        {
            std::unique_lock guard(m_lock);
            m_wake.wait(guard, [this] { return m_stop || !m_jobs.empty(); });
            // Stopping counts only once the queue is empty; the server object's release, queued
            // last, depends on it.
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
            m_queued.store(m_jobs.size(), std::memory_order_release);
        }
        // An exception leaving a job would end the process. Open and RunOnSession wrap theirs in a
        // packaged_task, which keeps it for the future.
        job();
    }
}

TSession::~TSession()
{
    // The server object goes on the thread that made it, with its database connections.
    if (Thread)
        Thread->Post([server = std::move(Server)]() mutable { server.reset(); });
    Thread.reset();
}

TSessionTable::TSessionTable(std::chrono::seconds idleLimit)
    : m_idleLimit(idleLimit)
{
}

TSessionTable::~TSessionTable()
{
    CloseAll();
}

std::string TSessionTable::Open(std::shared_ptr<TSession> session, std::function<std::unique_ptr<IAppServer>()> create,
                                std::chrono::system_clock::time_point deadline)
{
    session->Thread = std::make_unique<TSessionThread>();
    auto task = std::make_shared<std::packaged_task<std::unique_ptr<IAppServer>()>>(std::move(create));
    std::future<std::unique_ptr<IAppServer>> made = task->get_future();
    session->Thread->Post([task] { (*task)(); });
    if (made.wait_until(deadline) != std::future_status::ready) {
        // Whatever the login ends in, nobody will use it: the thread drops the object.
        session->Thread->Post([made = std::make_shared<decltype(made)>(std::move(made))] {
            try {
                made->get();
            } catch (...) {
            }
        });
        throw ETimedOut();
    }
    // Raises what create() raised, before the session has a number or a place in the table.
    session->Server = made.get();

    QByteArray bytes(32, Qt::Uninitialized);
    // Filled as eight 32-bit words from the system's generator; the 32 bytes become 43 characters
    // of URL-safe Base64.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    const std::string token = bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).toStdString();
    session->LastUse = std::chrono::steady_clock::now();
    std::lock_guard guard(m_lock);
    session->Number = ++m_lastNumber;
    m_sessions[token] = std::move(session);
    return token;
}

std::shared_ptr<TSession> TSessionTable::Find(const std::string& token)
{
    std::lock_guard guard(m_lock);
    auto it = m_sessions.find(token);
    if (it == m_sessions.end())
        return nullptr;
    const auto now = std::chrono::steady_clock::now();
    if (now - it->second->LastUse > m_idleLimit)
        return nullptr;   // CloseIdle removes it
    it->second->LastUse = now;
    return it->second;
}

void TSessionTable::Close(const std::string& token)
{
    // Declared outside the locked block, so that the session's destructor, which may wait for a
    // running job, runs after the lock is released.
    std::shared_ptr<TSession> session;
    {
        std::lock_guard guard(m_lock);
        auto it = m_sessions.find(token);
        if (it == m_sessions.end())
            return;
        session = std::move(it->second);
        m_sessions.erase(it);
    }
    ServiceLog::Write(QStringLiteral("session %1 closed user=%2").arg(session->Number).arg(ServiceLog::Quoted(session->User)));
}

int TSessionTable::CloseIdle()
{
    // Collected under the lock and destroyed after it, as in Close, so other calls need not wait
    // for these threads to end.
    std::vector<std::shared_ptr<TSession>> idle;
    {
        std::lock_guard guard(m_lock);
        const auto now = std::chrono::steady_clock::now();
        for (auto it = m_sessions.begin(); it != m_sessions.end();) {
            if (now - it->second->LastUse > m_idleLimit) {
                idle.push_back(std::move(it->second));
                it = m_sessions.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& session : idle)
        ServiceLog::Write(QStringLiteral("session %1 expired user=%2").arg(session->Number).arg(ServiceLog::Quoted(session->User)));
    return int(idle.size());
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
