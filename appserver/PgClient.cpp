#include "PgClient_p.h"

#include "AppServer.h"

#include <dlfcn.h>

namespace {

struct TLibpq {
    decltype(&PQstatus) Status = nullptr;
    decltype(&PQtransactionStatus) TransactionStatus = nullptr;
    decltype(&PQencryptPasswordConn) EncryptPasswordConn = nullptr;
    decltype(&PQerrorMessage) ErrorMessage = nullptr;
    decltype(&PQfreemem) FreeMem = nullptr;
};

template <typename Fn>
void resolve(void* library, const char* name, Fn& target)
{
    target = reinterpret_cast<Fn>(dlsym(library, name));
}

// Kept for the life of the process, as the driver keeps libpq.
const TLibpq& libpq()
{
    static const TLibpq functions = [] {
        TLibpq f;
        if (void* library = dlopen(BORVAN_LIBPQ_SONAME, RTLD_NOW | RTLD_LOCAL)) {
            resolve(library, "PQstatus", f.Status);
            resolve(library, "PQtransactionStatus", f.TransactionStatus);
            resolve(library, "PQencryptPasswordConn", f.EncryptPasswordConn);
            resolve(library, "PQerrorMessage", f.ErrorMessage);
            resolve(library, "PQfreemem", f.FreeMem);
        }
        return f;
    }();
    if (!functions.Status || !functions.TransactionStatus || !functions.EncryptPasswordConn || !functions.ErrorMessage
        || !functions.FreeMem)
        throw EServerError(QStringLiteral("No se pudo cargar la biblioteca de PostgreSQL (%1): %2")
                               .arg(QLatin1String(BORVAN_LIBPQ_SONAME), QString::fromLocal8Bit(dlerror())));
    return functions;
}

} // namespace

namespace PgClient {

ConnStatusType Status(const PGconn* connection)
{
    return libpq().Status(connection);
}

PGTransactionStatusType TransactionStatus(const PGconn* connection)
{
    return libpq().TransactionStatus(connection);
}

char* EncryptPasswordConn(PGconn* connection, const char* password, const char* user, const char* algorithm)
{
    return libpq().EncryptPasswordConn(connection, password, user, algorithm);
}

const char* ErrorMessage(const PGconn* connection)
{
    return libpq().ErrorMessage(connection);
}

void FreeMem(void* pointer)
{
    libpq().FreeMem(pointer);
}

} // namespace PgClient
