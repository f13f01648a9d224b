#pragma once
// The dataset's rows and record buffer, shared by the files of this library only.
#include "DB.h"

#include <unordered_map>

struct TDataSetRecord {
    int id = 0;
    TRow values;   // one slot per field; calculated slots stay null
};

struct TDataSetPrivate {
    bool readOnly = false;
    QString readOnlyReason;
    QList<TField*> fields;
    QList<TField*> defaultFields;   // made by the dataset on open, freed on close
    QList<TDataSource*> sources;
    std::vector<TDataSetRecord> rows;
    int nextId = 1;
    // Row id -> index. Right for the ids of rows before indexedRows; the rows from there on
    // are indexed when an id is next looked up (after an insert or removal in the middle,
    // a sort or a reload), so that appending at the end keeps it right at no cost.
    mutable std::unordered_map<int, int> rowIndex;
    mutable int indexedRows = 0;

    QString sortField;
    bool sortDescending = false;
    TDisplayChange displayChange;

    TDataSetState state = dsInactive;
    int current = -1;      // index into rows; -1 when there is none
    int insertPos = -1;    // while inserting: the index the new row takes
    TRow buffer;           // the current row's buffer: stored values and calculated ones
    TRow* active = &buffer;   // the buffer that fields read and write
    bool modified = false;
    bool bof = true;
    bool eof = true;
    bool streamedActive = false;

    int deferCalcCount = 0;   // BeginFieldWrites held
    bool calcPending = false;   // the current buffer's calculated fields wait for a write's recomputation

    int disableCount = 0;
    bool changedWhileDisabled = false;
    TDataSetState stateAtDisable = dsInactive;
};

// Puts the buffer and state back when a calculation ends, also by an error.
struct TBufferScope {
    TDataSetPrivate* d;
    TRow* active;
    TDataSetState state;
    TBufferScope(TDataSetPrivate* p, TRow* buffer, TDataSetState during)
        : d(p), active(p->active), state(p->state)
    {
        d->active = buffer;
        d->state = during;
    }
    ~TBufferScope()
    {
        d->active = active;
        d->state = state;
    }
};
