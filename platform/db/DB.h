#pragma once
// Datasets: rows of fields behind a current-row cursor with the classic state machine
// (browse, edit, insert), its events in their documented order, and the data sources and
// links through which data-aware controls and grids follow a dataset.
#include "db_export.h"

#include "Classes.h"
#include "DataPacket.h"

#include <QList>
#include <QVariant>
#include <functional>
#include <memory>

class TDataSet;
class TDataSource;
class TDataLink;
class TField;
struct TDataSetPrivate;

// A rule of the data layer refused an operation; the message is for the person.
class DB_EXPORT EDatabaseError : public Exception {
public:
    using Exception::Exception;
};

enum TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert, dsCalcFields };
enum TDataAction { daFail, daAbort, daRetry };

enum TLocateOption { loCaseInsensitive = 0x1, loPartialKey = 0x2 };
Q_DECLARE_FLAGS(TLocateOptions, TLocateOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TLocateOptions)

// What a dataset tells its data sources.
enum TDataEvent {
    deFieldChange,      // a field of the current row was written
    deRecordChange,     // the current row's values changed as a whole
    deDataSetChange,    // rows came or went, or the dataset was reloaded
    deDataSetScroll,    // another row became current
    deLayoutChange,     // fields were added or removed
    deUpdateRecord,     // controls must write their pending text now
    deUpdateState,      // the state changed
    deCheckBrowseMode,  // the dataset is about to leave the current row or its editing
    deFocusControl,     // the control of a field should take the focus
};

// What a deDataSetChange did to the rows a grid shows (DisplayRowCount, DisplayRow), so
// that a grid can follow one row instead of reading them all again.
struct TDisplayChange {
    enum TKind {
        dcAll,        // any change: the rows are to be read again
        dcInserted,   // Row was inserted (a new row started); the rows after it moved down
        dcRemoved,    // Row was removed (deleted, or a new row dropped); the rows after it moved up
        dcRow,        // only Row changed (posted, or its edit cancelled)
    };
    TKind Kind = dcAll;
    int Row = -1;
};

using TDataSetNotifyEvent = std::function<void(TDataSet* DataSet)>;
using TDataSetErrorEvent = std::function<void(TDataSet* DataSet, EDatabaseError* E, TDataAction& Action)>;

class DB_EXPORT TDataSet : public TComponent {
    Q_OBJECT
    Q_PROPERTY(bool Active READ Active WRITE SetActive)

public:
    explicit TDataSet(TComponent* AOwner = nullptr);
    ~TDataSet() override;
    void BeforeDestruction() override;
    void Loaded() override;

    bool Active() const { return State() != dsInactive; }
    // Set from a design file, the opening waits until the whole file is loaded.
    void SetActive(bool active);
    void Open();
    void Close();
    TDataSetState State() const;
    bool Modified() const;

    void Insert();
    void Append();
    void Edit();
    void Post();
    void Cancel();
    // Whether Cancel in browse state has something to undo (see CancelStored).
    virtual bool CanCancelStored() const { return false; }
    void Delete();
    // Posts a modified pending row and cancels an untouched one.
    void CheckBrowseMode();
    // Flushes the controls' pending text into the current row.
    void UpdateRecord();
    // Re-reads the rows keeping the current position; calculated fields are computed again.
    void Refresh();

    void First();
    void Last();
    void Next();
    void Prior();
    // Moves up to Distance rows and returns how far it went.
    int MoveBy(int Distance);
    // Fields separated by ";"; with several fields, KeyValues is a QVariantList.
    bool Locate(const QString& KeyFields, const QVariant& KeyValues, TLocateOptions Options = {});
    // The value of ResultField in the first row whose key fields equal KeyValues, without
    // moving the cursor; null when no row matches.
    QVariant Lookup(const QString& KeyFields, const QVariant& KeyValues, const QString& ResultField);
    bool Bof() const;
    bool Eof() const;
    bool IsEmpty() const;
    // A read-only dataset refuses Insert, Append, Edit and Delete with Reason (its data
    // controls and navigators show it so); rows already being edited are not affected.
    bool ReadOnly() const;
    void SetReadOnly(bool ReadOnly, const QString& Reason = {});
    int RecordCount() const;
    int RecNo() const;   // 1-based; -1 when there is no current row
    void SetRecNo(int value);

    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const;

