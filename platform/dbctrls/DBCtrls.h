#pragma once
// Data-aware controls: an edit, a check box, a radio group and a label that show a field
// of their data source's current row and write it back.
//
// A control follows its field through a TFieldDataLink: it shows the field again whenever
// the dataset reports a record or dataset change or a scroll. The first change the person
// makes puts the dataset into edit through the link (so AfterEdit runs before anything is
// written); an edit box writes its text on the link's UpdateData (which the dataset asks
// for before a post), on leaving the control and on Enter; check boxes and radio groups
// write at the click. Actions of the person run inside RunGuarded.
#include "dbctrls_export.h"

#include "DB.h"
#include "StdCtrls.h"

#include <functional>

// The link of a control to one field of its data source. The callbacks are the control's;
// the field is looked up by name whenever the dataset opens or changes its fields.
class DBCTRLS_EXPORT TFieldDataLink : public TDataLink {
public:
    QString FieldName() const { return m_fieldName; }
    void SetFieldName(const QString& name);
    // Null while the data source is inactive or has no field of that name.
    TField* Field() const { return m_field; }
    // Whether the field may be written: a stored, writable field on a writable link.
    bool CanModify() const;
    // Puts the dataset into edit for a change of the person; false when it cannot.
    bool Edit();
    // The control holds text that its field has not taken yet.
    void Modified() { m_modified = true; }
    bool IsModified() const { return m_modified; }
    // Forgets the pending text and shows the field again.
    void Reset();

    std::function<void()> OnDataChange;
    std::function<void()> OnEditingChange;
    std::function<void()> OnUpdateData;
    std::function<void()> OnActiveChange;
    std::function<void()> OnFocusControl;

protected:
    void ActiveChanged() override;
    void RecordChanged(TField* Field) override;
    void LayoutChanged() override;
    void EditingChanged() override;
    void UpdateData() override;
    void FocusControl(TField* Field) override;

private:
    void updateField();
    void dataChange();

    QString m_fieldName;
    QPointer<TField> m_field;
    bool m_modified = false;
};

// An edit box over a field. MaxLength 0 takes the field's size. The box is read-only while
// its field cannot be written (ReadOnly, a calculated or read-only field, an inactive
// data source, which shows empty text). Esc forgets the text typed and shows the field's.
class DBCTRLS_EXPORT TDBEdit : public TEdit {
    Q_OBJECT
    Q_PROPERTY(TDataSource* DataSource READ DataSource WRITE SetDataSource)
    Q_PROPERTY(QString DataField READ DataField WRITE SetDataField)
    Q_PROPERTY(bool ReadOnly READ ReadOnly WRITE SetReadOnly)
    Q_PROPERTY(int MaxLength READ MaxLength WRITE SetMaxLength)

public:
    explicit TDBEdit(TComponent* AOwner = nullptr);
    ~TDBEdit() override;

    TDataSource* DataSource() const { return m_link.DataSource(); }
    void SetDataSource(TDataSource* source);
    QString DataField() const { return m_link.FieldName(); }
    void SetDataField(const QString& name);
    TField* Field() const { return m_link.Field(); }
    bool ReadOnly() const { return m_link.ReadOnly(); }
    void SetReadOnly(bool readOnly);
    int MaxLength() const { return m_maxLength; }
    void SetMaxLength(int length);

    // Writes the pending text into the field now (a refusal reaches the caller, after the
    // field's value is shown again).
    void UpdateRecord();
    void Change() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showField();
    void updateEditable();
    void writeText();
    bool changesText(const class QKeyEvent* key) const;

    TFieldDataLink m_link;
    int m_maxLength = 0;
    bool m_showing = false;
};

