#include "QueryGuard.h"

#include "ServerDatabase.h"

#include <QDebug>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <climits>
#include <cstring>
#include <sqlite3.h>
#include <strings.h>

namespace {

// Blank text counts as unset and gives the fallback. Zero, a negative number, a fraction or a
// number beyond 64 bits raises, so a mistyped limit is reported instead of being replaced by the
// default.
qint64 positiveSetting(const char* name, qint64 fallback)
{
    const QString text = qEnvironmentVariable(name).trimmed();
    if (text.isEmpty())
        return fallback;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value <= 0)
        throw EServerError(QStringLiteral("El valor de %1 (\"%2\") no es un número entero positivo.")
                               .arg(QLatin1String(name), text));
    return value;
}

QString driverText(const QSqlError& error)
{
    return (error.databaseText().isEmpty() ? error.text() : error.databaseText()).trimmed();
}

// SQLite's primary result code; the extended codes keep it in the low byte.
int sqliteCode(const QSqlError& error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    // For example 266 & 0xff is 10, SQLITE_IOERR, so callers can compare with primary codes alone.
    // Text that is not a number gives -1, which matches none of them.
    return ok ? code & 0xff : -1;
}

bool isPostgres(const TSqlConnection& connection)
{
    return connection.Database().driverName() == QLatin1String("QPSQL");
}

// A time limit or a lock another session holds: the connection's own words say which.
bool isTimeLimitOrLock(const TSqlConnection& connection, const QSqlError& error)
{
    if (isPostgres(connection))
        return error.nativeErrorCode() == QLatin1String("57014") || error.nativeErrorCode() == QLatin1String("55P03");
    const int code = sqliteCode(error);
    return code == SQLITE_INTERRUPT || code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

bool isDamage(const TSqlConnection& connection, const QSqlError& error)
{
    if (isPostgres(connection))
        return error.nativeErrorCode().startsWith(QLatin1String("XX00"));   // data or index corrupted
    const int code = sqliteCode(error);
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB || code == SQLITE_IOERR;
}

// The authorizer can return a code but no wording, so it leaves the reason here. It runs inside
// the call that prepares the statement, on the caller's thread, which is why a thread_local
// reaches the right request.
thread_local QString lastDenial;

int deny(const QString& what)
{
    lastDenial = what;
    return SQLITE_DENY;
}

// The functions that reach past the data: fts3_tokenizer hands out (and with two
// arguments takes) the address of a tokenizer module, load_extension loads a library,
// fts5 hands out the extension's interface.
bool deniedFunction(const char* name)
{
    for (const char* denied : {"fts3_tokenizer", "load_extension", "fts5"})
        if (name && strcasecmp(name, denied) == 0)
            return true;
    return false;
}

int readerAuthorizer(void*, int action, const char* first, const char* second, const char*, const char*)
{
    switch (action) {
    case SQLITE_READ:
        // The data tables alone, as on PostgreSQL: the history, the notes and the server's
        // own tables are read by the server's code, never by a client's query.
        for (const QString& table : TServerDatabase::DataTables())
            if (first && table.compare(QString::fromUtf8(first), Qt::CaseInsensitive) == 0)
                return SQLITE_OK;
        return deny(QStringLiteral("leer la tabla %1").arg(QString::fromUtf8(first)));
    case SQLITE_SELECT:
    case SQLITE_RECURSIVE:
    case SQLITE_TRANSACTION:
        return SQLITE_OK;
    case SQLITE_FUNCTION:
        return deniedFunction(second) ? deny(QStringLiteral("la función %1").arg(QString::fromUtf8(second))) : SQLITE_OK;
    case SQLITE_PRAGMA:
        // Reading a pragma's value; setting one would outlive the query.
        return second ? deny(QStringLiteral("cambiar el PRAGMA %1").arg(QString::fromUtf8(first))) : SQLITE_OK;
    case SQLITE_ATTACH:
        return deny(QStringLiteral("ATTACH"));
    default:
        return deny(QStringLiteral("una operación que no es de lectura"));
    }
}

void guardSqlite(TSqlConnection& reader)
{
    // Qt wraps the engine's handle in a QVariant that holds the pointer itself, so constData()
    // points to a sqlite3* and is dereferenced once. The type name is compared first because the
    // cast checks nothing.
    const QVariant handle = reader.Database().driver() ? reader.Database().driver()->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        throw EServerError(QStringLiteral("No se pudo proteger la conexión de solo lectura."));
    sqlite3* db = *static_cast<sqlite3* const*>(handle.constData());
    if (!db || sqlite3_set_authorizer(db, readerAuthorizer, nullptr) != SQLITE_OK)
        throw EServerError(QStringLiteral("No se pudo proteger la conexión de solo lectura."));
    // One value (a text, a blob) may not be bigger than a whole result may be: a
    // zeroblob() or printf() of a gigabyte fails at once instead of filling the memory.
    const qint64 maxBytes = TReadLimits::FromEnvironment().MaxBytes;
    // sqlite3_limit takes an int: the default of 268435456 bytes passes unchanged, while a setting
    // of 4096 MB is cut to INT_MAX, which SQLite lowers further to its built-in ceiling. A bigger
    // value then fails with SQLITE_TOOBIG, which RaiseReadFailure puts into words.
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, int(std::min<qint64>(maxBytes, INT_MAX)));
}

