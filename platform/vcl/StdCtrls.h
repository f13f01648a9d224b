#pragma once
// The standard controls: labels, edit boxes, memos, check boxes, radio groups, combo
// boxes and push buttons, each over one Qt widget.
//
// Events started by the person (a click, a key, typing) run inside RunGuarded, so an error
// in a handler reaches Application->HandleException and ends the action. Changing a
// value from code (SetText, SetState, SetItemIndex, Click) runs the same handlers
// directly: an error then propagates to the caller. Nothing fires while a design file is
// being loaded.
#include "vcl_export.h"

#include "Controls.h"
#include "Forms.h"

#include <QStringList>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QCheckBox;
class QGroupBox;
class QButtonGroup;
class QRadioButton;
class QComboBox;
class QPushButton;

using TMouseEvent = std::function<void(TObject* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y)>;

// A caption's text without its accelerator marks: "&Aceptar" -> "Aceptar", "&&" -> "&".
VCL_EXPORT QString StripHotkey(const QString& caption);

// A text that never takes the focus. A click on it, or its accelerator, moves the focus to
// FocusControl.
class VCL_EXPORT TLabel : public TControl {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(TWinControl* FocusControl READ FocusControl WRITE SetFocusControl)
    Q_PROPERTY(TAlignment Alignment READ Alignment WRITE SetAlignment)
    Q_PROPERTY(TTextLayout Layout READ Layout WRITE SetLayout)
    Q_PROPERTY(bool AutoSize READ AutoSize WRITE SetAutoSize)
    Q_PROPERTY(bool WordWrap READ WordWrap WRITE SetWordWrap)
    Q_PROPERTY(bool Transparent READ Transparent WRITE SetTransparent)
    Q_PROPERTY(bool ShowAccelChar READ ShowAccelChar WRITE SetShowAccelChar)

public:
    enum TAlignment { taLeftJustify, taRightJustify, taCenter };
    Q_ENUM(TAlignment)
    enum TTextLayout { tlTop, tlCenter, tlBottom };
    Q_ENUM(TTextLayout)

    explicit TLabel(TComponent* AOwner = nullptr);
    ~TLabel() override;

    QString Caption() const { return m_caption; }
    void SetCaption(const QString& caption);
    TWinControl* FocusControl() const { return m_focusControl; }
    void SetFocusControl(TWinControl* control);
    TAlignment Alignment() const { return m_alignment; }
    void SetAlignment(TAlignment alignment);
    TTextLayout Layout() const { return m_layout; }
    void SetLayout(TTextLayout layout);
    // On: the label takes the size of its text in its font, whatever size a design gave,
    // when it is loaded, shown, and whenever its text or font changes (an inherited font
    // too). With WordWrap only the height follows; a right-aligned label keeps its right
    // edge, any other its left.
    bool AutoSize() const { return m_autoSize; }
    void SetAutoSize(bool autoSize);
    bool WordWrap() const { return m_wordWrap; }
    void SetWordWrap(bool wrap);
    bool Transparent() const { return m_transparent; }
    void SetTransparent(bool transparent);
    bool ShowAccelChar() const { return m_showAccelChar; }
    void SetShowAccelChar(bool show);

    QLabel* LabelWidget() const;
    void Loaded() override;
    // Moves the focus to FocusControl, then runs OnClick.
    void Click() override;

    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseUp;

protected:
    void ApplyColor() override;
    void ApplyFont() override;

private:
    friend class LabelView;
    void updateText();
    void updateAlignment();
    void adjustSize();

    QString m_caption;
    QPointer<TWinControl> m_focusControl;
    TAlignment m_alignment = taLeftJustify;
    TTextLayout m_layout = tlTop;
    bool m_autoSize = true;
    bool m_wordWrap = false;
    bool m_transparent = false;
    bool m_showAccelChar = true;
};

