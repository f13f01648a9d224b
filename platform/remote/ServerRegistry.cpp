#include "ServerRegistry.h"

#include "RemoteTransport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QTextStream>
#include <dlfcn.h>
#include <mutex>
#include <vector>

namespace {

struct ServerClass {
    QString Name;
    QString ClassId;
    TServerFactory Factory;
};

// Never destroyed: server libraries stay loaded until the process ends, in any order.
std::vector<ServerClass>& classes()
{
    static auto* list = new std::vector<ServerClass>;
    return *list;
}

// The service activates classes from several sessions' threads at once. Recursive: a
// library loading under the lock registers its classes.
std::recursive_mutex& registryLock()
{
    static auto* lock = new std::recursive_mutex;
    return *lock;
}

QString& indexPath()
{
    static QString path;
    return path;
}

QString& transportPath()
{
    static QString path;
    return path;
}

const ServerClass* findClass(const QString& nameOrId)
{
    for (const ServerClass& c : classes())
        if (c.Name.compare(nameOrId, Qt::CaseInsensitive) == 0 || c.ClassId.compare(nameOrId, Qt::CaseInsensitive) == 0)
            return &c;
    return nullptr;
}

QString thisLibraryFolder()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&thisLibraryFolder), &info) && info.dli_fname)
        return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
    return QDir::currentPath();
}

// The library that provides the class, from the index; empty when the index names none.
QString libraryFor(const QString& nameOrId)
{
    QFile file(ServerIndexPath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QStringList parts = in.readLine().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (parts.size() != 3 || parts.at(0).startsWith(QLatin1Char('#')))
            continue;
        if (parts.at(0).compare(nameOrId, Qt::CaseInsensitive) == 0 || parts.at(1).compare(nameOrId, Qt::CaseInsensitive) == 0)
            return QFileInfo(file).absoluteDir().absoluteFilePath(parts.at(2));
    }
    return {};
}

} // namespace

void RegisterServerClass(const QString& Name, const QString& ClassId, TServerFactory Factory)
{
    std::lock_guard guard(registryLock());
    auto& list = classes();
    for (ServerClass& c : list) {
        if (c.Name.compare(Name, Qt::CaseInsensitive) == 0) {
            c = {Name, ClassId, std::move(Factory)};
            return;
        }
    }
    list.push_back({Name, ClassId, std::move(Factory)});
}

namespace {

// The factory of the class, loading the library that provides it if needed.
TServerFactory factoryFor(const QString& nameOrId)
{
    std::lock_guard guard(registryLock());
    const ServerClass* found = findClass(nameOrId);
    if (!found) {
        const QString library = libraryFor(nameOrId);
        if (library.isEmpty())
            throw EServerError(QStringLiteral("El servidor de aplicaciones %1 no está registrado.").arg(nameOrId));
        // The library stays loaded for the life of the process: its classes are registered.
        QLibrary lib(library);
        lib.setLoadHints(QLibrary::ResolveAllSymbolsHint);
        if (!lib.load())
            throw EServerError(QStringLiteral("No se pudo cargar el servidor de aplicaciones %1: %2").arg(nameOrId, lib.errorString()));
        found = findClass(nameOrId);
        if (!found)
            throw EServerError(QStringLiteral("La biblioteca %1 no registra el servidor %2.").arg(library, nameOrId));
    }
    return found->Factory;
}

// The remote transport's factory, its library loaded on first use and kept for the life of
// the process, as server libraries are.
TRemoteServerFactory remoteTransport()
{
    std::lock_guard guard(registryLock());
    static QString loadedPath;
    static TRemoteServerFactory factory = nullptr;
    const QString path = RemoteTransportPath();
    if (factory && loadedPath == path)
        return factory;
    QLibrary lib(path);
    lib.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    if (!lib.load())
        throw EServerError(QStringLiteral("No se pudo cargar la biblioteca del protocolo remoto (%1): %2. Sin ella no "
                                          "se puede conectar con el servidor de aplicaciones; reinstale Borvan en este "
                                          "equipo.")
                               .arg(path, lib.errorString()));
    const auto entry = reinterpret_cast<TRemoteTransportEntry>(lib.resolve(kRemoteTransportEntry));
    if (!entry)
        throw EServerError(QStringLiteral("La biblioteca %1 no es la del protocolo remoto de esta versión: le falta %2.")
                               .arg(path, QLatin1String(kRemoteTransportEntry)));
    factory = entry();
    loadedPath = path;
    return factory;
}

} // namespace

bool IsRemoteProtocol(const QString& protocol)
{
    const QString p = protocol.trimmed();
    return p.compare(QLatin1String("remoto"), Qt::CaseInsensitive) == 0 || p.compare(QLatin1String("remote"), Qt::CaseInsensitive) == 0;
}

std::unique_ptr<IAppServer> CreateRemoteServer(const QString& NameOrClassId, const TServerLogin& Login)
{
    // The remote protocol reaches the class on borvan-appserver; the engines' protocols
    // load its library here.
    if (IsRemoteProtocol(Login.Protocol))
        return remoteTransport()(NameOrClassId, Login);
    return factoryFor(NameOrClassId)(Login);
}

void SetServerIndexPath(const QString& Path)
{
    indexPath() = Path;
}

QString ServerIndexPath()
{
    if (indexPath().isEmpty())
        return thisLibraryFolder() + QStringLiteral("/borvan-servers.idx");
    return indexPath();
}

void SetRemoteTransportPath(const QString& Path)
{
    std::lock_guard guard(registryLock());
    transportPath() = Path;
}

QString RemoteTransportPath()
{
    std::lock_guard guard(registryLock());
    if (transportPath().isEmpty())
        return thisLibraryFolder() + QStringLiteral("/" BORVAN_REMOTE_TRANSPORT_FILE);
    return transportPath();
}
