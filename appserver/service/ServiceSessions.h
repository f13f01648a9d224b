#pragma once
// The sessions the service holds: each is one server object (a remote data module with
// its own database connections) living on a thread of its own, because a Qt SQL
// connection may only be used by the thread that opened it. A session's calls run one
// after another on that thread; a token of 32 random bytes names it to the client.
// Nothing here waits for a session's thread: calls hand their work to it and are answered
// from it, so a slow login or save never holds a thread of the transport.
#include "AppServer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

// How long a thread that waits for its next job stays awake before it sleeps. A desktop
// that looks rows up one by one sends its next call within a round trip or two; a thread
// put to sleep and woken again costs more than the call's own work. Awake, the thread
// gives its processor to any other that can run (it yields), so the wait costs only
// processor time nobody else wanted.
inline constexpr std::chrono::microseconds kAwakeWait{500};

// Waits at most limit for ready() to be true, without sleeping; returns ready().
template <class Ready>
bool WaitAwake(Ready ready, std::chrono::microseconds limit = kAwakeWait)
{
    if (ready())
        return true;
    const auto until = std::chrono::steady_clock::now() + limit;
    do {
        std::this_thread::yield();
        if (ready())
            return true;
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

// A thread that runs jobs in order; the server object is created and destroyed on it.
// Destroying the object (from any thread, its own included) lets the jobs already posted
// run and then ends the thread; nobody waits for it but WaitForAll.
class TSessionThread {
public:
    TSessionThread();
    ~TSessionThread();
    void Post(std::function<void()> job);
    // Waits until every session thread has ended, at most limit; false when some remain.
    static bool WaitForAll(std::chrono::milliseconds limit);

private:
    struct TState;
    std::shared_ptr<TState> m_state;
};

struct TSession {
    int Number = 0;          // for the log, in place of the token
    QString User;
    QString Address;
    QString ServerClass;
    // Used and released on Thread only: each job holds a copy while it runs there.
    std::shared_ptr<IAppServer> Server;
    std::atomic<std::chrono::steady_clock::rep> LastUse{0};
    std::unique_ptr<TSessionThread> Thread = std::make_unique<TSessionThread>();

    ~TSession();
};

class TSessionTable {
public:
    explicit TSessionTable(std::chrono::seconds idleLimit);
    ~TSessionTable();

    // Creates the server object with create() on the session's thread; then, on that
    // thread, puts the session in the table and calls opened(session, token), or calls
    // failed(the exception create() raised). opened may Close the session again.
    void Open(std::shared_ptr<TSession> session, std::function<std::unique_ptr<IAppServer>()> create,
              std::function<void(TSession&, const std::string& token)> opened, std::function<void(std::exception_ptr)> failed);
    // The session of a token, its last use now; nullptr for an unknown or expired one.
    std::shared_ptr<TSession> Find(const std::string& token);
    void Close(const std::string& token);
    // Closes the sessions idle longer than the limit; returns how many.
    int CloseIdle();
    void CloseAll();
    // A new idle limit (a reload), for every session from now on.
    void SetIdleLimit(std::chrono::seconds idleLimit);

private:
    std::chrono::seconds m_idleLimit;
    std::mutex m_lock;
    std::map<std::string, std::shared_ptr<TSession>> m_sessions;
    int m_lastNumber = 0;
};
