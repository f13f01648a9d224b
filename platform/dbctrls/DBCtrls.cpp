#include "DBCtrls.h"

#include "ClassRegistry.h"
#include "Events.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScopeGuard>

namespace {

const TRegistration registration([] {
    RegisterClass<TDBEdit>();
    RegisterClass<TDBCheckBox>();
    RegisterClass<TDBRadioGroup>();
    RegisterClass<TDBText>();
    TEvents<TDBRadioGroup>().add("OnChange", &TDBRadioGroup::OnChange);
});

void call(const std::function<void()>& f)
{
    if (f)
        f();
}

} // namespace

// ---------------------------------------------------------------------------------------
// TFieldDataLink

void TFieldDataLink::SetFieldName(const QString& name)
{
    if (name == m_fieldName)
        return;
    m_fieldName = name;
    updateField();
}

bool TFieldDataLink::CanModify() const
{
    const TDataSet* ds = DataSet();
    return !ReadOnly() && m_field && m_field->FieldKind() == fkData && !m_field->ReadOnly() && !(ds && ds->ReadOnly());
}

bool TFieldDataLink::Edit()
{
    return CanModify() && TDataLink::Edit();
}

void TFieldDataLink::Reset()
{
    m_modified = false;
    call(OnDataChange);
}

void TFieldDataLink::updateField()
{
    TDataSet* ds = Active() ? DataSet() : nullptr;
    TField* field = ds && !m_fieldName.isEmpty() ? ds->FindField(m_fieldName) : nullptr;
    m_field = field;
    dataChange();
}

void TFieldDataLink::dataChange()
{
    m_modified = false;
    call(OnDataChange);
}

void TFieldDataLink::ActiveChanged()
{
    updateField();
    call(OnActiveChange);
}

void TFieldDataLink::RecordChanged(TField* Field)
{
    // A write to one field recomputes the row's look-up and calculated fields: controls
    // of those show again too, while a control of another stored field keeps what the
    // person may be typing in it.
    if (!Field || Field == m_field || (m_field && m_field->FieldKind() != fkData))
        dataChange();
}

void TFieldDataLink::LayoutChanged()
{
    updateField();
}

void TFieldDataLink::EditingChanged()
{
    call(OnEditingChange);
}

void TFieldDataLink::UpdateData()
{
    if (!m_modified)
        return;
    call(OnUpdateData);
    m_modified = false;
}

void TFieldDataLink::FocusControl(TField* Field)
{
    if (Field && Field == m_field)
        call(OnFocusControl);
}

// ---------------------------------------------------------------------------------------
// TDBEdit

TDBEdit::TDBEdit(TComponent* AOwner)
    : TEdit(AOwner)
{
    m_link.OnDataChange = [this] { showField(); };
    m_link.OnEditingChange = [this] { updateEditable(); };
    m_link.OnActiveChange = [this] { updateEditable(); };
    m_link.OnUpdateData = [this] { writeText(); };
    m_link.OnFocusControl = [this] {
        if (CanFocus())
            SetFocus();
    };
    // Installed after the edit's own watchers, so it sees keys and focus changes first:
    // the dataset enters edit before a key changes the text, and the text is written
    // before OnExit runs.
    LineEdit()->installEventFilter(this);
    updateEditable();
}

TDBEdit::~TDBEdit()
{
    m_link.OnDataChange = nullptr;
    m_link.SetDataSource(nullptr);
}

void TDBEdit::SetDataSource(TDataSource* source)
{
    m_link.SetDataSource(source);
    showField();
    updateEditable();
}

void TDBEdit::SetDataField(const QString& name)
{
    m_link.SetFieldName(name);
    updateEditable();
}

void TDBEdit::SetReadOnly(bool readOnly)
{
    m_link.SetReadOnly(readOnly);
    updateEditable();
}

void TDBEdit::SetMaxLength(int length)
{
    m_maxLength = std::max(0, length);
    updateEditable();
}

void TDBEdit::updateEditable()
{
    TField* field = m_link.Field();
    const bool readOnly = !m_link.CanModify();
    if (readOnly != TEdit::ReadOnly())
        TEdit::SetReadOnly(readOnly);
    int length = m_maxLength;
    if (length == 0 && qobject_cast<TStringField*>(field))
        length = field->Size();
    // Setting the length sets the text again, which would lose the person's selection.
    if (length != TEdit::MaxLength())
        TEdit::SetMaxLength(length);
}

