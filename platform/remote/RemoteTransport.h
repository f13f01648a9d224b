#pragma once
// The seam between server activation and the remote transport (transport/), a library of
// its own: gRPC, absl and protobuf are mapped into a desktop only once it chooses the
// remote protocol. Server activation loads the library on first use, beside this one, and
// asks its one C entry point for the factory of server objects on borvan-appserver.
#include "AppServer.h"

#include <memory>

// A session on borvan-appserver at Login.Server on the server class, with the client's
// settings from the environment (transport/RemoteClient.h); raises EServerError when
// refused or when the service cannot be reached.
using TRemoteServerFactory = std::unique_ptr<IAppServer> (*)(const QString& NameOrClassId, const TServerLogin& Login);

// The transport library's entry point, found by this name.
extern "C" {
using TRemoteTransportEntry = TRemoteServerFactory (*)();
}
inline constexpr char kRemoteTransportEntry[] = "BorvanRemoteTransport";
