/*
 * Keeps the PostgreSQL role that the service logs in with down to reading and writing data, from
 * two sides that have to agree. PrepareServiceRole, run on the write connection of a login that
 * may grant, creates the role if needed and gives it its rights in one transaction.
 * RequireServiceRole opens connections as the service's own login and raises EServerError if
 * sessions are pooled per transaction, if the role could change the schema, or if a right it
 * checks is missing. A right added to the grants belongs in missingPrivileges too, or its absence
 * shows only when a statement fails. On SQLite both sides return without doing anything.
 */
#include "ServiceRole.h"

#include "HistoryLog.h"
#include "Migrations.h"
#include "PgClient_p.h"
#include "ServerDatabase.h"

#include <QSqlDriver>
#include <QSqlError>

namespace {

// The tables the service reads and writes: the data tables, the notes and the answers
// kept for saves sent again, which only the server's own code (never a client's command
// text) reaches.
QStringList serviceTables()
{
    // Both the grant in PrepareServiceRole and the check in missingPrivileges read this list, so a
    // table added here is demanded of a role as soon as it is granted: roles prepared earlier must
    // be prepared again. The history table stays out because its rights are narrower.
    QStringList tables = TServerDatabase::DataTables();
    tables.append(QStringLiteral("GN_NOTAS"));
    tables.append(QLatin1String(AppliedTable));
    return tables;
}

// Borrows the libpq handle out of Qt's driver, or returns nullptr when there is none. The driver
// goes on owning it, so callers must not close it or keep it past a reconnection.
PGconn* postgresConnection(TSqlConnection& connection)
{
    const QSqlDriver* driver = connection.Database().driver();
    const QVariant handle = driver ? driver->handle() : QVariant();
    // The QVariant holds the pointer itself, so constData() is the address of a PGconn*. The type
    // name has to be checked before the cast below, which would otherwise reinterpret another
    // driver's handle.
    if (!handle.isValid() || (qstrcmp(handle.typeName(), "PGconn*") != 0 && qstrcmp(handle.typeName(), "pg_conn*") != 0))
        return nullptr;
    return *static_cast<PGconn* const*>(handle.constData());
}

QString sessionUser(TSqlConnection& connection)
{
    QSqlQuery& query = connection.Prepared(QStringLiteral("SELECT current_user"));
    connection.Run(query, {});
    const QString user = query.next() ? query.value(0).toString() : QString();
    // The query is kept by the connection and handed out again for the same text, so its result is
    // released here and not left open until the next run.
    query.finish();
    return user;
}

// Runs a query whose first column is a boolean. No row and NULL both give false, which
// missingPrivileges relies on: a table that does not exist counts as one the role cannot use. A
// failed statement raises instead, since Run is given no error to fill.
bool queryFlag(TSqlConnection& connection, const QString& text, const QVariantList& values)
{
    QSqlQuery& query = connection.Prepared(text);
    connection.Run(query, values);
    const bool result = query.next() && query.value(0).toBool();
    query.finish();
    return result;
}

// What serving needs and the role lacks, as the message lists it; empty when nothing.
QStringList missingPrivileges(TSqlConnection& connection)
{
    // The has_..._privilege functions are called without a role name, so they answer for the
    // connection's current user: the connection must be the service's own, not the owner's.
    // Everything lacking is collected before returning, so that one message can list it all.
    QStringList missing;
    const QString tableCheck = QStringLiteral(
        "SELECT has_table_privilege(c.oid, 'SELECT') AND has_table_privilege(c.oid, 'INSERT') "
        "AND has_table_privilege(c.oid, 'UPDATE') AND has_table_privilege(c.oid, 'DELETE') "
        "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
        "WHERE n.nspname = COALESCE(current_schema(), 'public') AND c.relname = ?");
    // Names created without quotes are stored in lower case in pg_class and relname is compared
    // exactly, hence toLower() for the value; the message keeps the spelling of the list.
    for (const QString& table : serviceTables())
        if (!queryFlag(connection, tableCheck, {table.toLower()}))
            missing.append(QStringLiteral("leer y escribir %1").arg(table));
    const QString historyCheck = QStringLiteral(
        "SELECT has_table_privilege(c.oid, 'SELECT') AND has_table_privilege(c.oid, 'INSERT') "
        "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
        "WHERE n.nspname = COALESCE(current_schema(), 'public') AND c.relname = ?");
    // Only SELECT and INSERT are asked for, matching what PrepareServiceRole grants on the
    // history; asking for UPDATE here would refuse a correctly prepared role.
    if (!queryFlag(connection, historyCheck, {QString::fromLatin1(HistoryTable).toLower()}))
        missing.append(QStringLiteral("leer y añadir al historial %1").arg(QLatin1String(HistoryTable)));
    // USAGE on the schema is checked along with SELECT because PostgreSQL needs both to read a
    // table there. The loop below can then look at table rights alone.
    const bool credentials = queryFlag(connection, QStringLiteral(
        "SELECT has_schema_privilege(n.oid, 'USAGE') AND has_table_privilege(c.oid, 'SELECT') "
        "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = ? AND c.relname = 'borvan_users'"),
        {QLatin1String(PgAccountsSchema)});
    if (!credentials)
        missing.append(QStringLiteral("leer la tabla de usuarios"));
    for (const char* table : {"borvan_sessions", "borvan_login_backoff"})
        if (!queryFlag(connection, QStringLiteral(
                "SELECT has_table_privilege(c.oid, 'SELECT') AND has_table_privilege(c.oid, 'INSERT') "
                "AND has_table_privilege(c.oid, 'UPDATE') AND has_table_privilege(c.oid, 'DELETE') "
                "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = ? AND c.relname = ?"),
                {QLatin1String(PgAccountsSchema), QLatin1String(table)}))
            missing.append(QStringLiteral("leer y escribir %1").arg(QString::fromLatin1(table).toUpper()));
    return missing;
}

// Runs work on the write connection between Begin and Commit. Commit is inside the try, so a
// failed one is rolled back as well. The work must not begin or end a transaction itself.
void runInTransaction(TServerDatabase& database, const std::function<void(TSqlConnection&)>& work)
{
    TSqlConnection& writer = database.Writer();
    database.Begin(writer);
    try {
        work(writer);
        database.Commit(writer);
    } catch (...) {
        try {
            database.Rollback(writer);
        } catch (const Exception&) {
            // The error that stopped the work is the one to report.
        }
        // By now the inner handler has ended, so this rethrows the exception that stopped the work
        // and not the one from Rollback.
        throw;
    }
}

// A connection pooler that hands the server's sessions out per transaction shows itself
// by the server process behind a connection: after one connection's statement ends,
// another connection's transaction is served by the same server process, or the first
// connection's next statement by another one. Straight to the server (or through a pooler
// that keeps a session per connection) each connection keeps its own process. The
// statements are plain ones: nothing here depends on a prepared statement surviving.
void refuseSharedSessions(const TDbSettings& settings)
{
    TSqlConnection first(QStringLiteral("QPSQL"), QStringLiteral("pool-check"));
    TSqlConnection second(QStringLiteral("QPSQL"), QStringLiteral("pool-check"));
    for (TSqlConnection* c : {&first, &second}) {
        TServerDatabase::ConfigurePostgres(*c, settings, settings.User, settings.Password);
        c->Open();
    }
    auto backend = [](TSqlConnection& c) {
        QSqlQuery query(c.Database());
        if (!query.exec(QStringLiteral("SELECT pg_backend_pid()")) || !query.next())
            throw EServerError(c.ErrorMessage(query.lastError()));
        return query.value(0).toLongLong();
    };
    // The order matters: first's statement has ended before second begins, so a pooler is free to
    // pass its process on, and second's open transaction then holds a process while first asks
    // again. Direct connections give, say, 101, 102, 101 and pass. With a pooler, 101, 101 shows
    // second was handed first's process, and 101, 102, 103 shows first was moved to another.
    const qint64 before = backend(first);
    second.Exec(QStringLiteral("BEGIN"));
    const qint64 other = backend(second);
    const qint64 after = backend(first);
    second.Exec(QStringLiteral("COMMIT"));
    if (other == before || after != before)
        throw EServerError(TSqlConnection::SharedSessionMessage());
}

} // namespace