// A one-line edit box. Color paints its background (the Base role); disabled, its text
// keeps a colour readable on that background.
class VCL_EXPORT TEdit : public TWinControl {
    Q_OBJECT
    Q_PROPERTY(QString Text READ Text WRITE SetText)
    Q_PROPERTY(int MaxLength READ MaxLength WRITE SetMaxLength)
    Q_PROPERTY(bool ReadOnly READ ReadOnly WRITE SetReadOnly)
    Q_PROPERTY(TEditCharCase CharCase READ CharCase WRITE SetCharCase)
    Q_PROPERTY(QString PasswordChar READ PasswordChar WRITE SetPasswordChar)
    Q_PROPERTY(bool AutoSelect READ AutoSelect WRITE SetAutoSelect)
    Q_PROPERTY(bool AutoSize READ AutoSize WRITE SetAutoSize)
    Q_PROPERTY(TBorderStyle BorderStyle READ BorderStyle WRITE SetBorderStyle)
    Q_PROPERTY(TAlignment Alignment READ Alignment WRITE SetAlignment)

public:
    enum TEditCharCase { ecNormal, ecUpperCase, ecLowerCase };
    Q_ENUM(TEditCharCase)
    enum TBorderStyle { bsNone, bsSingle };
    Q_ENUM(TBorderStyle)
    enum TAlignment { taLeftJustify, taRightJustify, taCenter };
    Q_ENUM(TAlignment)

    explicit TEdit(TComponent* AOwner = nullptr);

    QString Text() const;
    // Sets the text (in the CharCase) and runs OnChange when it differs.
    void SetText(const QString& text);
    // 0: no limit.
    int MaxLength() const { return m_maxLength; }
    void SetMaxLength(int length);
    bool ReadOnly() const;
    void SetReadOnly(bool readOnly);
    TEditCharCase CharCase() const { return m_charCase; }
    void SetCharCase(TEditCharCase charCase);
    // Empty: the text shows; one character: every character shows as that one.
    QString PasswordChar() const { return m_passwordChar; }
    void SetPasswordChar(const QString& passwordChar);
    // On: the whole text is selected when the edit takes the focus from the keyboard.
    bool AutoSelect() const { return m_autoSelect; }
    void SetAutoSelect(bool autoSelect) { m_autoSelect = autoSelect; }
    bool AutoSize() const { return m_autoSize; }
    void SetAutoSize(bool autoSize) { m_autoSize = autoSize; }
    TBorderStyle BorderStyle() const { return m_borderStyle; }
    void SetBorderStyle(TBorderStyle style);
    TAlignment Alignment() const { return m_alignment; }
    void SetAlignment(TAlignment alignment);

    bool Modified() const;
    void SetModified(bool modified);
    void Clear() { SetText(QString()); }
    void SelectAll();
    int SelStart() const;
    void SetSelStart(int start);
    int SelLength() const;
    void SetSelLength(int length);

    QLineEdit* LineEdit() const;
    // Runs OnChange.
    virtual void Change();

    TNotifyEvent OnChange;
    TKeyPressEvent OnKeyPress;
    TKeyEvent OnKeyDown;
    TKeyEvent OnKeyUp;

protected:
    QPalette::ColorRole ColorRole() const override { return QPalette::Base; }
    // Besides the colour, keeps the disabled text readable on it.
    void ApplyColor() override;
    void ApplyFont() override;
    QString ApplyCharCase(const QString& text) const;

private:
    friend class EditWidget;
    TEditCharCase m_charCase = ecNormal;
    QString m_passwordChar;
    int m_maxLength = 0;
    bool m_autoSelect = true;
    bool m_autoSize = true;
    TBorderStyle m_borderStyle = bsSingle;
    TAlignment m_alignment = taLeftJustify;
    bool m_settingText = false;
};

