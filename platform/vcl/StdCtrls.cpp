// The standard controls of StdCtrls.h but the text-entry ones (StdEdits.cpp): labels,
// check boxes, group boxes, radio groups and push buttons.
#include "StdCtrls.h"

#include "ClassRegistry.h"
#include "DesignLoader.h"
#include "Events.h"
#include "VclPrivate.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionFrame>

using namespace VclPrivate;

namespace {

// Registers the standard control classes, their events and the modal result names, and implements
// the controls that take no typed text. Each control keeps its own copy of its properties and
// passes them on to one Qt widget, which its constructor creates and hands to SetWidget. What the
// person does arrives through widget overrides, Qt signals or an event filter, and the check box,
// radio group and button run it inside RunGuarded; setters called from code reach Click directly.
// While IsLoading() holds, state changes run no Click and labels are not measured; the Loaded
// overrides then settle what depended on properties read later.
const TRegistration registration([] {
    // Design files may name modal results: "ModalResult": "mrOk".
    const std::pair<const char*, int> results[] = {
        {"mrNone", mrNone}, {"mrOk", mrOk}, {"mrCancel", mrCancel}, {"mrAbort", mrAbort}, {"mrRetry", mrRetry},
        {"mrIgnore", mrIgnore}, {"mrYes", mrYes}, {"mrNo", mrNo}, {"mrAll", mrAll}, {"mrNoToAll", mrNoToAll},
        {"mrYesToAll", mrYesToAll},
    };
    for (const auto& [name, value] : results)
        RegisterIntegerIdent(QString::fromLatin1(name), value);
    // The text-entry classes are registered here as well, although their code is elsewhere.
    RegisterClass<TLabel>();
    RegisterClass<TEdit>();
    RegisterClass<TMemo>();
    RegisterClass<TCheckBox>();
    RegisterClass<TGroupBox>();
    RegisterClass<TRadioGroup>();
    RegisterClass<TComboBox>();
    RegisterClass<TButton>();
    TEvents<TLabel>().add("OnMouseDown", &TLabel::OnMouseDown).add("OnMouseUp", &TLabel::OnMouseUp);
    TEvents<TEdit>()
        .add("OnChange", &TEdit::OnChange)
        .add("OnKeyPress", &TEdit::OnKeyPress)
        .add("OnKeyDown", &TEdit::OnKeyDown)
        .add("OnKeyUp", &TEdit::OnKeyUp);
    TEvents<TMemo>()
        .add("OnChange", &TMemo::OnChange)
        .add("OnKeyPress", &TMemo::OnKeyPress)
        .add("OnKeyDown", &TMemo::OnKeyDown)
        .add("OnKeyUp", &TMemo::OnKeyUp);
    TEvents<TComboBox>()
        .add("OnChange", &TComboBox::OnChange)
        .add("OnSelect", &TComboBox::OnSelect)
        .add("OnDropDown", &TComboBox::OnDropDown)
        .add("OnCloseUp", &TComboBox::OnCloseUp)
        .add("OnKeyPress", &TComboBox::OnKeyPress)
        .add("OnKeyDown", &TComboBox::OnKeyDown);
});

} // namespace

// Scans once from left to right. A pair of marks gives one '&' and is skipped as a whole, so its
// second half cannot start another pair; any other '&' is dropped, one at the very end included:
// "A&&B&" gives "A&B".
QString StripHotkey(const QString& caption)
{
    QString text;
    text.reserve(caption.size());
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption.at(i) != QLatin1Char('&')) {
            text.append(caption.at(i));
        } else if (i + 1 < caption.size() && caption.at(i + 1) == QLatin1Char('&')) {
            text.append(QLatin1Char('&'));
            ++i;
        }
    }
    return text;
}

// Climbs from the parent, not from the control itself, so a form passed in does not find itself.
// The nearest form wins, and a null control gives null.
TForm* GetParentForm(const TControl* control)
{
    for (TControl* c = control ? control->Parent() : nullptr; c; c = c->Parent())
        if (auto* form = qobject_cast<TForm*>(c))
            return form;
    return nullptr;
}


