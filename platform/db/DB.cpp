/*
 * Holds rows in memory with a cursor over them and controls when they may be read, edited,
 * inserted or deleted. The current row is copied into a buffer, and field reads and writes go
 * through a pointer to the active row, normally that buffer; the stored rows change only in the
 * Internal steps of a post or delete. A cursor move first settles a pending edit, runs
 * BeforeScroll, reloads the buffer and notifies the data sources before AfterScroll. Calculated
 * and lookup values are never stored: they are worked out again whenever a row is loaded, changed
 * or searched by them.
 */
#include "DB.h"
#include "DB_p.h"
#include "DBUtil_p.h"

#include "ClassRegistry.h"
#include "Events.h"

#include <QScopeGuard>
#include <algorithm>

namespace {

// The dataset events are entered for TDataSet itself. Because look-ups climb the class chain, a
// design file can bind them on a derived dataset class too.
const TRegistration registration([] {
    RegisterClass<TDataSource>();
    TEvents<TDataSet>()
        .add("BeforeOpen", &TDataSet::BeforeOpen)
        .add("AfterOpen", &TDataSet::AfterOpen)
        .add("BeforeClose", &TDataSet::BeforeClose)
        .add("AfterClose", &TDataSet::AfterClose)
        .add("BeforeInsert", &TDataSet::BeforeInsert)
        .add("AfterInsert", &TDataSet::AfterInsert)
        .add("BeforeEdit", &TDataSet::BeforeEdit)
        .add("AfterEdit", &TDataSet::AfterEdit)
        .add("BeforePost", &TDataSet::BeforePost)
        .add("AfterPost", &TDataSet::AfterPost)
        .add("BeforeCancel", &TDataSet::BeforeCancel)
        .add("AfterCancel", &TDataSet::AfterCancel)
        .add("BeforeDelete", &TDataSet::BeforeDelete)
        .add("AfterDelete", &TDataSet::AfterDelete)
        .add("BeforeScroll", &TDataSet::BeforeScroll)
        .add("AfterScroll", &TDataSet::AfterScroll)
        .add("OnNewRecord", &TDataSet::OnNewRecord)
        .add("OnCalcFields", &TDataSet::OnCalcFields)
        .add("OnPostError", &TDataSet::OnPostError)
        .add("OnDeleteError", &TDataSet::OnDeleteError)
        .add("OnEditError", &TDataSet::OnEditError);
    TEvents<TDataSource>()
        .add("OnDataChange", &TDataSource::OnDataChange)
        .add("OnStateChange", &TDataSource::OnStateChange)
        .add("OnUpdateData", &TDataSource::OnUpdateData);
});

// The two states with a pending row in the buffer. dsCalcFields is not one of them, so
// CheckFieldWrite has to deal with that state before it asks here.
bool editing(TDataSetState state)
{
    return state == dsEdit || state == dsInsert;
}

} // namespace

// ---- TDataSet ----------------------------------------------------------------------

TDataSet::TDataSet(TComponent* AOwner)
    : TComponent(AOwner), d(std::make_unique<TDataSetPrivate>())
{
}

TDataSet::~TDataSet()
{
    // Skipped when BeforeDestruction has already closed the dataset. The loops run over copies of
    // the lists, since a source that reacts may change the original.
    if (d->state != dsInactive) {
        d->state = dsInactive;
        d->rows.clear();
        for (TDataSource* source : QList<TDataSource*>(d->sources))
            source->StateChanged();
    }
    for (TDataSource* source : QList<TDataSource*>(d->sources))
        source->m_dataSet = nullptr;
    // Default fields are owned by this dataset; they must not reach back into it.
    for (TField* field : QList<TField*>(d->fields))
        field->m_dataSet = nullptr;
    // Both member lists are emptied before any field is freed, so a removal that arrives meanwhile
    // finds no entry and changes nothing.
    const QList<TField*> defaults = d->defaultFields;
    d->defaultFields.clear();
    d->fields.clear();
    for (TField* field : defaults)
        field->Free();
}

void TDataSet::BeforeDestruction()
{
    // Freed with its owner: the handlers of the owner must not run for a closing dataset.
    if (d->state != dsInactive) {
        // Set directly rather than through SetState, which would notify the sources before the
        // rows and the cursor are cleared.
        d->state = dsInactive;
        d->insertPos = -1;
        d->rows.clear();
        d->current = -1;
        DataEvent(deUpdateState);
    }
}

// Carries out an opening that was asked for while the component was loading. The flag is cleared
// first, so an exception from Open leaves no request behind.
void TDataSet::Loaded()
{
    if (d->streamedActive) {
        d->streamedActive = false;
        Open();
    }
}

