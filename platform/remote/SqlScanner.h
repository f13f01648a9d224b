#pragma once
// Statement text read the way the database reads it: quotes, comments and ":NAME"
// parameter markers. The one scanner the client (parameters of a command text) and the
// server (binding, vetting a client's text) share, so both find the same markers.
#include "remote_export.h"

#include <QString>
#include <QStringList>
#include <vector>

enum class TSqlDialect { SQLite, PostgreSQL };

enum class TSqlPieceKind {
    Code,
    Literal,   // a string or a quoted identifier
    Comment,
    Marker,    // ":NAME"; the name runs from Begin + 1 to End
};

struct REMOTE_EXPORT TSqlPiece {
    TSqlPieceKind Kind;
    qsizetype Begin;
    qsizetype End;   // one past the last character
};

struct REMOTE_EXPORT TSqlScan {
    std::vector<TSqlPiece> Pieces;   // in order, covering the whole text
    // False when a quote or comment is still open at the end; the last piece then runs
    // to the end of the text.
    bool Complete = true;
};

// The characters of a name as PostgreSQL reads them: a first of ASCII letters, '_' and
// every character beyond ASCII (its lexer takes each byte 0x80-0xFF so, whatever the
// character: "€$$" is one name), then those, digits and '$'.
inline bool IsSqlNameStart(QChar c)
{
    const char16_t u = c.unicode();
    return u >= 0x80 || u == u'_' || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

inline bool IsSqlNameChar(QChar c)
{
    return IsSqlNameStart(c) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('$');
}

// Splits the text by the dialect's rules. Both: '' strings and "" identifiers with a
// doubled quote inside, "--" line comments, "/* */" block comments. PostgreSQL also:
// block comments nest, E'...' strings take backslash escapes, $tag$...$tag$ strings.
// SQLite also: [] and `` identifiers. A marker is ':' followed by a letter or '_' and
// then letters, digits or '_', outside quotes and comments; "::" (a cast) is none.
REMOTE_EXPORT TSqlScan ScanSql(const QString& text, TSqlDialect dialect);

// The distinct marker names of a text, in order of first appearance; names compare
// without regard to case. An open quote or comment hides the rest of the text.
REMOTE_EXPORT QStringList SqlParamNames(const QString& text, TSqlDialect dialect);