// ---------------------------------------------------------------------------------------
// TLabel

// A label's widget: an inherited font reaches a widget without telling its control, so
// the widget says when its font changes or it shows.
class LabelView : public QLabel {
public:
    explicit LabelView(TLabel* owner) : m_owner(owner) {}

protected:
    void changeEvent(QEvent* event) override
    {
        // The base class goes first, so that the label has taken in the new font before adjustSize
        // asks for its size hint.
        QLabel::changeEvent(event);
        if (event->type() == QEvent::FontChange)
            m_owner->adjustSize();
    }
    void showEvent(QShowEvent* event) override
    {
        QLabel::showEvent(event);
        m_owner->adjustSize();
    }

private:
    TLabel* m_owner;
};

TLabel::TLabel(TComponent* AOwner)
    : TControl(AOwner)
{
    auto* label = new LabelView(this);
    // A caption that looks like markup must show as typed; QLabel would otherwise guess the format
    // from the text.
    label->setTextFormat(Qt::PlainText);
    label->setFocusPolicy(Qt::NoFocus);
    SetWidget(label);
    // Works through LabelWidget(), so it has to come after SetWidget.
    updateAlignment();
    WatchClicks(this, label, MouseHandlersOf(this));
}

TLabel::~TLabel() = default;

QLabel* TLabel::LabelWidget() const
{
    // The cast is unchecked. It holds because the constructor gives SetWidget a LabelView; a
    // widget put in its place would have to be a QLabel too.
    return static_cast<QLabel*>(Widget());
}

void TLabel::SetCaption(const QString& caption)
{
    // A status line sets its captions after every row; the same text is laid out once.
    if (caption == m_caption)
        return;
    m_caption = caption;
    updateText();
}

void TLabel::SetFocusControl(TWinControl* control)
{
    m_focusControl = control;
    // Having a buddy or not decides whether the '&' marks are passed to QLabel or taken out, so
    // the text is set again along with the control.
    updateText();
}

void TLabel::SetAlignment(TAlignment alignment)
{
    m_alignment = alignment;
    updateAlignment();
}

void TLabel::SetLayout(TTextLayout layout)
{
    m_layout = layout;
    updateAlignment();
}

void TLabel::SetAutoSize(bool autoSize)
{
    m_autoSize = autoSize;
    adjustSize();
}

void TLabel::SetWordWrap(bool wrap)
{
    m_wordWrap = wrap;
    LabelWidget()->setWordWrap(wrap);
    adjustSize();
}

void TLabel::SetTransparent(bool transparent)
{
    m_transparent = transparent;
    ApplyColor();
}

void TLabel::SetShowAccelChar(bool show)
{
    m_showAccelChar = show;
    updateText();
}

void TLabel::updateText()
{
    QLabel* label = LabelWidget();
    // With a buddy, QLabel reads the accelerator from the text itself; without one it
    // would show the marks, so they are taken out here.
    QWidget* buddy = m_focusControl ? m_focusControl->Widget() : nullptr;
    if (m_showAccelChar && buddy) {
        label->setTextFormat(Qt::PlainText);
        label->setText(m_caption);
        label->setBuddy(buddy);
    } else {
        // Without a buddy QLabel draws each '&' as it stands. So with ShowAccelChar off "A&B"
        // shows as "A&B", and with it on the stripped "AB" is shown.
        label->setBuddy(nullptr);
        label->setText(m_showAccelChar ? StripHotkey(m_caption) : m_caption);
    }
    adjustSize();
}

void TLabel::updateAlignment()
{
    Qt::Alignment v = m_layout == tlCenter ? Qt::AlignVCenter : m_layout == tlBottom ? Qt::AlignBottom : Qt::AlignTop;
    LabelWidget()->setAlignment(HorizontalAlignment(m_alignment) | v);
}

