/*
 * Keeps a control's state in step with the QWidget it owns: setters store a value first and push
 * it to the widget when there is one. Moves go through SetBounds, which clamps the rectangle,
 * applies it to the widget and, for a TWinControl, calls Realign to lay out the children; Realign
 * places children by calling their SetBounds in turn. The parent's m_aligning flag ties the two
 * together, stopping nested layouts and keeping a child's anchor reference unchanged while its
 * parent moves it. Parent and child hold plain pointers to each other, so both destructors have to
 * undo the link.
 */
#include "Controls.h"

#include "Events.h"

#include <climits>
#include <algorithm>

namespace {

constexpr char kControlProperty[] = "_borvan_control";

const TRegistration registration([] {
    TEvents<TControl>().add("OnClick", &TControl::OnClick).add("OnDblClick", &TControl::OnDblClick);
    TEvents<TWinControl>().add("OnEnter", &TWinControl::OnEnter).add("OnExit", &TWinControl::OnExit);
});

} // namespace

TControl::TControl(TComponent* AOwner)
    : TComponent(AOwner)
    , m_font(new TFont(this))
{
    // Touching the font makes it the control's own; clearing m_parentFont first matters because
    // ApplyFont would otherwise hand the widget back to its parent's font.
    m_font->OnChange = [this] {
        m_parentFont = false;
        ApplyFont();
    };
}

TControl::~TControl()
{
    // The parent keeps a plain pointer in its list, so it must drop it before this object is gone.
    if (m_parent)
        m_parent->removeControl(this);
    // m_widget is a QPointer: it reads null when the widget already went with its Qt parent, and
    // deleting null does nothing.
    delete m_widget.data();
}

TControl* TControl::FromWidget(const QWidget* widget)
{
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant v = w->property(kControlProperty);
        if (v.isValid())
            return qobject_cast<TControl*>(v.value<QObject*>());
        if (w == widget)
            break;
    }
    return nullptr;
}

void TControl::SetWidget(QWidget* widget)
{
    m_widget = widget;
    // Stored as QObject* because FromWidget reads the variant back as that same type.
    widget->setProperty(kControlProperty, QVariant::fromValue(static_cast<QObject*>(this)));
    widget->setObjectName(Name());
    if (!m_bounds.isNull())
        applyGeometry();
}

void TControl::SetParent(TWinControl* parent)
{
    if (parent == m_parent)
        return;
    // removeControl erases the child before it realigns, so the old parent closes the gap without
    // moving the control that leaves.
    if (m_parent)
        m_parent->removeControl(this);
    m_parent = parent;
    if (parent)
        parent->insertControl(this);
    if (m_widget) {
        // Qt hides a widget when it is given a new parent and moves it to 0,0, so geometry and
        // visibility have to be applied again afterwards. Without a parent the widget stays
        // hidden; shown, it would become a window of its own.
        m_widget->setParent(parent ? parent->ClientWidget() : nullptr);
        applyGeometry();
        m_widget->setVisible(m_visible && parent);
    }
    ApplyFont();
    captureAnchors();
}

void TControl::SetParentComponent(TComponent* parent)
{
    // Only a TWinControl can hold controls. A null parent fails the cast too and throws, with an
    // empty name in the message.
    auto* container = qobject_cast<TWinControl*>(parent);
    if (!container)
        throw EComponentError(QStringLiteral("%1 no puede ir dentro de %2").arg(Name(), parent ? parent->Name() : QString()));
    SetParent(container);
}

void TControl::SetBounds(int left, int top, int width, int height)
{
    // Clamping comes before the comparison, so repeating an out-of-range request is seen as no
    // change: a left of 250000 is stored as 100000, and asking for 250000 again returns early.
    const QRect bounds(std::clamp(left, -MaxControlExtent, MaxControlExtent),
                       std::clamp(top, -MaxControlExtent, MaxControlExtent), std::clamp(width, 0, MaxControlExtent),
                       std::clamp(height, 0, MaxControlExtent));
    if (bounds == m_bounds)
        return;
    m_bounds = bounds;
    applyGeometry();
    // A move made by the parent's Realign must not become the new anchor reference. A child 50
    // wide that is squeezed to 0 gets its 50 back when the parent grows again, because the
    // reference still says 50.
    if (!(m_parent && m_parent->m_aligning))
        captureAnchors();
    if (auto* self = qobject_cast<TWinControl*>(this))
        self->Realign();
}

void TControl::applyGeometry()
{
    // A window without a parent control takes only the size; its position on the screen is left
    // alone and Left and Top just keep the stored values.
    if (m_widget && (m_parent || !m_widget->isWindow()))
        m_widget->setGeometry(m_bounds);
    else if (m_widget)
        m_widget->resize(m_bounds.size());
}

void TControl::captureAnchors()
{
    // The default QSize is invalid, which Realign reads as "no reference yet" and skips the
    // control.
    if (!m_parent || IsLoading()) {
        m_anchorParent = QSize();
        return;
    }
    m_anchorBounds = m_bounds;
    // Must be the same measure that Realign compares with, the parent's own Width and Height.
    m_anchorParent = m_parent->BoundsRect().size();
}

