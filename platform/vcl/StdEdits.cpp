// The text-entry controls of StdCtrls.h: edit boxes, memos and combo boxes.
#include "StdCtrls.h"

#include "VclPrivate.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QValidator>

using namespace VclPrivate;

namespace {

// Converts what is typed or pasted into an edit to its CharCase.
class CaseValidator : public QValidator {
public:
    // SetCharCase creates this only for ecUpperCase or ecLowerCase, which is why validate can
    // treat whatever is not ecUpperCase as lower case.
    CaseValidator(TEdit::TEditCharCase charCase, QObject* parent) : QValidator(parent), m_case(charCase) {}
    State validate(QString& input, int&) const override
    {
        // QLineEdit takes over the changed input, so rewriting it here converts the text in place.
        // The answer is Acceptable for any text: characters are converted, not refused.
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
    // The text of a QKeyEvent is fixed once it is built, so a replaced character travels in a
    // copy: when "a" is typed and OnKeyPress makes it "b", Qt's handler gets "b" with the key code
    // still that of A.
    QKeyEvent changed(event->type(), event->key(), event->modifiers(), text, event->isAutoRepeat(), ushort(event->count()));
    handle(&changed);
    // Qt looks at the original event to decide whether the key goes on to the parent widget, so
    // the copy's answer has to be carried back.
    event->setAccepted(changed.isAccepted());
}

} // namespace

// ---------------------------------------------------------------------------------------
// TEdit

class EditWidget : public QLineEdit {
public:
    explicit EditWidget(TEdit* owner) : m_owner(owner) {}

protected:
    // The control's handlers run before QLineEdit sees the key. A swallowed key is accepted rather
    // than ignored, since an ignored key would travel on to the parent widget.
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
    // QLineEdit selects its whole text by itself when the focus arrives by Tab. The base class
    // therefore runs first, and the selection is taken away afterwards when AutoSelect is off.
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
    // The signal comes for typing and for setText alike. m_settingText filters out what SetText
    // does, because SetText calls Change itself and OnChange would otherwise run twice.
    connect(edit, &QLineEdit::textChanged, this, [this] {
        if (m_settingText || IsLoading())
            return;
        RunGuarded(this, [this] { Change(); });
    });
    SetColor(Colors::clWindow);
}

QLineEdit* TEdit::LineEdit() const
{
    // The cast holds because the constructor hands an EditWidget to SetWidget.
    return static_cast<QLineEdit*>(Widget());
}

QString TEdit::Text() const
{
    return LineEdit()->text();
}

// SetText converts before it compares: with ecUpperCase and "ABC" shown, setting "abc" counts as
// no change and OnChange stays quiet.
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
        // The inner block ends before Change is called, so m_settingText is false again when
        // OnChange runs, and edits made while the handler runs are still reported.
        const auto restore = qScopeGuard([this] { m_settingText = false; });
        LineEdit()->setText(text);
    }
    if (!IsLoading())
        Change();
}

// Zero means no limit, and negative lengths count as zero. QLineEdit needs a number in any case,
// so it gets its own default of 32767: -5 is stored as 0 and passed on as 32767.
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

// m_charCase has to be set before the closing SetText, which reads it through ApplyCharCase to
// convert the text already there.
void TEdit::SetCharCase(TEditCharCase charCase)
{
    m_charCase = charCase;
    // setValidator does not delete the validator it replaces, which would otherwise live on as a
    // child of the line edit after every change of case. Deleting null is harmless.
    delete LineEdit()->validator();
    LineEdit()->setValidator(charCase == ecNormal ? nullptr : new CaseValidator(charCase, LineEdit()));
    SetText(Text());
}

// Only the first character counts. An empty string or a null character turns masking off and
// clears the style sheet; "*" gives password mode with character code 42 in the style sheet.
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
    LineEdit()->setAlignment(HorizontalAlignment(alignment) | Qt::AlignVCenter);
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

// selectionStart is -1 when nothing is selected; the cursor position then stands for the start of
// an empty selection.
int TEdit::SelStart() const
{
    const int start = LineEdit()->selectionStart();
    return start < 0 ? LineEdit()->cursorPosition() : start;
}

// Moving the cursor drops the selection, so a caller who wants to select a range sets SelStart
// first and SelLength second.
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

// The helper reads the background and text colours from the widget's palette, so it must follow
// the base class, which may just have changed them.
void TEdit::ApplyColor()
{
    TWinControl::ApplyColor();
    KeepDisabledTextReadable(Widget(), QPalette::Base, QPalette::Text);
}