// Measures the text and passes the result to SetBounds. It is called after each change that can
// alter the size, and does nothing with AutoSize off.
void TLabel::adjustSize()
{
    // During loading the caption, font and width may still be incomplete, so measuring waits for
    // Loaded.
    if (!m_autoSize || IsLoading())
        return;
    QLabel* label = LabelWidget();
    // The style may still have a font or margins to apply to a widget that was never shown; the
    // hint would be wrong without them.
    label->ensurePolished();
    QSize hint = label->sizeHint();
    int width = hint.width();
    int height = hint.height();
    // Wrapped text keeps the width and grows downwards. With a width of 0 there is nothing to wrap
    // to, so the hint's own width and height are used.
    if (m_wordWrap && Width() > 0) {
        width = Width();
        height = label->heightForWidth(width);
    }
    // The side an alignment gives the label stays the parent's.
    if (Align() == alTop || Align() == alBottom || Align() == alClient)
        width = Width();
    if (Align() == alLeft || Align() == alRight || Align() == alClient)
        height = Height();
    int left = Left();
    // Keeps the right edge in place: at Left 100 and Width 80, a text 50 wide moves to 100 + 80 -
    // 50 = 130, and the edge stays at 180. A label with no width yet has no edge to keep.
    if (m_alignment == taRightJustify && Width() > 0)
        left = Left() + Width() - width;
    SetBounds(left, Top(), width, height);
}

void TLabel::Loaded()
{
    TControl::Loaded();
    // Makes up for the calls that adjustSize ignored while the properties were being read.
    adjustSize();
}

void TLabel::Click()
{
    // The QPointer reads as null once the focus control is destroyed. A control that cannot take
    // the focus is passed over, and the click still goes on to the base class.
    if (m_focusControl && m_focusControl->CanFocus())
        m_focusControl->SetFocus();
    TControl::Click();
}

void TLabel::ApplyColor()
{
    TControl::ApplyColor();
    // A label in its parent's colour need not paint it, as the parent shows through. This follows
    // the base call so that it has the last word on the filling.
    if (m_transparent || ParentColor())
        Widget()->setAutoFillBackground(false);
}

void TLabel::ApplyFont()
{
    TControl::ApplyFont();
    adjustSize();
}

// ---------------------------------------------------------------------------------------
// TCheckBox

class CheckBoxWidget : public QCheckBox {
public:
    explicit CheckBoxWidget(TCheckBox* owner) : m_owner(owner) {}

protected:
    // Every click of the person (mouse or space bar) comes through here.
    void nextCheckState() override
    {
        // QCheckBox's own version is not called, so Qt does not move the mark by itself: Toggle
        // picks the next state, and SetState records and shows it. An override of Toggle therefore
        // stays in control of what the box shows.
        TCheckBox* owner = m_owner;
        RunGuarded(owner, [owner] { owner->Toggle(); });
    }

private:
    TCheckBox* m_owner;
};

TCheckBox::TCheckBox(TComponent* AOwner)
    : TWinControl(AOwner)
{
    auto* box = new CheckBoxWidget(this);
    SetWidget(box);
    WatchFocus(this, box);
}

QCheckBox* TCheckBox::CheckBox() const
{
    return static_cast<QCheckBox*>(Widget());
}

void TCheckBox::SetCaption(const QString& caption)
{
    m_caption = caption;
    CheckBox()->setText(caption);
}

TCheckBox::TCheckBoxState TCheckBox::NextState() const
{
    switch (m_state) {
    case cbUnchecked: return m_allowGrayed ? cbGrayed : cbChecked;
    case cbGrayed: return cbChecked;
    default: return cbUnchecked;
    }
}

void TCheckBox::Toggle()
{
    SetState(NextState());
}

void TCheckBox::SetState(TCheckBoxState state)
{
    if (state == m_state)
        return;
    // The state is stored and shown before Click, so a handler sees the new value in both places.
    // If the handler throws, the change stays.
    m_state = state;
    showState();
    if (!IsLoading())
        Click();
}

void TCheckBox::showState()
{
    // setCheckState does not go through nextCheckState, so showing a state cannot start another
    // Toggle.
    CheckBox()->setCheckState(m_state == cbChecked ? Qt::Checked : m_state == cbGrayed ? Qt::PartiallyChecked : Qt::Unchecked);
}

