#pragma once
// CSV read back as RFC 4180 writes it, for the tests of the exports: fields split at
// commas outside quotes, records at CRLF outside quotes, a doubled quote inside quotes
// standing for one.
#include <QList>
#include <QString>
#include <QStringList>

namespace TestCsv {

// The records of text. When problem is given, it tells what breaks the format for other
// readers: a line break outside quotes, or a last record that does not end in CRLF.
inline QList<QStringList> ReadRecords(const QString& text, QString* problem = nullptr)
{
    QList<QStringList> records;
    QStringList record;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const bool crlf = c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n');
        if (quoted) {
            if (c == QLatin1Char('"') && i + 1 < text.size() && text[i + 1] == QLatin1Char('"'))
                field += c, ++i;
            else if (c == QLatin1Char('"'))
                quoted = false;
            else
                field += c;
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            record.append(field), field.clear();
        } else if (crlf) {
            record.append(field), field.clear();
            records.append(record), record.clear();
            ++i;
        } else {
            if (problem && problem->isEmpty() && (c == QLatin1Char('\r') || c == QLatin1Char('\n')))
                *problem = QStringLiteral("unquoted line break in field \"%1\"").arg(field);
            field += c;
        }
    }
    if (problem && problem->isEmpty() && (!field.isEmpty() || !record.isEmpty()))
        *problem = QStringLiteral("the last record does not end in CRLF");
    return records;
}

} // namespace TestCsv