// A check box over a field: checked when the field's text is ValueChecked, unchecked when
// it is ValueUnchecked, indeterminate (cbGrayed) for any other text, empty included.
// A click of the person puts the dataset into edit and writes ValueChecked (from
// unchecked or indeterminate) or ValueUnchecked at once. OnClick runs whenever the shown
// state changes: by a click, and also when the box shows another row's value (a scroll,
// an open, a new row), but not when the state stays the same. SetChecked and SetState
// from code only change what is shown (running OnClick when it changes): they write
// nothing and do not put the dataset into edit; the field shows again at the next change
// of the row's values.
class DBCTRLS_EXPORT TDBCheckBox : public TCheckBox {
    Q_OBJECT
    Q_PROPERTY(TDataSource* DataSource READ DataSource WRITE SetDataSource)
    Q_PROPERTY(QString DataField READ DataField WRITE SetDataField)
    Q_PROPERTY(QString ValueChecked READ ValueChecked WRITE SetValueChecked)
    Q_PROPERTY(QString ValueUnchecked READ ValueUnchecked WRITE SetValueUnchecked)
    Q_PROPERTY(bool ReadOnly READ ReadOnly WRITE SetReadOnly)

public:
    explicit TDBCheckBox(TComponent* AOwner = nullptr);
    ~TDBCheckBox() override;

    TDataSource* DataSource() const { return m_link.DataSource(); }
    void SetDataSource(TDataSource* source);
    QString DataField() const { return m_link.FieldName(); }
    void SetDataField(const QString& name);
    TField* Field() const { return m_link.Field(); }
    QString ValueChecked() const { return m_valueChecked; }
    void SetValueChecked(const QString& value);
    QString ValueUnchecked() const { return m_valueUnchecked; }
    void SetValueUnchecked(const QString& value);
    bool ReadOnly() const { return m_link.ReadOnly(); }
    void SetReadOnly(bool readOnly) { m_link.SetReadOnly(readOnly); }

    // The state the field's value shows as.
    TCheckBoxState FieldState() const;
    // A click of the person: writes the field (see above).
    void Toggle() override;

private:
    void showField();

    TFieldDataLink m_link;
    QString m_valueChecked = QStringLiteral("True");
    QString m_valueUnchecked = QStringLiteral("False");
};

// A radio group over a field: the item whose value equals the field's text is selected,
// none for any other text. Values holds the stored codes, one per item; without Values
// the items' texts are stored. A click of the person (or SetItemIndex from code) puts the
// dataset into edit and writes the item's value. OnClick and OnChange run whenever the
// selection changes, also when another row's value shows.
class DBCTRLS_EXPORT TDBRadioGroup : public TRadioGroup {
    Q_OBJECT
    Q_PROPERTY(TDataSource* DataSource READ DataSource WRITE SetDataSource)
    Q_PROPERTY(QString DataField READ DataField WRITE SetDataField)
    Q_PROPERTY(QStringList Items READ Items WRITE SetItems)
    Q_PROPERTY(QStringList Values READ Values WRITE SetValues)
    Q_PROPERTY(bool ReadOnly READ ReadOnly WRITE SetReadOnly)

public:
    explicit TDBRadioGroup(TComponent* AOwner = nullptr);
    ~TDBRadioGroup() override;

    TDataSource* DataSource() const { return m_link.DataSource(); }
    void SetDataSource(TDataSource* source);
    QString DataField() const { return m_link.FieldName(); }
    void SetDataField(const QString& name);
    TField* Field() const { return m_link.Field(); }
    // New items select by the field's value again.
    void SetItems(const QStringList& items);
    QStringList Values() const { return m_values; }
    void SetValues(const QStringList& values);
    bool ReadOnly() const { return m_link.ReadOnly(); }
    void SetReadOnly(bool readOnly) { m_link.SetReadOnly(readOnly); }

    // The value item `index` stores.
    QString ItemValue(int index) const;
    // The selected item's value; empty when none is selected.
    QString Value() const;

    void Click() override;
    void Loaded() override;

    TNotifyEvent OnChange;

private:
    void showField();
    int fieldIndex() const;
    void showIndex(int index, bool notify);

