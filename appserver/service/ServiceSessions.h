#pragma once
// The sessions the service holds: each is one server object (a remote data module with
// its own database connections) living on a thread of its own, because a Qt SQL
// connection may only be used by the thread that opened it. A session's calls run one
// after another on that thread; a token of 32 random bytes names it to the client.
#include "AppServer.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

// A thread that runs jobs in order; the server object is created and destroyed on it.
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
    std::function<bool()> Cancelled;    // asked only while the handler waits
};

class ETimedOut : public std::exception {};

// Runs job on the session's thread and waits for its result until the deadline; raises
// what the job raised, or ETimedOut. A job already running at the deadline goes on and
// its result is dropped.
template <class Result>
Result RunOnSession(TSession& session, std::function<Result(IAppServer&)> job, std::chrono::system_clock::time_point deadline,
                    const std::shared_ptr<TCallWatch>& watch)
{
    auto task = std::make_shared<std::packaged_task<Result()>>([server = session.Server, job = std::move(job), watch]() mutable {
        const std::shared_ptr<IAppServer> held = std::move(server);
        {
            std::lock_guard guard(watch->Lock);
            if (watch->Abandoned || (watch->Cancelled && watch->Cancelled()))
                throw ETimedOut();
        }
        return job(*held);
    });
    std::future<Result> result = task->get_future();
    session.Thread->Post([task] { (*task)(); });
    if (result.wait_until(deadline) != std::future_status::ready) {
        std::lock_guard guard(watch->Lock);
        watch->Abandoned = true;
        throw ETimedOut();
    }
    return result.get();
}
