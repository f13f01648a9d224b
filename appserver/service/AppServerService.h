#pragma once
// The service's calls: logins open sessions, and each further call runs the session's
// server object on that session's thread, within the call's deadline.
#include "LoginThrottle.h"
#include "ServiceConfig.h"
#include "ServiceSessions.h"

#include "BorvanAppServer.grpc.pb.h"

class TAppServerService final : public borvan::remote::AppServer::Service {
public:
    explicit TAppServerService(const TServiceConfig& config);

    TSessionTable& Sessions() { return m_sessions; }

    grpc::Status Ping(grpc::ServerContext*, const borvan::remote::Empty*, borvan::remote::Empty*) override;
    grpc::Status OpenSession(grpc::ServerContext* context, const borvan::remote::OpenSessionRequest* request,
                             borvan::remote::OpenSessionReply* reply) override;
    grpc::Status CloseSession(grpc::ServerContext* context, const borvan::remote::SessionRequest* request,
                              borvan::remote::Empty* reply) override;
    grpc::Status GetRecords(grpc::ServerContext* context, const borvan::remote::GetRecordsRequest* request,
                            borvan::remote::DataPacket* reply) override;
    grpc::Status ApplyUpdates(grpc::ServerContext* context, const borvan::remote::ApplyUpdatesRequest* request,
                              borvan::remote::ApplyResult* reply) override;
    grpc::Status Invoke(grpc::ServerContext* context, const borvan::remote::InvokeRequest* request,
                        borvan::remote::InvokeReply* reply) override;

private:
    std::chrono::system_clock::time_point deadline(const grpc::ServerContext& context) const;
    template <class Result>
    grpc::Status run(grpc::ServerContext& context, const std::string& token, const char* what,
                     std::function<Result(IAppServer&)> job, std::function<void(Result&)> answer);

    // The answers of the last saves by the name the client gave them, so that a save sent
    // again after its answer was lost is not resolved twice. Bounded: the oldest go first.
    class TAppliedSaves {
    public:
        bool Find(const std::string& key, TApplyResult* result);
        void Keep(const std::string& key, const TApplyResult& result);

    private:
        std::mutex m_lock;
        std::map<std::string, TApplyResult> m_results;
        std::deque<std::string> m_order;
    };

    TServiceConfig m_config;
    std::shared_ptr<TAppliedSaves> m_applied = std::make_shared<TAppliedSaves>();
    TLoginThrottle m_throttle;
    TSessionTable m_sessions;
};
