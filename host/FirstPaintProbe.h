#pragma once
// What the start benchmark reads of a program it launches: when BORVAN_FIRST_PAINT names a
// file, the window's first paint writes there the steady clock's time of that paint (in
// nanoseconds, the clock a launcher on the same machine reads) and the process's memory
// map as it stands then, and the event loop quits. Header-only and Qt alone, so that the
// benchmark's bare window measures itself with the same code as the shell.
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QWidget>
#include <chrono>

class FirstPaintProbe : public QObject {
public:
    // Watches the window when the environment asks for it; otherwise does nothing.
    static void watch(QWidget* window)
    {
        const QString file = qEnvironmentVariable("BORVAN_FIRST_PAINT");
        if (!file.isEmpty())
            QCoreApplication::instance()->installEventFilter(new FirstPaintProbe(window, file));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The first paint event of the window or of a widget in it (a window its opaque
        // children cover gets none of its own) opens the paint pass; the posted event
        // arrives once the whole pass has been painted and flushed, ahead of anything else
        // posted or timed.
        if (event->type() == QEvent::Paint && !m_painted && watched->isWidgetType()
            && static_cast<QWidget*>(watched)->window() == parent()) {
            m_painted = true;
            QCoreApplication::postEvent(this, new QEvent(kPainted), Qt::HighEventPriority);
        }
        return false;
    }

    bool event(QEvent* event) override
    {
        if (event->type() != kPainted)
            return QObject::event(event);
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        QFile maps(QStringLiteral("/proc/self/maps"));
        QByteArray text = QByteArray::number(qint64(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
        text += '\n';
        if (maps.open(QIODevice::ReadOnly))
            text += maps.readAll();
        QFile out(m_file);
        if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            out.write(text);
        QCoreApplication::quit();
        return true;
    }

private:
    FirstPaintProbe(QWidget* window, const QString& file) : QObject(window), m_file(file) {}

    static constexpr QEvent::Type kPainted = QEvent::Type(QEvent::User + 101);
    QString m_file;
    bool m_painted = false;
};
