#include "SqlText.h"

#include "AppServer.h"

#include <QSet>

namespace {

TSqlScan completeScan(const QString& text, TSqlDialect dialect)
{
    TSqlScan scan = ScanSql(text, dialect);
    if (!scan.Complete)
        throw EServerError(QStringLiteral("La sentencia tiene comillas o comentarios sin cerrar."));
    return scan;
}

// PostgreSQL folds an unquoted name to lower case in ASCII alone.
QString asciiLower(QStringView name)
{
    QString lower = name.toString();
    for (QChar& c : lower)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + (u'a' - u'A'));
    return lower;
}

// Whether a client's text may not call the function of this (lower-case) name.
bool refusedFunction(const QString& name)
{
    static const QSet<QString> refused{
        // What they take stays with the server's session when the read-only transaction
        // the text runs in is rolled back: an advisory lock of the session (one on
        // borvan_migrate stops borvan-admin migrate for as long as the session lives), a
        // backup, a replication slot, a replication origin.
        QStringLiteral("pg_advisory_lock"),
        QStringLiteral("pg_advisory_lock_shared"),
        QStringLiteral("pg_try_advisory_lock"),
        QStringLiteral("pg_try_advisory_lock_shared"),
        QStringLiteral("pg_advisory_unlock"),
        QStringLiteral("pg_advisory_unlock_shared"),
        QStringLiteral("pg_advisory_unlock_all"),
        QStringLiteral("pg_backup_start"),
        QStringLiteral("pg_create_physical_replication_slot"),
        QStringLiteral("pg_create_logical_replication_slot"),
        QStringLiteral("pg_copy_physical_replication_slot"),
        QStringLiteral("pg_copy_logical_replication_slot"),
        QStringLiteral("pg_replication_origin_session_setup"),
        // They run a statement handed to them as text, which this check never reads.
        QStringLiteral("query_to_xml"),
        QStringLiteral("query_to_xmlschema"),
        QStringLiteral("query_to_xml_and_xmlschema"),
        QStringLiteral("ts_stat"),
        QStringLiteral("ts_rewrite"),
        QStringLiteral("crosstab"),
        QStringLiteral("crosstab2"),
        QStringLiteral("crosstab3"),
        QStringLiteral("crosstab4"),
        QStringLiteral("connectby"),
        QStringLiteral("xpath_table"),
    };
    // dblink's functions work through connections of their own, which keep what they do
    // and outlive the transaction.
    return refused.contains(name) || name == QLatin1String("dblink") || name.startsWith(QLatin1String("dblink_"));
}

// The name a quoted identifier stands for: "..." and `...` with their quote doubled
// inside, [...] as it is.
QString unquotedName(QStringView quoted)
{
    const QChar quote = quoted.front();
    QString name = quoted.mid(1, quoted.size() - 2).toString();
    if (quote != QLatin1Char('['))
        name.replace(QString(2, quote), QString(quote));
    return name;
}

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r')
           || c == QLatin1Char('\f') || c == QLatin1Char('\v');
}

// Raises EServerError when the text calls a function refusedFunction() names, however the
// name is written: in any case, in its schema, quoted, with blanks or comments before the
// parenthesis. A name spelt with Unicode escapes (U&"...") could be any, so none is taken.
// Names in strings and comments are no calls.
void checkCalledFunctions(const QString& text, const TSqlScan& scan)
{
    QString name;   // the last name read, while only blanks and comments follow it (lower case)
    for (const TSqlPiece& piece : scan.Pieces) {
        switch (piece.Kind) {
        case TSqlPieceKind::Comment: break;
        case TSqlPieceKind::Marker: name.clear(); break;
        case TSqlPieceKind::Literal: {
            const QChar open = text.at(piece.Begin);
            if (open == QLatin1Char('"') || open == QLatin1Char('`') || open == QLatin1Char('['))
                name = asciiLower(unquotedName(QStringView(text).mid(piece.Begin, piece.End - piece.Begin)));
            else
                name.clear();
            break;
        }
        case TSqlPieceKind::Code:
            for (qsizetype i = piece.Begin; i < piece.End;) {
                const QChar c = text.at(i);
                if (IsSqlNameChar(c)) {
                    qsizetype end = i + 1;
                    while (end < piece.End && IsSqlNameChar(text.at(end)))
                        ++end;
                    // "U&" right before a quoted name; the quote opens the next piece.
                    if (end - i == 1 && (c == QLatin1Char('u') || c == QLatin1Char('U')) && end + 1 < text.size()
                        && text.at(end) == QLatin1Char('&') && text.at(end + 1) == QLatin1Char('"'))
                        throw EServerError(QStringLiteral("La consulta usa un nombre escrito con escapes Unicode "
                                                          "(U&\"...\"), que el servidor no permite en una consulta de lectura."));
                    // A run that starts with a digit or '$' is a number or a parameter.
                    if (IsSqlNameStart(c))
                        name = asciiLower(QStringView(text).mid(i, end - i));
                    else
                        name.clear();
                    i = end;
                    continue;
                }
                if (c == QLatin1Char('(') && refusedFunction(name))
                    throw EServerError(QStringLiteral("La consulta usa la función %1, que el servidor no permite en una "
                                                      "consulta de lectura.").arg(name));
                if (!isBlank(c))
                    name.clear();
                ++i;
            }
            break;
        }
    }
}

} // namespace

