/*
 * Implements the panels, the scroll box and the drawn controls. Bevel, shape, image and panel give
 * a PaintedWidget a function that reads their fields at paint time, so their setters store a value
 * and ask for a repaint. The scroll box puts its children in an inner widget, and an event filter
 * calls UpdateScrollRange to resize it when they or the viewport change. The grid panel works out
 * cells from its columns, rows and places, then moves its children with SetBounds; that waits
 * until loading is over, so properties may be read in whatever order.
 */
#include "ExtCtrls.h"

#include "ClassRegistry.h"
#include "Events.h"
#include "VclPrivate.h"

#include <QChildEvent>
#include <QJsonArray>
#include <QJsonObject>
#include <QMetaEnum>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <qdrawutil.h>
#include <cmath>

using namespace VclPrivate;

namespace {

const TRegistration registration([] {
    RegisterClass<TPanel>();
    RegisterClass<TScrollBox>();
    RegisterClass<TGridPanel>();
    RegisterClass<TBevel>();
    RegisterClass<TShape>();
    RegisterClass<TImage>();
    TEvents<TPanel>().add("OnMouseDown", &TPanel::OnMouseDown).add("OnMouseUp", &TPanel::OnMouseUp);
    TEvents<TShape>().add("OnMouseDown", &TShape::OnMouseDown).add("OnMouseUp", &TShape::OnMouseUp);
    TEvents<TImage>().add("OnMouseDown", &TImage::OnMouseDown).add("OnMouseUp", &TImage::OnMouseUp);
});

// Draws a control through a function of its owner.
class PaintedWidget : public QWidget {
public:
    explicit PaintedWidget(std::function<void(QWidget*, QPainter&)> paint) : m_paint(std::move(paint)) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        m_paint(this, painter);
    }

private:
    std::function<void(QWidget*, QPainter&)> m_paint;
};

// Keeps a scroll box's inner widget as large as its children's extent.
class ScrollRangeWatcher : public QObject {
public:
    // Made a child of the box, which deletes it.
    ScrollRangeWatcher(TScrollBox* box, QWidget* client) : QObject(box), m_box(box), m_client(client) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::ChildAdded:
            if (watched == m_client) {
                QObject* child = static_cast<QChildEvent*>(event)->child();
                // ChildAdded can arrive while the child is still being constructed, so only
                // isWidgetType() is asked, not a cast to a widget class.
                if (child->isWidgetType())
                    child->installEventFilter(this);
            }
            break;
        case QEvent::ChildRemoved:
            // A child taken out may have been the one that set the extent, so the range is worked
            // out again.
            if (watched == m_client)
                m_box->UpdateScrollRange();
            break;
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            // The inner widget's own resize is left out, since UpdateScrollRange causes it. The
            // viewport's resize gets through, and so do the children's changes.
            if (watched != m_client)
                m_box->UpdateScrollRange();
            break;
        default:
            break;
        }
        // The filter only watches; the events go on to their widgets.
        return false;
    }

private:
    TScrollBox* m_box;
    QWidget* m_client;
};

// bvSpace draws nothing here, yet callers still inset by the bevel width for it; only bvNone takes
// no room.
void drawBevel(QPainter& painter, const QRect& rect, const QPalette& palette, TPanel::TBevelCut cut, int width)
{
    if (cut == TPanel::bvNone || cut == TPanel::bvSpace || width <= 0)
        return;
    qDrawShadePanel(&painter, rect, palette, cut == TPanel::bvLowered, width, nullptr);
}

} // namespace

// ---------------------------------------------------------------------------------------
// TPanel