    // For code that writes many fields of a row one after the other (an import, a copy):
    // while held (the calls nest), a field write leaves the calculated fields to be
    // computed once, when one of them is next read or when the row is next loaded (a
    // post, a cancel), instead of after every write. EndFieldWrites computes nothing
    // itself, so that it may run on any way out.
    void BeginFieldWrites();
    void EndFieldWrites();
    // Computes the current row's calculated fields again, for when what they are
    // computed from has changed outside the row (names gathered anew); the controls are
    // told the row changed.
    void RecalculateFields();

    // The values a field holds in every row held, in the rows' order, without moving the
    // cursor (a pending new row is not among them). Stored fields only: a calculated
    // field has no value outside the current row.
    QVariantList StoredValues(const TField* Field) const;

    int FieldCount() const;
    TField* Fields(int index) const;
    const QList<TField*>& FieldList() const;
    TField* FindField(const QString& FieldName) const;
    // A missing field is an EDatabaseError naming it.
    TField* FieldByName(const QString& FieldName) const;

    // For grids: the rows as shown, with a pending new row in its place among them.
    int DisplayRowCount() const;
    int DisplayRow() const;   // the current row among them; -1 when none
    // Makes the buffer of a shown row the one its fields read while reader runs. The row
    // is loaded afresh and its calculated fields computed; the current row's own buffer
    // is used as it is.
    void ReadDisplayRow(int displayRow, const std::function<void()>& reader);
    // While a deDataSetChange is being told: what it did to the shown rows; dcAll at any
    // other time.
    TDisplayChange LastDisplayChange() const;

    // Orders the rows by the values of Field (a calculated field by its computed values),
    // empty values first, then ascending or descending; rows with equal values keep their
    // order. A pending edit is posted (or an untouched one cancelled) first; the current row
    // stays current. The order holds for the rows read on every later open or refresh;
    // rows started later are stored where they were started (appended ones at the end).
    // A null Field keeps the present order and drops the sort. Nothing is sent anywhere:
    // the change log and the rows' identities stay as they were.
    void SortBy(TField* Field, bool Descending = false);
    // The field the rows are sorted by; empty when they are not sorted.
    QString SortFieldName() const;
    bool SortDescending() const;

    TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
    TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
    TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
    TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
    TDataSetNotifyEvent OnNewRecord, OnCalcFields;
    TDataSetErrorEvent OnPostError, OnDeleteError, OnEditError;

protected:
    // Fills the rows (SetRows) and makes sure there are fields; runs inside Open.
    virtual void InternalOpen();
    virtual void InternalClose();
    // Stores the pending row; a refusal is an EDatabaseError, which OnPostError answers.
    virtual void InternalPost();
    virtual void InternalDelete();
    // Re-reads the rows for Refresh and returns the index of the row to make current
    // (Index is the current one before); the base keeps the rows as they are.
    virtual int InternalRefresh(int Index) { return Index; }
    // Heard after a row was stored or removed: Before holds the stored values the row had
    // (empty for a new row). RowId identifies the row while the dataset is open.
    virtual void RecordStored(int RowId, bool Inserted, const TRow& Before);
    virtual void RecordRemoved(int RowId, int Index, const TRow& Values);
    // Cancel in browse state, with no edit to cancel: a derived dataset may undo stored
    // changes that it could not save. The base has none.
    virtual void CancelStored() {}

    // One slot per field, in field order; calculated slots are left null.
    void SetRows(std::vector<TRow> rows);
    int RowCountStored() const;
    int RowId(int index) const;
    int RowIndexOf(int rowId) const;   // -1 when gone; no scan of the rows once indexed
    const TRow& RowValues(int index) const;
    void SetRowValues(int index, const TRow& values);
    void InsertRowAt(int index, int rowId, const TRow& values);
    void RemoveRowAt(int index);
    int CurrentIndex() const;
    // After the rows were changed behind the cursor: reloads the current row, keeping
    // its position when it still exists.
    void Resync(int preferredIndex);
    // Tells the data sources of a change of the rows, with what it did to the shown rows.
    void DataSetChanged(TDisplayChange change = {});
    void CheckRequiredFields();
    void DestroyDefaultFields();
    void MarkDefaultField(TField* field);
    [[noreturn]] void DatabaseError(const QString& message) const;
    void CheckActive() const;
    void DataEvent(TDataEvent event, TField* field = nullptr, int info = 0);

private:
    friend class TField;
    friend class TDataSource;
    void AddField(TField* field);
    void RemoveField(TField* field);
    void AddDataSource(TDataSource* source);
    void RemoveDataSource(TDataSource* source);
    QVariant FieldValue(const TField* field) const;
    void CheckFieldWrite(const TField* field) const;
    void StoreFieldValue(TField* field, const QVariant& value);