TPositionalStatement ToPositional(const QString& text, TSqlDialect dialect)
{
    TPositionalStatement result;
    result.Text.reserve(text.size());
    // The loop binds to a member of the returned scan, which keeps the whole temporary alive until
    // the loop ends.
    for (const TSqlPiece& piece : completeScan(text, dialect).Pieces) {
        switch (piece.Kind) {
        case TSqlPieceKind::Comment: result.Text += QLatin1Char(' '); break;
        case TSqlPieceKind::Marker:
            // Leaves out the colon: a marker :ID from 10 to 13 gives mid(11, 2), which is ID.
            result.Params.append(text.mid(piece.Begin + 1, piece.End - piece.Begin - 1));
            result.Text += QLatin1Char('?');
            break;
        case TSqlPieceKind::Code:
        case TSqlPieceKind::Literal: result.Text += QStringView(text).mid(piece.Begin, piece.End - piece.Begin); break;
        }
    }
    return result;
}

void CheckSingleReadStatement(const QString& text, TSqlDialect dialect)
{
    const TSqlScan scan = completeScan(text, dialect);
    QString firstWord;
    bool haveFirstWord = false;
    bool statementEnded = false;
    for (const TSqlPiece& piece : scan.Pieces) {
        if (piece.Kind == TSqlPieceKind::Comment)
            continue;
        if (piece.Kind != TSqlPieceKind::Code) {
            if (statementEnded)
                throw EServerError(QStringLiteral("Solo se admite una sentencia por consulta."));
            haveFirstWord = true;
            continue;
        }
        for (qsizetype i = piece.Begin; i < piece.End; ++i) {
            const QChar c = text.at(i);
            if (statementEnded) {
                if (c != QLatin1Char(';') && !c.isSpace())
                    throw EServerError(QStringLiteral("Solo se admite una sentencia por consulta."));
                continue;
            }
            if (c == QLatin1Char(';')) {
                statementEnded = true;
                continue;
            }
            if (haveFirstWord || c.isSpace() || c == QLatin1Char('('))
                continue;
            haveFirstWord = true;
            qsizetype j = i;
            while (j < piece.End && text.at(j).isLetter())
                ++j;
            firstWord = text.mid(i, j - i);
        }
    }
    if (firstWord.compare(QLatin1String("SELECT"), Qt::CaseInsensitive) != 0
        && firstWord.compare(QLatin1String("WITH"), Qt::CaseInsensitive) != 0)
        throw EServerError(QStringLiteral("Solo se admiten consultas de lectura (SELECT)."));
    checkCalledFunctions(text, scan);
}

QString QuoteIdentifier(const QString& name)
{
    QString inner = name;
    // The name a"b comes out as "a""b".
    inner.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

bool MayCallFunctions(const QString& text, TSqlDialect dialect)
{
    const TSqlScan scan = ScanSql(text, dialect);
    if (!scan.Complete)
        return true;
    // Errs towards true: the parenthesis of IN (1, 2) counts too.
    for (const TSqlPiece& piece : scan.Pieces)
        if (piece.Kind == TSqlPieceKind::Code && QStringView(text).mid(piece.Begin, piece.End - piece.Begin).contains(QLatin1Char('(')))
            return true;
    return false;
}