void TEdit::ApplyFont()
{
    TWinControl::ApplyFont();
    KeepDisabledTextReadable(Widget(), QPalette::Base, QPalette::Text);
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
        // Tested after the key handlers, so OnKeyDown and OnKeyPress see Return even when
        // WantReturns is off.
        const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        if (isReturn && !m_owner->WantReturns()) {
            // Left to the form, where it clicks the default button.
            event->ignore();
            return;
        }
        // QPlainTextEdit has no length limit of its own, so typing is stopped here. With MaxLength
        // 10 and 10 characters present, another letter is dropped, while Backspace and the arrow
        // keys still work because their text is empty or not printable. With a selection the key
        // passes, as it replaces text.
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
    // Tab moves to the next control until SetWantTabs(true) makes it insert a tab character.
    edit->setTabChangesFocus(true);
    SetWidget(edit);
    WatchFocus(this, edit);
    // Reports the user's edits only; SetText calls Change itself once its text is in place.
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

// Splitting an empty string would give one empty line, so an empty memo is answered with an empty
// list. A trailing line break does count: "a\n" gives "a" and "".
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

// Setting the text already shown does nothing, which also keeps the cursor and the undo history
// that setPlainText would reset.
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

// The bars are either always on or always off, whatever the length of the text; there is no
// automatic mode.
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

void TMemo::ApplyColor()
{
    TWinControl::ApplyColor();
    KeepDisabledTextReadable(Widget(), QPalette::Base, QPalette::Text);
}

void TMemo::ApplyFont()
{
    TWinControl::ApplyFont();
    KeepDisabledTextReadable(Widget(), QPalette::Base, QPalette::Text);
}

// ---------------------------------------------------------------------------------------
// TComboBox

class ComboWidget : public QComboBox {
public:
    explicit ComboWidget(TComboBox* owner) : m_owner(owner) {}

    // OnDropDown runs before the list opens, so a handler can still fill or change the items that
    // are about to be shown.
    void showPopup() override
    {
        TComboBox* owner = m_owner;
        if (owner->OnDropDown)
            RunGuarded(owner, [owner] { owner->OnDropDown(owner); });
        QComboBox::showPopup();
    }
    // The list is closed before OnCloseUp runs, the reverse of the order in showPopup.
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
    // Without this, pressing Enter in the edit field would add the typed text to the list.
    combo->setInsertPolicy(QComboBox::NoInsert);
    SetWidget(combo);
    WatchFocus(this, combo);
    // activated comes only from a choice by the user, unlike currentIndexChanged, so setting the
    // index or the items from code does not run OnChange, OnClick or OnSelect through here.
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

// Replaces the whole list and leaves no item selected. An editable combo keeps the text in its
// edit field, even when no item matches it.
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
    // Adding to an empty combo makes Qt select the first item, so the selection is taken back.
    // That also empties the edit field, hence the saved text is written last.
    combo->setCurrentIndex(-1);
    if (combo->isEditable())
        combo->setEditText(text);
}

// SetItems keeps the edit field's text, so it has to be cleared separately.
void TComboBox::Clear()
{
    SetItems({});
    SetText(QString());
}

void TComboBox::AddItem(const QString& item)
{
    QStringList items = Items();
    items.append(item);
    // Index and text are read before SetItems, which drops the selection.
    const int index = ItemIndex();
    const QString text = Text();
    SetItems(items);
    // SetItems has reset the flag on its way out, so it is raised again for the remaining changes.
    m_updating = true;
    const auto restore = qScopeGuard([this] { m_updating = false; });
    // After sorting, the old index may name another item: with "b" and "d" and index 1 on "d",
    // adding "a" puts "b" at 1. A sorted combo is therefore left without a selected item.
    if (!m_sorted)
        ComboBox()->setCurrentIndex(index);
    if (ComboBox()->isEditable())
        ComboBox()->setEditText(text);
}

int TComboBox::ItemIndex() const
{
    return ComboBox()->currentIndex();
}

// An index outside the list deselects instead of being ignored: with 3 items, both 3 and -1 give
// -1.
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
    // The whole text must match, upper and lower case included. Without a match the index is -1: a
    // list-only combo then shows no item, while an editable one still takes the text below.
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
    // An already editable combo keeps its line edit, so textEdited is not connected a second time
    // and OnChange runs once for each edit.
    if (editable == combo->isEditable() && combo->lineEdit())
        return;
    m_updating = true;
    const auto restore = qScopeGuard([this] { m_updating = false; });
    combo->setEditable(editable);
    if (QLineEdit* edit = combo->lineEdit()) {
        // textEdited reports typing only, not setEditText, so choosing an item reaches OnChange
        // through userPicked alone.
        connect(edit, &QLineEdit::textEdited, this, [this] {
            if (m_updating || IsLoading())
                return;
            RunGuarded(this, [this] { Change(); });
        });
        // setEditable(true) has just made a new line edit that knows nothing of the limit set
        // earlier.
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

// The length is remembered even without an edit field, so that SetStyle can apply it when one
// appears.
void TComboBox::SetMaxLength(int length)
{
    m_maxLength = std::max(0, length);
    if (QLineEdit* edit = ComboBox()->lineEdit())
        edit->setMaxLength(m_maxLength > 0 ? m_maxLength : 32767);
}

// Switching sorting on puts the present items through SetItems, which also deselects the current
// one; switching it off leaves them in their sorted order.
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

// The order is OnChange, then Click, then OnSelect. They share one guarded call, so an exception
// in one skips those after it.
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

void TComboBox::ApplyColor()
{
    TWinControl::ApplyColor();
    KeepDisabledTextReadable(Widget(), QPalette::Base, QPalette::Text);
}

void TComboBox::ApplyFont()
{
    TWinControl::ApplyFont();
    KeepDisabledTextReadable(Widget(), QPalette::Base, QPalette::Text);
}
