/*
 * Writes the service's log lines to standard error and makes client text fit to stand in them.
 */
#include "ServiceLog.h"

#include <QDateTime>
#include <cstdio>
#include <mutex>

namespace ServiceLog {

void Write(const QString& event)
{
    static std::mutex lock;
    const QByteArray line = (QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) + QStringLiteral(" borvan-appserver: ")
                             + event + QLatin1Char('\n'))
                                .toUtf8();
    // One lock and one write for the finished line keep lines from different threads from mixing.
    std::lock_guard guard(lock);
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

QString Quoted(const QString& clientText)
{
    QString out;
    // The cut comes before the escaping, so the result can be longer than 64 characters: a line
    // feed becomes \x0a, a quote \x22.
    for (const QChar c : clientText.left(64)) {
        if (c.category() == QChar::Other_Control || c == QLatin1Char('"') || c == QLatin1Char('\\'))
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    if (clientText.size() > 64)
        out += QStringLiteral("...");
    return QLatin1Char('"') + out + QLatin1Char('"');
}

} // namespace ServiceLog
