#include "StdCtrls.h"

#include "ClassRegistry.h"
#include "DesignLoader.h"
#include "Events.h"
#include "VclPrivate.h"

#include <QAbstractItemView>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QValidator>
#include <cmath>

using namespace VclPrivate;

namespace {

const TRegistration registration([] {
    // Design files may name modal results: "ModalResult": "mrOk".
    const std::pair<const char*, int> results[] = {
        {"mrNone", mrNone}, {"mrOk", mrOk}, {"mrCancel", mrCancel}, {"mrAbort", mrAbort}, {"mrRetry", mrRetry},
        {"mrIgnore", mrIgnore}, {"mrYes", mrYes}, {"mrNo", mrNo}, {"mrAll", mrAll}, {"mrNoToAll", mrNoToAll},
        {"mrYesToAll", mrYesToAll},
    };
    for (const auto& [name, value] : results)
        RegisterIntegerIdent(QString::fromLatin1(name), value);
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

Qt::Alignment horizontal(int alignment)
{
    switch (alignment) {
    case 1: return Qt::AlignRight;
    case 2: return Qt::AlignHCenter;
    default: return Qt::AlignLeft;
    }
}

// Converts what is typed or pasted into an edit to its CharCase.
class CaseValidator : public QValidator {
public:
    CaseValidator(TEdit::TEditCharCase charCase, QObject* parent) : QValidator(parent), m_case(charCase) {}
    State validate(QString& input, int&) const override
    {
        input = m_case == TEdit::ecUpperCase ? input.toUpper() : input.toLower();
        return Acceptable;
    }

private:
    TEdit::TEditCharCase m_case;
};

// Sends a key on with the text a key handler gave it.
void forwardKey(QKeyEvent* event, const QString& text, const std::function<void(QKeyEvent*)>& handle)
{
    if (text == event->text()) {
        handle(event);
        return;
    }
    QKeyEvent changed(event->type(), event->key(), event->modifiers(), text, event->isAutoRepeat(), ushort(event->count()));
    handle(&changed);
    event->setAccepted(changed.isAccepted());
}

} // namespace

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

TForm* GetParentForm(const TControl* control)
{
    for (TControl* c = control ? control->Parent() : nullptr; c; c = c->Parent())
        if (auto* form = qobject_cast<TForm*>(c))
            return form;
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// TLabel

TLabel::TLabel(TComponent* AOwner)
    : TControl(AOwner)
{
    auto* label = new QLabel();
    label->setTextFormat(Qt::PlainText);
    label->setFocusPolicy(Qt::NoFocus);
    SetWidget(label);
    updateAlignment();
    WatchClicks(this, label, MouseHandlersOf(this));
}

TLabel::~TLabel() = default;

QLabel* TLabel::LabelWidget() const
{
    return static_cast<QLabel*>(Widget());
}

void TLabel::SetCaption(const QString& caption)
{
    m_caption = caption;
    updateText();
}

void TLabel::SetFocusControl(TWinControl* control)
{
    m_focusControl = control;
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
        label->setBuddy(nullptr);
        label->setText(m_showAccelChar ? StripHotkey(m_caption) : m_caption);
    }
    adjustSize();
}

void TLabel::updateAlignment()
{
    Qt::Alignment v = m_layout == tlCenter ? Qt::AlignVCenter : m_layout == tlBottom ? Qt::AlignBottom : Qt::AlignTop;
    LabelWidget()->setAlignment(horizontal(m_alignment) | v);
}

void TLabel::adjustSize()
{
    if (!m_autoSize || IsLoading())
        return;
    QLabel* label = LabelWidget();
    label->ensurePolished();
    QSize hint = label->sizeHint();
    int width = hint.width();
    int height = hint.height();
    if (m_wordWrap && Width() > 0) {
        width = Width();
        height = label->heightForWidth(width);
    }
    int left = Left();
    if (m_alignment == taRightJustify && Width() > 0)
        left = Left() + Width() - width;
    SetBounds(left, Top(), width, height);
}

void TLabel::Loaded()
{
    TControl::Loaded();
    if (m_autoSize && (Width() == 0 || Height() == 0))
        adjustSize();
}

void TLabel::Click()
{
    if (m_focusControl && m_focusControl->CanFocus())
        m_focusControl->SetFocus();
    TControl::Click();
}

void TLabel::ApplyColor()
{
    TControl::ApplyColor();
    if (m_transparent || ParentColor())
        Widget()->setAutoFillBackground(false);
}

void TLabel::ApplyFont()
{
    TControl::ApplyFont();
    adjustSize();
}

// ---------------------------------------------------------------------------------------
// TEdit

class EditWidget : public QLineEdit {
public:
    explicit EditWidget(TEdit* owner) : m_owner(owner) {}

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        QString text;
        if (!DispatchKeyDown(m_owner, m_owner->OnKeyDown, m_owner->OnKeyPress, event, &text)) {
            event->accept();
            return;
        }
        forwardKey(event, text, [this](QKeyEvent* e) { QLineEdit::keyPressEvent(e); });
    }
    void keyReleaseEvent(QKeyEvent* event) override
    {
        if (!DispatchKeyUp(m_owner, m_owner->OnKeyUp, event)) {
            event->accept();
            return;
        }
        QLineEdit::keyReleaseEvent(event);
    }
    void focusInEvent(QFocusEvent* event) override
    {
        QLineEdit::focusInEvent(event);
        if (!m_owner->AutoSelect() && hasSelectedText())
            deselect();
    }

private:
    TEdit* m_owner;
};

TEdit::TEdit(TComponent* AOwner)
    : TWinControl(AOwner)
{
    auto* edit = new EditWidget(this);
    SetWidget(edit);
    WatchFocus(this, edit);
    connect(edit, &QLineEdit::textChanged, this, [this] {
        if (m_settingText || IsLoading())
            return;
        RunGuarded(this, [this] { Change(); });
    });
    SetColor(Colors::clWindow);
}

QLineEdit* TEdit::LineEdit() const
{
    return static_cast<QLineEdit*>(Widget());
}

QString TEdit::Text() const
{
    return LineEdit()->text();
}

QString TEdit::ApplyCharCase(const QString& text) const
{
    switch (m_charCase) {
    case ecUpperCase: return text.toUpper();
    case ecLowerCase: return text.toLower();
    default: return text;
    }
}

void TEdit::SetText(const QString& value)
{
    const QString text = ApplyCharCase(value);
    if (text == LineEdit()->text())
        return;
    {
        m_settingText = true;
        const auto restore = qScopeGuard([this] { m_settingText = false; });
        LineEdit()->setText(text);
    }
    if (!IsLoading())
        Change();
}

void TEdit::SetMaxLength(int length)
{
    m_maxLength = std::max(0, length);
    LineEdit()->setMaxLength(m_maxLength > 0 ? m_maxLength : 32767);
}

bool TEdit::ReadOnly() const
{
    return LineEdit()->isReadOnly();
}

void TEdit::SetReadOnly(bool readOnly)
{
    LineEdit()->setReadOnly(readOnly);
}

void TEdit::SetCharCase(TEditCharCase charCase)
{
    m_charCase = charCase;
    delete LineEdit()->validator();
    LineEdit()->setValidator(charCase == ecNormal ? nullptr : new CaseValidator(charCase, LineEdit()));
    SetText(Text());
}

void TEdit::SetPasswordChar(const QString& passwordChar)
{
    m_passwordChar = passwordChar.left(1);
    QLineEdit* edit = LineEdit();
    if (m_passwordChar.isEmpty() || m_passwordChar.front().isNull()) {
        edit->setEchoMode(QLineEdit::Normal);
        edit->setStyleSheet(QString());
    } else {
        edit->setEchoMode(QLineEdit::Password);
        edit->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: %1; }").arg(int(m_passwordChar.front().unicode())));
    }
}

