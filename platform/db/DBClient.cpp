/*
 * Keeps rows fetched from an application server in memory, records what the user changes in them,
 * and sends those changes back as one delta. Opening or refreshing goes through Fetch, which
 * streams the rows in and binds their columns to the dataset's fields. Posts and deletes then
 * reach RecordStored and RecordRemoved, which keep a change log keyed by row id. ApplyUpdates
 * turns that log into a delta, sends it, drops what was committed and keeps what was refused, with
 * the server's message. The cancelling methods share RevertEntry, which undoes one log entry, and
 * call Resync afterwards because the rows changed behind the cursor.
 */
#include "DBClient.h"
#include "DBUtil_p.h"

#include "ClassRegistry.h"
#include "Events.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <algorithm>
#include <set>

namespace {

const TRegistration registration([] {
    RegisterClass<TClientDataSet>();
    TEvents<TCustomRemoteServer>()
        .add("BeforeConnect", &TCustomRemoteServer::BeforeConnect)
        .add("AfterConnect", &TCustomRemoteServer::AfterConnect)
        .add("BeforeDisconnect", &TCustomRemoteServer::BeforeDisconnect)
        .add("AfterDisconnect", &TCustomRemoteServer::AfterDisconnect);
    TEvents<TClientDataSet>().add("OnReconcileError", &TClientDataSet::OnReconcileError);
});

} // namespace

// One row of the change log. Original holds the row as fetched (empty for an insert).
struct TChangeLogEntry {
    TUpdateKind kind = TUpdateKind::ukModify;
    // The key of the log. Positions shift as rows are inserted, removed or sorted, while the id
    // holds as long as the dataset is open.
    int rowId = 0;
    TRow original;
    int index = -1;     // a deleted row's position when it was removed
    QString error;      // the server's message when it last refused the change
};

struct TClientDataSetPrivate {
    // A QPointer, so it turns null when the server component is destroyed, and Server() then
    // reports a missing connection instead of following a dangling pointer.
    QPointer<TCustomRemoteServer> server;
    QString providerName;
    QString commandText;
    TParams params;
    // Set when Params was read from a design file, so that a CommandText read later in the same
    // load does not rebuild the list.
    bool paramsFromDesign = false;
    std::vector<TFieldDef> fieldDefs;
    std::vector<TChangeLogEntry> log;
    // True only while CreateDataSet runs Open; it makes InternalOpen lay out an empty dataset
    // instead of fetching one.
    bool creating = false;

    // The pointer leads into the log vector, so it must not be used after an entry is added or
    // erased. Null means the row has no recorded change.
    TChangeLogEntry* find(int rowId)
    {
        auto it = std::find_if(log.begin(), log.end(), [rowId](const TChangeLogEntry& e) { return e.rowId == rowId; });
        return it == log.end() ? nullptr : &*it;
    }
    void erase(int rowId)
    {
        log.erase(std::remove_if(log.begin(), log.end(), [rowId](const TChangeLogEntry& e) { return e.rowId == rowId; }),
                  log.end());
    }
};

// ---- TCustomRemoteServer -----------------------------------------------------------

TCustomRemoteServer::TCustomRemoteServer(TComponent* AOwner)
    : TComponent(AOwner)
{
}

TCustomRemoteServer::~TCustomRemoteServer() = default;

// Carries out the connection that SetConnected put off during loading. The flag is cleared first,
// so a connection that raises is not attempted again by another Loaded.
void TCustomRemoteServer::Loaded()
{
    if (m_streamedConnected) {
        m_streamedConnected = false;
        SetConnected(true);
    }
}

// While a design file loads, the wish is only remembered, since the other properties may not have
// been read yet. Asking for the present state does nothing, so the events run once per real
// change. m_connected changes only after DoConnect or DoDisconnect returns: if one raises, the old
// state stands and the After event does not run.
void TCustomRemoteServer::SetConnected(bool connected)
{
    if (IsLoading()) {
        m_streamedConnected = connected;
        return;
    }
    if (connected == m_connected)
        return;
    if (connected) {
        if (BeforeConnect)
            BeforeConnect(this);
        DoConnect();
        m_connected = true;
        if (AfterConnect)
            AfterConnect(this);
    } else {
        if (BeforeDisconnect)
            BeforeDisconnect(this);
        DoDisconnect();
        m_connected = false;
        if (AfterDisconnect)
            AfterDisconnect(this);
    }
}

