/*
 * Connects Qt widgets to the controls that own them: events come in from Qt and the control's
 * handlers run through RunGuarded. Two event filters turn focus and mouse events into OnEnter,
 * OnExit, Click and OnDblClick, while the key dispatchers offer a key to the handlers and tell the
 * caller whether to go on with it. The rest serves appearance: ContrastRatio judges the colours
 * KeepDisabledTextReadable mixes for disabled text, and GlyphIcon cuts a strip of pictures into
 * the modes of a QIcon.
 */
#include "VclPrivate.h"

#include <QApplication>
#include <QBitmap>
#include <QFocusEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPixmap>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

namespace VclPrivate {

namespace {

class FocusWatcher : public QObject {
public:
    FocusWatcher(TWinControl* control) : QObject(control), m_control(control) {}

protected:
    // Returns false on every path, so the widget still handles its own focus event after the
    // handler has run.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::FocusIn && event->type() != QEvent::FocusOut)
            return false;
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        // A popup menu opening or closing also moves the focus for a moment, which is no move
        // between controls either.
        if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason)
            return false;
        TWinControl* c = m_control;
        if (event->type() == QEvent::FocusIn && c->OnEnter)
            RunGuarded(c, [c] { c->OnEnter(c); });
        else if (event->type() == QEvent::FocusOut && c->OnExit)
            RunGuarded(c, [c] { c->OnExit(c); });
        return false;
    }

private:
    TWinControl* m_control;
};

class ClickWatcher : public QObject {
public:
    ClickWatcher(TControl* control, MouseHandlers handlers)
        : QObject(control), m_control(control), m_handlers(std::move(handlers)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* widget = static_cast<QWidget*>(watched);
        TControl* c = m_control;
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton)
                m_pressed = true;
            if (m_handlers.down)
                RunGuarded(c, [&] { m_handlers.down(mouse); });
            break;
        }
        case QEvent::MouseButtonRelease: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (m_handlers.up)
                RunGuarded(c, [&] { m_handlers.up(mouse); });
            // Worked out before m_pressed is cleared, and after the up handler has run, so that
            // handler comes before Click. A left press dragged outside the widget and released
            // there gives no click, and neither does a right release.
            const bool click = m_pressed && mouse->button() == Qt::LeftButton && widget->rect().contains(mouse->position().toPoint());
            m_pressed = false;
            if (click)
                RunGuarded(c, [c] { c->Click(); });
            break;
        }
        // Qt sends this in place of the second press, so m_pressed stays false and the release
        // after it makes no second Click. A double click thus gives press, Click, OnDblClick, and
        // the down handler runs once.
        case QEvent::MouseButtonDblClick:
            if (c->OnDblClick && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
                RunGuarded(c, [c] { c->OnDblClick(c); });
            break;
        default:
            break;
        }
        return false;
    }

private:
    TControl* m_control;
    MouseHandlers m_handlers;
    bool m_pressed = false;
};

} // namespace

void WatchFocus(TWinControl* control, QWidget* widget)
{
    // installEventFilter takes no ownership; the filter is freed with the control, its QObject
    // parent. The same holds for the ClickWatcher below.
    widget->installEventFilter(new FocusWatcher(control));
}

void WatchClicks(TControl* control, QWidget* widget, MouseHandlers handlers)
{
    widget->installEventFilter(new ClickWatcher(control, std::move(handlers)));
}

bool DispatchKeyDown(TWinControl* control, const TKeyEvent& onKeyDown, const TKeyPressEvent& onKeyPress,
                     QKeyEvent* event, QString* text)
{
    *text = event->text();
    if (!onKeyDown && !onKeyPress)
        return true;
    // Stays true when a handler fails: the key then does nothing.
    bool swallowed = true;
    RunGuarded(control, [&] {
        if (onKeyDown) {
            int key = event->key();
            onKeyDown(control, key, event->modifiers());
            // A handler that sets the key to 0 ends the dispatch here: OnKeyPress is not run and
            // swallowed stays true.
            if (key == 0)
                return;
        }
        // Keys without text, such as the arrows, skip OnKeyPress but still count as not swallowed.
        if (onKeyPress && !text->isEmpty()) {
            QChar ch = text->front();
            onKeyPress(control, ch);
            if (ch.isNull())
                return;
            // The text is replaced only when the handler changed the character, so a text of
            // several characters stays whole if its first one is left alone.
            if (ch != text->front())
                *text = QString(ch);
        }
        swallowed = false;
    });
    return !swallowed;
}

bool DispatchKeyUp(TWinControl* control, const TKeyEvent& onKeyUp, QKeyEvent* event)
{
    if (!onKeyUp)
        return true;
    // Cleared only once the handler has returned with a key other than 0, so a failing handler
    // swallows the release too.
    bool swallowed = true;
    RunGuarded(control, [&] {
        int key = event->key();
        onKeyUp(control, key, event->modifiers());
        swallowed = key == 0;
    });
    return !swallowed;
}

