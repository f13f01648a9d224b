#pragma once
// The dataset's rows and record buffer, shared by the files of this library only.
#include "DB.h"

struct TDataSetRecord {
    int id = 0;
    TRow values;   // one slot per field; calculated slots stay null
};

struct TDataSetPrivate {
    QList<TField*> fields;
    QList<TField*> defaultFields;   // made by the dataset on open, freed on close
    QList<TDataSource*> sources;
    std::vector<TDataSetRecord> rows;
    int nextId = 1;

    TDataSetState state = dsInactive;
    int current = -1;      // index into rows; -1 when there is none
    int insertPos = -1;    // while inserting: the index the new row takes
    TRow buffer;           // the current row's buffer: stored values and calculated ones
    TRow* active = &buffer;   // the buffer that fields read and write
    bool modified = false;
    bool bof = true;
    bool eof = true;
    bool streamedActive = false;

    int disableCount = 0;
    bool changedWhileDisabled = false;
    TDataSetState stateAtDisable = dsInactive;
};