void TCheckBox::SetAlignment(TLeftRight alignment)
{
    m_alignment = alignment;
    // Qt puts the box at the side where reading starts, so a right-to-left layout leaves the text
    // on the left of it.
    CheckBox()->setLayoutDirection(alignment == taLeftJustify ? Qt::RightToLeft : Qt::LeftToRight);
}

// ---------------------------------------------------------------------------------------
// TGroupBox

// A group box drawn the classic way: the frame starts at the top of the control, its top
// line runs through the middle of the title, and the title breaks it near the left. The
// children keep their design positions, relative to the box's top-left, so a child just
// below the title sits inside the frame. Qt's own group box would put the title above the
// frame, and the children would cross its line.
class FramedGroupBox : public QGroupBox {
public:
    // Pixels from the left edge to the title.
    static constexpr int kTitleLeft = 8;
    // The title's height: the height of a line in the box's font, 0 without a title.
    int TitleHeight() const { return title().isEmpty() ? 0 : fontMetrics().height(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const int line = title().isEmpty() ? 0 : TitleHeight() / 2;
        // Moves the rectangle up by what the style leaves free above its line. With a title 16
        // high the line belongs at 8; if the style draws it 3 pixels down, the rectangle starts at
        // 5. The result may be negative, which starts the rectangle above the widget.
        const int top = line - frameLineOffset();
        QStyleOptionFrame frame;
        frame.initFrom(this);
        frame.rect = QRect(0, top, width(), height() - top);
        frame.lineWidth = 1;
        frame.midLineWidth = 0;
        QRect titleRect;
        if (!title().isEmpty()) {
            // Measured without the accelerator marks, since drawItemText below does not draw them
            // as characters.
            const int advance = fontMetrics().horizontalAdvance(StripHotkey(title()));
            // The 4 extra pixels leave a gap of 2 on each side of the text. The title keeps clear
            // of both corners: a box 100 wide allows it at most 84, and one of 16 or less leaves
            // an empty rectangle, so the frame is drawn unbroken and without a title.
            titleRect = QRect(kTitleLeft, 0, std::min(advance + 4, std::max(0, width() - 2 * kTitleLeft)), TitleHeight());
            // The title's place is cut out of the clip instead of being painted over, so whatever
            // background the box has stays visible in the gap.
            painter.setClipRegion(QRegion(rect()).subtracted(titleRect));
        }
        style()->drawPrimitive(QStyle::PE_FrameGroupBox, &frame, &painter, this);
        if (titleRect.isEmpty())
            return;
        // The clip still excludes the title's rectangle, and would hide the text.
        painter.setClipping(false);
        style()->drawItemText(&painter, titleRect.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic,
                              palette(), isEnabled(), title(), QPalette::WindowText);
    }

private:
    // How far below the top of the rectangle it is given the style draws a group frame's
    // top line: some styles keep room for a title there. Found by drawing one.
    int frameLineOffset() const
    {
        // Four text lines and 32 pixels leave height for a style that reserves title room. The
        // image starts out transparent, so any opacity found in it was drawn by the style. It is
        // drawn again at each paint, so a change of style or font needs no further handling.
        QImage probe(32, 4 * fontMetrics().height() + 32, QImage::Format_ARGB32_Premultiplied);
        probe.fill(Qt::transparent);
        {
            // The inner scope ends this painter before the pixels are read.
            QPainter painter(&probe);
            QStyleOptionFrame frame;
            frame.initFrom(this);
            frame.rect = probe.rect();
            frame.lineWidth = 1;
            frame.midLineWidth = 0;
            style()->drawPrimitive(QStyle::PE_FrameGroupBox, &frame, &painter, this);
        }
        // The line is the column's most opaque part (a faint one, in some styles); the
        // first row at half its opacity is where it starts.
        const int x = probe.width() / 2;
        int strongest = 0;
        for (int y = 0; y < probe.height(); ++y)
            strongest = std::max(strongest, qAlpha(probe.pixel(x, y)));
        // With a strongest opacity of 80, the first row of at least 40 counts; a faint edge of 30
        // above it is passed over.
        for (int y = 0; y < probe.height(); ++y)
            if (strongest > 0 && qAlpha(probe.pixel(x, y)) * 2 >= strongest)
                return y;
        // Nothing was drawn in that column, so the rectangle is used without a shift.
        return 0;
    }
};

TGroupBox::TGroupBox(TComponent* AOwner)
    : TWinControl(AOwner)
{
    auto* box = new FramedGroupBox();
    SetWidget(box);
    SetTabStop(false);
    box->setFocusPolicy(Qt::NoFocus);
    WatchClicks(this, box);
}

QGroupBox* TGroupBox::GroupBox() const
{
    return static_cast<QGroupBox*>(Widget());
}

void TGroupBox::SetCaption(const QString& caption)
{
    m_caption = caption;
    GroupBox()->setTitle(caption);
}

// ---------------------------------------------------------------------------------------
// TRadioGroup

class RadioGroupWidget : public FramedGroupBox {
public:
    explicit RadioGroupWidget(TRadioGroup* owner) : m_owner(owner) {}

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        FramedGroupBox::resizeEvent(event);
        m_owner->layoutButtons();
    }
    void changeEvent(QEvent* event) override
    {
        FramedGroupBox::changeEvent(event);
        if (event->type() == QEvent::FontChange)
            m_owner->layoutButtons();
    }

private:
    TRadioGroup* m_owner;
};