double ContrastRatio(const QColor& a, const QColor& b)
{
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // The order of the arguments makes no difference, and adding 0.05 keeps the divisor above
    // zero. White on black gives 1.05 / 0.05 = 21; equal colours give 1. Alpha plays no part.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

void KeepDisabledTextReadable(QWidget* widget, QPalette::ColorRole background, QPalette::ColorRole text)
{
    constexpr double kReadable = 4.5;
    QPalette palette = widget->palette();
    const QColor base = palette.color(QPalette::Disabled, background);
    // The style's own colours, not a mix chosen before for another background.
    const QPalette styled = QApplication::palette(widget);
    const QColor disabled = styled.color(QPalette::Disabled, text);
    const QColor active = palette.color(QPalette::Active, text);
    // The same three colours give the same answer: it is worked out once.
    static std::map<std::tuple<QRgb, QRgb, QRgb>, QColor> known;
    // The key holds every colour the result depends on, so an entry never goes stale when the
    // style or a background changes.
    const auto key = std::make_tuple(base.rgba(), disabled.rgba(), active.rgba());
    auto found = known.find(key);
    if (found == known.end()) {
        QColor target = active;
        // One of black and white always passes: even on the least favourable background the better
        // one reaches about 4.58. The target is therefore readable whatever the base.
        if (ContrastRatio(target, base) < kReadable)
            target = ContrastRatio(Qt::black, base) >= ContrastRatio(Qt::white, base) ? QColor(Qt::black) : QColor(Qt::white);
        QColor mixed = target;
        constexpr int kSteps = 16;
        // Step 0 tries the style's disabled colour unchanged and step 16 is the target itself. For
        // grey 128 on white with black text, step 0 has a contrast of about 3.95, step 1 (grey
        // 120) about 4.42 and step 2 (grey 112) about 4.95, which is taken.
        for (int step = 0; step <= kSteps; ++step) {
            const double t = double(step) / kSteps;
            const QColor mix = QColor::fromRgbF(float(disabled.redF() + (target.redF() - disabled.redF()) * t),
                                                float(disabled.greenF() + (target.greenF() - disabled.greenF()) * t),
                                                float(disabled.blueF() + (target.blueF() - disabled.blueF()) * t));
            if (ContrastRatio(mix, base) >= kReadable) {
                mixed = mix;
                break;
            }
        }
        found = known.emplace(key, mixed).first;
    }
    const QColor chosen = found->second;
    // setPalette makes Qt send a palette change event, so it is skipped when the colour is already
    // in place; code that calls this in answer to that event then comes to rest.
    if (palette.color(QPalette::Disabled, text) == chosen)
        return;
    palette.setColor(QPalette::Disabled, text, chosen);
    widget->setPalette(palette);
}

Qt::Alignment HorizontalAlignment(int alignment)
{
    switch (alignment) {
    case 1: return Qt::AlignRight;
    case 2: return Qt::AlignHCenter;
    // Value 0 and any unknown value align to the left.
    default: return Qt::AlignLeft;
    }
}

QIcon GlyphIcon(const QString& path, int numGlyphs, QSize* imageSize)
{
    QIcon icon;
    // Cleared first, so that each early return below leaves the size invalid.
    if (imageSize)
        *imageSize = QSize();
    if (path.isEmpty())
        return icon;
    if (path.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) {
        // One scalable picture: the icon draws it at the button's icon size and greys it
        // when the button is disabled, so numGlyphs has nothing to split.
        return SvgIcon(path);
    }
    QImage image(path);
    if (image.isNull())
        return icon;
    if (!image.hasAlphaChannel()) {
        // Read before the conversion; an image without alpha yields opaque pixels, and these
        // compare equal to the converted ones. Every pixel of this colour becomes transparent,
        // inside the drawing as well as around it.
        const QRgb transparent = image.pixel(0, image.height() - 1);
        image = image.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                if (line[x] == transparent)
                    line[x] = qRgba(0, 0, 0, 0);
        }
    }
    const int count = std::clamp(numGlyphs, 1, 4);
    // Columns left over by the division are dropped: 65 pixels for 4 images give 16 each and lose
    // the last column. A picture with fewer columns than images gives 0 and an empty icon.
    const int width = image.width() / count;
    if (width <= 0)
        return icon;
    auto part = [&](int i) { return QPixmap::fromImage(image.copy(i * width, 0, width, image.height())); };
    icon.addPixmap(part(0), QIcon::Normal, QIcon::Off);
    if (count >= 2)
        icon.addPixmap(part(1), QIcon::Disabled, QIcon::Off);
    // The third image (pressed) has no counterpart among the icon modes.
    if (count >= 4)
        icon.addPixmap(part(3), QIcon::Normal, QIcon::On);
    if (imageSize)
        *imageSize = QSize(width, image.height());
    return icon;
}

} // namespace VclPrivate
