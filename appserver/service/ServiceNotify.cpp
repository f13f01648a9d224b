#include "ServiceNotify.h"

#include <systemd/sd-daemon.h>

#include <ctime>

namespace ServiceNotify {

namespace {

void notify(const QString& state)
{
    sd_notify(0, state.toUtf8().constData());
}

// A status line holds no line break: each line of the message is one assignment.
QString status(const QString& text)
{
    return QStringLiteral("STATUS=") + QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '));
}

} // namespace

void Ready(const QString& text)
{
    notify(QStringLiteral("READY=1\n") + status(text));
}

void Reloading(const QString& text)
{
    // The monotonic time of the reload's start, which systemd from version 253 on wants
    // beside RELOADING=1 and older ones ignore.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const qint64 microseconds = qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
    notify(QStringLiteral("RELOADING=1\nMONOTONIC_USEC=%1\n").arg(microseconds) + status(text));
}

void Stopping(const QString& text)
{
    notify(QStringLiteral("STOPPING=1\n") + status(text));
}

void Status(const QString& text)
{
    notify(status(text));
}

void Watchdog()
{
    sd_notify(0, "WATCHDOG=1");
}

std::chrono::microseconds WatchdogInterval()
{
    uint64_t usec = 0;
    return std::chrono::microseconds(sd_watchdog_enabled(0, &usec) > 0 ? qint64(usec) : 0);
}

} // namespace ServiceNotify