// Connects on demand, so the first request of a dataset opens the connection without anyone having
// set Connected.
IAppServer* TCustomRemoteServer::GetServer()
{
    if (!m_connected)
        SetConnected(true);
    return AppServer();
}

// ---- TClientDataSet ----------------------------------------------------------------

TClientDataSet::TClientDataSet(TComponent* AOwner)
    : TDataSet(AOwner), c(std::make_unique<TClientDataSetPrivate>())
{
}

TClientDataSet::~TClientDataSet() = default;

TCustomRemoteServer* TClientDataSet::RemoteServer() const
{
    return c->server;
}

void TClientDataSet::SetRemoteServer(TCustomRemoteServer* server)
{
    c->server = server;
}

QString TClientDataSet::ProviderName() const
{
    return c->providerName;
}

void TClientDataSet::SetProviderName(const QString& name)
{
    c->providerName = name;
}

QString TClientDataSet::CommandText() const
{
    return c->commandText;
}

void TClientDataSet::SetCommandText(const QString& text)
{
    c->commandText = text;
    // A design file's own parameter list (with its types) wins over the markers.
    if (IsLoading() && c->paramsFromDesign)
        return;
    // Outside loading, the parameters always follow the markers of the new text, even when the
    // present list came from a design file.
    c->params.ParseSQL(text);
}

TParams& TClientDataSet::Params()
{
    return c->params;
}

std::vector<TFieldDef>& TClientDataSet::FieldDefs()
{
    return c->fieldDefs;
}

bool TClientDataSet::ReadProperty(const QString& name, const QJsonValue& value)
{
    if (name == QLatin1String("Params")) {
        c->params.ReadFromJson(value);
        c->paramsFromDesign = IsLoading();
        return true;
    }
    if (name == QLatin1String("FieldDefs")) {
        if (!value.isArray())
            DatabaseError(QStringLiteral("se esperaba una lista de definiciones de campos"));
        // Built aside and assigned at the end: an invalid entry raises and leaves the previous
        // definitions whole. An entry that is not a JSON object reads as an empty one, so it is
        // refused for its empty name. A missing Size becomes 0 and a missing Required becomes
        // false.
        std::vector<TFieldDef> defs;
        for (const QJsonValue& entry : value.toArray()) {
            const QJsonObject object = entry.toObject();
            TFieldDef def;
            def.Name = object.value(QLatin1String("Name")).toString();
            bool ok = false;
            def.DataType = FieldTypeFromName(object.value(QLatin1String("DataType")).toString(), &ok);
            if (def.Name.isEmpty() || !ok)
                DatabaseError(QStringLiteral("definición de campo no válida '%1'").arg(def.Name));
            def.Size = object.value(QLatin1String("Size")).toInt();
            def.Required = object.value(QLatin1String("Required")).toBool();
            defs.push_back(def);
        }
        c->fieldDefs = defs;
        return true;
    }
    return TDataSet::ReadProperty(name, value);
}

// Opens the dataset empty, from its fields or field definitions, without asking the server. The
// creating flag must be lowered on both ways out: left set, a later Open would give an empty
// dataset instead of the server's rows.
void TClientDataSet::CreateDataSet()
{
    Close();
    c->creating = true;
    try {
        Open();
    } catch (...) {
        c->creating = false;
        throw;
    }
    c->creating = false;
}

// Checks what can be checked locally before GetServer, which may open the connection. The result
// is never null, so callers use it directly.
IAppServer* TClientDataSet::Server()
{
    if (!c->server)
        DatabaseError(QStringLiteral("%1: falta la conexión con el servidor de aplicaciones").arg(Name()));
    if (c->providerName.isEmpty())
        DatabaseError(QStringLiteral("%1: falta el nombre del proveedor").arg(Name()));
    IAppServer* server = c->server->GetServer();
    if (!server)
        DatabaseError(QStringLiteral("%1: no hay servidor de aplicaciones").arg(Name()));
    return server;
}

