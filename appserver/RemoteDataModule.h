#pragma once
// Remote data modules: server objects that hold named providers and named server
// methods. Creating one opens the database, brings its schema up to date and logs the
// user in; a refused login raises EServerError and nothing stays open.
#include "appserver_export.h"

#include "AppServer.h"
#include "Provider.h"
#include "ServerRegistry.h"
#include "UserStore.h"

#include <QElapsedTimer>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class TDatabasePool;
class TServerDatabase;

// While one stands on a thread, a server object created there for its user takes the user
// as already logged in: it checks only that the user exists and is still active. The
// service uses it to take up, on any of its instances, a session whose login was checked
// with the password when it was opened; nothing a client sends can set it.
class APPSERVER_EXPORT TSessionResume {
public:
    explicit TSessionResume(QString user);
    ~TSessionResume();
    TSessionResume(const TSessionResume&) = delete;
    TSessionResume& operator=(const TSessionResume&) = delete;
    // The user being taken up on this thread; nullptr when none.
    static const QString* Current();

private:
    QString m_user;
    const QString* m_previous;
};

// A server method, called late-bound by name; it may change its arguments.
using TServerMethod = std::function<QVariant(QVariantList& Args)>;

class APPSERVER_EXPORT TRemoteDataModule : public IAppServer {
public:
    explicit TRemoteDataModule(const TServerLogin& login);
    ~TRemoteDataModule() override;

    QStringList ProviderNames() const override;
    TDataPacket GetRecords(const QString& ProviderName, const QString& CommandText, const TParamList& Params) override;
    // The rows handed over in parts while the provider reads them (TProvider::StreamRecords).
    void StreamRecords(const QString& ProviderName, const QString& CommandText, const TParamList& Params,
                       const TRecordsSink& Sink) override;
    TApplyResult ApplyUpdates(const QString& ProviderName, const TDelta& Delta, int MaxErrors) override;
    // The answer is kept in the database with the changes (TServerDatabase::BeginApply),
    // for a week.
    TApplyResult ApplyUpdatesNamed(const QString& ProviderName, const TDelta& Delta, int MaxErrors,
                                   const QString& ApplyKey) override;
    QVariant Invoke(const QString& Method, QVariantList& Args) override;

    const TUserInfo& User() const { return m_user; }
    // What the user may do with each company: read at login. On SQLite in the desktop's
    // own process (one person's file) every company, whatever the grants.
    const TUserRights& Rights() const { return m_rights; }
    // The same, read again from the database when the copy is a few seconds old.
    const TUserRights& CurrentRights();
    // Raises EServerError naming the company unless the user may read (write) it.
    void RequireAccess(int company, TAccess access);
    // For a read the server does itself, by parameters: the company the parameter
    // COD_EMPR names must be one the user may read; without it, the user must read every
    // company.
    void RequireReadable(const TParamList& params);
    // How many record requests this object has served: every look-up a client makes.
    int RecordRequestCount() const { return m_recordRequests; }
    // The database of this call: the object's own, or the calling thread's of the pool
    // that was installed when the object was created (DatabasePool.h).
    TServerDatabase& Database();

protected:
    TProvider& AddProvider(const QString& name);
    // A provider whose reading and resolving are the module's own code, for tables whose
    // rows the server writes by rules of its own.
    using TRecordsReader = std::function<TDataPacket(const QString& CommandText, const TParamList& Params)>;
    using TUpdatesResolver = std::function<TApplyResult(const TDelta& Delta, int MaxErrors)>;
    void AddOwnProvider(const QString& name, TRecordsReader reader, TUpdatesResolver resolver);
    void AddMethod(const QString& name, TServerMethod method);
    // The table whose history the parameter PROVEEDOR asks for: that of the provider of
    // that name, when it keeps a history (TProvider::KeepHistory); EServerError otherwise.
    QString HistoryTableOf(const TParamList& params) const;
    // Whether the text is the password this object was logged in with. Only a keyed
    // digest of it is kept, under a key made for this object.
    bool IsLoginPassword(const QString& password) const;

private:
    // The database of this call, its reader not scoped yet.
    TServerDatabase& database();
    const TProvider& provider(const QString& name) const;
    void forgetOldAnswers();
    struct TOwnProvider {
        QString Name;
        TRecordsReader Reader;
        TUpdatesResolver Resolver;
    };
    const TOwnProvider* ownProvider(const QString& name) const;

    std::unique_ptr<TServerDatabase> m_database;
    std::shared_ptr<TDatabasePool> m_pool;
    TUserInfo m_user;
    TUserRights m_rights;
    QElapsedTimer m_rightsRead;
    bool m_everyRight = false;   // the desktop's own SQLite file
    bool m_resumed = false;   // taken up without the password (TSessionResume)
    std::vector<std::unique_ptr<TProvider>> m_providers;
    std::vector<TOwnProvider> m_ownProviders;
    QStringList m_providerNames;   // in the order they were added
    std::map<QString, TServerMethod> m_methods;   // by upper-case name
    int m_recordRequests = 0;
    QByteArray m_passwordKey;
    QByteArray m_passwordDigest;
};

// The framework's remote data module, base of every module's own: the scratch provider
// DtsPTemporal (the client's command text only), the company list DtsPEmpresa, the notes
// of a program and company DtsPNotas (parameters NOM_PROG and COD_EMPR; new notes only,
// stamped with the logged-in user and the server's time), the read-only history of the
// tables whose providers keep one (HistoryLog.h): DtsPHistoria, the changes of one row
// (parameters PROVEEDOR and the key columns), and DtsPVigentes, the table as it stood at a
// moment (parameters PROVEEDOR, FEC_VIGE and optionally columns that narrow the rows), and
// the server method BuscarPathProgramaArreglo that finds sibling programs for the
// drill-down.
class APPSERVER_EXPORT TBaseRemoteDataModule : public TRemoteDataModule {
public:
    explicit TBaseRemoteDataModule(const TServerLogin& login);

    // Arguments: 0 a variant array whose element 0 is a comma text of program names;
    // 1 the credentials text (user code, blank, password, blank, company code and user
    // type); 2 the user type and 3 the user code, left as they are; 4 receives a variant
    // array whose element 0 is the comma text of the programs' locations in the same
    // order, an empty item for a program without one.
    QVariant BuscarPathProgramaArreglo(QVariantList& args);
};

// Registers a remote data module class under its name and class identifier.
template <class TModule>
void RegisterRemoteDataModule(const QString& name, const QString& classId)
{
    RegisterServerClass(name, classId, [](const TServerLogin& login) -> std::unique_ptr<IAppServer> {
        return std::make_unique<TModule>(login);
    });
}