    void SetState(TDataSetState state);
    void BeginInsertAppend(bool append);
    void MoveTo(int index, bool bof, bool eof);
    void LoadCurrent();
    void CalculateFields(TRow& buffer);
    void RunWithRetry(const std::function<void()>& operation, const TDataSetErrorEvent& onError);
    void Notify(const TDataSetNotifyEvent& event);
    void DropPending();
    void SortRows();

    std::unique_ptr<TDataSetPrivate> d;
};

using TDataChangeEvent = std::function<void(TObject* Sender, TField* Field)>;

// Joins a dataset to data-aware controls and grids.
class DB_EXPORT TDataSource : public TComponent {
    Q_OBJECT
    Q_PROPERTY(TDataSet* DataSet READ DataSet WRITE SetDataSet)
    Q_PROPERTY(bool Enabled READ Enabled WRITE SetEnabled)
    Q_PROPERTY(bool AutoEdit READ AutoEdit WRITE SetAutoEdit)

public:
    explicit TDataSource(TComponent* AOwner = nullptr);
    ~TDataSource() override;

    TDataSet* DataSet() const;
    void SetDataSet(TDataSet* dataSet);
    bool Enabled() const { return m_enabled; }
    void SetEnabled(bool enabled);
    // Whether a data-aware write in browse state puts the dataset into edit.
    bool AutoEdit() const { return m_autoEdit; }
    void SetAutoEdit(bool autoEdit) { m_autoEdit = autoEdit; }
    // The dataset's state, dsInactive without one or when disabled.
    TDataSetState State() const;
    // Puts a browsing dataset into edit when AutoEdit allows it.
    void Edit();

    TDataChangeEvent OnDataChange;
    TNotifyEvent OnStateChange;
    TNotifyEvent OnUpdateData;

private:
    friend class TDataSet;
    friend class TDataLink;
    void DataEvent(TDataEvent event, TField* field, int info);
    void StateChanged();

    QPointer<TDataSet> m_dataSet;
    QList<TDataLink*> m_links;
    bool m_enabled = true;
    bool m_autoEdit = true;
    TDataSetState m_lastState = dsInactive;
};

// What a data-aware control derives from to follow a data source. The virtuals are the
// notifications; Edit asks for editing on the control's behalf.
class DB_EXPORT TDataLink {
public:
    TDataLink() = default;
    virtual ~TDataLink();
    TDataLink(const TDataLink&) = delete;
    TDataLink& operator=(const TDataLink&) = delete;

    TDataSource* DataSource() const { return m_dataSource; }
    void SetDataSource(TDataSource* source);
    TDataSet* DataSet() const;
    bool Active() const { return m_active; }
    bool Editing() const { return m_editing; }
    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool readOnly);
    // Puts the dataset into edit unless the link is read-only; true when it is editing.
    bool Edit();
    // Runs UpdateData, as the dataset does before a post.
    void UpdateRecord();

protected:
    virtual void ActiveChanged() {}
    virtual void RecordChanged(TField* /*Field*/) {}
    virtual void DataSetChanged() { RecordChanged(nullptr); }
    virtual void DataSetScrolled(int /*Distance*/) { DataSetChanged(); }
    virtual void EditingChanged() {}
    virtual void LayoutChanged() { DataSetChanged(); }
    // Writes the control's pending text into its field; a refusal stops the post.
    virtual void UpdateData() {}
    virtual void CheckBrowseMode() {}
    virtual void FocusControl(TField* /*Field*/) {}

private:
    friend class TDataSource;
    void DataEvent(TDataEvent event, TField* field, int info);
    void UpdateState();

    QPointer<TDataSource> m_dataSource;
    bool m_active = false;
    bool m_editing = false;
    bool m_readOnly = false;
    bool m_updating = false;
};

#include "Fields.h"
#include "Params.h"
