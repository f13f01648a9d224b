#pragma once
// What the service tells systemd about itself (sd_notify), when it runs as a unit of
// Type=notify: ready once it listens and its database answered, reloading while SIGHUP's
// reload runs, stopping, a status line for systemctl status, and the watchdog's ping.
// Started any other way (no NOTIFY_SOCKET) each call does nothing.
#include <QString>

#include <chrono>

namespace ServiceNotify {

void Ready(const QString& status);
void Reloading(const QString& status);
void Stopping(const QString& status);
void Status(const QString& status);
// The watchdog's ping: only from a check that found the service answering.
void Watchdog();
// How often systemd expects the ping (WatchdogSec=), zero when it expects none.
std::chrono::microseconds WatchdogInterval();

} // namespace ServiceNotify
