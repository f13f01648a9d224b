/*
 * Turns a module name into a library file and then into a table of callable functions. The table
 * is published only once the whole set of symbols has resolved, and it is emptied on unload, so a
 * pointer copied from it must not be called after unload() or another load().
 */
#include "ModuleLibrary.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString ModuleLibrary::locate(const QString& nameOrPath, QString* error)
{
    if (nameOrPath.contains(QLatin1Char('/')))
        return nameOrPath;

    const QString fileName = QStringLiteral("lib%1.so").arg(nameOrPath);
    const QDir exeDir(QCoreApplication::applicationDirPath());
    // cleanPath folds the ".." away, so the returned path and the folder named in the error read
    // plainly.
    const QStringList candidates = {QDir::cleanPath(exeDir.filePath(QStringLiteral("../lib/") + fileName)),
                                    exeDir.filePath(fileName)};
    for (const QString& candidate : candidates) {
        if (QFileInfo(candidate).isFile())
            return candidate;
    }
    if (error) {
        *error = QStringLiteral("no se encontró %1 en %2 ni en %3")
                     .arg(fileName, QDir::toNativeSeparators(QFileInfo(candidates[0]).path()),
                          QDir::toNativeSeparators(exeDir.path()));
    }
    return {};
}

ModuleLibrary::~ModuleLibrary()
{
    unload();
}

namespace {

template <typename Fn>
bool resolve(QLibrary& library, const char* name, Fn& target, QString& error)
{
    // A missing symbol gives null. The error keeps the first missing name, because later failures
    // find the text already set.
    target = reinterpret_cast<Fn>(library.resolve(name));
    if (!target && error.isEmpty())
        error = QStringLiteral("la biblioteca no exporta la función %1")
                    .arg(QLatin1String(name));
    return target != nullptr;
}

} // namespace

bool ModuleLibrary::load(const QString& fileName)
{
    // The previous library goes first, so a failed load leaves the object empty instead of still
    // holding the old module.
    unload();
    m_error.clear();
    m_library.setFileName(fileName);
    // Resolve every symbol now, so that a library built against something missing fails
    // here with the loader's message instead of later in the middle of a call.
    m_library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    if (!m_library.load()) {
        m_error = m_library.errorString();
        return false;
    }

    ModuleExports e;
    resolve(m_library, "BOpLoadDllW", e.BOpLoadDllW, m_error);
    resolve(m_library, "BOpLoadDll", e.BOpLoadDll, m_error);
    resolve(m_library, "BOpUnLoadDll", e.BOpUnLoadDll, m_error);
    resolve(m_library, "getServerGuidNet", e.getServerGuidNet, m_error);
    resolve(m_library, "getServerNameNet", e.getServerNameNet, m_error);
    resolve(m_library, "getServerPublicT", e.getServerPublicT, m_error);
    resolve(m_library, "getServerGuidNetW", e.getServerGuidNetW, m_error);
    resolve(m_library, "getServerNameNetW", e.getServerNameNetW, m_error);
    resolve(m_library, "getServerPublicTW", e.getServerPublicTW, m_error);
    resolve(m_library, "CambiarTamano", e.CambiarTamano, m_error);
    resolve(m_library, "CambiarTamanoW", e.CambiarTamanoW, m_error);
    resolve(m_library, "CambiarAltura", e.CambiarAltura, m_error);
    // m_error was emptied at the start, so any text here means an export is missing; that is why
    // the results of resolve() can be ignored above.
    if (!m_error.isEmpty()) {
        m_library.unload();
        return false;
    }
    m_exports = e;
    return true;
}

void ModuleLibrary::unload()
{
    // Cleared before the library goes, since its addresses dangle once the code is unmapped. With
    // nothing loaded this does no harm.
    m_exports = {};
    if (m_library.isLoaded())
        m_library.unload();
}
