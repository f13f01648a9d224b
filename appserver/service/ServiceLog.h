#pragma once
// The service's log: one line per event on standard error, which journald keeps when the
// service runs under systemd. Nothing logged is a password or a session's token.
#include <QString>

namespace ServiceLog {

void Write(const QString& event);
// A text from a client (a user code, a provider's name) fit for one log line: control
// characters shown as escapes, at most 64 characters.
QString Quoted(const QString& clientText);

} // namespace ServiceLog
