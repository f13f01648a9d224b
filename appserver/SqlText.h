#pragma once
// Statement text on the server: binding ":NAME" parameters positionally and vetting the
// one statement a client may send as free command text. Both read the text through the
// scanner the client shares (SqlScanner.h), so client and server find the same markers.
#include "appserver_export.h"

#include "SqlScanner.h"

#include <QString>
#include <QStringList>

// A statement with its ":NAME" markers replaced by "?" and its comments by a blank; Params
// names the marker at each position (a name used twice appears twice).
struct APPSERVER_EXPORT TPositionalStatement {
    QString Text;
    QStringList Params;
};

// Markers as ScanSql finds them. Raises EServerError on an unterminated quote or comment.
APPSERVER_EXPORT TPositionalStatement ToPositional(const QString& text, TSqlDialect dialect);

// Raises EServerError unless the text is exactly one statement (a trailing ";" is allowed)
// that begins with SELECT or WITH, and calls no function whose effect outlives the read-only
// transaction it runs in (a session's advisory lock, a dblink connection) or that runs a
// statement given as text (query_to_xml()). A name spelt with Unicode escapes (U&"...")
// could be any of those, and is refused wherever it appears.
APPSERVER_EXPORT void CheckSingleReadStatement(const QString& text, TSqlDialect dialect);

// Whether the statement may call a function: it has an opening parenthesis outside quotes
// and comments. Without one, PostgreSQL's syntax leaves no way to call set_config() or any
// other function with an effect (the functions written without parentheses, such as
// CURRENT_USER, only read). An unterminated quote or comment counts as a call.
APPSERVER_EXPORT bool MayCallFunctions(const QString& text, TSqlDialect dialect);

// Identifier in double quotes, with inner double quotes doubled.
APPSERVER_EXPORT QString QuoteIdentifier(const QString& name);