TRadioGroup::TRadioGroup(TComponent* AOwner)
    : TWinControl(AOwner)
{
    auto* box = new RadioGroupWidget(this);
    SetWidget(box);
    // As a child of the box, the button group is destroyed together with the widget.
    m_group = new QButtonGroup(box);
    m_group->setExclusive(true);
    // idClicked comes from clicks and not from setChecked, so showSelection can change the mark
    // without ending up in userSelected.
    connect(m_group, &QButtonGroup::idClicked, this, [this](int id) { userSelected(id); });
    // The group takes its place in the tab order through its selected button.
    box->setFocusPolicy(Qt::TabFocus);
}

QGroupBox* TRadioGroup::GroupBox() const
{
    return static_cast<QGroupBox*>(Widget());
}

void TRadioGroup::SetCaption(const QString& caption)
{
    m_caption = caption;
    GroupBox()->setTitle(caption);
    layoutButtons();
}

void TRadioGroup::SetItems(const QStringList& items)
{
    m_items = items;
    buildButtons();
    // While loading, ItemIndex may have been read before Items, so an index that does not fit yet
    // is left for Loaded to judge. Dropping the index here runs no OnClick.
    if (!IsLoading() && m_itemIndex >= int(m_items.size()))
        m_itemIndex = -1;
    // buildButtons deleted the old buttons, the one acting as focus proxy included, so both the
    // mark and the proxy must be set again.
    showSelection();
}

void TRadioGroup::SetItemIndex(int index)
{
    if (IsLoading()) {
        // Items may come later in the file; the index is checked once it is loaded.
        m_itemIndex = index;
        showSelection();
        return;
    }
    // With 3 items, 7 becomes 2 and -5 becomes -1; with no items both bounds are -1. The
    // comparison below uses the clamped value, so asking for 7 when 2 is selected runs no OnClick.
    index = std::clamp(index, -1, int(m_items.size()) - 1);
    if (index == m_itemIndex)
        return;
    m_itemIndex = index;
    showSelection();
    Click();
}

void TRadioGroup::SetColumns(int columns)
{
    // layoutButtons divides by the number of columns, so it must never be 0.
    m_columns = std::clamp(columns, 1, 16);
    layoutButtons();
}

int TRadioGroup::ButtonCount() const
{
    return int(m_group->buttons().size());
}

QRadioButton* TRadioGroup::Button(int index) const
{
    // The ids are the item indices given in buildButtons; an index without a button gives null.
    return static_cast<QRadioButton*>(m_group->button(index));
}