void TClientDataSet::InternalOpen()
{
    // Row ids hold only while the dataset is open, so entries of an earlier opening could name the
    // wrong rows.
    c->log.clear();
    if (!c->creating) {
        Fetch();
        return;
    }
    // Fields that already exist define the layout by themselves; the field definitions are needed
    // only when there are none.
    if (FieldCount() == 0) {
        if (c->fieldDefs.empty())
            DatabaseError(QStringLiteral("%1: no hay definiciones de campos").arg(Name()));
        TDataPacket layout;
        layout.Fields = c->fieldDefs;
        std::vector<int> unused;
        BindFields(layout, unused);
    }
    SetRows({});
}

// Fetch passes its own copies of the command text and parameters, so a change made through these
// references serves that one request and leaves the dataset's CommandText as it was.
void TClientDataSet::PrepareRequest(QString&, TParamList&) const {}

void TClientDataSet::Fetch()
{
    IAppServer* server = Server();
    QString commandText = c->commandText;
    TParamList params = c->params.ToParamList();
    PrepareRequest(commandText, params);
    ++c->server->m_recordRequests;
    // The rows are converted part by part as they arrive, and become the dataset's rows
    // only once the last has come: a read cut short leaves the rows the dataset had.
    std::vector<int> columnOfField;
    std::vector<TRow> rows;
    TRecordsSink sink;
    // The columns must arrive before the first rows, because the rows are placed through
    // columnOfField, which is filled here. The field definitions are replaced at once, so a read
    // cut short later keeps the old rows but already has the new definitions.
    sink.Fields = [&](const std::vector<TFieldDef>& fields) {
        c->fieldDefs = fields;
        TDataPacket layout;
        layout.Fields = fields;
        BindFields(layout, columnOfField);
    };
    sink.Rows = [&](std::vector<TRow>& part) {
        rows.reserve(rows.size() + part.size());
        for (const TRow& fetched : part) {
            // Slots follow the dataset's fields, not the fetched columns. With columnOfField = {2,
            // 0, -1}, a fetched row (A, B, C) becomes (C, A, null); the -1 belongs to a field that
            // is not a data field, such as a calculated one.
            TRow row(FieldCount());
            for (int i = 0; i < FieldCount(); ++i) {
                const int column = columnOfField[std::size_t(i)];
                if (column >= 0 && column < fetched.size())
                    row[i] = Fields(i)->Convert(fetched[column]);
            }
            rows.push_back(std::move(row));
        }
        part.clear();
        // Receives the running total, not the size of the part: parts of 500 and 200 rows report
        // 500 and then 700.
        if (OnRowsReceived)
            OnRowsReceived(this, int(rows.size()));
    };
    server->StreamRecords(c->providerName, commandText, params, sink);
    SetRows(std::move(rows));
}

// Creates fields from the packet when the dataset has none, then maps each field to its column.
// Fields that were already there are kept, and packet columns that no field names are ignored.
void TClientDataSet::BindFields(const TDataPacket& packet, std::vector<int>& columnOfField)
{
    if (FieldCount() == 0) {
        for (const TFieldDef& def : packet.Fields) {
            TField* field = CreateFieldOfType(def.DataType, this);
            if (!field)
                DatabaseError(QStringLiteral("%1: la columna %2 es de un tipo no admitido (%3)")
                                  .arg(Name(), def.Name, FieldTypeName(def.DataType)));
            field->SetFieldName(def.Name);
            if (qobject_cast<TStringField*>(field))
                field->SetSize(def.Size);
            field->SetRequired(def.Required);
            field->SetProviderFlags(def.ProviderFlags);
            field->SetVisible(!(def.ProviderFlags & pfHidden));
            MarkDefaultField(field);
            // Joined last, so that the field enters the dataset with its name, size and flags
            // already set.
            field->SetDataSet(this);
        }
    }
    // -1 stands for a field without a column. Assigning the whole vector also discards the map of
    // an earlier call.
    columnOfField.assign(std::size_t(FieldCount()), -1);
    for (int i = 0; i < FieldCount(); ++i) {
        TField* field = Fields(i);
        if (field->FieldKind() != fkData)
            continue;
        // A data field must have its column in the packet; a missing one stops the opening here
        // rather than showing an empty column.
        const int column = packet.IndexOf(field->FieldName());
        if (column < 0)
            DatabaseError(QStringLiteral("Campo '%1' no encontrado").arg(field->FieldName()));
        columnOfField[std::size_t(i)] = column;
        // What the provider's table requires, a declared field requires too: a row without
        // it stops at the post, before anything is sent.
        if (packet.Fields[std::size_t(column)].Required)
            field->SetRequired(true);
    }
}

