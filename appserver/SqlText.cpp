#include "SqlText.h"

#include "AppServer.h"

namespace {

enum class TSegmentKind { Code, Literal, Comment };

struct TSegment {
    TSegmentKind Kind;
    qsizetype Begin;
    qsizetype End;   // one past the last character
};

bool isIdentStart(QChar c)
{
    return c.isLetter() || c == QLatin1Char('_');
}

bool isIdentChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$');
}

[[noreturn]] void malformed()
{
    throw EServerError(QStringLiteral("La sentencia tiene comillas o comentarios sin cerrar."));
}

// Where a quoted run that opens at `from` with `quote` ends (one past the closing quote);
// a doubled quote stands for one. Backslash escapes apply to PostgreSQL's E'...' strings.
qsizetype endOfQuoted(const QString& s, qsizetype from, QChar quote, bool backslashEscapes)
{
    qsizetype i = from + 1;
    while (i < s.size()) {
        const QChar c = s.at(i);
        if (backslashEscapes && c == QLatin1Char('\\')) {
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
    malformed();
}

// PostgreSQL's $tag$ ... $tag$ strings; returns -1 when `from` does not open one.
qsizetype endOfDollarQuoted(const QString& s, qsizetype from)
{
    qsizetype i = from + 1;
    if (i < s.size() && isIdentStart(s.at(i))) {
        while (i < s.size() && (s.at(i).isLetterOrNumber() || s.at(i) == QLatin1Char('_')))
            ++i;
    }
    if (i >= s.size() || s.at(i) != QLatin1Char('$'))
        return -1;
    const QString tag = s.mid(from, i - from + 1);
    const qsizetype close = s.indexOf(tag, i + 1);
    if (close < 0)
        malformed();
    return close + tag.size();
}

// Splits the text into code, literals (strings and quoted identifiers) and comments,
// following the dialect's rules: PostgreSQL nests block comments and has E'' and $$
// strings, SQLite also quotes identifiers with [] and ``.
std::vector<TSegment> scan(const QString& s, TSqlDialect dialect)
{
    const bool pg = dialect == TSqlDialect::PostgreSQL;
    std::vector<TSegment> out;
    qsizetype codeBegin = 0;
    auto flushCode = [&](qsizetype end) {
        if (end > codeBegin)
            out.push_back({TSegmentKind::Code, codeBegin, end});
    };
    qsizetype i = 0;
    while (i < s.size()) {
        const QChar c = s.at(i);
        const QChar next = i + 1 < s.size() ? s.at(i + 1) : QChar();
        qsizetype end = -1;
        TSegmentKind kind = TSegmentKind::Literal;
        if (c == QLatin1Char('-') && next == QLatin1Char('-')) {
            kind = TSegmentKind::Comment;
            end = s.indexOf(QLatin1Char('\n'), i);
            end = end < 0 ? s.size() : end;
        } else if (c == QLatin1Char('/') && next == QLatin1Char('*')) {
            kind = TSegmentKind::Comment;
            int depth = 0;
            qsizetype j = i;
            while (true) {
                if (j + 1 >= s.size())
                    malformed();
                if (s.at(j) == QLatin1Char('/') && s.at(j + 1) == QLatin1Char('*') && (pg || depth == 0)) {
                    ++depth;
                    j += 2;
                } else if (s.at(j) == QLatin1Char('*') && s.at(j + 1) == QLatin1Char('/')) {
                    j += 2;
                    if (--depth == 0)
                        break;
                } else {
                    ++j;
                }
            }
            end = j;
        } else if (c == QLatin1Char('\'')) {
            const bool escapeString = pg && i > 0 && (s.at(i - 1) == QLatin1Char('E') || s.at(i - 1) == QLatin1Char('e'))
                                      && (i < 2 || !isIdentChar(s.at(i - 2)));
            end = endOfQuoted(s, i, c, escapeString);
        } else if (c == QLatin1Char('"')) {
            end = endOfQuoted(s, i, c, false);
        } else if (!pg && c == QLatin1Char('`')) {
            end = endOfQuoted(s, i, c, false);
        } else if (!pg && c == QLatin1Char('[')) {
            end = s.indexOf(QLatin1Char(']'), i);
            if (end < 0)
                malformed();
            ++end;
        } else if (pg && c == QLatin1Char('$') && (i == 0 || !isIdentChar(s.at(i - 1)))) {
            end = endOfDollarQuoted(s, i);
        }
        if (end < 0) {
            ++i;
            continue;
        }
        flushCode(i);
        out.push_back({kind, i, end});
        i = end;
        codeBegin = end;
    }
    flushCode(s.size());
    return out;
}

} // namespace

TPositionalStatement ToPositional(const QString& text, TSqlDialect dialect)
{
    TPositionalStatement result;
    for (const TSegment& seg : scan(text, dialect)) {
        if (seg.Kind == TSegmentKind::Comment) {
            result.Text += QLatin1Char(' ');
            continue;
        }
        if (seg.Kind == TSegmentKind::Literal) {
            result.Text += QStringView(text).mid(seg.Begin, seg.End - seg.Begin);
            continue;
        }
        qsizetype i = seg.Begin;
        while (i < seg.End) {
            const QChar c = text.at(i);
            if (c == QLatin1Char(':') && i + 1 < seg.End && text.at(i + 1) == QLatin1Char(':')) {
                result.Text += QLatin1String("::");
                i += 2;
                continue;
            }
            if (c == QLatin1Char(':') && i + 1 < seg.End && isIdentStart(text.at(i + 1))) {
                qsizetype j = i + 1;
                while (j < seg.End && (text.at(j).isLetterOrNumber() || text.at(j) == QLatin1Char('_')))
                    ++j;
                result.Params.append(text.mid(i + 1, j - i - 1));
                result.Text += QLatin1Char('?');
                i = j;
                continue;
            }
            result.Text += c;
            ++i;
        }
    }
    return result;
}

void CheckSingleReadStatement(const QString& text, TSqlDialect dialect)
{
    const std::vector<TSegment> segments = scan(text, dialect);
    QString firstWord;
    bool haveFirstWord = false;
    bool statementEnded = false;
    for (const TSegment& seg : segments) {
        if (seg.Kind == TSegmentKind::Comment)
            continue;
        if (seg.Kind == TSegmentKind::Literal) {
            if (statementEnded)
                throw EServerError(QStringLiteral("Solo se admite una sentencia por consulta."));
            haveFirstWord = true;
            continue;
        }
        for (qsizetype i = seg.Begin; i < seg.End; ++i) {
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
            while (j < seg.End && text.at(j).isLetter())
                ++j;
            firstWord = text.mid(i, j - i);
        }
    }
    if (firstWord.compare(QLatin1String("SELECT"), Qt::CaseInsensitive) != 0
        && firstWord.compare(QLatin1String("WITH"), Qt::CaseInsensitive) != 0)
        throw EServerError(QStringLiteral("Solo se admiten consultas de lectura (SELECT)."));
}

QString QuoteIdentifier(const QString& name)
{
    QString inner = name;
    inner.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}
