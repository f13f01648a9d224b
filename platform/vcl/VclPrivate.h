#pragma once
// Helpers shared by the control units; not part of the library's interface.
#include "Controls.h"
#include "Forms.h"

#include <QIcon>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QObject>
#include <vector>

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
// bottom-left pixel as transparent. An SVG file is one scalable picture whose disabled
// look QIcon draws; imageSize stays invalid for it (the button keeps its icon size).
QIcon GlyphIcon(const QString& path, int numGlyphs, QSize* imageSize = nullptr);

// Gives the widget's disabled text (the text role) a colour readable on its background
// (the background role, as Color painted it): the style's disabled colour when that has
// a contrast of at least 4.5:1, else the closest mix towards the enabled text colour (or
// black or white) that has it. Edits on silver stay legible when disabled.
void KeepDisabledTextReadable(QWidget* widget, QPalette::ColorRole background, QPalette::ColorRole text);
// The contrast ratio of two colours as WCAG defines it (1 to 21).
double ContrastRatio(const QColor& a, const QColor& b);

// The Qt alignment of a TAlignment value (taLeftJustify, taRightJustify, taCenter).
Qt::Alignment HorizontalAlignment(int alignment);

// Shows a modal message box over the active window: the text as plain text (never read
// as rich text), the icon, the title and buttons of the given texts and roles. Returns
// the index of the button pressed; escapeIndex is what Esc and the window's close press
// (-1: they do nothing); -1 when the box ends without a button.
struct MessageButton {
    QString text;
    QMessageBox::ButtonRole role;
    bool closes = true;   // false: the button stays without closing the box (help)
};
int ExecMessageBox(QMessageBox::Icon icon, const QString& title, const QString& text, const std::vector<MessageButton>& buttons,
                   int defaultIndex, int escapeIndex);

} // namespace VclPrivate
