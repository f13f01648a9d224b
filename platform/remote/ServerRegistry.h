#pragma once
// Server activation. A server library registers its server classes, each under a name
// ("BNmLqmre.BNmLqmreDmr") and a class identifier; a client asks for one by either. A
// class not registered yet is looked up in the server index, a file beside the libraries
// that names the library providing each class; that library is loaded on first use. The
// client side never links a server library.
#include "remote_export.h"

#include "AppServer.h"

#include <functional>
#include <memory>

using TServerFactory = std::function<std::unique_ptr<IAppServer>(const TServerLogin& Login)>;

// Called by server libraries when they load.
REMOTE_EXPORT void RegisterServerClass(const QString& Name, const QString& ClassId, TServerFactory Factory);

// Creates a server object by name or class identifier (compared without regard to case),
// loading the library that provides it if needed; the factory logs the user in and
// raises EServerError when the login is refused. With the remote protocol ("remoto" or
// "remote") the object is a session on borvan-appserver at Login.Server, made by the
// remote transport (RemoteTransport.h), whose library is loaded then and only then.
REMOTE_EXPORT std::unique_ptr<IAppServer> CreateRemoteServer(const QString& NameOrClassId, const TServerLogin& Login);

// The server index: lines "name classid library" (library relative to the index's
// folder). The default is borvan-servers.idx beside this library; tests may point
// elsewhere.
REMOTE_EXPORT void SetServerIndexPath(const QString& Path);
REMOTE_EXPORT QString ServerIndexPath();

// The remote transport's library. The default is its file beside this library, in the
// build as in the installed tree; tests may point elsewhere.
REMOTE_EXPORT void SetRemoteTransportPath(const QString& Path);
REMOTE_EXPORT QString RemoteTransportPath();
