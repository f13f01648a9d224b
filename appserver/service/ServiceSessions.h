#pragma once
// The sessions the service holds and the threads that serve them.
//
// A bounded set of worker threads serves every session's calls: a session's calls run one
// after another (its strand), in the order they came, on whichever worker is free; the
// calls of different sessions run side by side. A worker keeps the database connections
// of its thread (DatabasePool.h), so the service holds as many connections as it has
// workers, whatever the number of sessions, and an idle session holds none. Nothing here
// waits for a worker: calls hand their work over and are answered from it, so a slow
// login or save never holds a thread of the transport.
//
// A session is named to the client by a token of 32 random bytes; the database keeps a
// digest of it with the session's user, so that any instance of the service sharing the
// database serves the session (it takes the session up on its first call there), and a
// session outlives the instance that opened it. What an instance holds in memory is the
// session's server object, made again from the database's row when missing.
#include "AppServer.h"
#include "LoginThrottle.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

class TDatabasePool;
class TServerDatabase;

class TWorkerPool {
public:
    // Jobs that run one after another, in the order they were posted.
    struct TStrand {
        std::mutex Lock;
        std::deque<std::function<void()>> Jobs;
        bool Scheduled = false;   // waiting for a worker or on one
    };

    // threadEnd runs on each worker as it ends (its database connections are closed there).
    TWorkerPool(int workers, std::function<void()> threadEnd);
    ~TWorkerPool();
    TWorkerPool(const TWorkerPool&) = delete;
    TWorkerPool& operator=(const TWorkerPool&) = delete;

    int Workers() const { return m_workers; }
    void Post(const std::shared_ptr<TStrand>& strand, std::function<void()> job);
    // A job in no order with any other.
    void Post(std::function<void()> job);
    // Lets the jobs posted so far run, takes no more, and waits at most limit for the
    // workers to end; false when some are still running (their threads end on their own).
    bool Stop(std::chrono::milliseconds limit);

private:
    struct TState;
    std::shared_ptr<TState> m_state;
    int m_workers;
};

struct TSession {
    int Number = 0;           // for the log, in place of the token
    QString User;
    QString Address;
    QString ServerClass;
    std::string TokenDigest;  // how the database knows the session
    // Used on a worker only, by the session's strand: each job holds a copy while it runs.
    std::shared_ptr<IAppServer> Server;
    std::shared_ptr<TWorkerPool::TStrand> Strand = std::make_shared<TWorkerPool::TStrand>();
    std::atomic<std::chrono::steady_clock::rep> LastUse{0};
    std::atomic<qint64> StoredUseMs{0};   // the last use the database holds, ms since the epoch
    std::weak_ptr<TWorkerPool> Workers;    // where the server object is destroyed

    ~TSession();
};

class TSessionTable {
public:
    TSessionTable(std::shared_ptr<TWorkerPool> workers, std::shared_ptr<TDatabasePool> databases,
                  std::chrono::seconds idleLimit);
    ~TSessionTable();

    // On a worker: creates the server object with create(), records the session in the
    // database and in the table, and calls opened(session, token); or calls failed(the
    // exception create() or the database raised). opened may Close the session again.
    void Open(std::shared_ptr<TSession> session, std::function<std::unique_ptr<IAppServer>()> create,
              std::function<void(TSession&, const std::string& token)> opened, std::function<void(std::exception_ptr)> failed);
    // The session of a token this instance holds, its last use now; nullptr for one it
    // does not hold (Resume finds out whether the database knows it) or an expired one.
    std::shared_ptr<TSession> Find(const std::string& token);
    // On a worker: the session the database knows by this token, taken up here with a new
    // server object made by create(session) (user, class and address filled in); done
    // receives it, or nullptr for a token nobody opened or that expired, or the failure.
    void Resume(const std::string& token, std::function<std::unique_ptr<IAppServer>(const TSession&)> create,
                std::function<void(std::shared_ptr<TSession>, std::exception_ptr)> done);
    // Records a use of the session in the database when the last one it holds is more than
    // a minute old: enough to know, whichever instance served it, that it is not idle. A
    // session the database no longer holds (closed through another instance) is let go
    // here too. On a worker.
    void Touch(TSession& session);
    // Ends the session here and in the database.
    void Close(const std::string& token);
    // Forgets the sessions idle longer than the limit, here and (at most once a minute)
    // in the database; returns how many this instance held.
    int CloseIdle();
    // Forgets every session this instance holds; the database keeps them for the others.
    void CloseAll();
    // A new idle limit (a reload), for every session from now on.
    void SetIdleLimit(std::chrono::seconds idleLimit);

    static std::string Digest(const std::string& token);

private:
    std::shared_ptr<TWorkerPool> m_workers;
    std::shared_ptr<TDatabasePool> m_databases;
    std::atomic<std::chrono::seconds> m_idleLimit;   // a reload changes it
    std::mutex m_lock;
    std::map<std::string, std::shared_ptr<TSession>> m_sessions;
    int m_lastNumber = 0;
    std::atomic<qint64> m_lastPurgeMs{0};
};

// The login back-off as every instance of the service sees it, kept beside the users:
// the failures of a user at an address and of an address, and until when the next
// attempt waits, by the rules of TLoginThrottle. The throttle keeps the same counts for
// the attempts of one instance and takes their turns; this is what another instance (or
// this one after a restart) learns from. All on a worker, with its database.
namespace SharedBackoff {
// How long an attempt of user from address must still wait; 0 when it may be checked.
std::chrono::milliseconds Wait(TServerDatabase& database, const QString& user, const QString& address,
                               const TLoginThrottle::TSettings& rules);
void Refused(TServerDatabase& database, const QString& user, const QString& address, const TLoginThrottle::TSettings& rules);
void Accepted(TServerDatabase& database, const QString& user, const QString& address);
} // namespace SharedBackoff
