#pragma once
// A named provider of a remote data module: the statement that produces its rows (its
// own, or the client's command text where it accepts one) and the table its resolver
// writes saved rows into.
#include "appserver_export.h"

#include "AppServer.h"
#include "DataPacket.h"
#include "QueryGuard.h"

#include <QString>

class QSqlRecord;
class TServerDatabase;
struct TReadPlan;

class APPSERVER_EXPORT TProvider {
public:
    explicit TProvider(QString name);

    const QString& Name() const { return m_name; }

    // The provider's own statement, with ":NAME" parameters; empty: none.
    TProvider& SetStatement(const QString& statement);
    // Whether a client's command text replaces the own statement. Such text runs only as
    // one read-only statement on the connection that cannot write.
    TProvider& AcceptCommandText(bool accept = true);
    // The table saved rows go to; without one the provider refuses changes.
    TProvider& ResolveTo(const QString& table);
    // Whether every insert, update and delete it resolves is kept in the history, in the
    // same transaction (see HistoryLog.h). Off by default.
    TProvider& KeepHistory(bool keep = true);
    bool KeepsHistory() const { return m_keepHistory && !m_table.isEmpty(); }
    const QString& Table() const { return m_table; }

    // Bounds on one read (default: TReadLimits::FromEnvironment()).
    TProvider& SetReadLimits(const TReadLimits& limits);
    // How many times a delta is tried when the database gives it up to end a deadlock or
    // a serialization conflict with another session (default 4).
    TProvider& SetApplyAttempts(int attempts);

    // All rows or none: a read that fails part-way, or passes the read limits, raises
    // EServerError. A client's command text runs in a read-only transaction of its own
    // that ends in a rollback, so nothing it sets outlives it.
    TDataPacket GetRecords(TServerDatabase& database, const QString& commandText, const TParamList& params) const;
    // GetRecords handed to sink in parts while the statement is read: a first part of a
    // few hundred rows, then parts of about a megabyte. A read that fails part-way raises
    // after the parts it handed over, which the receiver then drops whole.
    void StreamRecords(TServerDatabase& database, const QString& commandText, const TParamList& params,
                       const TRecordsSink& sink) const;
    // One transaction per delta; see IAppServer::ApplyUpdates for MaxErrors. The rows run
    // in the order of their keys (in the change log's order when a row changes its key),
    // so that two deltas over the same rows lock them in the same order; a delta the
    // database gives up on to end a deadlock is tried again as a whole.
    // userCode is the logged-in user the history names.
    TApplyResult ApplyUpdates(TServerDatabase& database, const TDelta& delta, int maxErrors,
                              const QString& userCode = QString()) const;

    // What the person reads of a refused row. field is the column's name as the delta
    // spells it, or empty when the database did not tell which one.
    static QString ConflictMessage();
    static QString KeyViolationMessage(const QString& table);
    static QString RequiredMessage(const QString& field);
    static QString InvalidValueMessage(const QString& field);
    static QString ReferenceMessage(const QString& field);   // a value that refers to no row
    static QString ReferredToMessage();                      // a row that others refer to
    static QString RefusedMessage(const QString& table);     // any other refusal
    // A delta still caught in deadlocks with other sessions after its last attempt.
    static QString BusyMessage();
    static QString TooManyRowsMessage(qint64 maxRows);
    static QString TooManyBytesMessage(qint64 maxBytes);

private:
    // The definitions of the columns a statement returns; kept in the plan when they do
    // not depend on the rows.
    std::vector<TFieldDef> fieldsOf(TServerDatabase& database, const QSqlRecord& record, TReadPlan* plan) const;
    // The statement and the values its markers take, for a read.
    TReadPlan& readPlan(TServerDatabase& database, const QString& commandText, const TParamList& params,
                        QVariantList& values, bool& clientText) const;
    // The rows read; with a sink, handed to it in parts instead of kept.
    TDataPacket readRows(TServerDatabase& database, TReadPlan& plan, const QVariantList& values, bool clientText,
                         const TRecordsSink* sink = nullptr) const;

    QString m_name;
    QString m_statement;
    bool m_acceptCommandText = false;
    QString m_table;
    TReadLimits m_limits = TReadLimits::FromEnvironment();
    int m_applyAttempts = 4;
    bool m_keepHistory = false;
};