TPanel::TPanel(TComponent* AOwner)
    : TWinControl(AOwner)
{
    // Draws from the outside in: border line, outer bevel, border width, inner bevel. The steps
    // must match InnerRect, which places the caption here and the cells of a grid panel.
    auto* widget = new PaintedWidget([this](QWidget* w, QPainter& p) {
        QRect r = w->rect();
        if (m_borderStyle == bsSingle) {
            p.setPen(w->palette().color(QPalette::WindowText));
            // drawRect with a one-pixel pen reaches one pixel past the rectangle's width and
            // height, so it is made one smaller to stay inside the widget.
            p.drawRect(r.adjusted(0, 0, -1, -1));
            r.adjust(1, 1, -1, -1);
        }
        drawBevel(p, r, w->palette(), m_bevelOuter, m_bevelWidth);
        if (m_bevelOuter != bvNone)
            r.adjust(m_bevelWidth, m_bevelWidth, -m_bevelWidth, -m_bevelWidth);
        r.adjust(m_borderWidth, m_borderWidth, -m_borderWidth, -m_borderWidth);
        drawBevel(p, r, w->palette(), m_bevelInner, m_bevelWidth);
        if (!m_caption.isEmpty()) {
            const Qt::Alignment h = m_alignment == taLeftJustify ? Qt::AlignLeft
                : m_alignment == taRightJustify                  ? Qt::AlignRight
                                                                 : Qt::AlignHCenter;
            // ApplyFont colours only the active and inactive groups, so taking the disabled group
            // here gives a disabled panel a greyed caption.
            p.setPen(w->palette().color(w->isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
            p.drawText(InnerRect(), int(h | Qt::AlignVCenter), StripHotkey(m_caption));
        }
    });
    SetWidget(widget);
    SetTabStop(false);
    // Must follow SetTabStop(false), which sets ClickFocus; a panel shouldn't take the focus on a
    // click either.
    widget->setFocusPolicy(Qt::NoFocus);
    WatchClicks(this, widget, MouseHandlersOf(this));
    // The colour is already stored by default but not painted until ApplyColor runs, so it is set
    // again now that there is a widget.
    SetColor(Colors::clBtnFace);
}

// What is left inside borders and bevels. With bsSingle, an outer bevel of width 1, a border width
// of 2 and no inner bevel, each side loses 1 + 1 + 2 = 4, so 100 x 40 leaves 92 x 32.
QRect TPanel::InnerRect() const
{
    QRect r(0, 0, Width(), Height());
    if (m_borderStyle == bsSingle)
        r.adjust(1, 1, -1, -1);
    if (m_bevelOuter != bvNone)
        r.adjust(m_bevelWidth, m_bevelWidth, -m_bevelWidth, -m_bevelWidth);
    r.adjust(m_borderWidth, m_borderWidth, -m_borderWidth, -m_borderWidth);
    if (m_bevelInner != bvNone)
        r.adjust(m_bevelWidth, m_bevelWidth, -m_bevelWidth, -m_bevelWidth);
    return r;
}

void TPanel::update()
{
    if (Widget())
        Widget()->update();
}

void TPanel::SetCaption(const QString& caption)
{
    m_caption = caption;
    update();
}

void TPanel::SetAlignment(TAlignment alignment)
{
    m_alignment = alignment;
    update();
}

void TPanel::SetBevelOuter(TBevelCut cut)
{
    m_bevelOuter = cut;
    update();
}

void TPanel::SetBevelInner(TBevelCut cut)
{
    m_bevelInner = cut;
    update();
}

void TPanel::SetBevelWidth(int width)
{
    // At least 1, so a bevel is switched off with bvNone and not with its width; the upper limit
    // keeps the insets in InnerRect small.
    m_bevelWidth = std::clamp(width, 1, 1000);
    update();
}

void TPanel::SetBorderWidth(int width)
{
    m_borderWidth = std::clamp(width, 0, 1000);
    update();
}

void TPanel::SetBorderStyle(TBorderStyle style)
{
    m_borderStyle = style;
    update();
}

void TPanel::SetParentBackground(bool value)
{
    m_parentBackground = value;
    // Works in both directions: the base ApplyColor doesn't skip a widget whose fill is off, so
    // going back to false fills the background again.
    ApplyColor();
}

void TPanel::ApplyColor()
{
    TWinControl::ApplyColor();
    // Has to come after the base call, which turns the fill on for a control with its own colour.
    // Without the fill the parent shows through.
    if (Widget() && (m_parentBackground || ParentColor()))
        Widget()->setAutoFillBackground(false);
}

// ---------------------------------------------------------------------------------------
// TScrollBox

TScrollBox::TScrollBox(TComponent* AOwner)
    : TWinControl(AOwner)
{
    auto* area = new QScrollArea();
    // The inner widget's size is set by UpdateScrollRange, so the scroll area must not stretch it
    // to the viewport.
    area->setWidgetResizable(false);
    m_client = new QWidget();
    m_client->setAutoFillBackground(false);
    area->setWidget(m_client);
    // ScrollArea() is a cast of Widget(), and UpdateScrollRange uses m_client, so both must be in
    // place before the border style and colour are set below.
    SetWidget(area);
    SetTabStop(false);
    area->setFocusPolicy(Qt::NoFocus);
    auto* watcher = new ScrollRangeWatcher(this, m_client);
    m_client->installEventFilter(watcher);
    // The viewport shrinks or grows with the box and also when a scroll bar appears, and either
    // changes the least size of the inner widget.
    area->viewport()->installEventFilter(watcher);
    SetBorderStyle(bsSingle);
    SetColor(Colors::clBtnFace);
}

QScrollArea* TScrollBox::ScrollArea() const
{
    // The cast holds because the constructor gives this control a QScrollArea as its widget.
    return static_cast<QScrollArea*>(Widget());
}

void TScrollBox::SetBorderStyle(TBorderStyle style)
{
    m_borderStyle = style;
    ScrollArea()->setFrameShape(style == bsSingle ? QFrame::StyledPanel : QFrame::NoFrame);
    // The frame takes its room from the viewport.
    UpdateScrollRange();
}

void TScrollBox::SetAutoScroll(bool value)
{
    m_autoScroll = value;
    // Turning this off only hides the bars; the inner widget still grows with its children, so
    // ScrollInView can still scroll.
    const Qt::ScrollBarPolicy policy = value ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
    ScrollArea()->setHorizontalScrollBarPolicy(policy);
    ScrollArea()->setVerticalScrollBarPolicy(policy);
}

void TScrollBox::ApplyColor()
{
    TWinControl::ApplyColor();
    // The viewport covers the area's own background, so the colour has to go into its palette as
    // well.
    if (!ParentColor()) {
        QPalette palette = ScrollArea()->viewport()->palette();
        palette.setColor(QPalette::Window, ColorToQColor(Color()));
        ScrollArea()->viewport()->setPalette(palette);
    }
}

// Makes the inner widget reach the rightmost and lowest child, but never smaller than the
// viewport. With a viewport of 200 x 100 and a child 100 x 30 at 150,20, the size is 250 x 100.
// Children at negative positions add nothing on that side.
void TScrollBox::UpdateScrollRange()
{
    QRect extent;
    for (QObject* child : m_client->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        // isHidden() and not isVisible(): children count while the box itself isn't on screen yet,
        // unless they were hidden on their own account.
        if (widget && !widget->isHidden())
            extent |= widget->geometry();
    }
    const QSize viewport = ScrollArea()->viewport()->size();
    // With no children the empty QRect has right and bottom at -1, so the + 1 gives 0 and the
    // viewport's size wins.
    const QSize size(std::max(viewport.width(), extent.right() + 1), std::max(viewport.height(), extent.bottom() + 1));
    if (m_client->size() != size)
        m_client->resize(size);
}

void TScrollBox::ScrollInView(TControl* control)
{
    // ensureWidgetVisible only works for a widget inside the scrolled one, so controls placed
    // elsewhere are ignored.
    if (control && control->Widget() && m_client->isAncestorOf(control->Widget()))
        ScrollArea()->ensureWidgetVisible(control->Widget(), 0, 0);
}

// ---------------------------------------------------------------------------------------
// TGridPanel

TGridPanel::TGridPanel(TComponent* AOwner)
    : TPanel(AOwner)
{
}

void TGridPanel::SetColumns(std::vector<Item> columns)
{
    m_columns = std::move(columns);
    ArrangeControls();
}

void TGridPanel::SetRows(std::vector<Item> rows)
{
    m_rows = std::move(rows);
    ArrangeControls();
}

void TGridPanel::SetPlaces(std::vector<Place> places)
{
    m_places = std::move(places);
    ArrangeControls();
}

namespace {

// Cells and sizes of a grid panel within sane bounds, so that no sum of them overflows:
// at most kMaxGridCells columns or rows, and sizes (pixels or percentages) up to
// MaxControlExtent.
constexpr int kMaxGridCells = 100;

// Reads a whole number within low..high. A missing key gives the fallback, while a value of
// another type, a fraction such as 2.5 or a number out of range throws.
int gridNumber(const QJsonObject& o, const char* key, int fallback, int low, int high)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined())
        return fallback;
    const double d = v.toDouble(std::nan(""));
    // The range is checked while the number is still a double, so the conversion to int below
    // can't overflow.
    if (!v.isDouble() || d != std::trunc(d) || d < low || d > high)
        throw Exception(QStringLiteral("%1 debe ser un número entero de %2 a %3").arg(QString::fromLatin1(key)).arg(low).arg(high));
    return int(d);
}

} // namespace

