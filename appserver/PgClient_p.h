#pragma once
// The few libpq calls the server makes on the PostgreSQL session that Qt's driver holds,
// looked up in libpq at their first use. Only a session of that driver has a handle to
// pass, and the driver has loaded libpq by then: the server library does not link libpq
// itself, so a desktop on SQLite maps neither it nor the TLS, Kerberos and LDAP libraries
// it brings (LateLibrary.h). Each raises EServerError when libpq cannot be found.
#include <libpq-fe.h>

namespace PgClient {

ConnStatusType Status(const PGconn* connection);
PGTransactionStatusType TransactionStatus(const PGconn* connection);
char* EncryptPasswordConn(PGconn* connection, const char* password, const char* user, const char* algorithm);
const char* ErrorMessage(const PGconn* connection);
void FreeMem(void* pointer);

} // namespace PgClient