// Closing discards the changes that were not applied; they cannot be recovered by opening again.
void TClientDataSet::InternalClose()
{
    c->log.clear();
    TDataSet::InternalClose();
}

// Refuses while changes are pending, since the fetched rows would replace the ones the log refers
// to. A dataset with neither provider nor server, such as one filled locally, has nothing to read
// again and keeps its rows.
int TClientDataSet::InternalRefresh(int Index)
{
    if (!c->log.empty())
        DatabaseError(QStringLiteral("Debe aplicar o cancelar los cambios antes de refrescar"));
    if (c->providerName.isEmpty() && !c->server)
        return Index;
    // The current row is found again by its key fields, else by its position.
    QList<TField*> keys;
    // Copied before Fetch replaces the rows. If the current row is at index 7 with key 42, and 42
    // comes back at index 3, the result is 3; if it does not come back, the result is 7 again.
    QVariantList keyValues;
    for (TField* field : FieldList())
        if (field->FieldKind() == fkData && (field->ProviderFlags() & pfInKey)) {
            keys.append(field);
            keyValues.append(Index >= 0 ? RowValues(Index)[field->Index()] : QVariant());
        }
    Fetch();
    if (keys.isEmpty() || Index < 0)
        return Index;
    for (int row = 0; row < RowCountStored(); ++row) {
        bool match = true;
        for (int k = 0; k < keys.size() && match; ++k)
            match = SameFieldValue(RowValues(row)[keys[k]->Index()], keyValues[k]);
        if (match)
            return row;
    }
    return Index;
}

// Keeps one entry per row, whatever the number of posts. A field edited from 1 to 2 and then to 3
// is logged once, with 1 as its original. A new row that is edited again stays an insert, and
// Delta reads its latest values from the row itself.
void TClientDataSet::RecordStored(int RowId, bool Inserted, const TRow& Before)
{
    if (Inserted) {
        c->log.push_back({TUpdateKind::ukInsert, RowId, TRow(), -1, QString()});
        return;
    }
    // The originals are those of the row's first change; later edits keep them.
    if (!c->find(RowId))
        c->log.push_back({TUpdateKind::ukModify, RowId, Before, -1, QString()});
}

// A row inserted here and then deleted leaves no trace, because the server never had it. A
// modified row becomes a delete that still carries the values as fetched, which are the ones the
// server can recognise it by. The index is kept so that RevertEntry can put the row back.
void TClientDataSet::RecordRemoved(int RowId, int Index, const TRow& Values)
{
    TChangeLogEntry* entry = c->find(RowId);
    if (entry && entry->kind == TUpdateKind::ukInsert) {
        c->erase(RowId);
    } else if (entry) {
        entry->kind = TUpdateKind::ukDelete;
        entry->index = Index;
    } else {
        c->log.push_back({TUpdateKind::ukDelete, RowId, Values, Index, QString()});
    }
}

int TClientDataSet::ChangeCount() const
{
    return int(c->log.size());
}

// Reads the log, so an edit that has not been posted does not count yet. A pending new row has no
// entry either, which is why its state is tested first.
TUpdateStatus TClientDataSet::UpdateStatus() const
{
    if (State() == dsInsert)
        return usInserted;
    if (CurrentIndex() < 0)
        return usUnmodified;
    const TChangeLogEntry* entry = c->find(RowId(CurrentIndex()));
    if (!entry)
        return usUnmodified;
    return entry->kind == TUpdateKind::ukInsert ? usInserted : usModified;
}

QString TClientDataSet::UpdateErrorMessage() const
{
    if (State() == dsInsert || CurrentIndex() < 0)
        return QString();
    const TChangeLogEntry* entry = c->find(RowId(CurrentIndex()));
    return entry ? entry->error : QString();
}