// Takes the three collections of the grid and leaves other names to TPanel. It only stores them;
// the children are arranged when Loaded runs.
bool TGridPanel::ReadProperty(const QString& name, const QJsonValue& value)
{
    const bool columns = name == QLatin1String("ColumnCollection");
    const bool rows = name == QLatin1String("RowCollection");
    if (columns || rows) {
        if (!value.isArray())
            throw Exception(QStringLiteral("se esperaba una lista de columnas o filas"));
        // Built aside and moved into place once the whole list has been read, so a bad entry
        // leaves the present columns or rows as they were.
        std::vector<Item> items;
        const QMetaEnum meta = QMetaEnum::fromType<TSizeStyle>();
        for (const QJsonValue& v : value.toArray()) {
            // An entry that isn't an object reads as an empty one and gives an Item with its
            // default values.
            const QJsonObject o = v.toObject();
            Item item;
            if (o.contains(QLatin1String("SizeStyle"))) {
                bool ok = false;
                item.SizeStyle = TSizeStyle(meta.keyToValue(o.value(QLatin1String("SizeStyle")).toString().toLatin1().constData(), &ok));
                if (!ok)
                    throw Exception(QStringLiteral("SizeStyle desconocido '%1'").arg(o.value(QLatin1String("SizeStyle")).toString()));
            }
            item.Value = o.value(QLatin1String("Value")).toDouble(item.Value);
            // Written as a negated range so that NaN would be refused too.
            if (!(item.Value >= 0 && item.Value <= MaxControlExtent))
                throw Exception(QStringLiteral("Value debe estar entre 0 y %1").arg(MaxControlExtent));
            items.push_back(item);
            if (items.size() > std::size_t(kMaxGridCells))
                throw Exception(QStringLiteral("no caben más de %1 columnas o filas").arg(kMaxGridCells));
        }
        (columns ? m_columns : m_rows) = std::move(items);
        return true;
    }
    if (name == QLatin1String("ControlCollection")) {
        if (!value.isArray())
            throw Exception(QStringLiteral("se esperaba una lista de controles"));
        m_places.clear();
        for (const QJsonValue& v : value.toArray()) {
            const QJsonObject o = v.toObject();
            Place place;
            place.Control = o.value(QLatin1String("Control")).toString();
            // Positions count from 0, so they go up to 99, while spans count cells and go from 1
            // to 100.
            place.Column = gridNumber(o, "Column", 0, 0, kMaxGridCells - 1);
            place.Row = gridNumber(o, "Row", 0, 0, kMaxGridCells - 1);
            place.ColumnSpan = gridNumber(o, "ColumnSpan", 1, 1, kMaxGridCells);
            place.RowSpan = gridNumber(o, "RowSpan", 1, 1, kMaxGridCells);
            if (place.Control.isEmpty())
                throw Exception(QStringLiteral("falta el nombre del control"));
            m_places.push_back(place);
        }
        return true;
    }
    return TPanel::ReadProperty(name, value);
}

