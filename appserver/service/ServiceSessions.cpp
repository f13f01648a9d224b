#include "ServiceSessions.h"

#include "ServiceLog.h"

#include <QByteArray>
#include <QRandomGenerator>

namespace {

// The session threads still running, for an orderly stop.
std::mutex liveLock;
std::condition_variable liveChanged;
int liveThreads = 0;

std::chrono::steady_clock::rep nowTicks()
{
    return std::chrono::steady_clock::now().time_since_epoch().count();
}

} // namespace

struct TSessionThread::TState {
    std::mutex Lock;
    std::condition_variable Wake;
    std::deque<std::function<void()>> Jobs;
    std::atomic<std::size_t> Queued{0};   // Jobs.size(), read without the lock
    bool Stop = false;

    void Run()
    {
        for (;;) {
            std::function<void()> job;
            WaitAwake([this] { return Queued.load(std::memory_order_acquire) > 0; });
            {
                std::unique_lock guard(Lock);
                Wake.wait(guard, [this] { return Stop || !Jobs.empty(); });
                if (Jobs.empty())
                    return;
                job = std::move(Jobs.front());
                Jobs.pop_front();
                Queued.store(Jobs.size(), std::memory_order_release);
            }
            job();
        }
    }
};

TSessionThread::TSessionThread()
    : m_state(std::make_shared<TState>())
{
    {
        std::lock_guard guard(liveLock);
        ++liveThreads;
    }
    std::thread([state = m_state] {
        state->Run();
        std::lock_guard guard(liveLock);
        --liveThreads;
        liveChanged.notify_all();
    }).detach();
}

TSessionThread::~TSessionThread()
{
    {
        std::lock_guard guard(m_state->Lock);
        m_state->Stop = true;
    }
    m_state->Wake.notify_one();
}

void TSessionThread::Post(std::function<void()> job)
{
    {
        std::lock_guard guard(m_state->Lock);
        m_state->Jobs.push_back(std::move(job));
        m_state->Queued.store(m_state->Jobs.size(), std::memory_order_release);
    }
    m_state->Wake.notify_one();
}

bool TSessionThread::WaitForAll(std::chrono::milliseconds limit)
{
    std::unique_lock guard(liveLock);
    return liveChanged.wait_for(guard, limit, [] { return liveThreads == 0; });
}

TSession::~TSession()
{
    // The server object goes on the thread that made it, with its database connections.
    if (Thread && Server)
        Thread->Post([server = std::move(Server)]() mutable { server.reset(); });
}

TSessionTable::TSessionTable(std::chrono::seconds idleLimit)
    : m_idleLimit(idleLimit)
{
}

TSessionTable::~TSessionTable()
{
    CloseAll();
}

void TSessionTable::Open(std::shared_ptr<TSession> session, std::function<std::unique_ptr<IAppServer>()> create,
                         std::function<void(TSession&, const std::string&)> opened, std::function<void(std::exception_ptr)> failed)
{
    TSession* target = session.get();
    target->Thread->Post([this, session = std::move(session), create = std::move(create), opened = std::move(opened),
                          failed = std::move(failed)]() mutable {
        try {
            session->Server = create();
        } catch (...) {
            failed(std::current_exception());
            return;
        }
        create = nullptr;
        QByteArray bytes(32, Qt::Uninitialized);
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
        const std::string token = bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).toStdString();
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
    if (std::chrono::steady_clock::duration(now - it->second->LastUse) > m_idleLimit)
        return nullptr;   // CloseIdle removes it
    it->second->LastUse = now;
    return it->second;
}

void TSessionTable::Close(const std::string& token)
{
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
    std::vector<std::shared_ptr<TSession>> idle;
    {
        std::lock_guard guard(m_lock);
        const auto now = nowTicks();
        for (auto it = m_sessions.begin(); it != m_sessions.end();) {
            if (std::chrono::steady_clock::duration(now - it->second->LastUse) > m_idleLimit) {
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

void TSessionTable::SetIdleLimit(std::chrono::seconds idleLimit)
{
    std::lock_guard guard(m_lock);
    m_idleLimit = idleLimit;
}

void TSessionTable::CloseAll()
{
    std::map<std::string, std::shared_ptr<TSession>> all;
    {
        std::lock_guard guard(m_lock);
        all.swap(m_sessions);
    }
}