// While loading, only the wish is recorded, because the fields and other components may not be
// complete yet. The last value counts: a later false withdraws an earlier true.
void TDataSet::SetActive(bool active)
{
    if (IsLoading()) {
        d->streamedActive = active;
        return;
    }
    if (active)
        Open();
    else
        Close();
}

TDataSetState TDataSet::State() const
{
    return d->state;
}

bool TDataSet::Modified() const
{
    return d->modified;
}

// Callers rely on this not returning: FieldByName, for one, hands out its pointer right after the
// check and would otherwise return null.
void TDataSet::DatabaseError(const QString& message) const
{
    throw EDatabaseError(message);
}

void TDataSet::CheckActive() const
{
    if (d->state == dsInactive)
        DatabaseError(QStringLiteral("No se puede realizar esta operación en un conjunto de datos cerrado"));
}

// Exceptions from a handler pass through. That is how a Before handler refuses an operation: it
// throws before the step it precedes has begun.
void TDataSet::Notify(const TDataSetNotifyEvent& event)
{
    if (event)
        event(this);
}

// The new state is stored before the sources are told, so they read it when they react. Setting
// the same state again sends nothing.
void TDataSet::SetState(TDataSetState state)
{
    if (d->state == state)
        return;
    d->state = state;
    DataEvent(deUpdateState);
}

void TDataSet::Open()
{
    if (Active())
        return;
    if (IsLoading()) {
        d->streamedActive = true;
        return;
    }
    Notify(BeforeOpen);
    try {
        // The state stays dsInactive until the rows and the first buffer are ready. With three
        // rows the cursor starts at 0 with Bof true and Eof false; with none it is -1 and both are
        // true.
        InternalOpen();
        d->current = d->rows.empty() ? -1 : 0;
        d->bof = true;
        d->eof = d->rows.empty();
        d->modified = false;
        d->insertPos = -1;
        LoadCurrent();
    } catch (...) {
        // The dataset was not yet marked open, so no state change has to be undone. The error goes
        // on to the caller and AfterOpen does not run.
        d->rows.clear();
        d->current = -1;
        d->buffer.clear();
        DestroyDefaultFields();
        throw;
    }
    SetState(dsBrowse);
    DataEvent(deDataSetChange);
    Notify(AfterOpen);
    if (!IsEmpty())
        Notify(AfterScroll);
}

void TDataSet::Close()
{
    if (!Active()) {
        // Closing a dataset that is still loading also cancels the request to open it in Loaded.
        d->streamedActive = false;
        return;
    }
    // Runs while a pending edit is still there, so the handler can look at it; the edit
    // then goes without any event of its own.
    Notify(BeforeClose);
    d->modified = false;
    d->insertPos = -1;
    // Goes before InternalClose: once inactive, FieldValue answers null, so sources that react to
    // the change do not read rows or default fields about to disappear.
    SetState(dsInactive);
    InternalClose();
    d->rows.clear();
    d->rowIndex.clear();
    d->indexedRows = 0;
    d->current = -1;
    d->buffer.clear();
    d->bof = d->eof = true;
    Notify(AfterClose);
}

// Loads no rows; it only insists on at least one field, as each row is laid out by the field list.
void TDataSet::InternalOpen()
{
    if (d->fields.isEmpty())
        DatabaseError(QStringLiteral("%1: no hay campos definidos").arg(Name()));
}

// Default fields last only as long as the dataset is open; the other fields stay for the next
// opening.
void TDataSet::InternalClose()
{
    DestroyDefaultFields();
}

void TDataSet::Insert()
{
    BeginInsertAppend(false);
}

void TDataSet::Append()
{
    BeginInsertAppend(true);
}

bool TDataSet::ReadOnly() const
{
    return d->readOnly;
}

// The flag is tested when an insert, edit or delete starts, and the reason becomes the text of
// that error. Post does not test it, so an edit already begun can still be stored.
void TDataSet::SetReadOnly(bool ReadOnly, const QString& Reason)
{
    if (d->readOnly == ReadOnly && d->readOnlyReason == Reason)
        return;
    d->readOnly = ReadOnly;
    d->readOnlyReason = Reason;
    // The controls and navigators show whether they may write.
    DataEvent(deDataSetChange);
}

