#pragma once
// The service's log: one line per event on standard error, which journald keeps when the
// service runs under systemd. Nothing logged is a password or a session's token. Every line
// the process writes comes through here, the server libraries' Qt messages and the
// transport's own included (Open), each with its priority.
//
// When standard error is the journal's stream (JOURNAL_STREAM names its device and inode)
// a line is "<N>event", N the priority as the journal reads it and no time stamp: the
// journal stamps each line itself. Otherwise it is "TIME borvan-appserver: LEVEL: event",
// TIME in UTC with milliseconds and LEVEL the priority's word (error, warning, info, debug).
//
// Whatever reaches a line may hold text from outside (a user code, a server class name, a
// driver's message quoting a value), so every line is made safe as it is written: the
// characters that could end the line or make it read as something else (controls, line
// and paragraph separators, the format characters that reorder or hide text) are written
// as escapes, and a line is cut at kMaxLineLength characters.
#include <QString>

#include <optional>

namespace ServiceLog {

inline constexpr qsizetype kMaxLineLength = 2000;   // characters of the event, after escaping

// The journal's priorities (those of syslog), most urgent first.
enum class TPriority { Error = 3, Warning = 4, Info = 6, Debug = 7 };

// Sets the process's log up: the format for standard error (read again from JOURNAL_STREAM
// on each call), and Qt's messages and the transport's going through Write with their
// priorities (qDebug: debug, qInfo: info, qWarning: warning, qCritical and qFatal: error).
void Open();
// Whether lines go out in the journal's format.
bool ToJournal();

// Lines less urgent than the threshold are left out; info by default. The transport is
// asked for its debug messages only when the threshold lets them through.
void SetThreshold(TPriority threshold);
TPriority Threshold();
// "error", "warning", "info" or "debug" (any case); nothing for another word.
std::optional<TPriority> PriorityNamed(const QString& name);
QString NameOf(TPriority priority);

void Write(const QString& event);   // an event at info
void Write(TPriority priority, const QString& event);
// A text from a client (a user code, a provider's name) fit for one log line, quoted:
// escaped as Write does, quotes and backslashes too, and cut at 64 characters.
QString Quoted(const QString& clientText);
// The text with every character that could break or disguise a log line escaped ("\n",
// "\u{202E}"); unchanged when it has none.
QString Escaped(QStringView text);

} // namespace ServiceLog