// A multi-line edit box; Lines holds its text, one entry per line.
class VCL_EXPORT TMemo : public TWinControl {
    Q_OBJECT
    Q_PROPERTY(QStringList Lines READ Lines WRITE SetLines)
    Q_PROPERTY(bool ReadOnly READ ReadOnly WRITE SetReadOnly)
    Q_PROPERTY(bool WordWrap READ WordWrap WRITE SetWordWrap)
    Q_PROPERTY(TScrollStyle ScrollBars READ ScrollBars WRITE SetScrollBars)
    Q_PROPERTY(int MaxLength READ MaxLength WRITE SetMaxLength)
    Q_PROPERTY(bool WantReturns READ WantReturns WRITE SetWantReturns)
    Q_PROPERTY(bool WantTabs READ WantTabs WRITE SetWantTabs)

public:
    enum TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };
    Q_ENUM(TScrollStyle)

    explicit TMemo(TComponent* AOwner = nullptr);

    QStringList Lines() const;
    // Replaces the text and runs OnChange when it differs.
    void SetLines(const QStringList& lines);
    QString Text() const;
    void SetText(const QString& text);
    bool ReadOnly() const;
    void SetReadOnly(bool readOnly);
    bool WordWrap() const { return m_wordWrap; }
    void SetWordWrap(bool wrap);
    TScrollStyle ScrollBars() const { return m_scrollBars; }
    void SetScrollBars(TScrollStyle style);
    // 0: no limit; typing stops at the limit.
    int MaxLength() const { return m_maxLength; }
    void SetMaxLength(int length) { m_maxLength = length; }
    bool WantReturns() const { return m_wantReturns; }
    void SetWantReturns(bool want) { m_wantReturns = want; }
    bool WantTabs() const { return m_wantTabs; }
    void SetWantTabs(bool want);
    void Clear() { SetText(QString()); }

    QPlainTextEdit* TextEdit() const;
    virtual void Change();

    TNotifyEvent OnChange;
    TKeyPressEvent OnKeyPress;
    TKeyEvent OnKeyDown;
    TKeyEvent OnKeyUp;

protected:
    QPalette::ColorRole ColorRole() const override { return QPalette::Base; }
    void ApplyColor() override;
    void ApplyFont() override;

private:
    friend class MemoWidget;
    bool m_wordWrap = true;
    TScrollStyle m_scrollBars = ssNone;
    int m_maxLength = 0;
    bool m_wantReturns = true;
    bool m_wantTabs = false;
    bool m_settingText = false;
};

// A check box with an optional third, indeterminate state (cbGrayed). OnClick runs every
// time the state changes: a click of the person, and also SetChecked/SetState from code
// (from code, errors in the handler reach the caller). It does not run when the state
// stays as it was.
class VCL_EXPORT TCheckBox : public TWinControl {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(bool Checked READ Checked WRITE SetChecked)
    Q_PROPERTY(TCheckBoxState State READ State WRITE SetState)
    Q_PROPERTY(bool AllowGrayed READ AllowGrayed WRITE SetAllowGrayed)
    Q_PROPERTY(TLeftRight Alignment READ Alignment WRITE SetAlignment)
    Q_PROPERTY(bool WordWrap READ WordWrap WRITE SetWordWrap)

public:
    enum TCheckBoxState { cbUnchecked, cbChecked, cbGrayed };
    Q_ENUM(TCheckBoxState)
    // Which side the text is on: taRightJustify puts it right of the box.
    enum TLeftRight { taLeftJustify, taRightJustify };
    Q_ENUM(TLeftRight)

    explicit TCheckBox(TComponent* AOwner = nullptr);

    QString Caption() const { return m_caption; }
    void SetCaption(const QString& caption);
    bool Checked() const { return m_state == cbChecked; }
    void SetChecked(bool checked) { SetState(checked ? cbChecked : cbUnchecked); }
    TCheckBoxState State() const { return m_state; }
    void SetState(TCheckBoxState state);
    // On: a click cycles unchecked -> grayed -> checked -> unchecked; off: a click turns a
    // grayed or cleared box to checked, a checked one to cleared.
    bool AllowGrayed() const { return m_allowGrayed; }
    void SetAllowGrayed(bool allow) { m_allowGrayed = allow; }
    TLeftRight Alignment() const { return m_alignment; }
    void SetAlignment(TLeftRight alignment);
    bool WordWrap() const { return m_wordWrap; }
    void SetWordWrap(bool wrap) { m_wordWrap = wrap; }