// Describes the logged changes in log order, without touching the log. Deletes carry old values,
// inserts new ones, and modifications both, with a flag per field telling which changed.
// Calculated and hidden fields are left out.
TDelta TClientDataSet::Delta() const
{
    TDelta delta;
    QList<TField*> sent;
    for (TField* field : FieldList())
        if (field->FieldKind() == fkData && !(field->ProviderFlags() & pfHidden))
            sent.append(field);
    for (TField* field : sent) {
        TFieldDef def;
        def.Name = field->FieldName();
        def.DataType = field->DataType();
        def.Size = qobject_cast<TStringField*>(field) ? field->Size() : 0;
        def.Required = field->Required();
        def.ProviderFlags = unsigned(field->ProviderFlags().toInt());
        // A blob never locates a row: the server leaves it out of the condition too, but
        // the flags say so plainly.
        if (def.DataType == TFieldType::ftBlob)
            def.ProviderFlags &= ~unsigned(pfInWhere);
        delta.Fields.push_back(def);
    }
    // Delta rows have one value per sent field, so their positions differ from the dataset's. If
    // slot 2 of four is calculated, the values of slots 0, 1 and 3 become positions 0, 1 and 2,
    // matching delta.Fields.
    auto pick = [&sent](const TRow& values) {
        TRow row;
        for (TField* field : sent)
            row.append(values.value(field->Index()));
        return row;
    };
    for (const TChangeLogEntry& entry : c->log) {
        TDeltaRow row;
        row.Kind = entry.kind;
        // Sent along so that a refusal can be traced back to its row and log entry.
        row.ClientRow = entry.rowId;
        if (entry.kind == TUpdateKind::ukDelete) {
            row.OldValues = pick(entry.original);
        } else {
            const int index = RowIndexOf(entry.rowId);
            if (index < 0)
                continue;
            row.NewValues = pick(RowValues(index));
            if (entry.kind == TUpdateKind::ukModify) {
                row.OldValues = pick(entry.original);
                bool any = false;
                for (qsizetype i = 0; i < row.NewValues.size(); ++i) {
                    // Old values (7, "A") against new values (7, "B") give the flags (false,
                    // true).
                    row.Changed.append(!SameFieldValue(row.OldValues[i], row.NewValues[i]));
                    any = any || row.Changed.last();
                }
                // Edited back to what it was: nothing to send.
                if (!any)
                    continue;
            }
        }
        delta.Rows.push_back(row);
    }
    return delta;
}

// Posts or drops the pending row first, so that it is either in the log or gone before the delta
// is built. Returns the server's error count, 0 when there was nothing to send.
int TClientDataSet::ApplyUpdates(int MaxErrors)
{
    CheckBrowseMode();
    if (c->log.empty())
        return 0;
    const TDelta delta = Delta();
    // Every logged row was edited back to its original values, so the log can be emptied without a
    // request.
    if (delta.Rows.empty()) {
        c->log.clear();
        return 0;
    }
    // A request that fails as a whole (the server gone, the connection lost) raises here,
    // before the log is touched: every unsaved row stays for the next save.
    const TApplyResult result = Server()->ApplyUpdates(c->providerName, delta, MaxErrors);
    // Read before the refusals are written into the log, to tell at the end whether the answer has
    // changed.
    const bool refusedBefore = CanCancelStored();

    // The refused rows get their messages and the committed ones leave the log before any
    // handler runs, so that a handler that raises leaves nothing committed to go again.
    std::set<int> failed;
    std::vector<std::pair<int, QString>> refusals;
    for (const TUpdateError& error : result.Errors) {
        int rowId = error.ClientRow;
        // Without a client row, the error is located by its position in the delta: DeltaRow 1 in a
        // delta whose rows have ids 4 and 9 means row 9.
        if (rowId < 0 && error.DeltaRow >= 0 && error.DeltaRow < int(delta.Rows.size()))
            rowId = delta.Rows[std::size_t(error.DeltaRow)].ClientRow;
        failed.insert(rowId);
        TChangeLogEntry* entry = c->find(rowId);
        if (!entry)
            continue;
        // The server names a refused column by its name; the person knows it by its label.
        const TField* refused = error.FieldName.isEmpty() ? nullptr : FindField(error.FieldName);
        entry->error = refused ? error.MessageWithLabel(refused->DisplayLabel()) : error.Message;
        refusals.emplace_back(rowId, entry->error);
    }
    // Everything not refused leaves the log, including rows edited back to their originals, which
    // Delta did not send. When nothing was applied, the whole log stays for the next attempt.
    if (result.Applied) {
        c->log.erase(std::remove_if(c->log.begin(), c->log.end(),
                                    [&failed](const TChangeLogEntry& e) { return !failed.count(e.rowId); }),
                     c->log.end());
    }

    // The loop below only collects ids. Undoing erases log entries and moves rows, so it waits
    // until the handlers have finished.
    std::vector<int> reverted;
    // The refused changes the handlers gave up are undone even when a later handler raises.
    auto revert = [&] {
        for (int rowId : reverted)
            RevertEntry(rowId);
        // The rows change only where a refused change was undone; otherwise the controls
        // and grids already show what the rows hold.
        if (!reverted.empty())
            Resync(CurrentIndex());
        // Controls that offer to give up a refused change (a navigator's cancel) hear
        // when there comes to be one, or none is left.
        else if (CanCancelStored() != refusedBefore)
            DataEvent(deRecordChange);
    };
    try {
        for (const auto& [rowId, message] : refusals) {
            if (!OnReconcileError)
                break;
            // Looked up again each time, because an earlier handler may have changed the log and
            // moved or removed the entry.
            const TChangeLogEntry* entry = c->find(rowId);
            if (!entry)
                continue;
            TReconcileAction action = raSkip;
            OnReconcileError(this, message, entry->kind, action);
            // Stops asking about the remaining refusals, which stay in the log. Those already
            // answered with raCancel are still undone.
            if (action == raAbort)
                break;
            if (action == raCancel)
                reverted.push_back(rowId);
        }
    } catch (...) {
        revert();
        throw;
    }
    revert();
    return result.ErrorCount;
}