// Gives the width of the columns or the height of the rows in pixels. Absolute and automatic ones
// take their size first; the percentage ones then share what is left of total. With 300 in all, an
// absolute 100 and two of 50 percent give 100, 100, 100.
std::vector<int> TGridPanel::sizes(const std::vector<Item>& given, int total, bool columns) const
{
    // A grid without columns or rows counts as having one that fills the panel, which matches the
    // minimum of 1 in ArrangeControls.
    std::vector<Item> items = given.empty() ? std::vector<Item>{Item{ssPercent, 100}} : given;
    std::vector<int> result(items.size(), 0);
    int fixed = 0;
    double percent = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].SizeStyle == ssAbsolute) {
            result[i] = int(items[i].Value);
            fixed += result[i];
        } else if (items[i].SizeStyle == ssAuto) {
            // The largest child placed in that column or row alone.
            int largest = 0;
            // Only children named in m_places count here; those that ArrangeControls puts into
            // free cells don't widen an automatic column or row.
            for (int c = 0; c < ControlCount(); ++c) {
                const TControl* control = Controls(c);
                for (const Place& p : m_places)
                    if (p.Control.compare(control->Name(), Qt::CaseInsensitive) == 0
                        && (columns ? p.Column == int(i) && p.ColumnSpan == 1 : p.Row == int(i) && p.RowSpan == 1))
                        largest = std::max(largest, columns ? control->Width() : control->Height());
            }
            result[i] = largest;
            fixed += largest;
        } else {
            percent += items[i].Value;
        }
    }
    // Fixed sizes may exceed the panel; the percentage cells then get 0 instead of a negative
    // size.
    const int rest = std::max(0, total - fixed);
    int given_out = 0;
    int lastPercent = -1;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].SizeStyle == ssPercent) {
            // Percentages are shares of their own sum, which needn't be 100: two of 30 get half
            // each. Three equal shares of 100 pixels give 33 each, and the pixel left over makes
            // the last one 34. If they add up to 0, the last one takes the whole rest.
            result[i] = percent > 0 ? int(std::floor(rest * items[i].Value / percent)) : 0;
            given_out += result[i];
            lastPercent = int(i);
        }
    // Rounding leftovers go to the last percentage cell so the cells fill the panel.
    if (lastPercent >= 0)
        result[std::size_t(lastPercent)] += rest - given_out;
    return result;
}