void TEdit::SetBorderStyle(TBorderStyle style)
{
    m_borderStyle = style;
    LineEdit()->setFrame(style == bsSingle);
}

void TEdit::SetAlignment(TAlignment alignment)
{
    m_alignment = alignment;
    LineEdit()->setAlignment(horizontal(alignment) | Qt::AlignVCenter);
}

bool TEdit::Modified() const
{
    return LineEdit()->isModified();
}

void TEdit::SetModified(bool modified)
{
    LineEdit()->setModified(modified);
}

void TEdit::SelectAll()
{
    LineEdit()->selectAll();
}

int TEdit::SelStart() const
{
    const int start = LineEdit()->selectionStart();
    return start < 0 ? LineEdit()->cursorPosition() : start;
}

void TEdit::SetSelStart(int start)
{
    LineEdit()->setCursorPosition(start);
}

int TEdit::SelLength() const
{
    return int(LineEdit()->selectedText().size());
}

void TEdit::SetSelLength(int length)
{
    LineEdit()->setSelection(SelStart(), length);
}

void TEdit::Change()
{
    if (OnChange)
        OnChange(this);
}

// ---------------------------------------------------------------------------------------
// TMemo

class MemoWidget : public QPlainTextEdit {
public:
    explicit MemoWidget(TMemo* owner) : m_owner(owner) {}

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        QString text;
        if (!DispatchKeyDown(m_owner, m_owner->OnKeyDown, m_owner->OnKeyPress, event, &text)) {
            event->accept();
            return;
        }
        const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        if (isReturn && !m_owner->WantReturns()) {
            // Left to the form, where it clicks the default button.
            event->ignore();
            return;
        }
        if (m_owner->MaxLength() > 0 && !text.isEmpty() && text.front().isPrint() && !textCursor().hasSelection()
            && toPlainText().size() >= m_owner->MaxLength()) {
            event->accept();
            return;
        }
        forwardKey(event, text, [this](QKeyEvent* e) { QPlainTextEdit::keyPressEvent(e); });
    }
    void keyReleaseEvent(QKeyEvent* event) override
    {
        if (!DispatchKeyUp(m_owner, m_owner->OnKeyUp, event)) {
            event->accept();
            return;
        }
        QPlainTextEdit::keyReleaseEvent(event);
    }