void TDataSet::BeginInsertAppend(bool append)
{
    CheckActive();
    if (d->readOnly)
        DatabaseError(d->readOnlyReason.isEmpty() ? QStringLiteral("Los datos son de solo lectura.") : d->readOnlyReason);
    // Must come before the buffer is replaced: it posts or cancels the earlier edit, which still
    // lives there.
    CheckBrowseMode();
    Notify(BeforeInsert);
    Notify(BeforeScroll);
    // With five rows and the cursor on index 2, Insert gives 2 and Append gives 5; without a
    // current row both give the row count. The new row exists only in the buffer until
    // InternalPost, and d->current keeps pointing at the old row.
    d->insertPos = append || d->current < 0 ? int(d->rows.size()) : d->current;
    d->buffer = TRow(d->fields.size());
    d->active = &d->buffer;
    d->calcPending = false;
    d->modified = false;
    d->bof = d->eof = false;
    SetState(dsInsert);
    try {
        // Runs after the change to dsInsert because CheckFieldWrite would refuse the handler's
        // default values in dsBrowse. If the handler throws, the new row is dropped and the
        // earlier row is shown again.
        Notify(OnNewRecord);
    } catch (...) {
        DropPending();
        DataEvent(deDataSetChange);
        throw;
    }
    // The defaults of a new row are no change of the user's.
    d->modified = false;
    DataSetChanged({TDisplayChange::dcInserted, d->insertPos});
    Notify(AfterInsert);
    Notify(AfterScroll);
}

// Nothing has to be restored in the rows: edits touch only the buffer and an insert leaves
// d->current alone, so loading the current row again discards the pending one.
void TDataSet::DropPending()
{
    d->insertPos = -1;
    d->modified = false;
    SetState(dsBrowse);
    LoadCurrent();
}

// The buffer already holds a copy of the current row, so the change of state is what opens it for
// writing. On an empty dataset, editing turns into appending a first row.
void TDataSet::Edit()
{
    CheckActive();
    if (editing(d->state))
        return;
    if (d->readOnly)
        DatabaseError(d->readOnlyReason.isEmpty() ? QStringLiteral("Los datos son de solo lectura.") : d->readOnlyReason);
    if (IsEmpty()) {
        Append();
        return;
    }
    Notify(BeforeEdit);
    RunWithRetry([] {}, OnEditError);
    d->modified = false;
    SetState(dsEdit);
    CalculateFields(d->buffer);
    DataEvent(deRecordChange);
    Notify(AfterEdit);
}

// Asks the sources to hand over input not yet written to the fields. DataEvent lets this through
// even while controls are disabled.
void TDataSet::UpdateRecord()
{
    if (!editing(d->state))
        DatabaseError(QStringLiteral("No se puede modificar: el conjunto de datos no está en modo de edición"));
    DataEvent(deUpdateRecord);
}

void TDataSet::Post()
{
    CheckActive();
    // Comes first so that BeforePost and the check of required fields see the latest input. It
    // also rejects a Post outside an edit or insert.
    UpdateRecord();
    DataEvent(deCheckBrowseMode);
    Notify(BeforePost);
    // If this or BeforePost throws, the state and the buffer stay as they are, so the values can
    // be corrected and posted again.
    RunWithRetry([this] { InternalPost(); }, OnPostError);
    d->insertPos = -1;
    d->modified = false;
    SetState(dsBrowse);
    // InternalPost has already moved the cursor to an inserted row. Reading the row back also
    // fills its calculated fields, which are stored empty.
    LoadCurrent();
    DataSetChanged({TDisplayChange::dcRow, d->current});
    Notify(AfterPost);
}

// Only an EDatabaseError is offered to the handler; other exceptions leave at once. Without a
// handler the action stays daFail and the error is thrown on. An action other than daFail or
// daAbort runs the operation again, so a handler that wants a retry should first remove the cause.
void TDataSet::RunWithRetry(const std::function<void()>& operation, const TDataSetErrorEvent& onError)
{
    for (;;) {
        try {
            operation();
            return;
        } catch (EDatabaseError& e) {
            TDataAction action = daFail;
            if (onError)
                onError(this, &e, action);
            if (action == daFail)
                throw;
            if (action == daAbort)
                Abort();
        }
    }
}

// Tests for null only, so 0 or false counts as a value. Calculated and lookup fields are passed
// over, and the focus goes to the first missing field before the error is raised.
void TDataSet::CheckRequiredFields()
{
    for (TField* field : d->fields) {
        if (field->FieldKind() == fkData && field->Required() && (*d->active)[field->Index()].isNull()) {
            field->FocusControl();
            DatabaseError(QStringLiteral("El campo '%1' debe tener un valor").arg(field->DisplayLabel()));
        }
    }
}

