#pragma once
// The suite's connection to an application server: names the server's remote data module
// by class identifier and name, and logs the session's user in when it connects.
#include "borvanopr_export.h"

#include "DBClient.h"
#include "ServerRegistry.h"

#include <functional>
#include <memory>

class BORVANOPR_EXPORT SDCOMConnection : public TCustomRemoteServer {
    Q_OBJECT
    Q_PROPERTY(QString ServerGUID READ ServerGUID WRITE SetServerGUID)
    Q_PROPERTY(QString ServerName READ ServerName WRITE SetServerName)

public:
    explicit SDCOMConnection(TComponent* AOwner = nullptr);
    ~SDCOMConnection() override;

    QString ServerGUID() const { return m_serverGuid; }
    void SetServerGUID(const QString& guid);
    QString ServerName() const { return m_serverName; }
    void SetServerName(const QString& name);

    // The server object, for late-bound calls; connects first when needed.
    IAppServer* AppServer() const override;

    // Where the login comes from: the framework sets it to the session's protocol, alias,
    // server, user and password once, for every connection of the process.
    static void SetSessionLogin(std::function<TServerLogin()> source);

protected:
    void DoConnect() override;
    void DoDisconnect() override;

private:
    QString m_serverGuid;
    QString m_serverName;
    std::unique_ptr<IAppServer> m_server;
};
