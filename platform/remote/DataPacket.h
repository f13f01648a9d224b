#pragma once
// What travels between a client dataset and a provider: data packets (field definitions
// and rows of values) and deltas (the rows changed since the last save). They are plain
// values; to and from borvan-appserver they travel as typed messages (transport/RemoteWire.h).
#include "remote_export.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <vector>

enum class TFieldType {
    ftUnknown,
    ftString,      // text of at most Size characters
    ftFixedChar,   // fixed-width text of Size characters
    ftSmallint,    // 16-bit integer
    ftInteger,     // 32-bit integer
    ftLargeint,
    ftFloat,
    ftBoolean,
    ftDate,
    ftTime,
    ftDateTime,
    ftBlob,
    ftMemo,
};

REMOTE_EXPORT QString FieldTypeName(TFieldType type);

// Provider flags of a field: how saved rows are resolved on the server.
enum TProviderFlag : unsigned {
    pfInUpdate = 0x1,   // written by inserts and updates
    pfInWhere = 0x2,    // part of the condition that locates the row
    pfInKey = 0x4,      // part of the row's key
    pfHidden = 0x8,     // sent to the client but never shown or saved
};

struct REMOTE_EXPORT TFieldDef {
    QString Name;
    TFieldType DataType = TFieldType::ftUnknown;
    int Size = 0;              // characters, for text types
    bool Required = false;
    unsigned ProviderFlags = pfInUpdate | pfInWhere;
};

using TRow = QList<QVariant>;   // one value per field, a null QVariant for a null value

struct REMOTE_EXPORT TDataPacket {
    std::vector<TFieldDef> Fields;
    std::vector<TRow> Rows;
    int IndexOf(const QString& fieldName) const;   // without regard to case; -1 when absent
};

struct REMOTE_EXPORT TParamValue {
    QString Name;
    TFieldType DataType = TFieldType::ftUnknown;
    QVariant Value;   // null for a null parameter
};
using TParamList = std::vector<TParamValue>;

enum class TUpdateKind { ukModify, ukInsert, ukDelete };

// One changed row. OldValues are the values the row had when it was fetched (empty for an
// insert); NewValues the values to store (empty for a delete). Changed marks, for a
// modification, the fields the client changed.
struct REMOTE_EXPORT TDeltaRow {
    TUpdateKind Kind = TUpdateKind::ukModify;
    TRow OldValues;
    TRow NewValues;
    QList<bool> Changed;
    int ClientRow = -1;   // the client's handle of the row, echoed back in errors
};

// The fields carry the client's provider flags; the provider resolves into its own table
// and accepts only fields that are columns of it.
struct REMOTE_EXPORT TDelta {
    std::vector<TFieldDef> Fields;
    std::vector<TDeltaRow> Rows;
};

enum class TUpdateErrorKind {
    Conflict,       // the row changed or went away since it was fetched
    KeyViolation,   // another row has the same key
    Required,       // a column that must have a value got none
    InvalidValue,   // a value the column cannot hold (too long, out of range, malformed, a check)
    Reference,      // a value that refers to a missing row, or a delete of a row others refer to
    Other,
};

struct REMOTE_EXPORT TUpdateError {
    int DeltaRow = -1;    // index into TDelta::Rows
    int ClientRow = -1;
    TUpdateErrorKind Kind = TUpdateErrorKind::Other;
    QString Message;      // for the person, in Spanish; never the database's own text
    // The column the refusal is about, spelled as the delta's field; the message names it
    // between single quotes. Empty when the database did not tell which column.
    QString FieldName;

    // Message with the field shown as label (a client's display label) in place of its name.
    QString MessageWithLabel(const QString& label) const;
};

struct REMOTE_EXPORT TApplyResult {
    int ErrorCount = 0;
    std::vector<TUpdateError> Errors;
    bool Applied = false;   // whether the rows that did not fail were committed
};