void TRadioGroup::Loaded()
{
    TWinControl::Loaded();
    // An index that does not fit the loaded items selects nothing, unlike in SetItemIndex, which
    // moves it to the nearest valid one: with 3 items, 7 becomes -1 here. No OnClick runs.
    if (m_itemIndex < -1 || m_itemIndex >= int(m_items.size()))
        m_itemIndex = -1;
    showSelection();
    layoutButtons();
}

void TRadioGroup::buildButtons()
{
    // buttons() returns a list of its own, so taking buttons out of the group does not disturb the
    // loop.
    for (QAbstractButton* b : m_group->buttons()) {
        m_group->removeButton(b);
        delete b;
    }
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        auto* button = new QRadioButton(m_items.at(i), GroupBox());
        // The id must equal the item's index: Button, showSelection, layoutButtons and
        // userSelected all look buttons up by it.
        m_group->addButton(button, int(i));
        WatchFocus(this, button);
        // A child added to a parent that is already visible stays hidden until it is shown.
        button->show();
    }
    layoutButtons();
}

void TRadioGroup::layoutButtons()
{
    const int count = ButtonCount();
    if (count == 0)
        return;
    QGroupBox* box = GroupBox();
    // Below the title, which sits on the frame's top line; without one, just inside it.
    const int top = m_caption.isEmpty() ? 4 : box->fontMetrics().height();
    // The limits at 0 keep a box smaller than its margins from giving negative sizes.
    const QRect area(8, top, std::max(0, box->width() - 16), std::max(0, box->height() - top - 4));
    // Rounded up: 7 buttons in 3 columns need (7 + 2) / 3 = 3 rows, and the columns hold 3, 3 and
    // 1. Button 5 then goes to column 1, row 2. Both numbers are at least 1 here, so rows is never
    // 0.
    const int rows = (count + m_columns - 1) / m_columns;
    const int columnWidth = area.width() / m_columns;
    const int rowHeight = area.height() / rows;
    for (int i = 0; i < count; ++i) {
        QAbstractButton* button = m_group->button(i);
        const int column = i / rows;
        const int row = i % rows;
        // A button is centred in its row and squeezed when the row is too low: a 20-pixel button
        // in a 30-pixel row starts 5 pixels down, while in a 12-pixel row it is cut to 12.
        const int height = std::min(rowHeight, button->sizeHint().height());
        button->setGeometry(area.left() + column * columnWidth, area.top() + row * rowHeight + (rowHeight - height) / 2,
                            columnWidth, height);
    }
}

void TRadioGroup::showSelection()
{
    // Checked against the buttons that exist, because during loading the index can arrive before
    // the items.
    const bool valid = m_itemIndex >= 0 && m_itemIndex < ButtonCount();
    if (valid) {
        m_group->button(m_itemIndex)->setChecked(true);
    } else {
        // An exclusive group keeps one button checked; let go of it for a moment.
        m_group->setExclusive(false);
        for (QAbstractButton* b : m_group->buttons())
            b->setChecked(false);
        m_group->setExclusive(true);
    }
    // With nothing selected, the first button receives the focus for the group. An empty group has
    // no button 0, and the resulting null removes the proxy.
    QAbstractButton* proxy = valid ? m_group->button(m_itemIndex) : m_group->button(0);
    GroupBox()->setFocusProxy(proxy);
}

void TRadioGroup::userSelected(int index)
{
    // Clicking the button that is already selected is no change, so it runs no OnClick.
    if (index == m_itemIndex)
        return;
    m_itemIndex = index;
    // Qt has already moved the mark by now; just the index and the focus proxy have to follow.
    GroupBox()->setFocusProxy(m_group->button(index));
    RunGuarded(this, [this] { Click(); });
}

// ---------------------------------------------------------------------------------------
// TButton

TButton::TButton(TComponent* AOwner)
    : TWinControl(AOwner)
{
    auto* button = new QPushButton();
    // Enter clicks the focused push button, as the space bar does.
    button->setAutoDefault(true);
    SetWidget(button);
    WatchFocus(this, button);
    // Lets eventFilter notice when the button's own widget gets another parent.
    button->installEventFilter(this);
    connect(button, &QPushButton::clicked, this, [this] { RunGuarded(this, [this] { Click(); }); });
}

