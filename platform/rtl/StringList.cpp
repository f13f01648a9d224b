/*
 * Converts a list of lines to and from two single-text forms, CR LF lines and comma text. Each
 * setter empties the list and then scans its text once, so it replaces and never appends.
 * CommaText quotes every item that SetCommaText would otherwise split or drop, so a list survives
 * that round trip; in the line form an item that itself holds a CR or LF comes back as several.
 */
#include "StringList.h"

int TStringList::IndexOf(const QString& line) const
{
    for (int i = 0; i < Count(); ++i)
        if (m_lines.at(i).compare(line, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

QString TStringList::Text() const
{
    QString out;
    for (const QString& line : m_lines)
        out += line + QStringLiteral("\r\n");
    return out;
}

void TStringList::SetText(const QString& text)
{
    m_lines.clear();
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        // CR, LF and the pair CR LF each end one line: "a\r\n\nb" gives a, an empty line and b.
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            m_lines.append(text.mid(start, i - start));
            if (c == QLatin1Char('\r') && i + 1 < n && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            start = i + 1;
        }
    }
    // Only unfinished text adds a last line, so SetText on the result of Text does not grow the
    // list.
    if (start < n)
        m_lines.append(text.mid(start));
}

QString TStringList::CommaText() const
{
    QStringList items;
    for (const QString& line : m_lines) {
        // Written as "", since one empty item would otherwise read back as no items.
        bool needsQuotes = line.isEmpty();
        for (QChar c : line)
            if (c.unicode() <= 32 || c == QLatin1Char(',') || c == QLatin1Char('"'))
                needsQuotes = true;
        if (needsQuotes) {
            QString quoted = line;
            quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
            items.append(QLatin1Char('"') + quoted + QLatin1Char('"'));
        } else {
            items.append(line);
        }
    }
    return items.join(QLatin1Char(','));
}

void TStringList::SetCommaText(const QString& text)
{
    m_lines.clear();
    const qsizetype n = text.size();
    auto isSpace = [&](qsizetype i) { return text.at(i).unicode() <= 32; };
    qsizetype i = 0;
    while (i < n && isSpace(i))
        ++i;
    while (i < n) {
        QString item;
        if (text.at(i) == QLatin1Char('"')) {
            ++i;
            while (i < n) {
                if (text.at(i) == QLatin1Char('"')) {
                    if (i + 1 < n && text.at(i + 1) == QLatin1Char('"')) {
                        item += QLatin1Char('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item += text.at(i++);
            }
        } else {
            // A comma met at once leaves the item empty, so a,,b gives three items; the comma is
            // consumed further down.
            while (i < n && !isSpace(i) && text.at(i) != QLatin1Char(','))
                item += text.at(i++);
        }
        m_lines.append(item);
        while (i < n && isSpace(i))
            ++i;
        if (i < n && text.at(i) == QLatin1Char(',')) {
            ++i;
            // A comma at the very end stands for one more, empty, item.
            if (i == n)
                m_lines.append(QString());
            while (i < n && isSpace(i))
                ++i;
        }
    }
}
