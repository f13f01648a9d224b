#include "SDCOMConnection.h"

#include "ClassRegistry.h"
#include "Events.h"

namespace {

// Never destroyed: the source's code lives in the package that set it, which may unload
// before this one at exit.
std::function<TServerLogin()>& sessionLogin()
{
    static auto* source = new std::function<TServerLogin()>;
    return *source;
}

const TRegistration registration([] { RegisterClass<SDCOMConnection>(); });

} // namespace

SDCOMConnection::SDCOMConnection(TComponent* AOwner)
    : TCustomRemoteServer(AOwner)
{
}

SDCOMConnection::~SDCOMConnection() = default;

void SDCOMConnection::SetServerGUID(const QString& guid)
{
    if (guid == m_serverGuid)
        return;
    Close();
    m_serverGuid = guid;
}

void SDCOMConnection::SetServerName(const QString& name)
{
    if (name == m_serverName)
        return;
    Close();
    m_serverName = name;
}

IAppServer* SDCOMConnection::AppServer() const
{
    if (!m_server)
        const_cast<SDCOMConnection*>(this)->Open();
    return m_server.get();
}

void SDCOMConnection::SetSessionLogin(std::function<TServerLogin()> source)
{
    sessionLogin() = std::move(source);
}

void SDCOMConnection::DoConnect()
{
    const TServerLogin login = sessionLogin() ? sessionLogin()() : TServerLogin();
    // The class identifier names the server; the name is the fallback for a connection
    // that carries none.
    const QString server = m_serverGuid.isEmpty() ? m_serverName : m_serverGuid;
    if (server.isEmpty())
        throw EServerError(QStringLiteral("La conexión %1 no indica el servidor de aplicaciones.").arg(Name()));
    m_server = CreateRemoteServer(server, login);
}

void SDCOMConnection::DoDisconnect()
{
    m_server.reset();
}