void TDBEdit::showField()
{
    updateEditable();
    TField* field = m_link.Field();
    QString text;
    if (field)
        text = m_link.Editing() && Focused() ? field->AsString() : field->DisplayText();
    m_showing = true;
    const auto restore = qScopeGuard([this] { m_showing = false; });
    SetText(text);
    SetModified(false);
}

void TDBEdit::writeText()
{
    TField* field = m_link.Field();
    if (!field)
        return;
    try {
        field->SetAsString(Text());
    } catch (...) {
        // The field keeps its value; so does the box, and the person is taken back to it.
        m_link.Reset();
        if (CanFocus() && !Focused())
            SetFocus();
        throw;
    }
}

void TDBEdit::UpdateRecord()
{
    m_link.UpdateRecord();
}

void TDBEdit::Change()
{
    if (!m_showing && !IsLoading()) {
        if (!m_link.Editing()) {
            // A change that came without a key (a paste from the menu, an undo): the
            // dataset enters edit now, and the text survives the field showing again.
            const QString text = Text();
            try {
                if (!m_link.Edit()) {
                    m_link.Reset();
                    return;
                }
            } catch (...) {
                m_link.Reset();
                throw;
            }
            m_showing = true;
            const auto restore = qScopeGuard([this] { m_showing = false; });
            SetText(text);
        }
        m_link.Modified();
    }
    TEdit::Change();
}

bool TDBEdit::changesText(const QKeyEvent* key) const
{
    if (key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Delete)
        return true;
    if (key->matches(QKeySequence::Paste) || key->matches(QKeySequence::Cut) || key->matches(QKeySequence::Undo)
        || key->matches(QKeySequence::Redo))
        return true;
    const QString text = key->text();
    return !text.isEmpty() && text.front().isPrint() && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
}

bool TDBEdit::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != LineEdit())
        return TEdit::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::ShortcutOverride: {
        // Esc forgets the typed text first; only an edit with nothing typed leaves Esc to
        // the form (which cancels the row's pending change).
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier && m_link.IsModified())
            event->accept();
        return false;
    }
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (enter) {
            bool written = true;
            if (m_link.IsModified()) {
                written = false;
                RunGuarded(this, [&] {
                    UpdateRecord();
                    written = true;
                });
            }
            // Left to the form (its default button) once the text is in the field.
            return !written;
        }
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
            if (!m_link.IsModified())
                return false;
            m_link.Reset();
            SelectAll();
            return true;
        }
        if (!changesText(key) || !m_link.CanModify())
            return false;
        if (m_link.Editing())
            return false;
        bool editing = false;
        RunGuarded(this, [&] { editing = m_link.Edit(); });
        // A dataset that refused to enter edit keeps the key from changing the text.
        return !editing;
    }
    case QEvent::FocusOut: {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason || !m_link.IsModified())
            return false;
        RunGuarded(this, [this] { UpdateRecord(); });
        return false;
    }
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------------------
// TDBCheckBox

TDBCheckBox::TDBCheckBox(TComponent* AOwner)
    : TCheckBox(AOwner)
{
    m_link.OnDataChange = [this] { showField(); };
    m_link.OnFocusControl = [this] {
        if (CanFocus())
            SetFocus();
    };
}

TDBCheckBox::~TDBCheckBox()
{
    m_link.OnDataChange = nullptr;
    m_link.SetDataSource(nullptr);
}

void TDBCheckBox::SetDataSource(TDataSource* source)
{
    m_link.SetDataSource(source);
    showField();
}

void TDBCheckBox::SetDataField(const QString& name)
{
    m_link.SetFieldName(name);
}

void TDBCheckBox::SetValueChecked(const QString& value)
{
    m_valueChecked = value;
    showField();
}

void TDBCheckBox::SetValueUnchecked(const QString& value)
{
    m_valueUnchecked = value;
    showField();
}

