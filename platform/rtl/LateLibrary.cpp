/*
 * Opens a shared library at the first lookup and finds its functions by name, under a mutex so
 * that threads can share one object.
 */
#include "LateLibrary.h"

#include "SysUtils.h"

#include <dlfcn.h>

// Only the soname pointer is kept, so its text must outlive this object.
TLateLibrary::TLateLibrary(const char* soname, QString what)
    : m_soname(soname), m_what(std::move(what))
{
}

void* TLateLibrary::Resolve(const char* function)
{
    std::lock_guard guard(m_lock);
    // A failed open leaves the handle null, so the next call tries again.
    if (!m_handle) {
        m_handle = dlopen(m_soname, RTLD_NOW | RTLD_LOCAL);
        if (!m_handle)
            throw Exception(QStringLiteral("No se pudo cargar %1 (%2): %3. Reinstale Borvan en este equipo.")
                                .arg(m_what, QLatin1String(m_soname), QString::fromLocal8Bit(dlerror())));
    }
    dlerror();
    void* address = dlsym(m_handle, function);
    if (!address)
        throw Exception(QStringLiteral("La biblioteca %1 no ofrece %2, que necesita %3.")
                            .arg(QLatin1String(m_soname), QLatin1String(function), m_what));
    return address;
}