void TDataSet::InternalPost()
{
    CheckRequiredFields();
    // Works on a copy whose calculated columns are blanked, so that stored rows never carry values
    // that could go stale; the buffer keeps its own.
    TRow stored = *d->active;
    for (TField* field : d->fields)
        if (field->Calculated())
            stored[field->Index()] = QVariant();
    if (d->state == dsInsert) {
        const int id = d->nextId++;
        InsertRowAt(d->insertPos, id, stored);
        d->current = d->insertPos;
        RecordStored(id, true, TRow());
    } else {
        TDataSetRecord& record = d->rows.at(std::size_t(d->current));
        // Copied before the overwrite, because RecordStored is given the earlier values of a
        // changed row. For an inserted row it gets an empty one.
        const TRow before = record.values;
        record.values = stored;
        RecordStored(record.id, false, before);
    }
}

// Called once the row is in place, with its id, whether it was inserted, and its earlier values.
// Nothing further is done here.
void TDataSet::RecordStored(int, bool, const TRow&) {}

void TDataSet::RecordRemoved(int, int, const TRow&) {}

void TDataSet::Cancel()
{
    CheckActive();
    if (!editing(d->state)) {
        CancelStored();
        return;
    }
    DataEvent(deCheckBrowseMode);
    Notify(BeforeCancel);
    const bool wasInsert = d->state == dsInsert;
    // Taken before DropPending, which resets the insert position. A cancelled insert is reported
    // as a removed line with scroll events, as the cursor returns to another row; a cancelled edit
    // only refreshes its line.
    const int row = DisplayRow();
    if (wasInsert)
        Notify(BeforeScroll);
    DropPending();
    DataSetChanged({wasInsert ? TDisplayChange::dcRemoved : TDisplayChange::dcRow, row});
    Notify(AfterCancel);
    if (wasInsert)
        Notify(AfterScroll);
}

void TDataSet::Delete()
{
    CheckActive();
    // A row being inserted is not stored yet, so deleting it means cancelling it. A pending edit
    // of a stored row is not posted first; it goes with the row.
    if (d->state == dsInsert) {
        Cancel();
        return;
    }
    if (d->readOnly)
        DatabaseError(d->readOnlyReason.isEmpty() ? QStringLiteral("Los datos son de solo lectura.") : d->readOnlyReason);
    if (d->rows.empty())
        DatabaseError(QStringLiteral("No se puede realizar esta operación en un conjunto de datos vacío"));
    DataEvent(deCheckBrowseMode);
    Notify(BeforeDelete);
    Notify(BeforeScroll);
    // Kept for the display change, as the cursor may shift. With five rows, deleting index 4
    // leaves min(4, 3) = 3, deleting index 2 stays at 2, and deleting the only row gives -1.
    const int removed = d->current;
    RunWithRetry([this] { InternalDelete(); }, OnDeleteError);
    d->modified = false;
    // The row after the deleted one takes its place; at the end, the one before it.
    d->current = std::min(d->current, int(d->rows.size()) - 1);
    d->bof = d->current <= 0;
    // Eof holds only when no row is left, so a loop that deletes until Eof ends with an empty
    // dataset.
    d->eof = d->rows.empty();
    SetState(dsBrowse);
    LoadCurrent();
    DataSetChanged({TDisplayChange::dcRemoved, removed});
    Notify(AfterDelete);
    Notify(AfterScroll);
}

void TDataSet::InternalDelete()
{
    const int index = d->current;
    // A copy, not a reference: the record is gone from the rows when RecordRemoved receives its
    // values.
    const TDataSetRecord record = d->rows.at(std::size_t(index));
    RemoveRowAt(index);
    RecordRemoved(record.id, index, record.values);
}

// Settles a pending edit before the cursor moves or the rows are searched. Input is collected
// first because it may set the modified flag: a changed row is posted, an untouched one, such as
// an insert holding only its defaults, is dropped. An error while posting stops the caller before
// it moves.
void TDataSet::CheckBrowseMode()
{
    CheckActive();
    DataEvent(deCheckBrowseMode);
    if (editing(d->state)) {
        UpdateRecord();
        if (d->modified)
            Post();
        else
            Cancel();
    }
}

void TDataSet::Refresh()
{
    CheckBrowseMode();
    Resync(InternalRefresh(d->current));
}

// Brings the cursor back into range after the rows were replaced: with five rows, 7 becomes 4 and
// -1 becomes 0; with none it is -1.
void TDataSet::Resync(int preferredIndex)
{
    const int count = int(d->rows.size());
    d->current = count == 0 ? -1 : std::clamp(preferredIndex, 0, count - 1);
    if (count == 0)
        d->bof = d->eof = true;
    LoadCurrent();
    DataSetChanged();
}