QRect TGridPanel::CellRect(int column, int row, int columnSpan, int rowSpan) const
{
    const QRect inner = InnerRect();
    const std::vector<int> widths = sizes(m_columns, inner.width(), true);
    const std::vector<int> heights = sizes(m_rows, inner.height(), false);
    // Adds up the cells before from as the start and the next count cells as the length, stopping
    // at the end of the list. With widths 100, 60, 40, column 1 with a span of 2 starts at 100 and
    // is 100 wide. A column past the end starts at the far edge with length 0.
    auto span = [](const std::vector<int>& s, int from, int count, int* start) {
        int pos = 0;
        for (int i = 0; i < from && i < int(s.size()); ++i)
            pos += s[std::size_t(i)];
        int length = 0;
        for (int i = from; i < from + count && i < int(s.size()); ++i)
            length += s[std::size_t(i)];
        *start = pos;
        return length;
    };
    int x = 0;
    int y = 0;
    const int w = span(widths, column, columnSpan, &x);
    const int h = span(heights, row, rowSpan, &y);
    return QRect(inner.left() + x, inner.top() + y, w, h);
}

void TGridPanel::ArrangeControls()
{
    // m_arranging stops a second pass from starting while the SetBounds calls below are running.
    if (m_arranging || IsLoading() || IsDestroying() || ControlCount() == 0)
        return;
    m_arranging = true;
    const int columnCount = std::max<int>(1, int(m_columns.size()));
    const int rowCount = std::max<int>(1, int(m_rows.size()));
    // One flag for each cell, row after row: cell r, c is at r * columnCount + c.
    std::vector<bool> taken(std::size_t(columnCount * rowCount), false);
    // Clips the span to the grid, so a place that reaches beyond it marks only the cells that
    // exist.
    auto markTaken = [&](const Place& p) {
        for (int r = p.Row; r < p.Row + p.RowSpan && r < rowCount; ++r)
            for (int c = p.Column; c < p.Column + p.ColumnSpan && c < columnCount; ++c)
                if (r >= 0 && c >= 0)
                    taken[std::size_t(r * columnCount + c)] = true;
    };
    std::vector<std::pair<TControl*, Place>> placed;
    std::vector<TControl*> unplaced;
    for (int i = 0; i < ControlCount(); ++i) {
        TControl* control = Controls(i);
        // Names compare without regard to case; if a control is listed twice, its first place
        // counts.
        auto it = std::find_if(m_places.begin(), m_places.end(), [control](const Place& p) {
            return p.Control.compare(control->Name(), Qt::CaseInsensitive) == 0;
        });
        if (it != m_places.end()) {
            placed.emplace_back(control, *it);
            markTaken(*it);
        } else {
            unplaced.push_back(control);
        }
    }
    // Children without a place fill the free cells row by row, in the order they were added. They
    // wait until the named ones have marked theirs, so they can't take a cell that a later child
    // asks for.
    std::size_t cell = 0;
    for (TControl* control : unplaced) {
        while (cell < taken.size() && taken[cell])
            ++cell;
        // The grid is full; the remaining children keep their bounds.
        if (cell >= taken.size())
            break;
        Place p;
        // With 3 columns, cell 4 is column 1 of row 1.
        p.Column = int(cell % std::size_t(columnCount));
        p.Row = int(cell / std::size_t(columnCount));
        taken[cell] = true;
        placed.emplace_back(control, p);
    }
    for (const auto& [control, p] : placed) {
        const QRect r = CellRect(p.Column, p.Row, p.ColumnSpan, p.RowSpan);
        const TControl::TAnchors a = control->Anchors();
        const bool client = control->Align() == TControl::alClient;
        // Anchors refer to the cell here. Both sides, or alClient, stretch the child to the cell;
        // one side puts it at that edge; neither centres it. In a cell 100 wide starting at 0, a
        // child 40 wide goes to 60 with only akRight and to 30 with no horizontal anchor.
        int x = r.left();
        int y = r.top();
        int w = control->Width();
        int h = control->Height();
        if (client || ((a & TControl::akLeft) && (a & TControl::akRight)))
            w = r.width();
        else if (a & TControl::akRight)
            x = r.right() + 1 - w;
        else if (!(a & TControl::akLeft))
            x = r.left() + (r.width() - w) / 2;
        if (client || ((a & TControl::akTop) && (a & TControl::akBottom)))
            h = r.height();
        else if (a & TControl::akBottom)
            y = r.bottom() + 1 - h;
        else if (!(a & TControl::akTop))
            y = r.top() + (r.height() - h) / 2;
        control->SetBounds(x, y, w, h);
    }
    m_arranging = false;
}

