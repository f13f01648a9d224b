#pragma once
// Reading statement text the way the database will: quotes, comments and parameter
// markers. Used to bind ":NAME" parameters positionally and to vet the one statement a
// client may send as free command text.
#include "appserver_export.h"

#include <QString>
#include <QStringList>

enum class TSqlDialect { SQLite, PostgreSQL };

// A statement with its ":NAME" markers replaced by "?" and its comments by a blank; Params
// names the marker at each position (a name used twice appears twice).
struct APPSERVER_EXPORT TPositionalStatement {
    QString Text;
    QStringList Params;
};

// Markers are a colon followed by a letter or "_" and then letters, digits or "_"; "::"
// (a cast) and anything inside quotes or comments is left alone. Raises EServerError on
// an unterminated quote or comment.
APPSERVER_EXPORT TPositionalStatement ToPositional(const QString& text, TSqlDialect dialect);

// Raises EServerError unless the text is exactly one statement (a trailing ";" is allowed)
// that begins with SELECT or WITH.
APPSERVER_EXPORT void CheckSingleReadStatement(const QString& text, TSqlDialect dialect);

// Identifier in double quotes, with inner double quotes doubled.
APPSERVER_EXPORT QString QuoteIdentifier(const QString& name);