void TDataSet::DataSetChanged(TDisplayChange change)
{
    // The description is valid only while the event runs, and the guard resets it even if a
    // receiver throws. When controls are disabled the event is held back, and the one sent by
    // EnableControls carries the default description.
    d->displayChange = change;
    const auto reset = qScopeGuard([this] { d->displayChange = TDisplayChange(); });
    DataEvent(deDataSetChange);
}

TDisplayChange TDataSet::LastDisplayChange() const
{
    return d->displayChange;
}

void TDataSet::LoadCurrent()
{
    d->active = &d->buffer;
    d->calcPending = false;
    if (d->current >= 0 && d->current < int(d->rows.size())) {
        d->buffer = d->rows[std::size_t(d->current)].values;
        CalculateFields(d->buffer);
    } else {
        // Without a current row the buffer still has one null per field, so reads by index stay in
        // range.
        d->buffer = TRow(d->fields.size());
    }
}

// Fills the calculated columns of the given row, which may be the dataset's buffer or a scratch
// copy made by a search. Without any calculated field it returns early, and OnCalcFields does not
// run.
void TDataSet::CalculateFields(TRow& buffer)
{
    if (&buffer == &d->buffer)
        d->calcPending = false;
    const bool any = std::any_of(d->fields.begin(), d->fields.end(), [](TField* f) { return f->Calculated(); });
    if (!any)
        return;
    // For the length of this scope the given row is the active one and the state is dsCalcFields,
    // so field reads below come from that row and calculated fields accept writes.
    TBufferScope scope(d.get(), &buffer, dsCalcFields);
    for (TField* field : d->fields)
        if (field->Calculated())
            buffer[field->Index()] = QVariant();
    // Lookups are resolved before OnCalcFields, so the handler can use them. They run in field
    // order: a lookup keyed on another lookup needs that one earlier in the list. A closed source
    // or a null key part leaves the field null.
    for (TField* field : d->fields) {
        if (field->FieldKind() != fkLookup)
            continue;
        TDataSet* source = field->LookupDataSet();
        if (!source || !source->Active() || field->KeyFields().isEmpty())
            continue;
        QVariant key;
        const QString keyField = field->KeyFields().trimmed();
        if (!keyField.isEmpty() && !keyField.contains(QLatin1Char(';'))) {
            // One key field, the usual case: its value alone, no list made for it.
            key = FieldByName(keyField)->Value();
            if (key.isNull())
                continue;
        } else {
            QVariantList keys;
            bool complete = true;
            for (const QString& name : SplitFieldNames(field->KeyFields())) {
                const QVariant value = FieldByName(name)->Value();
                complete = complete && !value.isNull();
                keys.append(value);
            }
            if (!complete)
                continue;
            key = keys.size() == 1 ? keys.first() : QVariant(keys);
        }
        const QVariant result = source->Lookup(field->LookupKeyFields(), key, field->LookupResultField());
        if (!result.isNull())
            field->SetValue(result);
    }
    Notify(OnCalcFields);
}

void TDataSet::First()
{
    CheckBrowseMode();
    if (d->rows.empty()) {
        d->bof = d->eof = true;
        return;
    }
    if (d->current == 0) {
        // Already there: a loop that ran to the end starts over (Eof no longer holds).
        d->bof = true;
        d->eof = false;
        return;
    }
    MoveTo(0, true, false);
}

void TDataSet::Last()
{
    CheckBrowseMode();
    if (d->rows.empty()) {
        d->bof = d->eof = true;
        return;
    }
    const int last = int(d->rows.size()) - 1;
    // Already on the last row: Eof is set without a move, so no scroll events run.
    if (d->current == last) {
        d->eof = true;
        return;
    }
    MoveTo(last, false, true);
}

void TDataSet::Next()
{
    MoveBy(1);
}

void TDataSet::Prior()
{
    MoveBy(-1);
}

// Returns the rows actually moved. With five rows and the cursor on 3, a distance of 4 wants 7,
// stops at 4, sets Eof and returns 1. Next from 3 also reaches 4 but leaves Eof false; only a
// further Next, which cannot move, sets it, so a loop until Eof visits the last row. The 64-bit
// sum keeps large distances from overflowing.
int TDataSet::MoveBy(int Distance)
{
    CheckBrowseMode();
    const int count = int(d->rows.size());
    if (count == 0) {
        d->bof = d->eof = true;
        return 0;
    }
    const qint64 wanted = qint64(d->current) + Distance;
    const int target = int(std::clamp<qint64>(wanted, 0, count - 1));
    const bool pastEnd = wanted > count - 1;
    const bool pastStart = wanted < 0;
    const int from = d->current;
    if (target == from) {
        if (Distance > 0 && pastEnd)
            d->eof = true;
        if (Distance < 0 && pastStart)
            d->bof = true;
        return 0;
    }
    MoveTo(target, pastStart, pastEnd);
    return target - from;
}

