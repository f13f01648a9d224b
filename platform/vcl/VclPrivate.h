#pragma once
// Helpers shared by the control units; not part of the library's interface.
#include "Controls.h"
#include "Forms.h"

#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QObject>

namespace VclPrivate {

// Runs the control's OnEnter and OnExit when its widget gains or loses the focus while
// the window stays active (a window being activated is no move between controls).
void WatchFocus(TWinControl* control, QWidget* widget);

// Runs Click (and OnDblClick, and the mouse handlers when given) for a widget that has no
// click signal of its own: a release inside the widget after a press counts as a click.
struct MouseHandlers {
    std::function<void(QMouseEvent*)> down;
    std::function<void(QMouseEvent*)> up;
};
void WatchClicks(TControl* control, QWidget* widget, MouseHandlers handlers = {});

// The mouse handlers of a control class with OnMouseDown and OnMouseUp members.
template <class C> MouseHandlers MouseHandlersOf(C* control)
{
    return {[control](QMouseEvent* e) {
                if (control->OnMouseDown)
                    control->OnMouseDown(control, e->button(), e->modifiers(), int(e->position().x()), int(e->position().y()));
            },
            [control](QMouseEvent* e) {
                if (control->OnMouseUp)
                    control->OnMouseUp(control, e->button(), e->modifiers(), int(e->position().x()), int(e->position().y()));
            }};
}

// Runs the key handlers of an edit-like control for a key press. Returns false when the
// key is swallowed (a handler cleared it, or failed); otherwise *text holds the character
// to insert, possibly changed by OnKeyPress.
bool DispatchKeyDown(TWinControl* control, const TKeyEvent& onKeyDown, const TKeyPressEvent& onKeyPress,
                     QKeyEvent* event, QString* text);
bool DispatchKeyUp(TWinControl* control, const TKeyEvent& onKeyUp, QKeyEvent* event);

// A glyph: a picture holding numGlyphs images of equal width side by side (normal,
// disabled, pressed, down). A picture without transparency takes the colour of its
// bottom-left pixel as transparent.
QIcon GlyphIcon(const QString& path, int numGlyphs, QSize* imageSize = nullptr);

} // namespace VclPrivate
