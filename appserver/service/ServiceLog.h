#pragma once
// The service's log: one line per event on standard error, which journald keeps when the
// service runs under systemd. Nothing logged is a password or a session's token.
//
// Whatever reaches a line may hold text from outside (a user code, a server class name, a
// driver's message quoting a value), so every line is made safe as it is written: the
// characters that could end the line or make it read as something else (controls, line
// and paragraph separators, the format characters that reorder or hide text) are written
// as escapes, and a line is cut at kMaxLineLength characters.
#include <QString>

namespace ServiceLog {

inline constexpr qsizetype kMaxLineLength = 2000;   // characters of the event, after escaping

void Write(const QString& event);
// A text from a client (a user code, a provider's name) fit for one log line, quoted:
// escaped as Write does, quotes and backslashes too, and cut at 64 characters.
QString Quoted(const QString& clientText);
// The text with every character that could break or disguise a log line escaped ("\n",
// "\u{202E}"); unchanged when it has none.
QString Escaped(QStringView text);

} // namespace ServiceLog