private:
    TMemo* m_owner;
};

TMemo::TMemo(TComponent* AOwner)
    : TWinControl(AOwner)
{
    auto* edit = new MemoWidget(this);
    edit->setTabChangesFocus(true);
    SetWidget(edit);
    WatchFocus(this, edit);
    connect(edit, &QPlainTextEdit::textChanged, this, [this] {
        if (m_settingText || IsLoading())
            return;
        RunGuarded(this, [this] { Change(); });
    });
    SetScrollBars(ssNone);
    SetColor(Colors::clWindow);
}

QPlainTextEdit* TMemo::TextEdit() const
{
    return static_cast<QPlainTextEdit*>(Widget());
}

QStringList TMemo::Lines() const
{
    const QString text = Text();
    if (text.isEmpty())
        return {};
    return text.split(QLatin1Char('\n'));
}

void TMemo::SetLines(const QStringList& lines)
{
    SetText(lines.join(QLatin1Char('\n')));
}

QString TMemo::Text() const
{
    return TextEdit()->toPlainText();
}

void TMemo::SetText(const QString& text)
{
    if (text == Text())
        return;
    {
        m_settingText = true;
        const auto restore = qScopeGuard([this] { m_settingText = false; });
        TextEdit()->setPlainText(text);
    }
    if (!IsLoading())
        Change();
}

bool TMemo::ReadOnly() const
{
    return TextEdit()->isReadOnly();
}

void TMemo::SetReadOnly(bool readOnly)
{
    TextEdit()->setReadOnly(readOnly);
}