// Expects a valid index and an edit already settled, since LoadCurrent overwrites the buffer. A
// BeforeScroll handler that throws leaves the cursor where it was.
void TDataSet::MoveTo(int index, bool bof, bool eof)
{
    Notify(BeforeScroll);
    const int distance = index - d->current;
    d->current = index;
    d->bof = bof;
    d->eof = eof;
    LoadCurrent();
    DataEvent(deDataSetScroll, nullptr, distance);
    Notify(AfterScroll);
}

// Counts from 1. A number out of range or the current one is ignored without an error, though a
// pending edit has been settled by then.
void TDataSet::SetRecNo(int value)
{
    CheckBrowseMode();
    if (value < 1 || value > int(d->rows.size()) || value - 1 == d->current)
        return;
    MoveTo(value - 1, false, false);
}

bool TDataSet::Locate(const QString& KeyFields, const QVariant& KeyValues, TLocateOptions Options)
{
    CheckBrowseMode();
    const QStringList names = SplitFieldNames(KeyFields);
    QList<TField*> keys;
    bool calculated = false;
    for (const QString& name : names) {
        keys.append(FieldByName(name));
        calculated = calculated || keys.last()->Calculated();
    }
    const QVariantList values = KeyValues.metaType().id() == QMetaType::QVariantList ? KeyValues.toList()
                                                                                        : QVariantList{KeyValues};
    if (values.size() != keys.size())
        DatabaseError(QStringLiteral("Locate: %1 campos y %2 valores").arg(keys.size()).arg(values.size()));
    // Values for fields other than strings are converted once to the field's type, so each row is
    // compared like with like.
    QVariantList wanted;
    for (int i = 0; i < keys.size(); ++i)
        wanted.append(qobject_cast<TStringField*>(keys[i]) || values[i].isNull() ? values[i] : keys[i]->Convert(values[i]));

    const Qt::CaseSensitivity cs = Options.testFlag(loCaseInsensitive) ? Qt::CaseInsensitive : Qt::CaseSensitive;
    for (int row = 0; row < int(d->rows.size()); ++row) {
        // Works on a copy, as calculated keys are empty in the stored rows. Searching by one runs
        // OnCalcFields for every row tried.
        TRow buffer = d->rows[std::size_t(row)].values;
        if (calculated)
            CalculateFields(buffer);
        bool match = true;
        for (int i = 0; i < keys.size() && match; ++i) {
            const QVariant& have = buffer[keys[i]->Index()];
            // Text honours the options: with loPartialKey, "Gar" finds "Garden". A null stored
            // value reads as empty text here, so an empty key matches it.
            if (qobject_cast<TStringField*>(keys[i]) && !wanted[i].isNull()) {
                const QString text = have.toString();
                const QString key = wanted[i].toString();
                match = Options.testFlag(loPartialKey) ? text.startsWith(key, cs) : text.compare(key, cs) == 0;
            } else {
                match = SameFieldValue(have, wanted[i]);
            }
        }
        if (match) {
            if (row != d->current)
                MoveTo(row, false, false);
            // Both flags are cleared after a hit, even on the first or last row. Without a hit the
            // cursor stays where it was.
            d->bof = d->eof = false;
            return true;
        }
    }
    return false;
}