// Joins a phrase for each power held, to complete the sentence in RequireServiceRole's message:
// Superuser and CreatesRoles give "es superusuario, puede crear roles". With none set the text is
// empty.
QString TSchemaPowers::Describe() const
{
    QStringList parts;
    if (Superuser)
        parts << QStringLiteral("es superusuario");
    if (CreatesRoles)
        parts << QStringLiteral("puede crear roles");
    if (OwnsTables)
        parts << QStringLiteral("es dueño de tablas del programa");
    if (CreatesInSchema)
        parts << QStringLiteral("puede crear tablas en el esquema");
    if (CreatesSchemas)
        parts << QStringLiteral("puede crear esquemas en la base");
    return parts.join(QStringLiteral(", "));
}

// Reads the powers of the connection's current user in a single row. Two schemas are looked at,
// the current one and the accounts schema. Ownership covers whatever pg_class lists there, so
// owning just a sequence or an index counts too.
TSchemaPowers ReadSchemaPowers(TSqlConnection& connection)
{
    // Membership counts as what it lets the role do: pg_has_role(..., 'USAGE') is true
    // for the owner itself and for any role that inherits the owner's rights.
    QSqlQuery& query = connection.Prepared(QStringLiteral(
        "SELECT r.rolsuper, r.rolcreaterole, "
        "EXISTS (SELECT 1 FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
        "        WHERE n.nspname IN (COALESCE(current_schema(), 'public'), ?) AND pg_has_role(c.relowner, 'USAGE')), "
        "EXISTS (SELECT 1 FROM pg_namespace n WHERE n.nspname IN (COALESCE(current_schema(), 'public'), ?) "
        "        AND has_schema_privilege(n.oid, 'CREATE')), "
        "has_database_privilege(current_database(), 'CREATE') "
        "FROM pg_roles r WHERE r.rolname = current_user"));
    // The accounts schema is bound twice because each positional marker takes its own value: one
    // for ownership, one for the right to create.
    connection.Run(query, {QLatin1String(PgAccountsSchema), QLatin1String(PgAccountsSchema)});
    TSchemaPowers powers;
    if (query.next()) {
        powers.Superuser = query.value(0).toBool();
        powers.CreatesRoles = query.value(1).toBool();
        powers.OwnsTables = query.value(2).toBool();
        powers.CreatesInSchema = query.value(3).toBool();
        powers.CreatesSchemas = query.value(4).toBool();
    }
    query.finish();
    return powers;
}

