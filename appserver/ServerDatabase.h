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
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

// The connection to the database server was lost (a restart, a terminated session, a
// network failure) and the request could not be completed on a new one.
class APPSERVER_EXPORT EConnectionLost : public EServerError {
public:
    using EServerError::EServerError;
};

// A save named by its client was committed before, under the same name: its answer is
// KeptAnswer's (TServerDatabase::BeginApply).
class APPSERVER_EXPORT EAlreadyApplied : public EServerError {
public:
    using EServerError::EServerError;
};

// The table of the answers kept for named saves.
inline constexpr const char* AppliedTable = "BORVAN_APPLIED";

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

    // Whether opening may create what is missing: on SQLite the database and credential
    // files, on both engines the tables of a database that has none. Only the
    // demonstration and administration commands (and the tests' fixtures) set it;
    // everyone else is told what is missing.
    bool Create = false;

    // Time limits in milliseconds, 0 for none. A statement waiting for a lock another
    // session holds fails after LockTimeoutMs (PostgreSQL's lock_timeout, SQLite's busy
    // timeout); one running longer than StatementTimeoutMs is interrupted (PostgreSQL's
    // statement_timeout, a progress handler on SQLite). From BORVAN_DB_LOCK_TIMEOUT and
    // BORVAN_DB_STATEMENT_TIMEOUT, in seconds.
    int LockTimeoutMs = 5000;
    int StatementTimeoutMs = 30000;
    // PostgreSQL over TCP: seconds of silence before the first keep-alive probe
    // (BORVAN_PG_KEEPALIVE_IDLE, 0: none); a server that answers none of three probes
    // 5 s apart, or leaves what was sent unacknowledged as long, is taken as gone.
    int KeepAliveIdleS = 10;

    // Raises EServerError for an unknown protocol, a missing database name or a time
    // limit that is not a number of seconds.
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
    // Opens the connection and runs the session set-up. A refused open raises
    // EServerError saying in the person's words what happened and what to do (too many
    // connections, no server answering, a login or database the server does not know),
    // without the server's address; the driver's first line goes to the log.
    void Open();
    // What runs after every open, the first and each reconnection: the settings a new
    // session would otherwise lack.
    void SetSessionSetup(std::function<void(TSqlConnection&)> setup) { m_setup = std::move(setup); }
    // SQLite: statements running longer than this many milliseconds are interrupted (0:
    // no limit); PostgreSQL's statement_timeout does it there. Takes effect at the open.
    void SetStatementTimeLimit(int milliseconds) { m_timeLimitMs = milliseconds; }
    int StatementTimeLimit() const { return m_timeLimitMs; }
    // How long a statement waits for a lock another session holds, for the messages; the
    // engine is told at the open (PostgreSQL's lock_timeout, SQLite's busy timeout).
    void SetLockTimeLimit(int milliseconds) { m_lockTimeLimitMs = milliseconds; }

    // Whether the session with the server is gone (PostgreSQL; a SQLite file never is).
    bool IsLost() const;
    // Whether a transaction begun here is open.
    bool InTransaction() const { return m_inTransaction; }
    // Whether a failed statement failed because the session is gone.
    bool IsConnectionLost(const QSqlError& error) const;
    // Closes the connection and opens it again, with its session set-up; the statements
    // kept stay valid objects and are prepared again before their next run. Raises
    // EConnectionLost when the server cannot be reached. Safe on several threads at once
    // (each with connections of its own): nothing process-wide is swapped per call.
    void Reconnect();
    // What the person reads about a failed statement: a lost connection, a time limit, a
    // lock held by another session, a full disk, or else the driver's text. Lost
    // connections and time limits are logged with the driver's first line.
    QString ErrorMessage(const QSqlError& error) const;
    // What the person reads when the database's sessions are shared between transactions
    // by a connection pooler (its transaction mode), which the server cannot work with.
    static QString SharedSessionMessage();
    // Statements sent to the engines by every connection of this process since it
    // started, each try counted (a statement run again after a reconnection counts twice).
    // For the benchmarks and the tests that count what a command costs.
    static quint64 StatementsSent();
    // The statement prepared for this text, prepared once and reused while the connection
    // lives; raises EServerError with the driver's message when it cannot be prepared.
    // Outside a transaction, a connection that is closed (a reconnection failed) or whose
    // session is gone is opened again first here, in Exec and in Run; EConnectionLost
    // when that fails too.
    QSqlQuery& Prepared(const QString& text);
    // Bounds the statements kept (0: no bound). Past the bound all are dropped before the
    // next is prepared, so only a connection whose callers never hold two statements at
    // once may have one: the reader, where clients' texts could otherwise pile up.
    void SetStatementLimit(std::size_t limit) { m_limit = limit; }
    // Runs a statement of the server's own, without parameters.
    void Exec(const QString& text);
    // Runs a prepared statement with positional values; raises EServerError on failure
    // unless `error` is given, which then receives the driver's error. Whatever `error`
    // says, a lost connection raises EConnectionLost, and a time limit, a lock or a full
    // disk EServerError: they are not about the statement's values. A statement that can
    // safely run again (one that reads, or starts a transaction, outside any transaction)
    // runs once more on a new connection when the old one turns out to be gone.
    bool Run(QSqlQuery& query, const QVariantList& values, QSqlError* error = nullptr);