void TGridPanel::SetBounds(int left, int top, int width, int height)
{
    // The base call lays out the children by align and anchors as in other window controls; the
    // grid comes second so that its cells have the last word.
    TPanel::SetBounds(left, top, width, height);
    ArrangeControls();
}

void TGridPanel::Loaded()
{
    TPanel::Loaded();
    // ArrangeControls returned early while loading, so this is the first real pass for a panel
    // read from a design.
    ArrangeControls();
}

// ---------------------------------------------------------------------------------------
// TBevel

TBevel::TBevel(TComponent* AOwner)
    : TControl(AOwner)
{
    auto* widget = new PaintedWidget([this](QWidget* w, QPainter& p) {
        const QPalette& pal = w->palette();
        const QColor dark = pal.color(QPalette::Dark);
        const QColor light = pal.color(QPalette::Light);
        // A line is two pixels thick, one dark and one light; lowered has the dark one first and
        // raised swaps them.
        const QColor first = m_style == bsLowered ? dark : light;
        const QColor second = m_style == bsLowered ? light : dark;
        const QRect r = w->rect();
        auto hline = [&](int y) {
            p.setPen(first);
            p.drawLine(r.left(), y, r.right(), y);
            p.setPen(second);
            p.drawLine(r.left(), y + 1, r.right(), y + 1);
        };
        auto vline = [&](int x) {
            p.setPen(first);
            p.drawLine(x, r.top(), x, r.bottom());
            p.setPen(second);
            p.drawLine(x + 1, r.top(), x + 1, r.bottom());
        };
        switch (m_shape) {
        case bsBox:
            qDrawShadeRect(&p, r, pal, m_style == bsLowered, 1, 0, nullptr);
            break;
        case bsFrame:
            qDrawShadeRect(&p, r, pal, m_style == bsLowered, 1, 0, nullptr);
            // A second rectangle one pixel further in, with the shading reversed, turns the box
            // into a groove or a ridge.
            qDrawShadeRect(&p, r.adjusted(1, 1, -1, -1), pal, m_style != bsLowered, 1, 0, nullptr);
            break;
        case bsTopLine: hline(r.top()); break;
        // Lines also paint the next row or column, so the bottom and right ones start one pixel
        // before the last.
        case bsBottomLine: hline(r.bottom() - 1); break;
        case bsLeftLine: vline(r.left()); break;
        case bsRightLine: vline(r.right() - 1); break;
        case bsSpacer: break;
        }
    });
    // The bevel is decoration; clicks go through to the widget under it.
    widget->setAttribute(Qt::WA_TransparentForMouseEvents);
    SetWidget(widget);
}

