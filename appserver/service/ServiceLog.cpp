#include "ServiceLog.h"

#include <QDateTime>
#include <cstdio>
#include <mutex>

namespace ServiceLog {

namespace {

bool unsafe(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Other_Control:         // C0, DEL, C1: newlines, escapes for terminals
    case QChar::Other_Format:          // bidirectional overrides, zero-width characters
    case QChar::Other_Surrogate:       // half of a pair: not a character at all
    case QChar::Separator_Line:        // U+2028
    case QChar::Separator_Paragraph:   // U+2029
        return true;
    default:
        return false;
    }
}

void appendEscape(QString& out, char32_t c)
{
    switch (c) {
    case U'\n': out += QLatin1String("\\n"); return;
    case U'\r': out += QLatin1String("\\r"); return;
    case U'\t': out += QLatin1String("\\t"); return;
    default: out += QStringLiteral("\\u{%1}").arg(QString::number(uint(c), 16).toUpper().rightJustified(4, QLatin1Char('0')));
    }
}

// Escapes text, the quote and the backslash too when quoting; stops once the result
// passes limit characters and says so.
QString escape(QStringView text, bool quoting, qsizetype limit)
{
    QString out;
    out.reserve(std::min(text.size(), limit) + 8);
    qsizetype i = 0;
    for (; i < text.size() && out.size() < limit; ++i) {
        char32_t c = text.at(i).unicode();
        const bool pair = QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        if (pair)
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
        if (unsafe(c)) {
            appendEscape(out, c);
        } else if (quoting && (c == U'"' || c == U'\\')) {
            out += QLatin1Char('\\');
            out += QChar(c);
        } else if (pair) {
            out += text.at(i);
            out += text.at(i + 1);
        } else {
            out += QChar(c);
        }
        if (pair)
            ++i;
    }
    if (i < text.size())
        out += QStringLiteral("... (%1 caracteres más)").arg(text.size() - i);
    return out;
}

} // namespace

QString Escaped(QStringView text)
{
    return escape(text, false, kMaxLineLength);
}

void Write(const QString& event)
{
    static std::mutex lock;
    const QByteArray line = (QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) + QStringLiteral(" borvan-appserver: ")
                             + escape(event, false, kMaxLineLength) + QLatin1Char('\n'))
                                .toUtf8();
    std::lock_guard guard(lock);
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

QString Quoted(const QString& clientText)
{
    return QLatin1Char('"') + escape(clientText, true, 64) + QLatin1Char('"');
}

} // namespace ServiceLog
