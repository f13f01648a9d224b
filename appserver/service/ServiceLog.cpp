/*
 * Writes the service's log to standard error, one event to a line. Open decides whether that
 * stream is the systemd journal and routes the messages of Qt and gRPC into Write, which drops
 * what is less urgent than the threshold, escapes the text and adds a head that suits the stream.
 * Until Open has run, lines get the plain head and the libraries' messages do not come through
 * here. The threshold and the journal flag are atomics, as any thread may log while a reload
 * changes the level.
 */
#include "ServiceLog.h"

#include <QDateTime>
#include <grpc/support/log.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sys/stat.h>

namespace ServiceLog {

namespace {

// Needs a whole code point: either half of a surrogate pair taken alone would count as unsafe,
// which is why escape joins pairs first.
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
    // The limit is tested between characters, so no escape is cut in half and the result may pass
    // it slightly: with a limit of 64 and 63 characters written, a newline still adds two, giving
    // 65.
    for (; i < text.size() && out.size() < limit; ++i) {
        char32_t c = text.at(i).unicode();
        // A high half without its low one is not a pair; it stays as it is and is escaped below as
        // a surrogate.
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
    // The count is of UTF-16 units of the original text, so a character outside the basic plane
    // counts as two.
    if (i < text.size())
        out += QStringLiteral("... (%1 caracteres más)").arg(text.size() - i);
    return out;
}

std::atomic<bool> g_journal{false};
std::atomic<int> g_threshold{int(TPriority::Info)};

// JOURNAL_STREAM is "DEVICE:INODE" of the stream systemd connected; it is inherited, so it
// counts only while standard error is still that stream.
bool stderrIsJournal()
{
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    const qsizetype colon = stream.indexOf(':');
    struct stat info {};
    // A colon at -1 means the variable is unset or malformed, and one at 0 that the device is
    // missing.
    if (colon <= 0 || fstat(fileno(stderr), &info) != 0)
        return false;
    bool deviceOk = false, inodeOk = false;
    const qulonglong device = stream.left(colon).toULongLong(&deviceOk);
    const qulonglong inode = stream.mid(colon + 1).toULongLong(&inodeOk);
    return deviceOk && inodeOk && device == qulonglong(info.st_dev) && inode == qulonglong(info.st_ino);
}

void logQtMessage(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    switch (type) {
    case QtDebugMsg: Write(TPriority::Debug, text); return;
    case QtInfoMsg: Write(TPriority::Info, text); return;
    case QtWarningMsg: Write(TPriority::Warning, text); return;
    // Critical and fatal messages both land here; after a fatal one Qt ends the process itself
    // once the handler returns.
    default: Write(TPriority::Error, text); return;
    }
}

void logTransportMessage(gpr_log_func_args* args)
{
    const TPriority priority = args->severity == GPR_LOG_SEVERITY_ERROR  ? TPriority::Error
                               : args->severity == GPR_LOG_SEVERITY_INFO ? TPriority::Info
                                                                         : TPriority::Debug;
    Write(priority, QStringLiteral("transport: ") + QString::fromUtf8(args->message));
}

} // namespace

void Open()
{
    g_journal = stderrIsJournal();
    qInstallMessageHandler(logQtMessage);
    gpr_set_log_function(logTransportMessage);
    // Leaves the level as it is, but passes it on to gRPC, whose own filter knows nothing of it
    // until told.
    SetThreshold(Threshold());
}

bool ToJournal()
{
    return g_journal;
}

void SetThreshold(TPriority threshold)
{
    g_threshold = int(threshold);
    // The transport's own filter: its informational messages are about its inner workings
    // (a peer that went away, a handshake refused), wanted only when looking for a fault.
    gpr_set_log_verbosity(threshold == TPriority::Debug ? GPR_LOG_SEVERITY_DEBUG : GPR_LOG_SEVERITY_ERROR);
}

TPriority Threshold()
{
    return TPriority(g_threshold.load());
}

std::optional<TPriority> PriorityNamed(const QString& name)
{
    // Compares with NameOf, so the names read and the names written cannot drift apart. Case and
    // outer spaces are ignored; an empty name matches none.
    for (TPriority priority : {TPriority::Error, TPriority::Warning, TPriority::Info, TPriority::Debug})
        if (name.trimmed().compare(NameOf(priority), Qt::CaseInsensitive) == 0)
            return priority;
    return std::nullopt;
}

QString NameOf(TPriority priority)
{
    switch (priority) {
    case TPriority::Error: return QStringLiteral("error");
    case TPriority::Warning: return QStringLiteral("warning");
    case TPriority::Info: return QStringLiteral("info");
    case TPriority::Debug: return QStringLiteral("debug");
    }
    return QString();
}

QString Escaped(QStringView text)
{
    return escape(text, false, kMaxLineLength);
}

void Write(const QString& event)
{
    Write(TPriority::Info, event);
}

void Write(TPriority priority, const QString& event)
{
    // A larger number is less urgent: with the threshold at Info, Debug is dropped here, before
    // any formatting is done.
    if (int(priority) > g_threshold)
        return;
    static std::mutex lock;
    // Backslashes are left alone, so text that already went through Quoted is not escaped a second
    // time.
    const QString text = escape(event, false, kMaxLineLength);
    // The journal reads the number in angle brackets as the line's priority and keeps its own
    // time, so the time and name are written just for other streams. The event is joined on later
    // and not passed to arg, so a %1 inside it stays as it is.
    const QString head = g_journal ? QStringLiteral("<%1>").arg(int(priority))
                                   : QStringLiteral("%1 borvan-appserver: %2: ")
                                         .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs), NameOf(priority));
    const QByteArray line = (head + text + QLatin1Char('\n')).toUtf8();
    // Held for the write and the flush alone, so lines of different threads do not mix and
    // formatting keeps nobody waiting.
    std::lock_guard guard(lock);
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

QString Quoted(const QString& clientText)
{
    // The text a"b comes out as "a\"b", so a quote sent by a client cannot pass for the closing
    // one. The note on cut text falls inside the quotes.
    return QLatin1Char('"') + escape(clientText, true, 64) + QLatin1Char('"');
}

} // namespace ServiceLog
