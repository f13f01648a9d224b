#pragma once
// The seam between the module and the application server. A client reaches a server
// object only through this interface, whether the server runs in-process (loaded from its
// own library) or in borvan-appserver, reached over the network (transport/RemoteClient.h).
#include "remote_export.h"

#include "DataPacket.h"
#include "SysUtils.h"

#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>

// An error the server reports for a request (a bad statement, a refused login); the
// message is for the person.
class REMOTE_EXPORT EServerError : public Exception {
public:
    using Exception::Exception;
};

// Where the rows of a read go as they arrive (IAppServer::StreamRecords).
struct REMOTE_EXPORT TRecordsSink {
    // Once, before any rows: the packet's field definitions.
    std::function<void(const std::vector<TFieldDef>&)> Fields;
    // Each part of the rows in turn; the receiver may move the rows out.
    std::function<void(std::vector<TRow>&)> Rows;
    // When set, called once at the end of a read that got to its end, with the rows not
    // handed to Rows (the last part, or none): a receiver that sends the parts on sends the
    // last one together with the end of the read.
    std::function<void(std::vector<TRow>&)> LastRows;
};

class REMOTE_EXPORT IAppServer {
public:
    virtual ~IAppServer() = default;

    virtual QStringList ProviderNames() const = 0;
    // The rows of a provider. CommandText replaces the provider's own statement where the
    // provider allows it (empty: the provider's own); parameters bind by name.
    virtual TDataPacket GetRecords(const QString& ProviderName, const QString& CommandText,
                                   const TParamList& Params) = 0;
    // GetRecords handed over in parts as they arrive, so that the receiver works on the
    // first rows while the rest are on their way. A read that fails raises after the parts
    // it handed over: the receiver keeps nothing of them. A server that has the whole
    // packet at once hands it over as one part.
    virtual void StreamRecords(const QString& ProviderName, const QString& CommandText, const TParamList& Params,
                               const TRecordsSink& Sink)
    {
        TDataPacket packet = GetRecords(ProviderName, CommandText, Params);
        Sink.Fields(packet.Fields);
        (Sink.LastRows ? Sink.LastRows : Sink.Rows)(packet.Rows);
    }
    // Resolves a delta in one transaction. Up to MaxErrors rows may fail (-1: any number)
    // and the others are still committed; past that nothing is committed.
    virtual TApplyResult ApplyUpdates(const QString& ProviderName, const TDelta& Delta, int MaxErrors) = 0;
    // ApplyUpdates for a save its caller names (ApplyKey: who sends it and the name the
    // client gave it): a save already committed under that name is answered as it was
    // then instead of being resolved again. A server that keeps no answers resolves it.
    virtual TApplyResult ApplyUpdatesNamed(const QString& ProviderName, const TDelta& Delta, int MaxErrors,
                                           const QString& ApplyKey)
    {
        (void)ApplyKey;
        return ApplyUpdates(ProviderName, Delta, MaxErrors);
    }
    // A server method called late-bound by name. Arguments are positional and passed by
    // reference: the method may change them. Unknown methods raise EServerError.
    virtual QVariant Invoke(const QString& Method, QVariantList& Args) = 0;
};

// Who connects and to which database, as the session globals carry them.
struct REMOTE_EXPORT TServerLogin {
    QString Protocol;   // "sqlite" (default when empty), "postgresql", or "remoto" for the service
    QString Alias;      // SQLite: the database file; PostgreSQL: the database name or a conninfo
    QString Server;     // PostgreSQL host (or socket folder) and port, "host:port"; remoto: the service's
    QString User;
    QString Password;
};

// Whether the protocol names the remote transport: "remoto" or "remote".
REMOTE_EXPORT bool IsRemoteProtocol(const QString& protocol);