// Any login may cancel or end the sessions of its own role, and so every reader of the
// same login the others': the functions must be closed to PUBLIC in the database, and
// the login may not hold pg_signal_backend (which reaches every other role's sessions).
void guardPostgres(TSqlConnection& reader)
{
    QSqlQuery& check = reader.Prepared(QStringLiteral(
        "SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_proc p "
        "JOIN pg_catalog.pg_namespace n ON n.oid = p.pronamespace AND n.nspname = 'pg_catalog' "
        "WHERE p.proname IN ('pg_cancel_backend', 'pg_terminate_backend', 'pg_reload_conf', "
        "'pg_log_backend_memory_contexts') AND has_function_privilege(p.oid, 'EXECUTE')) "
        "OR pg_has_role('pg_signal_backend', 'MEMBER')"));
    reader.Run(check, {});
    // A result without rows counts as being able to signal, so a missing answer stops the
    // connection from being used.
    const bool canSignal = !NextRow(reader, check, QStringLiteral("los privilegios del usuario de solo lectura"))
                           || check.value(0).toBool();
    check.finish();
    if (canSignal)
        throw EServerError(QStringLiteral(
            "El usuario de solo lectura %1 puede interrumpir otras sesiones de PostgreSQL. Un superusuario debe ejecutar "
            "en la base de datos: REVOKE EXECUTE ON FUNCTION pg_catalog.pg_cancel_backend(integer), "
            "pg_catalog.pg_terminate_backend(integer, bigint) FROM PUBLIC; y el usuario no debe tener el rol pg_signal_backend.")
                               .arg(reader.Database().userName()));
}

} // namespace

TReadLimits TReadLimits::FromEnvironment()
{
    TReadLimits limits;
    limits.MaxRows = positiveSetting("BORVAN_READ_MAX_ROWS", limits.MaxRows);
    // The setting is in megabytes: the default 268435456 >> 20 is 256, and the shift below turns
    // it back into bytes. A count too big for that shift becomes LLONG_MAX instead of overflowing.
    const qint64 megabytes = positiveSetting("BORVAN_READ_MAX_MB", limits.MaxBytes >> 20);
    limits.MaxBytes = megabytes > (LLONG_MAX >> 20) ? LLONG_MAX : megabytes << 20;
    return limits;
}

QString LoggableDriverText(const QSqlError& error)
{
    QString text = driverText(error).section(QLatin1Char('\n'), 0, 0).trimmed();
    // The severity prefix has six characters; 'ERROR:  division by zero' becomes 'division by
    // zero'.
    if (text.startsWith(QLatin1String("ERROR:")))
        text = text.mid(6).trimmed();
    const qsizetype value = text.indexOf(QLatin1String(": \""));
    if (value >= 0)
        text.truncate(value);
    return text;
}

// The tests run from the specific to the general. Connection loss comes first because it has an
// exception type of its own; it and the limit or lock case use the connection's ErrorMessage,
// while the rest get fixed wording built around source.
void RaiseReadFailure(TSqlConnection& connection, const QSqlError& error, const QString& source)
{
    qWarning().noquote() << QStringLiteral("No se pudieron leer %1 (código %2): %3")
                                .arg(source, error.nativeErrorCode(), LoggableDriverText(error));
    if (connection.IsConnectionLost(error))
        throw EConnectionLost(connection.ErrorMessage(error));
    if (isTimeLimitOrLock(connection, error))
        throw EServerError(connection.ErrorMessage(error));
    if (isDamage(connection, error))
        throw EServerError(QStringLiteral("No se pudieron leer %1: la base de datos está dañada. "
                                          "No se entregó ningún registro; avise al administrador.")
                               .arg(source));
    // One of the two is filled according to the engine, so a PostgreSQL state is not read as a
    // SQLite number: 42501 & 0xff would be 5, the code of SQLITE_BUSY.
    const QString state = isPostgres(connection) ? error.nativeErrorCode() : QString();
    const int code = isPostgres(connection) ? -1 : sqliteCode(error);
    if (state == QLatin1String("25006") || code == SQLITE_READONLY)
        throw EServerError(QStringLiteral("No se pudieron leer %1: la consulta intenta escribir, y en ella solo se puede leer.")
                               .arg(source));
    if (state == QLatin1String("42501") || code == SQLITE_AUTH)
        throw EServerError(QStringLiteral("No se pudieron leer %1: la consulta usa datos o funciones que el servidor no "
                                          "permite en una consulta de lectura.")
                               .arg(source));
    if (code == SQLITE_TOOBIG)
        throw EServerError(QStringLiteral("No se pudieron leer %1: la consulta produce un valor más grande de lo que el "
                                          "servidor entrega. No se entregó ningún registro.")
                               .arg(source));
    throw EServerError(QStringLiteral("No se pudieron leer %1: la base de datos informó un error durante la lectura "
                                      "y no se entregó ningún registro.")
                           .arg(source));
}

// next() returns false both at the end and on a failure, and lastError tells them apart. After
// true the query is still open and the caller must finish it; after false it is already finished.
bool NextRow(TSqlConnection& connection, QSqlQuery& query, const QString& source)
{
    if (query.next())
        return true;
    // Copied before finish(), which clears the query's error.
    const QSqlError error = query.lastError();
    query.finish();
    if (error.isValid())
        RaiseReadFailure(connection, error, source);
    return false;
}

void GuardReader(TSqlConnection& reader, TSqlDialect dialect)
{
    if (dialect == TSqlDialect::SQLite)
        guardSqlite(reader);
    else
        guardPostgres(reader);
}

QString TakeReaderDenial()
{
    QString denial;
    // The swap leaves the thread's text empty, so an old refusal is not reported for a later
    // failure.
    denial.swap(lastDenial);
    return denial;
}