    // The state a click of the person moves to.
    TCheckBoxState NextState() const;
    // A click of the person, from code: moves to NextState (which runs OnClick). Data-aware
    // boxes override it to write their field as well.
    virtual void Toggle();
    QCheckBox* CheckBox() const;

private:
    friend class CheckBoxWidget;
    void showState();

    QString m_caption;
    TCheckBoxState m_state = cbUnchecked;
    bool m_allowGrayed = false;
    TLeftRight m_alignment = taRightJustify;
    bool m_wordWrap = false;
};

// A frame with a title (Caption) around other controls. The frame starts at the top of
// the control and the title sits on its top line; children are placed relative to the
// control's top-left, so a child below the title is inside the frame.
class VCL_EXPORT TGroupBox : public TWinControl {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)

public:
    explicit TGroupBox(TComponent* AOwner = nullptr);

    QString Caption() const { return m_caption; }
    void SetCaption(const QString& caption);
    QGroupBox* GroupBox() const;

private:
    QString m_caption;
};

// A framed group of radio buttons, one per entry of Items, laid out in Columns columns
// (filled top to bottom, then left to right) inside the frame, below the title that sits
// on the frame as a group box's does. ItemIndex -1 checks none. OnClick runs
// when the selection changes, by a click or by SetItemIndex from code.
class VCL_EXPORT TRadioGroup : public TWinControl {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(QStringList Items READ Items WRITE SetItems)
    Q_PROPERTY(int ItemIndex READ ItemIndex WRITE SetItemIndex)
    Q_PROPERTY(int Columns READ Columns WRITE SetColumns)

public:
    explicit TRadioGroup(TComponent* AOwner = nullptr);

    QString Caption() const { return m_caption; }
    void SetCaption(const QString& caption);
    QStringList Items() const { return m_items; }
    // Replaces the buttons; the selection stays when its index still exists.
    void SetItems(const QStringList& items);
    int ItemIndex() const { return m_itemIndex; }
    void SetItemIndex(int index);
    int Columns() const { return m_columns; }
    void SetColumns(int columns);

    int ButtonCount() const;
    QRadioButton* Button(int index) const;
    QGroupBox* GroupBox() const;
    void Loaded() override;

private:
    friend class RadioGroupWidget;
    void buildButtons();
    void layoutButtons();
    void showSelection();
    void userSelected(int index);

    QString m_caption;
    QStringList m_items;
    int m_itemIndex = -1;
    int m_columns = 1;
    QButtonGroup* m_group = nullptr;
};

// A drop-down list. csDropDown lets the person type any text; csDropDownList only picks
// an entry of Items. Picking an entry runs OnChange (when the text changes), then OnClick
// and OnSelect; typing runs OnChange. SetText and SetItemIndex from code run nothing.
class VCL_EXPORT TComboBox : public TWinControl {
    Q_OBJECT
    Q_PROPERTY(QStringList Items READ Items WRITE SetItems)
    Q_PROPERTY(int ItemIndex READ ItemIndex WRITE SetItemIndex)
    Q_PROPERTY(QString Text READ Text WRITE SetText)
    Q_PROPERTY(TComboBoxStyle Style READ Style WRITE SetStyle)
    Q_PROPERTY(int DropDownCount READ DropDownCount WRITE SetDropDownCount)
    Q_PROPERTY(int MaxLength READ MaxLength WRITE SetMaxLength)
    Q_PROPERTY(bool Sorted READ Sorted WRITE SetSorted)

public:
    enum TComboBoxStyle { csDropDown, csSimple, csDropDownList, csOwnerDrawFixed, csOwnerDrawVariable };
    Q_ENUM(TComboBoxStyle)