TCheckBox::TCheckBoxState TDBCheckBox::FieldState() const
{
    TField* field = m_link.Field();
    if (!field)
        return cbUnchecked;
    const QString text = field->AsString();
    if (text == m_valueChecked)
        return cbChecked;
    if (text == m_valueUnchecked)
        return cbUnchecked;
    return cbGrayed;
}

void TDBCheckBox::showField()
{
    SetState(FieldState());
}

void TDBCheckBox::Toggle()
{
    if (!m_link.Edit())
        return;
    // The written value comes back through the link and shows (running OnClick).
    m_link.Field()->SetAsString(State() == cbChecked ? m_valueUnchecked : m_valueChecked);
    showField();
}

// ---------------------------------------------------------------------------------------
// TDBRadioGroup

TDBRadioGroup::TDBRadioGroup(TComponent* AOwner)
    : TRadioGroup(AOwner)
{
    m_link.OnDataChange = [this] { showField(); };
    m_link.OnFocusControl = [this] {
        if (CanFocus())
            SetFocus();
    };
}

TDBRadioGroup::~TDBRadioGroup()
{
    m_link.OnDataChange = nullptr;
    m_link.SetDataSource(nullptr);
}

void TDBRadioGroup::SetDataSource(TDataSource* source)
{
    m_link.SetDataSource(source);
    showField();
}

void TDBRadioGroup::SetDataField(const QString& name)
{
    m_link.SetFieldName(name);
}

void TDBRadioGroup::SetItems(const QStringList& items)
{
    TRadioGroup::SetItems(items);
    showField();
}

void TDBRadioGroup::SetValues(const QStringList& values)
{
    m_values = values;
    showField();
}

QString TDBRadioGroup::ItemValue(int index) const
{
    if (index < 0 || index >= Items().size())
        return {};
    return m_values.isEmpty() ? Items().at(index) : m_values.value(index);
}

QString TDBRadioGroup::Value() const
{
    return ItemValue(ItemIndex());
}

void TDBRadioGroup::Loaded()
{
    TRadioGroup::Loaded();
    showField();
}

void TDBRadioGroup::showIndex(int index, bool notify)
{
    m_showing = true;
    m_silent = !notify;
    const auto restore = qScopeGuard([this] { m_showing = m_silent = false; });
    SetItemIndex(index);
}

int TDBRadioGroup::fieldIndex() const
{
    TField* field = m_link.Field();
    if (!field)
        return -1;
    const QString text = field->AsString();
    for (int i = 0; i < Items().size(); ++i)
        if (ItemValue(i) == text)
            return i;
    return -1;
}

void TDBRadioGroup::showField()
{
    if (!IsLoading() && !m_writing)
        showIndex(fieldIndex(), true);
}

void TDBRadioGroup::Click()
{
    if (m_silent)
        return;
    if (!m_showing && !IsLoading()) {
        // The selection was changed by the person or from code: the field takes it. A
        // refusal shows the field's item again, which is no change of the selection.
        // The dataset entering edit shows the row's values again, which must not undo the
        // selection being written.
        const int chosen = ItemIndex();
        try {
            bool editing = false;
            {
                m_writing = true;
                const auto restore = qScopeGuard([this] { m_writing = false; });
                editing = m_link.Edit();
            }
            if (!editing) {
                showIndex(fieldIndex(), false);
                return;
            }
            m_link.Field()->SetAsString(ItemValue(chosen));
        } catch (...) {
            showIndex(fieldIndex(), false);
            throw;
        }
    }
    TRadioGroup::Click();
    if (OnChange)
        OnChange(this);
}

// ---------------------------------------------------------------------------------------
// TDBText

TDBText::TDBText(TComponent* AOwner)
    : TLabel(AOwner)
{
    SetAutoSize(false);
    m_link.OnDataChange = [this] { showField(); };
}

TDBText::~TDBText()
{
    m_link.OnDataChange = nullptr;
    m_link.SetDataSource(nullptr);
}

void TDBText::SetDataSource(TDataSource* source)
{
    m_link.SetDataSource(source);
    showField();
}

void TDBText::SetDataField(const QString& name)
{
    m_link.SetFieldName(name);
}

void TDBText::showField()
{
    TField* field = m_link.Field();
    SetCaption(field ? field->DisplayText() : QString());
}