// A variable that is unset, empty or only spaces gives the default name; spaces around a real name
// are dropped.
QString ServiceRoleName()
{
    const QString name = qEnvironmentVariable("BORVAN_PG_SERVICE_USER").trimmed();
    return name.isEmpty() ? QStringLiteral("borvan_service") : name;
}

void RequireServiceRole(const TServerLogin& login)
{
    RequireServiceRole(TDbSettings::FromLogin(login));
}

void RequireServiceRole(const TDbSettings& settings)
{
    if (settings.Dialect != TSqlDialect::PostgreSQL)
        return;
    // This comes first because the checks below use prepared statements, which live in one server
    // session and could not be relied on if sessions changed between transactions.
    refuseSharedSessions(settings);
    TSqlConnection connection(QStringLiteral("QPSQL"), QStringLiteral("service-check"));
    TServerDatabase::ConfigurePostgres(connection, settings, settings.User, settings.Password);
    connection.Open();
    const QString user = sessionUser(connection);
    const TSchemaPowers powers = ReadSchemaPowers(connection);
    // Tested before the missing rights, because an owner or a superuser would pass that later
    // check with ease: here having too much is the failure.
    if (powers.Any())
        throw EServerError(QStringLiteral("El servicio no arranca con el usuario %1 de PostgreSQL: %2. El servicio debe usar "
                                          "un rol que solo lea y escriba los datos (por omisión %3, preparado por "
                                          "borvan-admin migrate); las migraciones las hace borvan-admin.")
                               .arg(user, powers.Describe(), ServiceRoleName()));
    // Has to precede missingPrivileges, where a table not yet created would be reported as a right
    // the role lacks.
    RequireMigrated(connection, TSqlDialect::PostgreSQL, settings.Database, user);
    const QStringList missing = missingPrivileges(connection);
    if (!missing.isEmpty())
        throw EServerError(QStringLiteral("El usuario %1 de PostgreSQL no puede %2 en \"%3\": ejecute borvan-admin migrate "
                                          "con el dueño de las tablas y BORVAN_PG_SERVICE_USER=%1.")
                               .arg(user, missing.join(QStringLiteral(", ")), settings.Database));
}