    explicit TComboBox(TComponent* AOwner = nullptr);

    QStringList Items() const;
    // Replaces the entries; nothing is selected afterwards.
    void SetItems(const QStringList& items);
    int ItemIndex() const;
    void SetItemIndex(int index);
    QString Text() const;
    // In a list-only combo, selects the entry of that text (none when there is none).
    void SetText(const QString& text);
    TComboBoxStyle Style() const { return m_style; }
    void SetStyle(TComboBoxStyle style);
    int DropDownCount() const;
    void SetDropDownCount(int count);
    int MaxLength() const { return m_maxLength; }
    void SetMaxLength(int length);
    bool Sorted() const { return m_sorted; }
    void SetSorted(bool sorted);
    bool DroppedDown() const;
    void SetDroppedDown(bool down);
    void Clear();
    void AddItem(const QString& item);

    QComboBox* ComboBox() const;
    virtual void Change();
    virtual void Select();

    TNotifyEvent OnChange;
    TNotifyEvent OnSelect;
    TNotifyEvent OnDropDown;
    TNotifyEvent OnCloseUp;
    TKeyPressEvent OnKeyPress;
    TKeyEvent OnKeyDown;

protected:
    QPalette::ColorRole ColorRole() const override { return QPalette::Base; }
    void ApplyColor() override;
    void ApplyFont() override;

private:
    friend class ComboWidget;
    void userPicked(int index);

    TComboBoxStyle m_style = csDropDown;
    int m_maxLength = 0;
    bool m_sorted = false;
    bool m_updating = false;
};

// A push button. A click runs OnClick; when that returns normally and ModalResult is not
// mrNone, the form the button is on takes the ModalResult (which ends a ShowModal), so a
// handler keeps the form open by throwing (Abort). Within its form, Enter clicks the
// Default button unless a focused control takes the key itself (a focused push button
// is clicked instead); Esc clicks the Cancel button.
class VCL_EXPORT TButton : public TWinControl {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(int ModalResult READ ModalResult WRITE SetModalResult)
    Q_PROPERTY(bool Default READ Default WRITE SetDefault)
    Q_PROPERTY(bool Cancel READ Cancel WRITE SetCancel)
    Q_PROPERTY(bool WordWrap READ WordWrap WRITE SetWordWrap)

public:
    explicit TButton(TComponent* AOwner = nullptr);

    QString Caption() const { return m_caption; }
    void SetCaption(const QString& caption);
    int ModalResult() const { return m_modalResult; }
    void SetModalResult(int result);
    bool Default() const { return m_default; }
    void SetDefault(bool isDefault);
    bool Cancel() const { return m_cancel; }
    void SetCancel(bool isCancel);
    bool WordWrap() const { return m_wordWrap; }
    void SetWordWrap(bool wrap) { m_wordWrap = wrap; }

    QPushButton* PushButton() const;
    void Click() override;
    void Loaded() override;
    void SetParentComponent(TComponent* parent) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    virtual void UpdateCaption();
    // The caption shown: Caption, or what a derived button shows in its place.
    virtual QString ShownCaption() const { return m_caption; }
    // Gives ModalResult, Default and Cancel these values, each unless it was set itself.
    void SetRoleDefaults(int modalResult, bool isDefault, bool isCancel);

private:
    void watchFormKeys();

    bool m_modalResultSet = false;
    bool m_defaultSet = false;
    bool m_cancelSet = false;

    QString m_caption;
    int m_modalResult = mrNone;
    bool m_default = false;
    bool m_cancel = false;
    bool m_wordWrap = false;
    QPointer<QWidget> m_watchedForm;
};

// The form that control lies on, or null.
VCL_EXPORT TForm* GetParentForm(const TControl* control);
