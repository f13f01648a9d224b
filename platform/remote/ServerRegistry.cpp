#include "ServerRegistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QTextStream>
#include <dlfcn.h>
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

QString& indexPath()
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
    auto& list = classes();
    for (ServerClass& c : list) {
        if (c.Name.compare(Name, Qt::CaseInsensitive) == 0) {
            c = {Name, ClassId, std::move(Factory)};
            return;
        }
    }
    list.push_back({Name, ClassId, std::move(Factory)});
}

std::unique_ptr<IAppServer> CreateRemoteServer(const QString& NameOrClassId, const TServerLogin& Login)
{
    const ServerClass* found = findClass(NameOrClassId);
    if (!found) {
        const QString library = libraryFor(NameOrClassId);
        if (library.isEmpty())
            throw EServerError(QStringLiteral("El servidor de aplicaciones %1 no está registrado.").arg(NameOrClassId));
        // The library stays loaded for the life of the process: its classes are registered.
        QLibrary lib(library);
        lib.setLoadHints(QLibrary::ResolveAllSymbolsHint);
        if (!lib.load())
            throw EServerError(QStringLiteral("No se pudo cargar el servidor de aplicaciones %1: %2").arg(NameOrClassId, lib.errorString()));
        found = findClass(NameOrClassId);
        if (!found)
            throw EServerError(QStringLiteral("La biblioteca %1 no registra el servidor %2.").arg(library, NameOrClassId));
    }
    return found->Factory(Login);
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