private:
    enum class TFailure { Other, Lost, TimeLimit, Locked, DiskFull, SharedSession };
    TFailure classify(const QSqlError& error) const;
    // Whether a connection that was open is closed now, or its session is gone.
    bool isGone() const;
    // Reconnects a gone connection, unless a transaction (whose rules hold) or a
    // reconnection is under way.
    void reopenIfGone();
    void afterOpen();
    void installTimeLimit();
    void prepareAgainIfEmptied(QSqlQuery& query);
    // Raises the error a lost connection, a time limit, a lock or a full disk stands for,
    // if it is one.
    void raiseIfNotAboutValues(const QSqlError& error, const QString& text);
    // Whether text is a rollback of a transaction the server dropped with the session
    // (given the error it failed with, or before it runs); such a rollback succeeds.
    bool rolledBackWithSession(const QString& text, const QSqlError* error);
    void noteTransaction(const QString& text);
    void noteFailure();
    bool engineOutsideTransaction() const;
    bool mayRunAgain(const QSqlError& error, const QString& text) const;

    QString m_name;
    QString m_purpose;
    std::map<QString, std::unique_ptr<QSqlQuery>> m_statements;
    // Kept statements emptied by a reconnection, with the text to prepare again.
    std::unordered_map<const QSqlQuery*, QString> m_toPrepare;
    std::size_t m_limit = 0;
    std::function<void(TSqlConnection&)> m_setup;
    int m_timeLimitMs = 0;
    int m_lockTimeLimitMs = 0;
    bool m_inTransaction = false;     // a BEGIN ran here and no COMMIT or ROLLBACK since
    bool m_transactionLost = false;   // ... and the session went with it
    bool m_reconnecting = false;
    bool m_opened = false;            // an open succeeded once: a closed connection is one to reopen
    struct TWatch;
    std::unique_ptr<TWatch> m_watch;   // SQLite: the clock the progress handler reads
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
    bool MayCallFunctions = true;   // see MayCallFunctions() in SqlText.h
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
    const TDbSettings& Settings() const { return m_settings; }
    // The limit on a statement's run, in milliseconds (0: none), on every connection.
    int StatementTimeLimit() const { return m_settings.StatementTimeoutMs; }
    // Opens the connection again after it was lost (see TSqlConnection::Reconnect).
    void Reconnect(TSqlConnection& connection) { connection.Reconnect(); }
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

    // Saves named by their client (the service's apply id: its user and the name the
    // desktop gave the save). The name is claimed in the save's own transaction and the
    // answer kept there, so the same save sent again (its answer lost on the way, or the
    // service restarted in between) is answered as it was then, never resolved twice.
    // SetApplyKey names the save about to be resolved; empty: none. Resolvers open and
    // commit their transaction with BeginApply and CommitApply in place of Begin and
    // Commit. BeginApply raises EAlreadyApplied, with the transaction rolled back, when a
    // committed save already holds the name; a save of the same name still in progress
    // elsewhere is waited for as a locked row would be.
    void SetApplyKey(const QString& key) { m_applyKey = key; }
    void BeginApply(TSqlConnection& writer);
    void CommitApply(TSqlConnection& writer, const TApplyResult& result);
    // The answer of the committed save that holds the name, if any.
    std::optional<TApplyResult> KeptAnswer(const QString& key);
    // Forgets the answers kept longer than age.
    void ForgetKeptAnswers(std::chrono::hours age);

    // A value as the driver should bind it for a column of the given type.
    QVariant ToDatabase(const QVariant& value, TFieldType type) const;
    // A value read from the database, in the type the field definition gives.
    static QVariant FromDatabase(const QVariant& value, TFieldType type);

    static const QStringList& DataTables();
    // The data tables whose rows belong to a company (COD_EMPR): the ones a user's rights
    // narrow.
    static const QStringList& CompanyTables();

    // PostgreSQL: the companies the read-only connection may see from now on (EveryCompany
    // among them: all). The database itself narrows every read of that connection (a
    // row-level policy on CompanyTables()) to them, by a scope the server keeps for the
    // connection's session where no client statement can change it; a session not scoped
    // sees no company's rows. Writes the scope only when it changes, and again after the
    // connection is opened anew. Nothing on SQLite.
    static constexpr int EveryCompany = -1;
    void ScopeReader(const QList<int>& companies);

    // Whether this object's write login migrates the schema: on SQLite always, on
    // PostgreSQL when it may change the schema (the owner of the tables); a login that
    // cannot (the service's role) only checks the schema is current (see ServiceRole.h).
    bool Migrates() const { return m_migrates; }
    // A PostgreSQL connection to the settings' database as the server's own connections
    // are made: the login given, the time limits and keep-alives as session settings.
    static void ConfigurePostgres(TSqlConnection& connection, const TDbSettings& settings, const QString& user,
                                  const QString& password);