void TControl::SetVisible(bool visible)
{
    m_visible = visible;
    if (m_widget && (m_parent || m_widget->isWindow()))
        m_widget->setVisible(visible);
    // Hidden children get no room among the aligned ones, so a change here can move the siblings.
    if (m_parent)
        m_parent->Realign();
}

bool TControl::Showing() const
{
    // Asks the widget, so this is false while a parent is hidden even though Visible() is true.
    return m_widget && m_widget->isVisible();
}

void TControl::SetEnabled(bool enabled)
{
    m_enabled = enabled;
    if (m_widget)
        m_widget->setEnabled(enabled);
}

void TControl::SetColor(TColor color)
{
    m_color = color;
    // Has to be cleared before ApplyColor, which returns early while the parent's colour is in
    // use.
    m_parentColor = false;
    ApplyColor();
}

void TControl::SetParentColor(bool value)
{
    m_parentColor = value;
    // ApplyColor does nothing while m_parentColor is set, so colours painted earlier are taken off
    // here, with an empty palette and no background fill.
    if (m_widget && value) {
        m_widget->setPalette(QPalette());
        m_widget->setAutoFillBackground(false);
    } else {
        ApplyColor();
    }
}

void TControl::ApplyColor()
{
    if (!m_widget || m_parentColor)
        return;
    QPalette palette = m_widget->palette();
    const QColor wanted = ColorToQColor(m_color);
    // The same colour again changes nothing: a handler that sets it on every row (as a
    // listing moves through the rows) must not restyle the control each time.
    if (m_widget->testAttribute(Qt::WA_SetPalette) && palette.color(ColorRole()) == wanted
        && (ColorRole() != QPalette::Window || m_widget->autoFillBackground()))
        return;
    palette.setColor(ColorRole(), wanted);
    m_widget->setPalette(palette);
    // A plain widget doesn't paint its Window colour unless the fill is switched on.
    if (ColorRole() == QPalette::Window)
        m_widget->setAutoFillBackground(true);
}

void TControl::SetParentFont(bool value)
{
    m_parentFont = value;
    ApplyFont();
}

void TControl::ApplyFont()
{
    if (!m_widget)
        return;
    if (m_parentFont) {
        // Qt hands the parent's font down to a widget that has none of its own.
        m_widget->setFont(QFont());
        m_widget->setAttribute(Qt::WA_SetFont, false);
    } else {
        m_widget->setFont(m_font->ToQFont());
        // The font's colour is the colour of the widget's text, whatever the widget.
        // Enabled text only: disabled controls keep the style's greyed text.
        QPalette palette = m_widget->palette();
        const QColor text = ColorToQColor(m_font->Color());
        // Widgets differ in the role they draw text with (labels WindowText, edits Text, buttons
        // ButtonText), so the colour goes to the three of them.
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            palette.setColor(group, QPalette::WindowText, text);
            palette.setColor(group, QPalette::Text, text);
            palette.setColor(group, QPalette::ButtonText, text);
        }
        m_widget->setPalette(palette);
    }
}

// The new anchors count from the present bounds, so nothing moves until the parent is next laid
// out.
void TControl::SetAnchors(TAnchors anchors)
{
    m_anchors = anchors;
    captureAnchors();
}

void TControl::SetAlign(TAlign align)
{
    m_align = align;
    if (m_parent)
        m_parent->Realign();
}

void TControl::SetHint(const QString& hint)
{
    m_hint = hint;
    // m_hint keeps the text while hints are off, so SetShowHint can bring the tooltip back by
    // passing it through here again.
    if (m_widget)
        m_widget->setToolTip(m_showHint ? hint : QString());
}

void TControl::SetShowHint(bool show)
{
    m_showHint = show;
    SetHint(m_hint);
}

// captureAnchors and Realign do nothing while IsLoading(), so the layout put off by then is made
// up for here.
void TControl::Loaded()
{
    if (m_widget)
        m_widget->setObjectName(Name());
    captureAnchors();
    if (auto* self = qobject_cast<TWinControl*>(this))
        self->Realign();
}

void TControl::Click()
{
    if (OnClick)
        OnClick(this);
}

TWinControl::TWinControl(TComponent* AOwner)
    : TControl(AOwner)
{
}

TWinControl::~TWinControl()
{
    // Children may outlive this parent; with m_parent null their destructors don't call
    // removeControl on a dead object.
    for (TControl* c : m_controls)
        c->m_parent = nullptr;
    m_controls.clear();
}

void TWinControl::insertControl(TControl* control)
{
    m_controls.push_back(control);
}

void TWinControl::removeControl(TControl* control)
{
    m_controls.erase(std::remove(m_controls.begin(), m_controls.end(), control), m_controls.end());
    if (!IsDestroying())
        Realign();
}

void TWinControl::SetTabStop(bool stop)
{
    m_tabStop = stop;
    // ClickFocus takes the widget out of the Tab chain while a click can still focus it.
    if (Widget() && !stop)
        Widget()->setFocusPolicy(Qt::ClickFocus);
}

