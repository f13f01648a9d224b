#pragma once
// Reading rows safely: a read that fails part-way fails as a whole (nothing read before
// the failure is handed out), what one read may hand out is bounded, and the read-only
// connection refuses what a client's query could use to reach beyond reading.
#include "appserver_export.h"

#include "SqlScanner.h"

#include <QString>

class QSqlError;
class QSqlQuery;
class TSqlConnection;

// Bounds on one read: past either the request fails with a message instead of filling
// the memory. From BORVAN_READ_MAX_ROWS and BORVAN_READ_MAX_MB.
struct APPSERVER_EXPORT TReadLimits {
    qint64 MaxRows = 1000000;
    qint64 MaxBytes = 256LL * 1024 * 1024;   // estimated size of the rows held

    // Raises EServerError for a setting that is not a positive whole number.
    static TReadLimits FromEnvironment();
};

// The next row of a query that ran, false past the last. A failed read (a damaged page, a
// computation that fails in a later row, a lost connection, a time limit) raises
// EServerError after finishing the query; source says what was read, for the message
// ("los datos del proveedor DtsPNmLqmre", "las notas").
APPSERVER_EXPORT bool NextRow(TSqlConnection& connection, QSqlQuery& query, const QString& source);
// Raises the error that stands for a failed read, the driver's first line to the log.
[[noreturn]] APPSERVER_EXPORT void RaiseReadFailure(TSqlConnection& connection, const QSqlError& error, const QString& source);

// The driver's first line, for the administrator's log: without the lines after it
// (PostgreSQL's DETAIL repeats the row, LINE the statement with its values) and without
// the value some messages quote at their end ('invalid input syntax for type date: "…"').
APPSERVER_EXPORT QString LoggableDriverText(const QSqlError& error);

// Puts in place on the read-only connection, after every open, what keeps a client's
// query to reading. SQLite: an authorizer that allows reading and denies writing, setting
// pragmas and the functions that reach the library itself (fts3_tokenizer, which hands
// out an address, load_extension), and a bound on the size of one value. PostgreSQL:
// raises EServerError when the login can signal other sessions (cancel or end them).
APPSERVER_EXPORT void GuardReader(TSqlConnection& reader, TSqlDialect dialect);
// What the authorizer last denied on this thread, in words for a message ("la función
// fts3_tokenizer"), cleared by the call; empty when it denied nothing.
APPSERVER_EXPORT QString TakeReaderDenial();
