#pragma once
// A system library that a rarely used feature needs (the spreadsheet writer of an export,
// say), opened by its file name at the feature's first use instead of being linked: a
// program that never uses the feature never maps it, nor what it brings, and does not pay
// for its loading at start. Kept open for the life of the process.
#include "rtl_export.h"

#include <QString>
#include <mutex>

class RTL_EXPORT TLateLibrary {
public:
    // soname: the library's file name as the loader finds it ("libxlsxwriter.so.4");
    // what: what it is for the person, in a message ("la biblioteca de hojas de cálculo").
    TLateLibrary(const char* soname, QString what);

    // The address of the function; opens the library on the first call. Raises Exception,
    // naming the library and the loader's reason, when it cannot be opened or lacks the
    // function.
    void* Resolve(const char* function);

    template <typename Fn>
    Fn Function(const char* function)
    {
        return reinterpret_cast<Fn>(Resolve(function));
    }

private:
    const char* m_soname;
    QString m_what;
    std::mutex m_lock;
    void* m_handle = nullptr;
};
