#pragma once
// The sessions the service holds: each is one server object (a remote data module with
// its own database connections) living on a thread of its own, because a Qt SQL
// connection may only be used by the thread that opened it. A session's calls run one
// after another on that thread; a token of 32 random bytes names it to the client.
#include "AppServer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

// How long a thread that hands work to another, or waits for the next, stays awake
// before it sleeps. A desktop that looks rows up one by one sends its next call within a
// round trip or two; a thread put to sleep and woken again costs more than the call's
// own work, once on each side of every hand-over. Awake, the thread gives its processor
// to any other that can run (it yields), so the wait costs only processor time nobody
// else wanted.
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
// Between jobs it stays awake a moment (kAwakeWait) before it sleeps.
class TSessionThread {
public:
    TSessionThread();
    ~TSessionThread();   // runs what is queued, then ends the thread
    void Post(std::function<void()> job);

private:
    void run();
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    std::atomic<std::size_t> m_queued{0};   // m_jobs.size(), read without the lock
    bool m_stop = false;
    std::thread m_thread;
};

struct TSession {
    int Number = 0;          // for the log, in place of the token
    QString User;
    QString Address;
    QString ServerClass;
    // Used and released on Thread only: each job holds a copy while it runs there.
    std::shared_ptr<IAppServer> Server;
    std::chrono::steady_clock::time_point LastUse;
    std::unique_ptr<TSessionThread> Thread;

    ~TSession();
};

class TSessionTable {
public:
    explicit TSessionTable(std::chrono::seconds idleLimit);
    ~TSessionTable();

    // Creates the server object on a new session thread with create(), waiting until the
    // deadline; the exception create() raised is raised here. Returns the token.
    std::string Open(std::shared_ptr<TSession> session, std::function<std::unique_ptr<IAppServer>()> create,
                     std::chrono::system_clock::time_point deadline);
    // The session of a token, its last use now; nullptr for an unknown or expired one.
    std::shared_ptr<TSession> Find(const std::string& token);
    void Close(const std::string& token);
    // Closes the sessions idle longer than the limit; returns how many.
    int CloseIdle();
    void CloseAll();

private:
    std::chrono::seconds m_idleLimit;
    std::mutex m_lock;
    std::map<std::string, std::shared_ptr<TSession>> m_sessions;
    int m_lastNumber = 0;
};

// A call as its job sees it when its turn comes on the session's thread: a call the
// client gave up (its deadline passed, it was cancelled) is not started, so a save the
// client was told had failed cannot be committed behind its back.
struct TCallWatch {
    std::mutex Lock;
    bool Abandoned = false;             // the handler stopped waiting
    std::function<bool()> Cancelled;    // asked only while the handler waits (kAskCancelledAfter)
};

// Asking the transport whether a call was cancelled costs a wait on its completion queue,
// several times a short look-up's own work, so a job that starts this soon after its call
// came is not asked: a read the client gave up by then costs nothing but the read, and a
// save it gave up it sends again under the same apply_id, which is answered once. A job
// that waited its turn behind others is asked, and one past its deadline never starts.
inline constexpr std::chrono::milliseconds kAskCancelledAfter{20};

class ETimedOut : public std::exception {};

// Runs job on the session's thread and waits for its result until the deadline; raises
// what the job raised, or ETimedOut. A job already running at the deadline goes on and
// its result is dropped.
template <class Result>
Result RunOnSession(TSession& session, std::function<Result(IAppServer&)> job, std::chrono::system_clock::time_point deadline,
                    const std::shared_ptr<TCallWatch>& watch)
{
    const auto posted = std::chrono::steady_clock::now();
    auto task = std::make_shared<std::packaged_task<Result()>>([server = session.Server, job = std::move(job), watch,
                                                                posted]() mutable {
        const std::shared_ptr<IAppServer> held = std::move(server);
        {
            std::lock_guard guard(watch->Lock);
            const bool ask = watch->Cancelled && std::chrono::steady_clock::now() - posted >= kAskCancelledAfter;
            if (watch->Abandoned || (ask && watch->Cancelled()))
                throw ETimedOut();
        }
        return job(*held);
    });
    std::future<Result> result = task->get_future();
    auto done = std::make_shared<std::atomic<bool>>(false);
    session.Thread->Post([task, done] {
        (*task)();
        done->store(true, std::memory_order_release);
    });
    // A short job (a look-up) is answered without this thread falling asleep.
    WaitAwake([&done] { return done->load(std::memory_order_acquire); });
    if (result.wait_until(deadline) != std::future_status::ready) {
        std::lock_guard guard(watch->Lock);
        watch->Abandoned = true;
        throw ETimedOut();
    }
    return result.get();
}