    TFieldDataLink m_link;
    QStringList m_values;
    bool m_showing = false;
    bool m_silent = false;
    bool m_writing = false;
};

// A label showing a field's display text; it takes no input.
class DBCTRLS_EXPORT TDBText : public TLabel {
    Q_OBJECT
    Q_PROPERTY(TDataSource* DataSource READ DataSource WRITE SetDataSource)
    Q_PROPERTY(QString DataField READ DataField WRITE SetDataField)

public:
    explicit TDBText(TComponent* AOwner = nullptr);
    ~TDBText() override;

    TDataSource* DataSource() const { return m_link.DataSource(); }
    void SetDataSource(TDataSource* source);
    QString DataField() const { return m_link.FieldName(); }
    void SetDataField(const QString& name);
    TField* Field() const { return m_link.Field(); }

private:
    void showField();

    TFieldDataLink m_link;
};

class QToolButton;

// Buttons that move through a dataset and edit it. Each button is enabled while its
// action makes sense: first and prior away from the first row, next and last away from
// the last, edit while browsing, post and cancel while editing, delete with a row.
// A click runs BeforeAction (which may refuse by throwing), the action, then OnClick,
// all guarded.
class DBCTRLS_EXPORT TDBNavigator : public TWinControl {
    Q_OBJECT
    Q_PROPERTY(TDataSource* DataSource READ DataSource WRITE SetDataSource)
    Q_PROPERTY(TButtonSet VisibleButtons READ VisibleButtons WRITE SetVisibleButtons)
    Q_PROPERTY(bool Flat READ Flat WRITE SetFlat)
    Q_PROPERTY(QStringList Hints READ Hints WRITE SetHints)
    Q_PROPERTY(bool ConfirmDelete READ ConfirmDelete WRITE SetConfirmDelete)

public:
    enum TNavigateBtn {
        nbFirst = 0x1,
        nbPrior = 0x2,
        nbNext = 0x4,
        nbLast = 0x8,
        nbInsert = 0x10,
        nbDelete = 0x20,
        nbEdit = 0x40,
        nbPost = 0x80,
        nbCancel = 0x100,
        nbRefresh = 0x200,
    };
    Q_DECLARE_FLAGS(TButtonSet, TNavigateBtn)
    Q_FLAG(TButtonSet)
    using TNavClickEvent = std::function<void(TObject* Sender, TNavigateBtn Button)>;

    explicit TDBNavigator(TComponent* AOwner = nullptr);
    ~TDBNavigator() override;

    TDataSource* DataSource() const;
    void SetDataSource(TDataSource* source);
    TButtonSet VisibleButtons() const { return m_visible; }
    void SetVisibleButtons(TButtonSet buttons);
    bool Flat() const { return m_flat; }
    void SetFlat(bool flat);
    // Tooltips, one per button in the order of TNavigateBtn; missing entries keep theirs.
    QStringList Hints() const { return m_hints; }
    void SetHints(const QStringList& hints);
    bool ConfirmDelete() const { return m_confirmDelete; }
    void SetConfirmDelete(bool confirm) { m_confirmDelete = confirm; }

    QToolButton* Button(TNavigateBtn button) const;
    // The button's action, as a click runs it (errors reach the caller).
    void BtnClick(TNavigateBtn button);
    // Enables the buttons for the dataset's position and state.
    void UpdateButtons();

    TNavClickEvent BeforeAction;
    // Hides the plain OnClick of controls: a navigator tells which button was clicked.
    TNavClickEvent OnClick;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Link;
    void layoutButtons();

    std::unique_ptr<Link> m_link;
    QList<QToolButton*> m_buttons;
    TButtonSet m_visible;
    bool m_flat = false;
    bool m_confirmDelete = true;
    QStringList m_hints;
};
Q_DECLARE_OPERATORS_FOR_FLAGS(TDBNavigator::TButtonSet)
