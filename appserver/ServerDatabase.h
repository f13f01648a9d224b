#pragma once
// The application server's database: a write connection, a read-only connection for
// whatever a client's command text asks, and the connection that reaches the credential
// table. SQLite is the embedded default; PostgreSQL serves several users. Each object has
// connections of its own, removed when it is destroyed.
#include "appserver_export.h"

#include "AppServer.h"
#include "DataPacket.h"
#include "SqlText.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <map>
#include <memory>
#include <optional>
#include <vector>

// Where the database is and who logs in to it. The database logins come from the
// environment, never from code: BORVAN_PG_USER / BORVAN_PG_PASSWORD (default: the OS
// user, no password, which suits a local socket) for the owner of the tables, and
// BORVAN_PG_READER_USER / BORVAN_PG_READER_PASSWORD for the read-only login.
struct APPSERVER_EXPORT TDbSettings {
    TSqlDialect Dialect = TSqlDialect::SQLite;
    QString Database;   // SQLite: the file; PostgreSQL: the database name
    QString Host;       // PostgreSQL: host name, address or socket folder; empty: the default socket
    int Port = -1;
    QString User;
    QString Password;
    QString ReaderUser;
    QString ReaderPassword;

    // Raises EServerError for an unknown protocol or a missing database name.
    static TDbSettings FromLogin(const TServerLogin& login);
};

// One Qt SQL connection and the statements prepared on it.
class APPSERVER_EXPORT TSqlConnection {
public:
    TSqlConnection(const QString& driver, const QString& purpose);
    ~TSqlConnection();
    TSqlConnection(const TSqlConnection&) = delete;
    TSqlConnection& operator=(const TSqlConnection&) = delete;

    QSqlDatabase Database() const;
    // Opens the connection; raises EServerError with the driver's message on failure.
    void Open();
    // The statement prepared for this text, prepared once and reused while the connection
    // lives; raises EServerError with the driver's message when it cannot be prepared.
    QSqlQuery& Prepared(const QString& text);
    // Bounds the statements kept (0: no bound). Past the bound all are dropped before the
    // next is prepared, so only a connection whose callers never hold two statements at
    // once may have one: the reader, where clients' texts could otherwise pile up.
    void SetStatementLimit(std::size_t limit) { m_limit = limit; }
    // Runs a statement of the server's own, without parameters.
    void Exec(const QString& text);
    // Runs a prepared statement with positional values; raises EServerError on failure
    // unless `error` is given, which then receives the driver's error.
    bool Run(QSqlQuery& query, const QVariantList& values, QSqlError* error = nullptr);

private:
    QString m_name;
    std::map<QString, std::unique_ptr<QSqlQuery>> m_statements;
    std::size_t m_limit = 0;
};

// A column of a table as the database declares it.
struct APPSERVER_EXPORT TColumnInfo {
    QString Name;      // as the database spells it
    QString Quoted;    // Name as an identifier in statements
    TFieldDef Def;     // type, size, whether required
    bool Key = false;  // part of the primary key
};

// What a read statement needs on every request, kept per statement text and provider
// table: the text with positional markers, whether it passed the check of a client's
// command text, and the definitions of its columns once they are known not to depend on
// the rows read (every column described by the catalogue).
struct APPSERVER_EXPORT TReadPlan {
    TPositionalStatement Statement;
    bool CheckedAsCommandText = false;
    bool FieldsKnown = false;
    std::vector<TFieldDef> Fields;
};

// The field type and size a declared column type ("varchar(5)", "character(1)",
// "double precision", "bytea") stands for.
APPSERVER_EXPORT TFieldDef FieldDefFromDeclaredType(const QString& declaredType);

class APPSERVER_EXPORT TServerDatabase {
public:
    // Opens the connections and brings the schema up to date; raises EServerError with
    // the driver's message when the database cannot be reached.
    explicit TServerDatabase(const TDbSettings& settings);
    ~TServerDatabase();

    TSqlDialect Dialect() const { return m_settings.Dialect; }
    TSqlConnection& Writer() { return *m_writer; }
    TSqlConnection& Reader() { return *m_reader; }
    TSqlConnection& Accounts() { return *m_accounts; }
    // The credential table, qualified as the accounts connection reaches it.
    QString AccountsTable() const;

    // The columns of a data table, in order; empty for an unknown table.
    const std::vector<TColumnInfo>& TableColumns(const QString& table);
    // The declared description of a data column by name (the same name means the same
    // column type across the tables); nullptr when no data table has it.
    const TFieldDef* CatalogField(const QString& columnName) const;

    // The plan kept for a read statement of a provider's table; nullptr when there is none
    // yet. AddReadPlan keeps a new one; past a bound all are dropped first, so a plan
    // stays valid only until the next AddReadPlan.
    TReadPlan* FindReadPlan(const QString& text, const QString& table);
    TReadPlan& AddReadPlan(const QString& text, const QString& table, TPositionalStatement statement);

    // The version each part of the schema has reached.
    int SchemaVersion() const;

    void Begin(TSqlConnection& connection);
    void Commit(TSqlConnection& connection);
    void Rollback(TSqlConnection& connection);
    // The savepoint that undoes one statement of a transaction alone, so that the
    // transaction stays usable after it fails (PostgreSQL aborts it otherwise).
    void Savepoint(TSqlConnection& connection);
    void RollbackToSavepoint(TSqlConnection& connection);
    void ReleaseSavepoint(TSqlConnection& connection);

    // A value as the driver should bind it for a column of the given type.
    QVariant ToDatabase(const QVariant& value, TFieldType type) const;
    // A value read from the database, in the type the field definition gives.
    static QVariant FromDatabase(const QVariant& value, TFieldType type);

    static const QStringList& DataTables();

private:
    void openSqlite();
    void openPostgres();
    void loadCatalog();
    std::vector<TColumnInfo> readColumns(const QString& table);
    // Runs a statement of the server's own without parameters, prepared once where the
    // engine can prepare it (SQLite; PostgreSQL prepares no transaction control).
    void runControl(TSqlConnection& connection, const QString& text);

    TDbSettings m_settings;
    std::unique_ptr<TSqlConnection> m_writer;
    std::unique_ptr<TSqlConnection> m_reader;
    std::unique_ptr<TSqlConnection> m_ownAccounts;   // SQLite: the users file
    TSqlConnection* m_accounts = nullptr;
    std::map<QString, std::vector<TColumnInfo>> m_tables;   // by upper-case table name
    std::map<QString, TFieldDef> m_catalog;                 // by upper-case column name
    std::map<std::pair<QString, QString>, TReadPlan> m_readPlans;   // by table and text
};