QPushButton* TButton::PushButton() const
{
    return static_cast<QPushButton*>(Widget());
}

void TButton::SetCaption(const QString& caption)
{
    m_caption = caption;
    UpdateCaption();
}

void TButton::UpdateCaption()
{
    PushButton()->setText(ShownCaption());
}

void TButton::SetModalResult(int result)
{
    m_modalResult = result;
    // Any value counts as set, mrNone too, so SetRoleDefaults leaves it alone whether it runs
    // before or after this.
    m_modalResultSet = true;
}

void TButton::SetDefault(bool isDefault)
{
    m_default = isDefault;
    m_defaultSet = true;
    PushButton()->setDefault(isDefault);
    watchFormKeys();
}

void TButton::SetCancel(bool isCancel)
{
    m_cancel = isCancel;
    m_cancelSet = true;
    watchFormKeys();
}

// Fills in the values without raising the "set" flags, so it can be called again with another
// role, and a property set explicitly still wins.
void TButton::SetRoleDefaults(int modalResult, bool isDefault, bool isCancel)
{
    if (!m_modalResultSet)
        m_modalResult = modalResult;
    if (!m_defaultSet) {
        m_default = isDefault;
        PushButton()->setDefault(isDefault);
    }
    if (!m_cancelSet)
        m_cancel = isCancel;
    watchFormKeys();
}

void TButton::Click()
{
    // The handler may destroy the button. The QPointer is then null, and the test below returns
    // before any member is read.
    QPointer<TButton> self(this);
    TControl::Click();
    // ModalResult is read after the handler, so a value the handler assigns is the one the form
    // gets. An exception leaves before this point, and the form gets none.
    if (!self || m_modalResult == mrNone)
        return;
    if (TForm* form = GetParentForm(this))
        form->SetModalResult(m_modalResult);
}

void TButton::Loaded()
{
    TWinControl::Loaded();
    watchFormKeys();
}

void TButton::SetParentComponent(TComponent* parent)
{
    TWinControl::SetParentComponent(parent);
    watchFormKeys();
}

// Keeps the key filter on the widget of the form the button lies on now, and on none while the
// button is neither Default nor Cancel. Whatever changes those two properties or the parent must
// call it again.
void TButton::watchFormKeys()
{
    TForm* form = (m_default || m_cancel) ? GetParentForm(this) : nullptr;
    QWidget* target = form ? form->Widget() : nullptr;
    // Installing a filter again would move it ahead of the form's other filters, so an unchanged
    // target is left alone.
    if (target == m_watchedForm)
        return;
    // The QPointer is null if the old form's widget is already gone, and there is no filter left
    // to remove.
    if (m_watchedForm)
        m_watchedForm->removeEventFilter(this);
    m_watchedForm = target;
    if (target)
        target->installEventFilter(this);
}

bool TButton::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Widget()) {
        if (event->type() == QEvent::ParentChange)
            watchFormKeys();
        // The button's own events are just observed; the widget handles them as usual.
        return false;
    }
    if (watched == m_watchedForm && event->type() == QEvent::KeyPress) {
        // A key no control of the form took reaches the form's widget.
        auto* key = static_cast<QKeyEvent*>(event);
        // The Enter key of the numeric keypad carries the keypad modifier, so that one is ignored;
        // Ctrl, Shift or Alt with Enter does not count.
        const bool enter = (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        const bool escape = key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier;
        // A hidden or disabled button does not claim the key, which then goes on to the base class
        // below.
        if (((enter && m_default) || (escape && m_cancel)) && PushButton()->isVisible() && PushButton()->isEnabled()) {
            RunGuarded(this, [this] { Click(); });
            // The key counts as used even when the handler failed, so neither the form's widget
            // nor a filter installed before this one sees it.
            return true;
        }
    }
    return TWinControl::eventFilter(watched, event);
}