// Searches the stored rows without moving the cursor or settling an edit, so pending values are
// not seen. Null keys never match, and the keys have to be stored fields, because calculated
// columns are empty in the rows. Where Locate raises an error for a wrong number of values, this
// returns null.
QVariant TDataSet::Lookup(const QString& KeyFields, const QVariant& KeyValues, const QString& ResultField)
{
    CheckActive();
    // One key field and one value, the usual case, compared without lists made for them.
    const QString keyField = KeyFields.trimmed();
    const bool single = !keyField.isEmpty() && !keyField.contains(QLatin1Char(';'))
        && KeyValues.metaType().id() != QMetaType::QVariantList;
    TField* singleKey = single ? FieldByName(keyField) : nullptr;
    QList<TField*> keys;
    QVariantList values;
    if (!single) {
        for (const QString& name : SplitFieldNames(KeyFields))
            keys.append(FieldByName(name));
        values = KeyValues.metaType().id() == QMetaType::QVariantList ? KeyValues.toList() : QVariantList{KeyValues};
        if (values.size() != keys.size())
            return QVariant();
    }
    TField* result = FieldByName(ResultField);
    const int singleIndex = single ? singleKey->Index() : -1;
    for (const TDataSetRecord& record : d->rows) {
        bool match = true;
        if (single) {
            const QVariant& value = record.values[singleIndex];
            match = !value.isNull() && SameFieldValue(value, KeyValues);
        }
        for (int i = 0; !single && i < keys.size() && match; ++i)
            match = !record.values[keys[i]->Index()].isNull() && SameFieldValue(record.values[keys[i]->Index()], values[i]);
        if (!match)
            continue;
        if (!result->Calculated())
            return record.values[result->Index()];
        // Calculated on a copy, so the stored row stays without calculated values.
        TRow buffer = record.values;
        CalculateFields(buffer);
        return buffer[result->Index()];
    }
    return QVariant();
}

bool TDataSet::Bof() const
{
    return d->bof;
}

bool TDataSet::Eof() const
{
    return d->eof;
}

// A first row still being inserted counts as content, although RecordCount stays 0 until it is
// posted.
bool TDataSet::IsEmpty() const
{
    return d->rows.empty() && d->state != dsInsert;
}

int TDataSet::RecordCount() const
{
    return int(d->rows.size());
}

// While inserting, this is the number the new row will take: an insert position of 2 gives 3.
// Without a current row it is -1.
int TDataSet::RecNo() const
{
    if (d->state == dsInsert)
        return d->insertPos + 1;
    return d->current < 0 ? -1 : d->current + 1;
}

// Calls nest, and only the outermost one notes the state to compare with later.
void TDataSet::DisableControls()
{
    if (d->disableCount++ == 0) {
        d->stateAtDisable = d->state;
        d->changedWhileDisabled = false;
    }
}

// A call without a matching DisableControls is ignored. The last one sends a single dataset change
// in place of everything held back, and a state event only if the state differs from the one
// noted: an edit begun and posted in between sends none.
void TDataSet::EnableControls()
{
    if (d->disableCount == 0 || --d->disableCount > 0)
        return;
    if (d->state != d->stateAtDisable)
        DataEvent(deUpdateState);
    if (d->changedWhileDisabled)
        DataEvent(deDataSetChange);
}

bool TDataSet::ControlsDisabled() const
{
    return d->disableCount > 0;
}

// Until the matching EndFieldWrites, writes to the buffer only mark the calculation as due, so
// filling ten fields does not run OnCalcFields ten times.
void TDataSet::BeginFieldWrites()
{
    ++d->deferCalcCount;
}

// Does not calculate by itself. A due calculation happens when a calculated field is read, or when
// the fields are next recalculated.
void TDataSet::EndFieldWrites()
{
    if (d->deferCalcCount > 0)
        --d->deferCalcCount;
}

void TDataSet::RecalculateFields()
{
    // Leaving in dsCalcFields keeps an OnCalcFields handler from starting the calculation again
    // from within.
    if (d->state == dsInactive || d->state == dsCalcFields)
        return;
    // Tested only in dsBrowse, since a row being inserted into an empty dataset has no current
    // index but does have fields to calculate.
    if (d->state == dsBrowse && (d->current < 0 || d->current >= int(d->rows.size())))
        return;
    CalculateFields(d->buffer);
    DataEvent(deRecordChange);
}

// One value per stored row, in row order. Pending changes are not included, and calculated fields
// give nulls.
QVariantList TDataSet::StoredValues(const TField* Field) const
{
    QVariantList values;
    const qsizetype index = d->fields.indexOf(const_cast<TField*>(Field));
    if (index < 0 || d->state == dsInactive)
        return values;
    values.reserve(qsizetype(d->rows.size()));
    for (const TDataSetRecord& record : d->rows)
        values.append(index < record.values.size() ? record.values.at(index) : QVariant());
    return values;
}

void TDataSet::DataEvent(TDataEvent event, TField* field, int info)
{
    // The three exceptions still pass while controls are disabled, because they collect input,
    // check the edit or move the focus, which posting depends on. The others are only remembered
    // for EnableControls.
    if (ControlsDisabled() && event != deUpdateRecord && event != deCheckBrowseMode && event != deFocusControl) {
        d->changedWhileDisabled = true;
        return;
    }
    for (TDataSource* source : QList<TDataSource*>(d->sources)) {
        if (event == deUpdateState)
            source->StateChanged();
        else
            source->DataEvent(event, field, info);
    }
}