// A change counts as refused when the server left a message on it; pending changes that were never
// refused do not make this true.
bool TClientDataSet::CanCancelStored() const
{
    return std::any_of(c->log.begin(), c->log.end(), [](const TChangeLogEntry& entry) { return !entry.error.isEmpty(); });
}

void TClientDataSet::CancelStored()
{
    // The ids are collected first because RevertEntry erases from the log, which must not happen
    // while iterating over it. Changes that were not refused stay pending.
    std::vector<int> refused;
    for (const TChangeLogEntry& entry : c->log)
        if (!entry.error.isEmpty())
            refused.push_back(entry.rowId);
    if (refused.empty())
        return;
    const int index = CurrentIndex();
    for (int rowId : refused)
        RevertEntry(rowId);
    Resync(index);
}

// Accepts the present values as if they had been fetched: nothing is sent, and the changes can no
// longer be undone.
void TClientDataSet::MergeChangeLog()
{
    c->log.clear();
}

// Undoes one row's change and forgets it; a row without an entry is left alone. The cursor is not
// adjusted, so callers must call Resync once they have finished.
void TClientDataSet::RevertEntry(int rowId)
{
    TChangeLogEntry* entry = c->find(rowId);
    if (!entry)
        return;
    const int index = RowIndexOf(rowId);
    switch (entry->kind) {
    case TUpdateKind::ukInsert:
        if (index >= 0)
            RemoveRowAt(index);
        break;
    case TUpdateKind::ukModify:
        if (index >= 0)
            SetRowValues(index, entry->original);
        break;
    case TUpdateKind::ukDelete:
        // The row returns under its old id. The position is capped because rows may have gone
        // since: one removed at index 9 goes to the end, index 6, when six rows are left.
        InsertRowAt(std::min(entry->index, RowCountStored()), rowId, entry->original);
        break;
    }
    // Erased last, since entry points into the log until here.
    c->erase(rowId);
}

void TClientDataSet::CancelUpdates()
{
    Cancel();
    // Taken after Cancel, which may itself remove a row or change which one is current.
    const int index = CurrentIndex();
    // Works from the end of the log so that deleted rows find their places. From A, B, C, deleting
    // B and then C records index 1 twice; restoring C first and B second gives A, B, C, while the
    // opposite order would give A, C, B. The loop ends because each call erases its entry.
    while (!c->log.empty())
        RevertEntry(c->log.back().rowId);
    Resync(index);
}

// Undoes the logged change of the current row alone. A deleted row cannot be current, so here it
// is an insert, which removes the row, or a modification, which restores its fetched values.
void TClientDataSet::RevertRecord()
{
    Cancel();
    const int index = CurrentIndex();
    if (index < 0)
        return;
    RevertEntry(RowId(index));
    Resync(index);
}

// Drops the rows locally. With the log emptied too, the next ApplyUpdates sends no deletes and the
// server's rows stay as they are.
void TClientDataSet::EmptyDataSet()
{
    CheckActive();
    Cancel();
    SetRows({});
    c->log.clear();
    Resync(0);
}