void TMemo::SetWordWrap(bool wrap)
{
    m_wordWrap = wrap;
    TextEdit()->setLineWrapMode(wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
}

void TMemo::SetScrollBars(TScrollStyle style)
{
    m_scrollBars = style;
    const bool h = style == ssHorizontal || style == ssBoth;
    const bool v = style == ssVertical || style == ssBoth;
    TextEdit()->setHorizontalScrollBarPolicy(h ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    TextEdit()->setVerticalScrollBarPolicy(v ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

void TMemo::SetWantTabs(bool want)
{
    m_wantTabs = want;
    TextEdit()->setTabChangesFocus(!want);
}

void TMemo::Change()
{
    if (OnChange)
        OnChange(this);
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
    m_state = state;
    showState();
    if (!IsLoading())
        Click();
}

void TCheckBox::showState()
{
    CheckBox()->setCheckState(m_state == cbChecked ? Qt::Checked : m_state == cbGrayed ? Qt::PartiallyChecked : Qt::Unchecked);
}

void TCheckBox::SetAlignment(TLeftRight alignment)
{
    m_alignment = alignment;
    CheckBox()->setLayoutDirection(alignment == taLeftJustify ? Qt::RightToLeft : Qt::LeftToRight);
}

// ---------------------------------------------------------------------------------------
// TGroupBox

TGroupBox::TGroupBox(TComponent* AOwner)
    : TWinControl(AOwner)
{
    auto* box = new QGroupBox();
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

class RadioGroupWidget : public QGroupBox {
public:
    explicit RadioGroupWidget(TRadioGroup* owner) : m_owner(owner) {}

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QGroupBox::resizeEvent(event);
        m_owner->layoutButtons();
    }
    void changeEvent(QEvent* event) override
    {
        QGroupBox::changeEvent(event);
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
    m_group = new QButtonGroup(box);
    m_group->setExclusive(true);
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
    if (!IsLoading() && m_itemIndex >= int(m_items.size()))
        m_itemIndex = -1;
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
    index = std::clamp(index, -1, int(m_items.size()) - 1);
    if (index == m_itemIndex)
        return;
    m_itemIndex = index;
    showSelection();
    Click();
}

void TRadioGroup::SetColumns(int columns)
{
    m_columns = std::clamp(columns, 1, 16);
    layoutButtons();
}

int TRadioGroup::ButtonCount() const
{
    return int(m_group->buttons().size());
}

QRadioButton* TRadioGroup::Button(int index) const
{
    return static_cast<QRadioButton*>(m_group->button(index));
}

void TRadioGroup::Loaded()
{
    TWinControl::Loaded();
    if (m_itemIndex < -1 || m_itemIndex >= int(m_items.size()))
        m_itemIndex = -1;
    showSelection();
    layoutButtons();
}

void TRadioGroup::buildButtons()
{
    for (QAbstractButton* b : m_group->buttons()) {
        m_group->removeButton(b);
        delete b;
    }
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        auto* button = new QRadioButton(m_items.at(i), GroupBox());
        m_group->addButton(button, int(i));
        WatchFocus(this, button);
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
    const int top = box->fontMetrics().height();
    const QRect area(8, top, std::max(0, box->width() - 16), std::max(0, box->height() - top - 4));
    const int rows = (count + m_columns - 1) / m_columns;
    const int columnWidth = area.width() / m_columns;
    const int rowHeight = area.height() / rows;
    for (int i = 0; i < count; ++i) {
        QAbstractButton* button = m_group->button(i);
        const int column = i / rows;
        const int row = i % rows;
        const int height = std::min(rowHeight, button->sizeHint().height());
        button->setGeometry(area.left() + column * columnWidth, area.top() + row * rowHeight + (rowHeight - height) / 2,
                            columnWidth, height);
    }
}

void TRadioGroup::showSelection()
{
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
    QAbstractButton* proxy = valid ? m_group->button(m_itemIndex) : m_group->button(0);
    GroupBox()->setFocusProxy(proxy);
}

void TRadioGroup::userSelected(int index)
{
    if (index == m_itemIndex)
        return;
    m_itemIndex = index;
    GroupBox()->setFocusProxy(m_group->button(index));
    RunGuarded(this, [this] { Click(); });
}

// ---------------------------------------------------------------------------------------
// TComboBox

class ComboWidget : public QComboBox {
public:
    explicit ComboWidget(TComboBox* owner) : m_owner(owner) {}

    void showPopup() override
    {
        TComboBox* owner = m_owner;
        if (owner->OnDropDown)
            RunGuarded(owner, [owner] { owner->OnDropDown(owner); });
        QComboBox::showPopup();
    }
    void hidePopup() override
    {
        QComboBox::hidePopup();
        TComboBox* owner = m_owner;
        if (owner->OnCloseUp)
            RunGuarded(owner, [owner] { owner->OnCloseUp(owner); });
    }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        QString text;
        if (!DispatchKeyDown(m_owner, m_owner->OnKeyDown, m_owner->OnKeyPress, event, &text)) {
            event->accept();
            return;
        }
        forwardKey(event, text, [this](QKeyEvent* e) { QComboBox::keyPressEvent(e); });
    }

private:
    TComboBox* m_owner;
};

TComboBox::TComboBox(TComponent* AOwner)
    : TWinControl(AOwner)
{
    auto* combo = new ComboWidget(this);
    combo->setInsertPolicy(QComboBox::NoInsert);
    SetWidget(combo);
    WatchFocus(this, combo);
    connect(combo, &QComboBox::activated, this, [this](int index) { userPicked(index); });
    SetStyle(csDropDown);
    SetDropDownCount(8);
    SetColor(Colors::clWindow);
}

QComboBox* TComboBox::ComboBox() const
{
    return static_cast<QComboBox*>(Widget());
}

QStringList TComboBox::Items() const
{
    QStringList items;
    for (int i = 0; i < ComboBox()->count(); ++i)
        items.append(ComboBox()->itemText(i));
    return items;
}

void TComboBox::SetItems(const QStringList& values)
{
    QStringList items = values;
    if (m_sorted)
        items.sort(Qt::CaseInsensitive);
    m_updating = true;
    const auto restore = qScopeGuard([this] { m_updating = false; });
    QComboBox* combo = ComboBox();
    const QString text = combo->currentText();
    combo->clear();
    combo->addItems(items);
    combo->setCurrentIndex(-1);
    if (combo->isEditable())
        combo->setEditText(text);
}

void TComboBox::Clear()
{
    SetItems({});
    SetText(QString());
}

void TComboBox::AddItem(const QString& item)
{
    QStringList items = Items();
    items.append(item);
    const int index = ItemIndex();
    const QString text = Text();
    SetItems(items);
    m_updating = true;
    const auto restore = qScopeGuard([this] { m_updating = false; });
    if (!m_sorted)
        ComboBox()->setCurrentIndex(index);
    if (ComboBox()->isEditable())
        ComboBox()->setEditText(text);
}

int TComboBox::ItemIndex() const
{
    return ComboBox()->currentIndex();
}

void TComboBox::SetItemIndex(int index)
{
    m_updating = true;
    const auto restore = qScopeGuard([this] { m_updating = false; });
    ComboBox()->setCurrentIndex(index >= 0 && index < ComboBox()->count() ? index : -1);
}

QString TComboBox::Text() const
{
    return ComboBox()->currentText();
}

void TComboBox::SetText(const QString& text)
{
    m_updating = true;
    const auto restore = qScopeGuard([this] { m_updating = false; });
    QComboBox* combo = ComboBox();
    const int index = combo->findText(text, Qt::MatchFixedString | Qt::MatchCaseSensitive);
    combo->setCurrentIndex(index);
    if (combo->isEditable())
        combo->setEditText(text);
}

void TComboBox::SetStyle(TComboBoxStyle style)
{
    m_style = style;
    QComboBox* combo = ComboBox();
    const bool editable = style == csDropDown || style == csSimple;
    if (editable == combo->isEditable() && combo->lineEdit())
        return;
    m_updating = true;
    const auto restore = qScopeGuard([this] { m_updating = false; });
    combo->setEditable(editable);
    if (QLineEdit* edit = combo->lineEdit()) {
        connect(edit, &QLineEdit::textEdited, this, [this] {
            if (m_updating || IsLoading())
                return;
            RunGuarded(this, [this] { Change(); });
        });
        SetMaxLength(m_maxLength);
    }
}

int TComboBox::DropDownCount() const
{
    return ComboBox()->maxVisibleItems();
}

void TComboBox::SetDropDownCount(int count)
{
    ComboBox()->setMaxVisibleItems(std::max(1, count));
}

void TComboBox::SetMaxLength(int length)
{
    m_maxLength = std::max(0, length);
    if (QLineEdit* edit = ComboBox()->lineEdit())
        edit->setMaxLength(m_maxLength > 0 ? m_maxLength : 32767);
}

void TComboBox::SetSorted(bool sorted)
{
    m_sorted = sorted;
    if (sorted)
        SetItems(Items());
}

bool TComboBox::DroppedDown() const
{
    return ComboBox()->view() && ComboBox()->view()->isVisible();
}

void TComboBox::SetDroppedDown(bool down)
{
    if (down)
        ComboBox()->showPopup();
    else
        ComboBox()->hidePopup();
}

void TComboBox::userPicked(int)
{
    if (IsLoading())
        return;
    RunGuarded(this, [this] {
        Change();
        Click();
        Select();
    });
}

void TComboBox::Change()
{
    if (OnChange)
        OnChange(this);
}

void TComboBox::Select()
{
    if (OnSelect)
        OnSelect(this);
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
    QPointer<TButton> self(this);
    TControl::Click();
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

void TButton::watchFormKeys()
{
    TForm* form = (m_default || m_cancel) ? GetParentForm(this) : nullptr;
    QWidget* target = form ? form->Widget() : nullptr;
    if (target == m_watchedForm)
        return;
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
        return false;
    }
    if (watched == m_watchedForm && event->type() == QEvent::KeyPress) {
        // A key no control of the form took reaches the form's widget.
        auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        const bool escape = key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier;
        if (((enter && m_default) || (escape && m_cancel)) && PushButton()->isVisible() && PushButton()->isEnabled()) {
            RunGuarded(this, [this] { Click(); });
            return true;
        }
    }
    return TWinControl::eventFilter(watched, event);
}