void TBevel::SetShape(TBevelShape shape)
{
    m_shape = shape;
    Widget()->update();
}

void TBevel::SetStyle(TBevelStyle style)
{
    m_style = style;
    Widget()->update();
}

// ---------------------------------------------------------------------------------------
// TShape

TShape::TShape(TComponent* AOwner)
    : TControl(AOwner)
    , m_brush(new TBrush(this))
    , m_pen(new TPen(this))
{
    auto* widget = new PaintedWidget([this](QWidget* w, QPainter& p) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(m_pen->ToQPen());
        p.setBrush(m_brush->ToQBrush());
        // The pen is centred on the outline, so the rectangle is inset by half its width to keep
        // the stroke inside, and an odd width gives up one more pixel at the right and bottom. In
        // 50 x 50, a pen of 4 leaves 46 x 46 at 2,2, and a pen of 1 leaves 49 x 49 at 0,0.
        const int half = m_pen->Style() == TPen::psClear ? 0 : m_pen->Width() / 2;
        QRectF r = QRectF(w->rect()).adjusted(half, half, -half - (m_pen->Width() % 2 ? 1 : 0), -half - (m_pen->Width() % 2 ? 1 : 0));
        // These shapes use the largest square that fits, centred in the control.
        if (m_shape == stSquare || m_shape == stRoundSquare || m_shape == stCircle) {
            const qreal side = std::min(r.width(), r.height());
            r = QRectF(r.center().x() - side / 2, r.center().y() - side / 2, side, side);
        }
        switch (m_shape) {
        case stRectangle:
        case stSquare: p.drawRect(r); break;
        case stRoundRect:
        case stRoundSquare: {
            // A quarter of the shorter side: 80 x 40 gets corners of radius 10.
            const qreal radius = std::min(r.width(), r.height()) / 4;
            p.drawRoundedRect(r, radius, radius);
            break;
        }
        case stEllipse:
        case stCircle: p.drawEllipse(r); break;
        }
    });
    SetWidget(widget);
    WatchClicks(this, widget, MouseHandlersOf(this));
    // Brush and pen are edited through their own setters, so they have to report a change for the
    // shape to be repainted.
    m_brush->OnChange = [widget] { widget->update(); };
    m_pen->OnChange = [widget] { widget->update(); };
}

