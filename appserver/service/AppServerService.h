#pragma once
// The service's calls. Every call is taken as bytes, before anything is decoded: a call
// that needs a session names it in its metadata (borvan-session) and is refused at once,
// its body never read, when the session is unknown; a login may carry only a small
// message; every other request is measured against the bounds of its kind and against
// the memory the service may spend on requests at once, and only then decoded, on a
// worker in the session's turn, which also answers it. No transport thread waits for a
// session, a worker or the database.
#include "LoginThrottle.h"
#include "ServiceConfig.h"
#include "ServiceSessions.h"

#include <grpcpp/generic/async_generic_service.h>

class TCallTimer;
class TMemoryBudget;

// The service's state: its sessions, the login back-off, the memory budget and the
// calls' deadlines. It outlives the transport's listeners (Endpoint), so a listener can be
// opened again without a session being lost.
class TAppServerService {
public:
    explicit TAppServerService(const TServiceConfig& config);
    ~TAppServerService();

    TSessionTable& Sessions() { return m_sessions; }
    // Forgets the sessions held here (the database keeps them) and lets the workers end
    // once the calls they took are answered, waiting at most limit; false when some work
    // was still running.
    bool Stop(std::chrono::milliseconds limit);
    const TServiceConfig& Config() const { return m_config; }

    // What one listener registers to hand its calls to this service; a listener takes its
    // own, and it must outlive that listener.
    std::unique_ptr<grpc::CallbackGenericService> Endpoint();

    // The settings a reload changes while the service runs (TServiceConfig::Compare's
    // live ones): the calls' time limit, the sessions' idle limit and the login back-off.
    // Calls already under way keep the limit they started with.
    void ApplyLive(const TServiceConfig& config);

private:
    friend class TCall;
    friend void CheckLogin(TAppServerService&, const std::shared_ptr<struct TCallState>&, struct TLoginRequest,
                           TLoginThrottle::TDecision);
    grpc::ServerGenericBidiReactor* createReactor(grpc::GenericCallbackServerContext* context);

    TServiceConfig m_config;
    TLoginThrottle m_throttle;
    std::shared_ptr<class TDatabasePool> m_databases;
    std::shared_ptr<TWorkerPool> m_workers;
    TSessionTable m_sessions;
    std::unique_ptr<TCallTimer> m_timer;
    std::unique_ptr<TMemoryBudget> m_budget;
    std::atomic<std::chrono::milliseconds::rep> m_callTimeoutMs;

    // Tokens this instance does not hold are looked up in the database; an address whose
    // tokens keep naming no session (someone guessing) is refused without a look-up for a
    // while, so that guesses cannot keep the workers from the desks.
    bool mayLookUp(const QString& address);
    void lookedUpNothing(const QString& address);
    std::mutex m_missLock;
    struct TMisses {
        int Count = 0;
        std::chrono::steady_clock::time_point Since;
    };
    std::map<QString, TMisses> m_misses;
};
