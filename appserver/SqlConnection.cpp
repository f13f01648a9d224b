// TSqlConnection: one Qt SQL connection, its prepared statements, its time limit on
// SQLite, what it does when the session with a PostgreSQL server is lost, and what the
// person reads when the server refuses a connection or the disk is full.
#include "ServerDatabase.h"

#include "PgClient_p.h"

#include <QAtomicInteger>
#include <QDebug>
#include <QSqlDriver>
#include <QSqlError>
#include <QVariant>
#include <atomic>
#include <chrono>
#include <mutex>
#include <sqlite3.h>
#include <thread>

namespace {

QString driverMessage(const QSqlError& error)
{
    const QString text = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    return text.trimmed();
}

// The driver's first line, for the administrator's log: without PostgreSQL's DETAIL and
// LINE, which repeat values.
QString firstLine(const QSqlError& error)
{
    QString text = driverMessage(error).section(QLatin1Char('\n'), 0, 0).trimmed();
    for (QLatin1String prefix : {QLatin1String("ERROR:"), QLatin1String("FATAL:")})
        if (text.startsWith(prefix))
            text = text.mid(prefix.size()).trimmed();
    return text.isEmpty() ? error.text().trimmed() : text;
}

QString uniqueConnectionName(const QString& purpose)
{
    static QAtomicInteger<quint64> counter;
    return QStringLiteral("borvan-appserver-%1-%2").arg(purpose).arg(counter.fetchAndAddRelaxed(1));
}

// The engine's own handle behind a driver; the type's name is as the driver declared it
// ("pg_conn*" is the structure PGconn names).
template <class THandle>
THandle* driverHandle(const QSqlDatabase& db, std::initializer_list<const char*> typeNames)
{
    const QSqlDriver* driver = db.driver();
    if (!driver)
        return nullptr;
    const QVariant handle = driver->handle();
    if (!handle.isValid())
        return nullptr;
    for (const char* name : typeNames)
        if (qstrcmp(handle.typeName(), name) == 0)
            return *static_cast<THandle* const*>(handle.constData());
    return nullptr;
}

sqlite3* sqliteHandle(const QSqlDatabase& db)
{
    return driverHandle<sqlite3>(db, {"sqlite3*"});
}

PGconn* postgresHandle(const QSqlDatabase& db)
{
    return driverHandle<PGconn>(db, {"PGconn*", "pg_conn*"});
}

// The first word of a statement; statements run often, so nothing is copied.
QStringView leadingWord(const QString& text)
{
    qsizetype start = 0;
    while (start < text.size() && text.at(start).isSpace())
        ++start;
    qsizetype end = start;
    while (end < text.size() && text.at(end).isLetter())
        ++end;
    return QStringView(text).mid(start, end - start);
}

bool startsWithWord(const QString& text, std::initializer_list<QLatin1String> words)
{
    const QStringView word = leadingWord(text);
    for (QLatin1String w : words)
        if (word.compare(w, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Statements that do nothing twice when they run again on a new session: reads and the
// start of a transaction. Only the server's own statements and the read-only
// connection's run here, so a SELECT that writes is not among them.
bool repeatable(const QString& text)
{
    return startsWithWord(text, {QLatin1String("BEGIN"), QLatin1String("START"), QLatin1String("SELECT"), QLatin1String("WITH"),
                                 QLatin1String("SET"), QLatin1String("SHOW")});
}

bool startsTransaction(const QString& text)
{
    return startsWithWord(text, {QLatin1String("BEGIN"), QLatin1String("START")});
}

// ROLLBACK, not ROLLBACK TO SAVEPOINT, which keeps the transaction.
bool isRollback(const QString& text)
{
    return startsWithWord(text, {QLatin1String("ROLLBACK")}) && !text.contains(QLatin1String(" TO "), Qt::CaseInsensitive);
}

bool endsTransaction(const QString& text)
{
    return startsWithWord(text, {QLatin1String("COMMIT"), QLatin1String("END")}) || isRollback(text);
}

// A time limit as the person reads it: "30 s", "0,5 s".
QString seconds(int milliseconds)
{
    if (milliseconds % 1000 == 0)
        return QStringLiteral("%1 s").arg(milliseconds / 1000);
    QString text = QString::number(milliseconds / 1000.0, 'f', milliseconds % 100 == 0 ? 1 : 2);
    return text.replace(QLatin1Char('.'), QLatin1Char(',')) + QStringLiteral(" s");
}

const QString LostMessage = QStringLiteral(
    "Se perdió la conexión con la base de datos y la operación no se completó; vuelva a intentarlo.");

const QString NotRestoredMessage =
    QStringLiteral("Se perdió la conexión con la base de datos y no se pudo restablecer; vuelva a intentarlo más tarde.");

// Why a PostgreSQL server refused to open a connection (a SQLite file that cannot be
// opened is Other). QPSQL hands over no SQLSTATE for a failed open, only libpq's text, so
// the text decides where the code cannot.
enum class TOpenFailure { TooManyConnections, Unreachable, LoginRefused, NoDatabase, NotNow, Other };

TOpenFailure classifyOpenFailure(const QSqlDatabase& db, const QSqlError& error)
{
    if (db.driverName() != QLatin1String("QPSQL"))
        return TOpenFailure::Other;
    const QString code = error.nativeErrorCode();
    const QString text = driverMessage(error);
    auto says = [&](std::initializer_list<const char*> phrases) {
        for (const char* phrase : phrases)
            if (text.contains(QLatin1String(phrase), Qt::CaseInsensitive))
                return true;
        return false;
    };
    // What the server answered comes before what the network said: libpq starts every
    // message with "connection to server ... failed".
    if (code == QLatin1String("53300")
        || says({"too many connections", "too many clients", "remaining connection slots are reserved"}))
        return TOpenFailure::TooManyConnections;
    if (code == QLatin1String("3D000") || (says({"database \""}) && says({"\" does not exist"})))
        return TOpenFailure::NoDatabase;
    if (code.startsWith(QLatin1String("28"))
        || says({"password authentication failed", "authentication failed for user", "no pg_hba.conf entry", "role \"",
                 "is not permitted to log in", "permission denied for database", "password is expired",
                 "fe_sendauth: no password supplied"}))
        return TOpenFailure::LoginRefused;
    if (code == QLatin1String("57P03") || code == QLatin1String("55000")
        || says({"not currently accepting connections", "the database system is starting up",
                 "the database system is shutting down", "the database system is in recovery mode",
                 "the database system is not yet accepting connections"}))
        return TOpenFailure::NotNow;
    if (code.startsWith(QLatin1String("08"))
        || says({"connection refused", "timeout expired", "timed out", "could not translate host name",
                 "no such file or directory", "network is unreachable", "no route to host", "could not connect to server",
                 "server closed the connection unexpectedly", "host is down"}))
        return TOpenFailure::Unreachable;
    return TOpenFailure::Other;
}

// What the person reads about a refused open, without the server's address or the
// driver's words (those go to the log).
QString openFailureMessage(TOpenFailure failure, const QString& database)
{
    switch (failure) {
    case TOpenFailure::TooManyConnections:
        return QStringLiteral("El servidor de base de datos no admite más conexiones en este momento; vuelva a intentarlo "
                              "en unos minutos o avise al administrador.");
    case TOpenFailure::Unreachable:
        return QStringLiteral("No se pudo contactar con el servidor de base de datos: no responde o no está en marcha. "
                              "Compruebe la red y vuelva a intentarlo; si sigue igual, avise al administrador.");
    case TOpenFailure::LoginRefused:
        return QStringLiteral("El servidor de base de datos rechazó el usuario de la conexión; avise al administrador para "
                              "que revise el usuario y la contraseña de la base de datos.");
    case TOpenFailure::NoDatabase:
        return QStringLiteral("No existe la base de datos \"%1\" en el servidor; compruebe el nombre o avise al "
                              "administrador.")
            .arg(database);
    case TOpenFailure::NotNow:
        return QStringLiteral("La base de datos no admite conexiones en este momento; vuelva a intentarlo en unos minutos "
                              "o avise al administrador.");
    case TOpenFailure::Other: break;
    }
    return QStringLiteral("No se pudo abrir la base de datos; vuelva a intentarlo y, si sigue sin abrirse, avise al "
                          "administrador.");
}

// Emptying the statements of a session that is gone can only fail to free them, and the
// driver says so once for each. One filter, put in front of the process's message handler
// the first time it is needed, drops those lines while this thread is emptying statements
// and passes everything else on; nothing swaps the process's handler per call.
thread_local int emptyingStatements = 0;
std::atomic<QtMessageHandler> handlerBeforeFilter = nullptr;
std::once_flag filterInstalled;

void dropFreeStatementWarnings(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (emptyingStatements > 0 && text.startsWith(QLatin1String("Unable to free statement")))
        return;
    // Qt hands back its default handler when none was installed, so only a message from
    // another thread in the moment between installing and noting the handler before
    // waits here.
    QtMessageHandler next = handlerBeforeFilter.load();
    while (!next) {
        std::this_thread::yield();
        next = handlerBeforeFilter.load();
    }
    next(type, context, text);
}

// Raised while the current thread empties a connection's statements; nesting and
// exceptions leave the count right.
class TEmptyingStatements {
public:
    TEmptyingStatements()
    {
        std::call_once(filterInstalled, [] { handlerBeforeFilter = qInstallMessageHandler(dropFreeStatementWarnings); });
        ++emptyingStatements;
    }
    ~TEmptyingStatements() { --emptyingStatements; }
    TEmptyingStatements(const TEmptyingStatements&) = delete;
    TEmptyingStatements& operator=(const TEmptyingStatements&) = delete;
};

} // namespace

// The clock SQLite's progress handler reads: when the running statement started.
struct TSqlConnection::TWatch {
    using Clock = std::chrono::steady_clock;
    Clock::time_point Started = Clock::now();
    std::chrono::milliseconds Limit{0};
};

TSqlConnection::TSqlConnection(const QString& driver, const QString& purpose)
    : m_name(uniqueConnectionName(purpose))
    , m_purpose(purpose)
{
    QSqlDatabase::addDatabase(driver, m_name);
}

TSqlConnection::~TSqlConnection()
{
    m_statements.clear();
    {
        QSqlDatabase db = QSqlDatabase::database(m_name, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_name);
}

QSqlDatabase TSqlConnection::Database() const
{
    return QSqlDatabase::database(m_name, false);
}

void TSqlConnection::Open()
{
    QSqlDatabase db = Database();
    if (!db.open()) {
        const QSqlError error = db.lastError();
        qWarning().noquote() << QStringLiteral("Conexión %1: no se pudo abrir la base de datos: %2").arg(m_purpose, firstLine(error));
        throw EServerError(openFailureMessage(classifyOpenFailure(db, error), db.databaseName()));
    }
    m_opened = true;
    afterOpen();
}

void TSqlConnection::afterOpen()
{
    m_inTransaction = false;
    m_transactionLost = false;
    installTimeLimit();
    if (m_setup)
        m_setup(*this);
}

void TSqlConnection::installTimeLimit()
{
    if (Database().driverName() == QLatin1String("QPSQL")) {
        // Session settings of this connection, set by statements after every open (the
        // same for every call the connection serves), never as startup options.
        if (m_timeLimitMs > 0 || m_lockTimeLimitMs > 0) {
            Exec(QStringLiteral("SET statement_timeout = %1").arg(std::max(0, m_timeLimitMs)));
            Exec(QStringLiteral("SET lock_timeout = %1").arg(std::max(0, m_lockTimeLimitMs)));
        }
        return;
    }
    sqlite3* handle = sqliteHandle(Database());
    if (!handle)
        return;
    if (m_timeLimitMs <= 0) {
        sqlite3_progress_handler(handle, 0, nullptr, nullptr);
        sqlite3_trace_v2(handle, 0, nullptr, nullptr);
        return;
    }
    if (!m_watch)
        m_watch = std::make_unique<TWatch>();
    m_watch->Limit = std::chrono::milliseconds(m_timeLimitMs);
    // The clock starts when a statement starts running (not when one of its triggers
    // does: SQLite reports those with a comment for text); the handler, called every
    // thousand virtual-machine steps, stops the statement once it has run past the limit.
    sqlite3_trace_v2(
        handle, SQLITE_TRACE_STMT,
        [](unsigned, void* context, void*, void* text) -> int {
            const char* sql = static_cast<const char*>(text);
            if (!sql || qstrncmp(sql, "--", 2) != 0)
                static_cast<TWatch*>(context)->Started = TWatch::Clock::now();
            return 0;
        },
        m_watch.get());
    sqlite3_progress_handler(
        handle, 1000,
        [](void* context) -> int {
            const TWatch* watch = static_cast<const TWatch*>(context);
            return TWatch::Clock::now() - watch->Started > watch->Limit ? 1 : 0;
        },
        m_watch.get());
}

bool TSqlConnection::IsLost() const
{
    const QSqlDatabase db = Database();
    if (db.driverName() != QLatin1String("QPSQL"))
        return false;
    // Closed: a reconnection failed. Open: libpq knows whether the session still stands.
    if (!db.isOpen())
        return true;
    PGconn* connection = postgresHandle(db);
    return connection && PgClient::Status(connection) == CONNECTION_BAD;
}

bool TSqlConnection::IsConnectionLost(const QSqlError& error) const
{
    return classify(error) == TFailure::Lost;
}

TSqlConnection::TFailure TSqlConnection::classify(const QSqlError& error) const
{
    const QString code = error.nativeErrorCode();
    if (Database().driverName() == QLatin1String("QPSQL")) {
        // 57P01-57P03: the server is shutting down or ended the session; class 08: the
        // connection itself failed.
        if (IsLost() || code.startsWith(QLatin1String("57P")) || code.startsWith(QLatin1String("08")))
            return TFailure::Lost;
        // A session the server dropped while a statement was on its way reports no state
        // at all, only libpq's words.
        if (code.isEmpty()) {
            const QString text = error.databaseText().isEmpty() ? error.driverText() : error.databaseText();
            for (const char* lost : {"server closed the connection unexpectedly", "no connection to the server",
                                     "terminating connection", "could not receive data from server",
                                     "could not send data to server", "connection not open"})
                if (text.contains(QLatin1String(lost), Qt::CaseInsensitive))
                    return TFailure::Lost;
        }
        if (code == QLatin1String("57014"))   // canceled, by statement_timeout
            return TFailure::TimeLimit;
        if (code == QLatin1String("55P03"))   // lock_not_available, by lock_timeout
            return TFailure::Locked;
        if (code == QLatin1String("53100"))   // disk_full
            return TFailure::DiskFull;
        // A prepared statement gone, or one of the same name already there: the session
        // is not the one the statement was prepared on, which only a connection pooler
        // that shares server sessions between transactions does.
        if (code == QLatin1String("26000") || code == QLatin1String("42P05"))
            return TFailure::SharedSession;
        return TFailure::Other;
    }
    bool numeric = false;
    const int primary = code.toInt(&numeric) & 0xff;   // extended codes keep the primary in the low byte
    if (numeric && primary == SQLITE_INTERRUPT)
        return TFailure::TimeLimit;
    if (numeric && (primary == SQLITE_BUSY || primary == SQLITE_LOCKED))
        return TFailure::Locked;
    if (numeric && primary == SQLITE_FULL)
        return TFailure::DiskFull;
    return TFailure::Other;
}

QString TSqlConnection::ErrorMessage(const QSqlError& error) const
{
    switch (classify(error)) {
    case TFailure::Lost: return LostMessage;
    case TFailure::TimeLimit:
        if (m_timeLimitMs > 0)
            return QStringLiteral("La consulta tardó más de %1 y se interrumpió.").arg(seconds(m_timeLimitMs));
        return QStringLiteral("La consulta se interrumpió.");
    case TFailure::Locked:
        if (m_lockTimeLimitMs > 0)
            return QStringLiteral("Otra sesión tiene bloqueados los datos; se esperó %1. Vuelva a intentarlo más tarde.")
                .arg(seconds(m_lockTimeLimitMs));
        return QStringLiteral("Otra sesión tiene bloqueados los datos. Vuelva a intentarlo más tarde.");
    case TFailure::DiskFull:
        return QStringLiteral("El disco de la base de datos está lleno y la operación no se completó: no se guardó ningún "
                              "cambio. Hay que liberar espacio en el disco (avise al administrador) y volver a intentarlo.");
    case TFailure::SharedSession: return SharedSessionMessage();
    case TFailure::Other: break;
    }
    const QString text = driverMessage(error);
    if (text.isEmpty())
        return QStringLiteral("Error en la base de datos (el controlador no dio detalles).");
    return QStringLiteral("Error en la base de datos: %1").arg(text);
}

QString TSqlConnection::SharedSessionMessage()
{
    return QStringLiteral("La conexión con la base de datos pasa por un agrupador de conexiones que reparte las sesiones del "
                          "servidor entre transacciones (pool_mode = transaction), y el servidor de aplicaciones necesita "
                          "conservar su sesión: configure el agrupador con pool_mode = session.");
}

void TSqlConnection::Reconnect()
{
    QSqlDatabase db = Database();
    db.close();
    // The kept statements belonged to the old session: each object stays (callers may
    // hold it) but is emptied, to be prepared again before it next runs.
    {
        const TEmptyingStatements emptying;
        for (auto& [text, query] : m_statements) {
            *query = QSqlQuery(db);
            query->setForwardOnly(true);
            m_toPrepare[query.get()] = text;
        }
    }
    m_inTransaction = false;
    m_transactionLost = false;
    if (!db.open()) {
        const QSqlError error = db.lastError();
        qWarning().noquote() << QStringLiteral("Conexión %1: no se pudo restablecer la conexión con la base de datos: %2")
                                    .arg(m_purpose, firstLine(error));
        // A server with no connection to spare, or that no longer knows this login or this
        // database, says what to do; for one away for a moment, trying later is the remedy.
        const TOpenFailure failure = classifyOpenFailure(db, error);
        if (failure == TOpenFailure::TooManyConnections || failure == TOpenFailure::LoginRefused
            || failure == TOpenFailure::NoDatabase)
            throw EConnectionLost(QStringLiteral("Se perdió la conexión con la base de datos y no se pudo restablecer. %1")
                                      .arg(openFailureMessage(failure, db.databaseName())));
        throw EConnectionLost(NotRestoredMessage);
    }
    m_opened = true;
    qWarning().noquote() << QStringLiteral("Conexión %1: se restableció la conexión con la base de datos.").arg(m_purpose);
    m_reconnecting = true;
    try {
        afterOpen();
    } catch (...) {
        m_reconnecting = false;
        throw;
    }
    m_reconnecting = false;
}

void TSqlConnection::raiseIfNotAboutValues(const QSqlError& error, const QString& text)
{
    const TFailure failure = classify(error);
    if (failure == TFailure::Other)
        return;
    qWarning().noquote() << QStringLiteral("Conexión %1: %2 (código %3)").arg(m_purpose, firstLine(error), error.nativeErrorCode());
    if (failure != TFailure::Lost)
        throw EServerError(ErrorMessage(error));
    if (m_inTransaction)
        m_transactionLost = true;
    if (startsWithWord(text, {QLatin1String("COMMIT")}))
        throw EConnectionLost(QStringLiteral(
            "Se perdió la conexión con la base de datos al confirmar los cambios y no se sabe si se guardaron; "
            "actualice los datos antes de volver a guardar."));
    throw EConnectionLost(LostMessage);
}

bool TSqlConnection::rolledBackWithSession(const QString& text, const QSqlError* error)
{
    if (!isRollback(text) || (error ? !IsConnectionLost(*error) : !m_transactionLost))
        return false;
    // The server dropped the transaction with the session: nothing is left to undo.
    m_inTransaction = false;
    m_transactionLost = false;
    return true;
}

bool TSqlConnection::engineOutsideTransaction() const
{
    const QSqlDatabase db = Database();
    if (sqlite3* handle = sqliteHandle(db))
        return sqlite3_get_autocommit(handle) != 0;
    if (PGconn* connection = postgresHandle(db))
        return PgClient::TransactionStatus(connection) == PQTRANS_IDLE;
    return false;
}

void TSqlConnection::noteFailure()
{
    // A failed statement may have ended the transaction (SQLite rolls back on some
    // errors, PostgreSQL on a failed COMMIT).
    if (m_inTransaction && engineOutsideTransaction())
        m_inTransaction = false;
}

void TSqlConnection::noteTransaction(const QString& text)
{
    if (startsTransaction(text))
        m_inTransaction = true;
    else if (m_inTransaction && endsTransaction(text))
        m_inTransaction = false;
}

bool TSqlConnection::mayRunAgain(const QSqlError& error, const QString& text) const
{
    return !m_reconnecting && !m_inTransaction && repeatable(text) && IsConnectionLost(error);
}

bool TSqlConnection::isGone() const
{
    if (!m_opened)
        return false;
    const QSqlDatabase db = Database();
    if (!db.isOpen())
        return true;
    PGconn* connection = postgresHandle(db);
    return connection && PgClient::Status(connection) == CONNECTION_BAD;
}

void TSqlConnection::reopenIfGone()
{
    if (!m_inTransaction && !m_reconnecting && isGone())
        Reconnect();
}

QSqlQuery& TSqlConnection::Prepared(const QString& text)
{
    if (m_transactionLost && !isRollback(text))
        throw EConnectionLost(LostMessage);
    reopenIfGone();
    auto found = m_statements.find(text);
    if (found != m_statements.end()) {
        prepareAgainIfEmptied(*found->second);
        return *found->second;
    }
    if (m_limit > 0 && m_statements.size() >= m_limit) {
        m_statements.clear();
        m_toPrepare.clear();
    }
    auto query = std::make_unique<QSqlQuery>(Database());
    query->setForwardOnly(true);
    if (!query->prepare(text)) {
        QSqlError error = query->lastError();
        if (!m_reconnecting && !m_inTransaction && IsConnectionLost(error)) {
            Reconnect();
            *query = QSqlQuery(Database());
            query->setForwardOnly(true);
            if (query->prepare(text))
                return *m_statements.emplace(text, std::move(query)).first->second;
            error = query->lastError();
        }
        raiseIfNotAboutValues(error, text);
        throw EServerError(QStringLiteral("Error en la sentencia: %1").arg(driverMessage(error)));
    }
    return *m_statements.emplace(text, std::move(query)).first->second;
}

void TSqlConnection::prepareAgainIfEmptied(QSqlQuery& query)
{
    auto emptied = m_toPrepare.find(&query);
    if (emptied == m_toPrepare.end())
        return;
    const QString text = emptied->second;
    if (!query.prepare(text)) {
        const QSqlError error = query.lastError();
        raiseIfNotAboutValues(error, text);
        throw EServerError(QStringLiteral("Error en la sentencia: %1").arg(driverMessage(error)));
    }
    m_toPrepare.erase(&query);
}

namespace {
std::atomic<quint64> statementsSent{0};
} // namespace

quint64 TSqlConnection::StatementsSent()
{
    return statementsSent.load(std::memory_order_relaxed);
}

void TSqlConnection::Exec(const QString& text)
{
    if (m_transactionLost) {
        if (rolledBackWithSession(text, nullptr))
            return;
        throw EConnectionLost(LostMessage);
    }
    // A rollback with no transaction left to undo (the engine ended it on an error, or
    // it went with the session) has nothing to do; failing there would hide the error
    // that ended it.
    if (isRollback(text) && (engineOutsideTransaction() || isGone())) {
        m_inTransaction = false;
        return;
    }
    reopenIfGone();
    QSqlError error;
    {
        QSqlQuery query(Database());
        statementsSent.fetch_add(1, std::memory_order_relaxed);
        if (query.exec(text)) {
            noteTransaction(text);
            return;
        }
        error = query.lastError();
    }
    if (rolledBackWithSession(text, &error))
        return;
    noteFailure();
    if (mayRunAgain(error, text)) {
        Reconnect();
        QSqlQuery again(Database());
        statementsSent.fetch_add(1, std::memory_order_relaxed);
        if (again.exec(text)) {
            noteTransaction(text);
            return;
        }
        error = again.lastError();
    }
    raiseIfNotAboutValues(error, text);
    throw EServerError(ErrorMessage(error));
}

bool TSqlConnection::Run(QSqlQuery& query, const QVariantList& values, QSqlError* error)
{
    const auto emptied = m_toPrepare.find(&query);
    const QString text = emptied != m_toPrepare.end() ? emptied->second : query.lastQuery();
    if (m_transactionLost) {
        if (rolledBackWithSession(text, nullptr))
            return true;
        throw EConnectionLost(LostMessage);
    }
    reopenIfGone();
    prepareAgainIfEmptied(query);
    auto bindAndRun = [&] {
        query.finish();
        for (int i = 0; i < values.size(); ++i)
            query.bindValue(i, values.at(i));
        statementsSent.fetch_add(1, std::memory_order_relaxed);
        return query.exec();
    };
    if (bindAndRun()) {
        noteTransaction(text);
        return true;
    }
    QSqlError failure = query.lastError();
    if (rolledBackWithSession(text, &failure))
        return true;
    noteFailure();
    if (mayRunAgain(failure, text)) {
        Reconnect();
        prepareAgainIfEmptied(query);
        if (bindAndRun()) {
            noteTransaction(text);
            return true;
        }
        failure = query.lastError();
    }
    raiseIfNotAboutValues(failure, text);
    if (error) {
        *error = failure;
        return false;
    }
    throw EServerError(ErrorMessage(failure));
}
