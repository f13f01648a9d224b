#pragma once
// A named provider of a remote data module: the statement that produces its rows (its
// own, or the client's command text where it accepts one) and the table its resolver
// writes saved rows into.
#include "appserver_export.h"

#include "DataPacket.h"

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

    TDataPacket GetRecords(TServerDatabase& database, const QString& commandText, const TParamList& params) const;
    // One transaction per delta; see IAppServer::ApplyUpdates for MaxErrors.
    TApplyResult ApplyUpdates(TServerDatabase& database, const TDelta& delta, int maxErrors) const;

    // What the person reads of a refused row. field is the column's name as the delta
    // spells it, or empty when the database did not tell which one.
    static QString ConflictMessage();
    static QString KeyViolationMessage(const QString& table);
    static QString RequiredMessage(const QString& field);
    static QString InvalidValueMessage(const QString& field);
    static QString ReferenceMessage(const QString& field);   // a value that refers to no row
    static QString ReferredToMessage();                      // a row that others refer to
    static QString RefusedMessage(const QString& table);     // any other refusal

private:
    // The definitions of the columns a statement returns; kept in the plan when they do
    // not depend on the rows.
    std::vector<TFieldDef> fieldsOf(TServerDatabase& database, const QSqlRecord& record, TReadPlan* plan) const;

    QString m_name;
    QString m_statement;
    bool m_acceptCommandText = false;
    QString m_table;
};
