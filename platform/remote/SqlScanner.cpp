/*
 * Cuts statement text into consecutive pieces of code, literals, comments and parameter markers,
 * and lists the marker names. ScanSql walks the text once; at a character that may open something
 * it works out where that run ends, mostly through helpers that answer a position, StillOpen or
 * NotAnOpener. Whatever opens nothing gathers as code until the next piece begins. SqlParamNames
 * keeps just the markers of that scan, so a ':' inside a quote or a comment yields no name.
 */
#include "SqlScanner.h"

#include <QSet>

namespace {

// What the openers below answer besides a position.
constexpr qsizetype NotAnOpener = -2;
// Both answers are negative, so neither can be mistaken for a position in the text.
constexpr qsizetype StillOpen = -1;

bool isIdentStart(QChar c)
{
    return c.isLetter() || c == QLatin1Char('_');
}

// The characters of a dollar string's tag after the first: those of a name but '$'.
bool isPgTagChar(QChar c)
{
    return IsSqlNameStart(c) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

// Unlike IsSqlNameChar this leaves '$' out: in ":a$b" the marker is ":a" and "$b" goes on as code.
bool isNameChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// Where a quoted run that opens at `from` with `quote` ends (one past the closing quote);
// a doubled quote stands for one, and with backslash escapes "\'" does too.
qsizetype endOfQuoted(const QString& s, qsizetype from, QChar quote, bool backslashEscapes)
{
    qsizetype i = from + 1;
    while (i < s.size()) {
        const QChar c = s.at(i);
        if (backslashEscapes && c == QLatin1Char('\\')) {
            // The jump may pass the end when the text stops right after a backslash; the loop then
            // ends and the quote counts as open.
            i += 2;
            continue;
        }
        if (c == quote) {
            if (i + 1 < s.size() && s.at(i + 1) == quote) {
                i += 2;
                continue;
            }
            return i + 1;
        }
        ++i;
    }
    return StillOpen;
}

// PostgreSQL's $tag$ ... $tag$ strings, the tag possibly empty.
qsizetype endOfDollarQuoted(const QString& s, qsizetype from)
{
    qsizetype i = from + 1;
    if (i < s.size() && IsSqlNameStart(s.at(i))) {
        while (i < s.size() && isPgTagChar(s.at(i)))
            ++i;
    }
    if (i >= s.size() || s.at(i) != QLatin1Char('$'))
        return NotAnOpener;
    // The tag includes both its '$', so the search finds the same delimiter whole: "$$x$$" has the
    // tag "$$", finds it again at 3 and ends at 5. "$1" was turned away above.
    const QStringView tag = QStringView(s).mid(from, i - from + 1);
    const qsizetype close = s.indexOf(tag, i + 1);
    return close < 0 ? StillOpen : close + tag.size();
}

qsizetype endOfBlockComment(const QString& s, qsizetype from, bool nests)
{
    int depth = 0;
    qsizetype j = from;
    while (j + 1 < s.size()) {
        if (s.at(j) == QLatin1Char('/') && s.at(j + 1) == QLatin1Char('*') && (nests || depth == 0)) {
            ++depth;
            j += 2;
        } else if (s.at(j) == QLatin1Char('*') && s.at(j + 1) == QLatin1Char('/')) {
            j += 2;
            if (--depth == 0)
                return j;
        } else {
            ++j;
        }
    }
    return StillOpen;
}

} // namespace

TSqlScan ScanSql(const QString& s, TSqlDialect dialect)
{
    const bool pg = dialect == TSqlDialect::PostgreSQL;
    const qsizetype n = s.size();
    TSqlScan scan;
    qsizetype codeBegin = 0;
    auto flushCode = [&](qsizetype end) {
        if (end > codeBegin)
            scan.Pieces.push_back({TSqlPieceKind::Code, codeBegin, end});
    };
    qsizetype i = 0;
    while (i < n) {
        const QChar c = s.at(i);
        const QChar next = i + 1 < n ? s.at(i + 1) : QChar();
        qsizetype end = NotAnOpener;
        TSqlPieceKind kind = TSqlPieceKind::Literal;
        if (c == QLatin1Char('-') && next == QLatin1Char('-')) {
            kind = TSqlPieceKind::Comment;
            // The line break stays outside the comment and starts the next code. A line comment
            // that runs to the end of the text is complete, not open.
            end = s.indexOf(QLatin1Char('\n'), i);
            end = end < 0 ? n : end;
        } else if (c == QLatin1Char('/') && next == QLatin1Char('*')) {
            kind = TSqlPieceKind::Comment;
            end = endOfBlockComment(s, i, pg);
        } else if (c == QLatin1Char('\'')) {
            // The E must stand alone: in "nameE'a'" the character before it belongs to a name, so
            // backslashes stay ordinary. The E itself remains in the code piece.
            const bool escapeString = pg && i > 0 && (s.at(i - 1) == QLatin1Char('E') || s.at(i - 1) == QLatin1Char('e'))
                                      && (i < 2 || !IsSqlNameChar(s.at(i - 2)));
            end = endOfQuoted(s, i, c, escapeString);
        } else if (c == QLatin1Char('"') || (!pg && c == QLatin1Char('`'))) {
            end = endOfQuoted(s, i, c, false);
        } else if (!pg && c == QLatin1Char('[')) {
            end = s.indexOf(QLatin1Char(']'), i);
            end = end < 0 ? StillOpen : end + 1;
        } else if (pg && c == QLatin1Char('$') && (i == 0 || !IsSqlNameChar(s.at(i - 1)))) {
            // A '$' within a name ("a$b$") opens nothing.
            end = endOfDollarQuoted(s, i);
        } else if (c == QLatin1Char(':')) {
            if (next == QLatin1Char(':')) {
                // Both colons are passed at once; otherwise the second one of "x::int" would open
                // a marker named "int".
                i += 2;
                continue;
            }
            if (i + 1 < n && isIdentStart(next)) {
                kind = TSqlPieceKind::Marker;
                end = i + 2;
                while (end < n && isNameChar(s.at(end)))
                    ++end;
            }
        }
        if (end == NotAnOpener) {
            ++i;
            continue;
        }
        flushCode(i);
        if (end == StillOpen) {
            scan.Pieces.push_back({kind, i, n});
            scan.Complete = false;
            // Leaves nothing for the final flushCode to add after the open piece.
            codeBegin = n;
            break;
        }
        scan.Pieces.push_back({kind, i, end});
        i = end;
        codeBegin = end;
    }
    flushCode(n);
    return scan;
}

QStringList SqlParamNames(const QString& text, TSqlDialect dialect)
{
    QStringList names;
    QSet<QString> seen;   // upper case
    for (const TSqlPiece& piece : ScanSql(text, dialect).Pieces) {
        if (piece.Kind != TSqlPieceKind::Marker)
            continue;
        const QString name = text.mid(piece.Begin + 1, piece.End - piece.Begin - 1);
        // The first spelling wins: ":Id" followed by ":ID" gives the single name "Id".
        if (!seen.contains(name.toUpper())) {
            seen.insert(name.toUpper());
            names.append(name);
        }
    }
    return names;
}
