#pragma once
// The history of every change to a table whose provider keeps one (TProvider::KeepHistory):
// one row of GN_HISTORIA per field an insert, update or delete touched, written in the same
// transaction (and savepoint) as the change itself, so that a change rolled back leaves no
// history. The history has no reference to the rows it describes and outlives them; no
// provider writes it, and on PostgreSQL the service's role may only add to it and read it.
//
// GN_HISTORIA: ID (ascending in the order the changes were made), NOM_TABL (the table, upper
// case), LLA_REGI (the row's key, see HistoryKey), NOM_CAMP (the column, upper case),
// VAL_ANTE / VAL_NUEV (the value before and after, as HistoryText writes it; NULL for a
// null value), ACT_USUA (the logged-in user), ACT_HORA (the server's clock), TIP_OPER
// ('I' insert: every non-null column; 'U' update: the columns whose value changed; 'D'
// delete: every column's last value). An update that changes the key is kept as the delete
// of the old key and the insert of the new one. Blob columns are not kept.
#include "appserver_export.h"

#include "DataPacket.h"
#include "SqlText.h"

#include <QDateTime>
#include <QStringList>
#include <vector>

class QSqlError;
class TServerDatabase;
class TSqlConnection;
struct TColumnInfo;

inline constexpr const char* HistoryTable = "GN_HISTORIA";

// A value as the history keeps it, one format per type: integers in decimal; floats in
// the shortest form that reads back the same; booleans "1" / "0"; dates "yyyy-MM-dd",
// times "hh:mm:ss.zzz", dates and times "yyyy-MM-dd hh:mm:ss.zzz"; fixed-width text without
// its trailing blanks; other text as it is. A null value gives a null string. value may be
// in any form the database or a client gives it.
APPSERVER_EXPORT QString HistoryText(const QVariant& value, TFieldType type);
// The value HistoryText wrote, in the type the field definition gives (as read from the
// table); a null string gives a null value.
APPSERVER_EXPORT QVariant HistoryValue(const QString& text, TFieldType type);
// The key of a row: its key columns in the table's order, each "NAME=value" with the value
// as HistoryText writes it, joined by ';'; a '\' or ';' inside a value is preceded by '\'
// ("COD_EMPR=1;COD_MDEJ=01"). values holds one value per column of the table.
APPSERVER_EXPORT QString HistoryKey(const std::vector<TColumnInfo>& columns, const QVariantList& values);

// ---- The seals: a chain per table that shows any row changed, removed or added behind the server ----
//
// Each row of GN_HISTORIA carries in SEL_REGI its seal: the SHA-256, in lower-case hex, of
// the seal of the row before it in the same table (by ID; nothing for the first) followed,
// for each of NOM_TABL, LLA_REGI, NOM_CAMP, VAL_ANTE, VAL_NUEV, ACT_USUA, ACT_HORA (as
// "yyyy-MM-dd hh:mm:ss.zzz") and TIP_OPER, by "|-" for a null value or by "|", the value's
// length in UTF-8 bytes, ":" and the value. Rows removed from the end of a chain leave it
// sound: the last seal, which an auditor writes down, shows them. Rows are sealed as they are written, in the
// change's transaction (on PostgreSQL by the database's own trigger, which also hands out
// the identifiers in the chain's order); the rows written before the seals existed are
// sealed once by the migration that brought them.

// The seal of a row that follows the seal previous, its fields given in the seal's order
// as texts (a null string for a null value).
APPSERVER_EXPORT QString HistorySeal(const QString& previous, const QStringList& fields);

// What checking one table's chain found.
struct THistoryCheck {
    QString Table;
    qint64 Rows = 0;     // the rows walked
    QString LastSeal;    // the last sound row's seal
    bool Sound = true;
    // The first row that does not match, when the chain is not sound.
    qint64 Id = 0;
    QString Key;
    QString Time;
    QString Problem;     // in words, for the person
};
// Walks the chain of every table in the history, in the order of the identifiers.
APPSERVER_EXPORT std::vector<THistoryCheck> VerifyHistory(TServerDatabase& database);
// Seals the rows that have no seal yet, in each table's order, after the table's last
// sealed row; on the connection that migrates, inside its transaction.
void SealUnsealedHistory(TSqlConnection& connection, TSqlDialect dialect);
// Adds rows to the history on the write connection, sealed: values holds 8 per row, in
// the order of the seal's fields. false with the driver's error.
APPSERVER_EXPORT bool AppendHistory(TServerDatabase& database, const QVariantList& values, QSqlError& error);

// Writes the history of the changes one apply makes to one table, on the write connection
// inside the apply's transaction.
class APPSERVER_EXPORT THistoryLog {
public:
    THistoryLog(TServerDatabase& database, const QString& table, const QString& userCode);

    enum class TRead { Found, Missing, Failed };
    // The stored values of the row with the given key values (one per key column, in the
    // table's order), one per column of the table; on PostgreSQL the row is locked until
    // the transaction ends, so that no one changes it between this read and the change.
    // Failed leaves the driver's error in error.
    TRead ReadRow(const QVariantList& keyValues, QVariantList& row, QSqlError& error);
    // Records one change. before is empty for an insert, after for a delete; each holds one
    // value per column of the table. Returns false with the driver's error when the
    // history could not be written.
    bool Record(const QVariantList& before, const QVariantList& after, QSqlError& error);
    // On PostgreSQL, the statement changeSql (an UPDATE or DELETE without RETURNING that
    // locates its row by every column the history keeps, so that before is what the row
    // held) with the recording of its change folded in: one statement, one round trip,
    // whose count of rows is the history's, 0 when the change matched no row. Appends the
    // history's values to values, after the change's own. Empty (values untouched) on
    // SQLite and when the change leaves nothing to record: the change then runs alone.
    QString Folded(const QString& changeSql, QVariantList& values, const QVariantList& before, const QVariantList& after) const;

private:
    struct TEntry {
        QString Field;
        QString Before;
        QString After;
    };
    // What one change writes for one key: an update that changes the key is two.
    struct TChange {
        QString Key;
        QChar Operation;
        std::vector<TEntry> Entries;
    };
    std::vector<TChange> changes(const QVariantList& before, const QVariantList& after) const;
    // Appends the change's rows' values, 8 a row in the order of the history's columns.
    void valuesOf(const TChange& change, QVariantList& values) const;
    bool write(const TChange& change, QSqlError& error);

    TServerDatabase& m_database;
    QString m_table;
    QString m_user;
    const std::vector<TColumnInfo>& m_columns;
};

// ---- Reading the history (the providers DtsPHistoria and DtsPVigentes) ----

// The history of the row of table whose key columns have the values of the parameters of
// the same names: ID, ACT_HORA, ACT_USUA, TIP_OPER, NOM_CAMP, VAL_ANTE, VAL_NUEV, newest
// first. A key column without its parameter raises EServerError.
APPSERVER_EXPORT TDataPacket ReadRowHistory(TServerDatabase& database, const QString& table, const TParamList& params);
// The rows of table as they stood at moment (every change made at or before it counted),
// with the table's columns, in the order of their keys. Rebuilt from the rows as they are
// now by undoing, field by field, the changes made after the moment: the earliest of them
// gives the value the field had; a row whose earliest later change is its insert did not
// exist yet, and a row deleted since comes back from its delete's values. Parameters named
// after columns of the table keep only the rows with those values.
APPSERVER_EXPORT TDataPacket ReadTableAsOf(TServerDatabase& database, const QString& table, const QDateTime& moment,
                                           const TParamList& filters);
