/*
 * Forwards calls to libpq through function pointers looked up at run time. Every wrapper goes
 * through one shared table, which the first call fills and later calls reuse.
 */
#include "PgClient_p.h"

#include "AppServer.h"
#include "LateLibrary.h"

namespace {

// decltype only names the types of the header's declarations, so the signatures are checked
// without creating a link dependency on libpq.
struct TLibpq {
    decltype(&::PQstatus) Status;
    decltype(&::PQtransactionStatus) TransactionStatus;
    decltype(&::PQencryptPasswordConn) EncryptPasswordConn;
    decltype(&::PQerrorMessage) ErrorMessage;
    decltype(&::PQfreemem) FreeMem;
};

const TLibpq& libpq()
{
    static TLateLibrary library(BORVAN_LIBPQ_SONAME, QStringLiteral("la biblioteca de PostgreSQL"));
    try {
        // The initializers must follow the member order of TLibpq. When a look-up throws, the
        // static stays uninitialized and the next call tries again.
        static const TLibpq functions{library.Function<decltype(&::PQstatus)>("PQstatus"),
                                      library.Function<decltype(&::PQtransactionStatus)>("PQtransactionStatus"),
                                      library.Function<decltype(&::PQencryptPasswordConn)>("PQencryptPasswordConn"),
                                      library.Function<decltype(&::PQerrorMessage)>("PQerrorMessage"),
                                      library.Function<decltype(&::PQfreemem)>("PQfreemem")};
        return functions;
    } catch (const Exception& e) {
        throw EServerError(e.Message());
    }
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

// The returned string belongs to the caller, who releases it with FreeMem; null means failure,
// explained by ErrorMessage.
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