private:
    void openSqlite();
    // Raises EServerError unless path is a file with something in it.
    static void requireFile(const QString& path, const QString& missingMessage);
    void openPostgres();
    // PostgreSQL: lets the read-only login read the data tables, unless it already may.
    void grantReading();
    // PostgreSQL: the policies that narrow the read-only login's reads to its scope, and
    // what they read, put in place by the owner of the tables; another login only checks
    // they are there.
    void prepareReaderPolicies();
    // Writes the reader connection's scope for the user (the writer connection writes it).
    void writeReaderScope(const QList<int>& companies);
    void loadCatalog();
    std::vector<TColumnInfo> readColumns(const QString& table);
    // Runs a statement of the server's own without parameters, prepared once where the
    // engine can prepare it (SQLite; PostgreSQL prepares no transaction control).
    void runControl(TSqlConnection& connection, const QString& text);

    TDbSettings m_settings;
    bool m_migrates = true;
    std::unique_ptr<TSqlConnection> m_writer;
    std::unique_ptr<TSqlConnection> m_reader;
    std::optional<QList<int>> m_readerScope;   // the companies the reader's session is scoped to; none yet
    int m_readerPid = 0;
    std::unique_ptr<TSqlConnection> m_ownAccounts;   // SQLite: the users file
    TSqlConnection* m_accounts = nullptr;
    std::map<QString, std::vector<TColumnInfo>> m_tables;   // by upper-case table name
    std::map<QString, TFieldDef> m_catalog;                 // by upper-case column name
    std::map<std::pair<QString, QString>, TReadPlan> m_readPlans;   // by table and text
    QString m_applyKey;
};