void TShape::SetShape(TShapeType shape)
{
    m_shape = shape;
    Widget()->update();
}

// ---------------------------------------------------------------------------------------
// TImage

TImage::TImage(TComponent* AOwner)
    : TControl(AOwner)
{
    auto* widget = new PaintedWidget([this](QWidget*, QPainter& p) {
        if (m_pixmap.isNull())
            return;
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawPixmap(PictureRect(), m_pixmap);
    });
    SetWidget(widget);
    WatchClicks(this, widget, MouseHandlersOf(this));
}

void TImage::SetPicture(const QString& path)
{
    // Loaded into a local first, so a file that can't be read throws and leaves the present
    // picture in place. An empty path isn't an error: it clears the picture.
    QPixmap pixmap;
    if (!path.isEmpty() && !pixmap.load(path))
        throw Exception(QStringLiteral("No se puede cargar la imagen '%1'").arg(path));
    m_picture = path;
    m_pixmap = pixmap;
    changed();
}

void TImage::SetPixmap(const QPixmap& pixmap)
{
    // A pixmap given directly comes from no file, so the old path must not stay behind.
    m_picture.clear();
    m_pixmap = pixmap;
    changed();
}

void TImage::SetStretch(bool stretch)
{
    m_stretch = stretch;
    changed();
}

void TImage::SetProportional(bool proportional)
{
    m_proportional = proportional;
    changed();
}

void TImage::SetCenter(bool center)
{
    m_center = center;
    changed();
}

void TImage::SetTransparent(bool transparent)
{
    m_transparent = transparent;
    changed();
}

void TImage::SetAutoSize(bool autoSize)
{
    m_autoSize = autoSize;
    changed();
}

void TImage::changed()
{
    // Without a picture the control keeps its size instead of collapsing to 0 x 0.
    if (m_autoSize && !m_pixmap.isNull())
        SetBounds(Left(), Top(), m_pixmap.width(), m_pixmap.height());
    Widget()->update();
}

QRect TImage::PictureRect() const
{
    if (m_pixmap.isNull())
        return {};
    const QSize area(Width(), Height());
    QSize size = m_pixmap.size();
    // In an area of 100 x 50, a picture of 200 x 200 becomes 100 x 50 with stretch alone and 50 x
    // 50 with stretch and proportional. Proportional alone also gives 50 x 50, but it only
    // shrinks: a picture of 40 x 40 keeps its size.
    if (m_stretch)
        size = m_proportional ? size.scaled(area, Qt::KeepAspectRatio) : area;
    else if (m_proportional && (size.width() > area.width() || size.height() > area.height()))
        size = size.scaled(area, Qt::KeepAspectRatio);
    QPoint origin(0, 0);
    // A size of 50 x 50 in 100 x 50 starts at 25,0. A picture larger than the area gets a negative
    // origin and is cut off equally on both sides.
    if (m_center)
        origin = QPoint((area.width() - size.width()) / 2, (area.height() - size.height()) / 2);
    return QRect(origin, size);
}