// Can be run again on a role already prepared: creation is skipped and the grants are repeated
// without harm. The tables, the sequence and both schemas named in the grants must exist by then,
// and one failing statement undoes them all.
bool PrepareServiceRole(TServerDatabase& database, const QString& role, const QString& password)
{
    if (database.Dialect() != TSqlDialect::PostgreSQL)
        return false;
    TSqlConnection& writer = database.Writer();
    const QString owner = sessionUser(writer);
    if (role.trimmed().isEmpty())
        throw EServerError(QStringLiteral("Falta el nombre del rol del servicio (BORVAN_PG_SERVICE_USER)."));
    if (role == owner)
        throw EServerError(QStringLiteral("El rol del servicio %1 no puede ser el dueño de las tablas.").arg(role));
    // Granting to the read-only login would let the connection that runs clients' command texts
    // write the data, and also the scope table that limits which companies it sees.
    if (role == database.Settings().ReaderUser)
        throw EServerError(QStringLiteral("El rol del servicio %1 no puede ser el usuario de solo lectura.").arg(role));
    // Role statements and grants take no bound parameters, so the name goes into their text as a
    // quoted identifier. The catalogue queries bind the plain name instead.
    const QString quoted = QuoteIdentifier(role);

    const bool exists = queryFlag(writer, QStringLiteral("SELECT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = ?)"), {role});
    const bool mayManageRoles = queryFlag(
        writer, QStringLiteral("SELECT rolsuper OR rolcreaterole FROM pg_roles WHERE rolname = current_user"), {});
    // Managing roles is needed only to create one or to set a password. An existing role with an
    // empty password passes without that right, as only grants remain to be done.
    if ((!exists || !password.isEmpty()) && !mayManageRoles)
        throw EServerError(QStringLiteral("El usuario %1 de PostgreSQL no puede %2 el rol %3: pida al administrador de "
                                          "PostgreSQL \"CREATE ROLE %3 LOGIN PASSWORD '...'\" y vuelva a ejecutar "
                                          "borvan-admin migrate.")
                               .arg(owner, exists ? QStringLiteral("cambiar la contraseña de") : QStringLiteral("crear"), role));
    // Two administrators preparing the role at once would collide in the catalogue
    // ("tuple concurrently updated"): they take turns.
    runInTransaction(database, [&](TSqlConnection& c) {
        c.Exec(QStringLiteral("SELECT pg_advisory_xact_lock(hashtext('borvan_service_role'))"));
        // Looked up again under the lock, since another administrator may have created the role
        // while this one waited. The lock belongs to the transaction and goes with its commit or
        // rollback.
        if (!queryFlag(c, QStringLiteral("SELECT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = ?)"), {role}))
            c.Exec(QStringLiteral("CREATE ROLE %1 LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE").arg(quoted));
        // An empty password leaves an existing role's password as it is, and a new role without
        // one.
        if (!password.isEmpty()) {
            // The server receives the verifier libpq computes, so the password itself never
            // reaches its logs or its statistics.
            PGconn* handle = postgresConnection(c);
            char* verifier = handle ? PgClient::EncryptPasswordConn(handle, password.toUtf8().constData(), role.toUtf8().constData(),
                                                            "scram-sha-256")
                                    : nullptr;
            if (!verifier)
                throw EServerError(QStringLiteral("No se pudo preparar la contraseña del rol %1: %2")
                                       .arg(role, handle ? QString::fromUtf8(PgClient::ErrorMessage(handle)).trimmed() : QString()));
            // The verifier is memory allocated by libpq, so it is copied before being freed and
            // must not be used afterwards.
            QString text = QString::fromLatin1(verifier);
            PgClient::FreeMem(verifier);
            // Apostrophes are doubled because the verifier stands inside a quoted literal. The
            // two-argument arg() fills both places in one pass, so a "%2" within the role's name
            // is not replaced in turn.
            c.Exec(QStringLiteral("ALTER ROLE %1 PASSWORD '%2'").arg(quoted, text.replace(QLatin1Char('\''), QStringLiteral("''"))));
        }
        c.Exec(QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON %1 TO %2")
                   .arg(serviceTables().join(QStringLiteral(", ")), quoted));
        // The history is added to and read, never changed nor emptied.
        c.Exec(QStringLiteral("GRANT SELECT, INSERT ON %1 TO %2").arg(QLatin1String(HistoryTable), quoted));
        // GRANT only adds rights, so those given to the role earlier have to be taken away
        // explicitly.
        c.Exec(QStringLiteral("REVOKE UPDATE, DELETE, TRUNCATE ON %1 FROM %2").arg(QLatin1String(HistoryTable), quoted));
        // The history's trigger, run as whoever adds a row, hands out the identifiers.
        c.Exec(QStringLiteral("GRANT USAGE ON SEQUENCE GN_HISTORIA_ID TO %1").arg(quoted));
        c.Exec(QStringLiteral("GRANT SELECT ON BORVAN_SCHEMA_VERSION TO %1").arg(quoted));
        // Without USAGE on the schema the table grants that follow would have no effect for the
        // role.
        c.Exec(QStringLiteral("GRANT USAGE ON SCHEMA %1 TO %2").arg(QLatin1String(PgAccountsSchema), quoted));
        c.Exec(QStringLiteral("GRANT SELECT ON %1.BORVAN_USERS, %1.BORVAN_RIGHTS, %1.BORVAN_SCHEMA_VERSION TO %2")
                   .arg(QLatin1String(PgAccountsSchema), quoted));
        // Sessions and the login back-off are the service's to keep, whichever instance.
        c.Exec(QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON %1.BORVAN_SESSIONS, %1.BORVAN_LOGIN_BACKOFF TO %2")
                   .arg(QLatin1String(PgAccountsSchema), quoted));
        // The read-only connection's scope is the service's to set (TServerDatabase::ScopeReader).
        c.Exec(QStringLiteral("GRANT USAGE ON SCHEMA borvan_scope TO %1").arg(quoted));
        c.Exec(QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON borvan_scope.BORVAN_READER_SCOPE TO %1").arg(quoted));
    });
    // True when the role was missing at the look taken before the transaction, so the caller can
    // tell a new role from one brought up to date.
    return !exists;
}