bool TWinControl::CanFocus() const
{
    return Widget() && Widget()->isVisible() && Widget()->isEnabled();
}

void TWinControl::SetFocus()
{
    if (Widget())
        Widget()->setFocus(Qt::OtherFocusReason);
}

bool TWinControl::Focused() const
{
    return Widget() && Widget()->hasFocus();
}

int TWinControl::ClientWidth() const
{
    return ClientWidget() ? ClientWidget()->width() : Width();
}

int TWinControl::ClientHeight() const
{
    return ClientWidget() ? ClientWidget()->height() : Height();
}

std::vector<TWinControl*> TWinControl::TabList() const
{
    std::vector<TWinControl*> list;
    for (TControl* c : m_controls)
        if (auto* w = qobject_cast<TWinControl*>(c))
            list.push_back(w);
    // A negative order counts as unset and sorts last; equal orders keep the order in which the
    // children were added. Orders 2, -1, 0 come out as 0, 2, -1.
    std::stable_sort(list.begin(), list.end(), [](TWinControl* a, TWinControl* b) {
        const int ta = a->TabOrder() < 0 ? INT_MAX : a->TabOrder();
        const int tb = b->TabOrder() < 0 ? INT_MAX : b->TabOrder();
        return ta < tb;
    });
    return list;
}

void TWinControl::Realign()
{
    // Besides stopping a nested layout, m_aligning is what tells a child's SetBounds to leave its
    // anchor reference alone.
    if (m_aligning || IsLoading() || IsDestroying())
        return;
    m_aligning = true;
    // The area still free; placed children cut their strip off it, except alClient ones.
    QRect rest(0, 0, Width(), Height());
    auto placeAligned = [&](TAlign kind) {
        std::vector<TControl*> items;
        for (TControl* c : m_controls)
            if (c->Align() == kind && c->Visible())
                items.push_back(c);
        // Children nearest to their edge go first, so those sharing an edge keep their order on
        // screen: the lowest alBottom child stays lowest.
        std::stable_sort(items.begin(), items.end(), [kind](TControl* a, TControl* b) {
            switch (kind) {
            case alTop: return a->Top() < b->Top();
            case alBottom: return a->Top() > b->Top();
            case alLeft: return a->Left() < b->Left();
            case alRight: return a->Left() > b->Left();
            default: return false;
            }
        });
        for (TControl* c : items) {
            switch (kind) {
            case alTop:
                c->SetBounds(rest.left(), rest.top(), rest.width(), c->Height());
                // The height is read again after SetBounds, which is virtual and may settle on
                // another value than the one asked for.
                rest.setTop(rest.top() + c->Height());
                break;
            case alBottom:
                // QRect::bottom() is the last row inside, hence the + 1. With rows 0 to 99 free, a
                // child 20 high goes to 99 + 1 - 20 = 80, and the free area then ends at 79.
                c->SetBounds(rest.left(), rest.bottom() + 1 - c->Height(), rest.width(), c->Height());
                rest.setBottom(rest.bottom() - c->Height());
                break;
            case alLeft:
                c->SetBounds(rest.left(), rest.top(), c->Width(), rest.height());
                rest.setLeft(rest.left() + c->Width());
                break;
            case alRight:
                c->SetBounds(rest.right() + 1 - c->Width(), rest.top(), c->Width(), rest.height());
                rest.setRight(rest.right() - c->Width());
                break;
            case alClient:
                // rest isn't reduced, so several alClient children share the same rectangle.
                c->SetBounds(rest.left(), rest.top(), rest.width(), rest.height());
                break;
            default:
                break;
            }
        }
    };
    // The order decides who gets the corners. In 200 x 100, an alTop child 20 high takes the full
    // width, an alLeft one 50 wide then gets the 80 rows below it, and alClient gets 150 x 80 at
    // 50,20.
    placeAligned(alTop);
    placeAligned(alBottom);
    placeAligned(alLeft);
    placeAligned(alRight);
    placeAligned(alClient);

    for (TControl* c : m_controls) {
        if (c->Align() != alNone || !c->m_anchorParent.isValid())
            continue;
        // Measured from the captured size, not from the last layout, so repeated resizing adds up
        // no error. Captured at 200 and now 260 wide, dx is 60: a child anchored left and right
        // grows from 80 to 140, one anchored only right moves from 100 to 160, and one without
        // akRight stays.
        const int dx = Width() - c->m_anchorParent.width();
        const int dy = Height() - c->m_anchorParent.height();
        QRect b = c->m_anchorBounds;
        const auto a = c->Anchors();
        if ((a & akRight) && (a & akLeft))
            b.setWidth(std::max(0, b.width() + dx));
        else if (a & akRight)
            b.moveLeft(b.left() + dx);
        if ((a & akBottom) && (a & akTop))
            b.setHeight(std::max(0, b.height() + dy));
        else if (a & akBottom)
            b.moveTop(b.top() + dy);
        c->SetBounds(b.left(), b.top(), b.width(), b.height());
    }
    m_aligning = false;
}