// ---- fields ------------------------------------------------------------------------

int TDataSet::FieldCount() const
{
    return int(d->fields.size());
}

TField* TDataSet::Fields(int index) const
{
    return d->fields.at(index);
}

const QList<TField*>& TDataSet::FieldList() const
{
    return d->fields;
}

TField* TDataSet::FindField(const QString& FieldName) const
{
    for (TField* field : d->fields)
        if (field->FieldName().compare(FieldName, Qt::CaseInsensitive) == 0)
            return field;
    return nullptr;
}

TField* TDataSet::FieldByName(const QString& FieldName) const
{
    TField* field = FindField(FieldName);
    if (!field)
        DatabaseError(QStringLiteral("Campo '%1' no encontrado").arg(FieldName));
    return field;
}

void TDataSet::AddField(TField* field)
{
    if (d->fields.contains(field))
        return;
    // Existing rows would lack a column for the new field. Fields created during InternalOpen are
    // accepted, as the state is still dsInactive then.
    if (Active())
        DatabaseError(QStringLiteral("No se puede realizar esta operación en un conjunto de datos abierto"));
    d->fields.append(field);
    DataEvent(deLayoutChange);
}

void TDataSet::RemoveField(TField* field)
{
    const qsizetype index = d->fields.indexOf(field);
    if (index < 0)
        return;
    d->fields.removeAt(index);
    d->defaultFields.removeOne(field);
    // An open dataset keeps its rows in step with its fields.
    if (Active()) {
        for (TDataSetRecord& record : d->rows)
            record.values.removeAt(index);
        if (index < d->buffer.size())
            d->buffer.removeAt(index);
    }
    DataEvent(deLayoutChange);
}

void TDataSet::MarkDefaultField(TField* field)
{
    if (!d->defaultFields.contains(field))
        d->defaultFields.append(field);
}

void TDataSet::DestroyDefaultFields()
{
    // Freeing a field may call RemoveField, which edits this list, so the loop runs over a copy.
    const QList<TField*> doomed = d->defaultFields;
    d->defaultFields.clear();
    for (TField* field : doomed)
        field->Free();
}

QVariant TDataSet::FieldValue(const TField* field) const
{
    if (d->state == dsInactive)
        return QVariant();
    const qsizetype index = d->fields.indexOf(const_cast<TField*>(field));
    if (index < 0 || index >= d->active->size())
        return QVariant();
    // Writes held back the calculation: a calculated field read now gets its value.
    if (d->calcPending && field->Calculated() && d->active == &d->buffer && d->state != dsCalcFields)
        const_cast<TDataSet*>(this)->CalculateFields(d->buffer);
    return d->active->at(index);
}

// In dsCalcFields just the calculated fields may be written, and in the editing states just the
// others. The read-only test applies to the second case alone.
void TDataSet::CheckFieldWrite(const TField* field) const
{
    CheckActive();
    if (d->state == dsCalcFields) {
        if (!field->Calculated())
            DatabaseError(QStringLiteral("No se puede modificar: el conjunto de datos no está en modo de edición"));
        return;
    }
    if (field->Calculated())
        DatabaseError(QStringLiteral("El campo calculado '%1' solo se asigna al calcular los campos").arg(field->FieldName()));
    if (!editing(d->state))
        DatabaseError(QStringLiteral("No se puede modificar: el conjunto de datos no está en modo de edición"));
    if (field->ReadOnly())
        DatabaseError(QStringLiteral("El campo '%1' no se puede modificar").arg(field->DisplayLabel()));
}

// Tests nothing itself, so CheckFieldWrite has to come first.
void TDataSet::StoreFieldValue(TField* field, const QVariant& value)
{
    (*d->active)[field->Index()] = value;
    // Values set while calculating are no edit: going on would mark the row modified and start the
    // calculation again without end.
    if (d->state == dsCalcFields)
        return;
    d->modified = true;
    // The calculation is done or marked as due before OnChange, so its handler reads calculated
    // fields that match the new value.
    if (d->deferCalcCount > 0 && d->active == &d->buffer)
        d->calcPending = true;
    else
        CalculateFields(*d->active);
    if (field->OnChange)
        field->OnChange(field);
    DataEvent(deFieldChange, field);
}

// Adding a source twice has no effect, so it gets each event once.
void TDataSet::AddDataSource(TDataSource* source)
{
    if (!d->sources.contains(source))
        d->sources.append(source);
}

void TDataSet::RemoveDataSource(TDataSource* source)
{
    d->sources.removeOne(source);
}
