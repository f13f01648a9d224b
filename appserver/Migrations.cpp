#include "Migrations.h"

#include "HistoryLog.h"

#include "QueryGuard.h"
#include "ServerDatabase.h"

#include <QDebug>
#include <QSqlError>

namespace {

using TSteps = std::vector<QStringList>;   // step k (version k + 1): its statements

// The data version whose history rows carry seals.
constexpr int kSealedVersion = 7;

const TSteps& sqliteData()
{
    static const TSteps steps = {
        {
            QStringLiteral("CREATE TABLE GN_EMPRE (COD_EMPR smallint NOT NULL PRIMARY KEY, "
                           "INI_EMPR char(10) NOT NULL, NOM_EMPR char(80) NOT NULL, BMP_REPO blob, "
                           "NIT_EMPR double precision NOT NULL, PAI_EMPR smallint)"),
            QStringLiteral("CREATE TABLE NM_MDEJA (COD_EMPR smallint NOT NULL REFERENCES GN_EMPRE (COD_EMPR), "
                           "COD_MDEJ varchar(5) NOT NULL, NOM_MDEJ varchar(40), PRIMARY KEY (COD_EMPR, COD_MDEJ))"),
            QStringLiteral("CREATE TABLE NM_GPROT (COD_EMPR smallint NOT NULL REFERENCES GN_EMPRE (COD_EMPR), "
                           "COD_GPRO smallint NOT NULL, NOM_GPRO varchar(60), PRIMARY KEY (COD_EMPR, COD_GPRO))"),
            QStringLiteral("CREATE TABLE NM_LQMRE (ACT_USUA varchar(8), ACT_HORA timestamp, ACT_ESTA char(1), "
                           "COD_EMPR smallint NOT NULL, COD_MDEJ varchar(5) NOT NULL, LIQ_INDE char(1), "
                           "TIP_LIQU char(1), OTR_INDE char(1), INH_COVA char(1), OTR_GPRO char(1), "
                           "COD_GPRO smallint, PAG_APVA varchar(1), PRIMARY KEY (COD_EMPR, COD_MDEJ))"),
            QStringLiteral("CREATE TABLE GN_PROGR (NOM_PROG varchar(20) NOT NULL PRIMARY KEY, "
                           "UBI_PROG varchar(255) NOT NULL)"),
        },
        {
            // Version 2: the notes of a program and company.
            QStringLiteral("CREATE TABLE GN_NOTAS (ID integer PRIMARY KEY AUTOINCREMENT, NOM_PROG varchar(20) NOT NULL, "
                           "COD_EMPR smallint NOT NULL REFERENCES GN_EMPRE (COD_EMPR), ACT_USUA varchar(8) NOT NULL, "
                           "ACT_HORA timestamp NOT NULL, TXT_NOTA varchar(4000) NOT NULL)"),
            QStringLiteral("CREATE INDEX GN_NOTAS_PROGRAMA ON GN_NOTAS (NOM_PROG, COD_EMPR, ACT_HORA)"),
        },
        {
            // Version 3: the history of every change (HistoryLog.h). Identifiers only grow
            // (the history loses no row), so the rowid serves without AUTOINCREMENT. With
            // no roles on SQLite, triggers keep the rows as written.
            QStringLiteral("CREATE TABLE GN_HISTORIA (ID integer PRIMARY KEY, NOM_TABL varchar(30) NOT NULL, "
                           "LLA_REGI varchar(400) NOT NULL, NOM_CAMP varchar(30) NOT NULL, VAL_ANTE varchar(4000), "
                           "VAL_NUEV varchar(4000), ACT_USUA varchar(8) NOT NULL, ACT_HORA timestamp NOT NULL, "
                           "TIP_OPER char(1) NOT NULL CHECK (TIP_OPER IN ('I', 'U', 'D')))"),
            QStringLiteral("CREATE INDEX GN_HISTORIA_REGISTRO ON GN_HISTORIA (NOM_TABL, LLA_REGI, ID)"),
            QStringLiteral("CREATE INDEX GN_HISTORIA_MOMENTO ON GN_HISTORIA (NOM_TABL, ACT_HORA)"),
            QStringLiteral("CREATE TRIGGER GN_HISTORIA_SIN_CAMBIOS BEFORE UPDATE ON GN_HISTORIA "
                           "BEGIN SELECT RAISE(ABORT, 'el historial no se modifica'); END"),
            QStringLiteral("CREATE TRIGGER GN_HISTORIA_SIN_BORRADOS BEFORE DELETE ON GN_HISTORIA "
                           "BEGIN SELECT RAISE(ABORT, 'el historial no se borra'); END"),
        },
        {
            // Version 4: the answers of committed saves by the name their client gave them
            // (ServerDatabase.h, BeginApply), written in the save's own transaction.
            QStringLiteral("CREATE TABLE BORVAN_APPLIED (APPLY_KEY varchar(80) NOT NULL PRIMARY KEY, "
                           "ACT_HORA timestamp NOT NULL, ANSWER text)"),
            QStringLiteral("CREATE INDEX BORVAN_APPLIED_MOMENTO ON BORVAN_APPLIED (ACT_HORA)"),
        },
        {
            // Version 5: the table as it stood at a moment, for the rows of one company (one
            // leading part of the key) whatever the others hold: the earliest change of each
            // field after the moment, read from the index alone.
            QStringLiteral("CREATE INDEX GN_HISTORIA_VIGENTES ON GN_HISTORIA (NOM_TABL, LLA_REGI, NOM_CAMP, ACT_HORA, ID)"),
        },
        {
            // Version 6: a row's history is found through GN_HISTORIA_VIGENTES, which leads
            // with the same columns: one index less to write for every change kept.
            QStringLiteral("DROP INDEX GN_HISTORIA_REGISTRO"),
        },
        {
            // Version 7: the history's seals (HistoryLog.h), written by the server; the rows
            // of before are sealed by the migration itself (SealUnsealedHistory).
            QStringLiteral("ALTER TABLE GN_HISTORIA ADD COLUMN SEL_REGI varchar(64)"),
            // Each table's last seal, found at once.
            QStringLiteral("CREATE INDEX GN_HISTORIA_CADENA ON GN_HISTORIA (NOM_TABL, ID)"),
        },
    };
    return steps;
}

const TSteps& pgData()
{
    static const TSteps steps = {
        {
            QStringLiteral("CREATE TABLE GN_EMPRE (COD_EMPR smallint NOT NULL PRIMARY KEY, "
                           "INI_EMPR char(10) NOT NULL, NOM_EMPR char(80) NOT NULL, BMP_REPO bytea, "
                           "NIT_EMPR double precision NOT NULL, PAI_EMPR smallint)"),
            QStringLiteral("CREATE TABLE NM_MDEJA (COD_EMPR smallint NOT NULL REFERENCES GN_EMPRE (COD_EMPR), "
                           "COD_MDEJ varchar(5) NOT NULL, NOM_MDEJ varchar(40), PRIMARY KEY (COD_EMPR, COD_MDEJ))"),
            QStringLiteral("CREATE TABLE NM_GPROT (COD_EMPR smallint NOT NULL REFERENCES GN_EMPRE (COD_EMPR), "
                           "COD_GPRO smallint NOT NULL, NOM_GPRO varchar(60), PRIMARY KEY (COD_EMPR, COD_GPRO))"),
            QStringLiteral("CREATE TABLE NM_LQMRE (ACT_USUA varchar(8), ACT_HORA timestamp(3), ACT_ESTA char(1), "
                           "COD_EMPR smallint NOT NULL, COD_MDEJ varchar(5) NOT NULL, LIQ_INDE char(1), "
                           "TIP_LIQU char(1), OTR_INDE char(1), INH_COVA char(1), OTR_GPRO char(1), "
                           "COD_GPRO smallint, PAG_APVA varchar(1), PRIMARY KEY (COD_EMPR, COD_MDEJ))"),
            QStringLiteral("CREATE TABLE GN_PROGR (NOM_PROG varchar(20) NOT NULL PRIMARY KEY, "
                           "UBI_PROG varchar(255) NOT NULL)"),
        },
        {
            // Version 2: the notes of a program and company. The server's own login owns
            // the table (it runs the migrations) and alone reads and writes it; the
            // read-only login gets nothing on it.
            QStringLiteral("CREATE TABLE GN_NOTAS (ID integer GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, "
                           "NOM_PROG varchar(20) NOT NULL, COD_EMPR smallint NOT NULL REFERENCES GN_EMPRE (COD_EMPR), "
                           "ACT_USUA varchar(8) NOT NULL, ACT_HORA timestamp(3) NOT NULL, TXT_NOTA varchar(4000) NOT NULL)"),
            QStringLiteral("CREATE INDEX GN_NOTAS_PROGRAMA ON GN_NOTAS (NOM_PROG, COD_EMPR, ACT_HORA)"),
            QStringLiteral("REVOKE ALL ON GN_NOTAS FROM PUBLIC"),
        },
        {
            // Version 3: the history of every change (HistoryLog.h), the server's own like
            // the notes. The service's role may add to it and read it, never change it
            // (ServiceRole.cpp).
            QStringLiteral("CREATE TABLE GN_HISTORIA (ID bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, "
                           "NOM_TABL varchar(30) NOT NULL, LLA_REGI varchar(400) NOT NULL, NOM_CAMP varchar(30) NOT NULL, "
                           "VAL_ANTE varchar(4000), VAL_NUEV varchar(4000), ACT_USUA varchar(8) NOT NULL, "
                           "ACT_HORA timestamp(3) NOT NULL, TIP_OPER char(1) NOT NULL CHECK (TIP_OPER IN ('I', 'U', 'D')))"),
            QStringLiteral("CREATE INDEX GN_HISTORIA_REGISTRO ON GN_HISTORIA (NOM_TABL, LLA_REGI, ID)"),
            QStringLiteral("CREATE INDEX GN_HISTORIA_MOMENTO ON GN_HISTORIA (NOM_TABL, ACT_HORA)"),
            QStringLiteral("REVOKE ALL ON GN_HISTORIA FROM PUBLIC"),
        },
        {
            // Version 4: the answers of committed saves by the name their client gave them
            // (ServerDatabase.h, BeginApply), the server's own like the notes.
            QStringLiteral("CREATE TABLE BORVAN_APPLIED (APPLY_KEY varchar(80) NOT NULL PRIMARY KEY, "
                           "ACT_HORA timestamp(3) NOT NULL, ANSWER text)"),
            QStringLiteral("CREATE INDEX BORVAN_APPLIED_MOMENTO ON BORVAN_APPLIED (ACT_HORA)"),
            QStringLiteral("REVOKE ALL ON BORVAN_APPLIED FROM PUBLIC"),
        },
        {
            // Version 5: as on SQLite; the key text in byte order ("C"), so that the rows of
            // a key's leading part are one range whatever the database's collation.
            QStringLiteral("CREATE INDEX GN_HISTORIA_VIGENTES ON GN_HISTORIA "
                           "(NOM_TABL, LLA_REGI COLLATE \"C\", NOM_CAMP, ACT_HORA, ID)"),
        },
        {
            // Version 6: as on SQLite (a row's history is read with the key in byte order).
            QStringLiteral("DROP INDEX GN_HISTORIA_REGISTRO"),
        },
        {
            // Version 7: the history's seals (HistoryLog.h). The database seals every row
            // as it goes in, whoever writes it: the trigger takes a lock of the table's
            // chain until the transaction ends, so that one table's rows are sealed one
            // after another, reads the table's last seal (once per transaction; the seals
            // that follow go from row to row in a setting of the transaction's own, undone
            // with a savepoint rolled back as the rows are) and gives the row its
            // identifier then, so that the chain's order is the identifiers'. It runs as
            // whoever adds the row (the service's role may use the identifiers' sequence).
            QStringLiteral("ALTER TABLE GN_HISTORIA ADD COLUMN SEL_REGI varchar(64)"),
            QStringLiteral("CREATE INDEX GN_HISTORIA_CADENA ON GN_HISTORIA (NOM_TABL, ID)"),
            // The identifiers come from the trigger alone, one per row.
            QStringLiteral("ALTER TABLE GN_HISTORIA ALTER COLUMN ID DROP IDENTITY"),
            QStringLiteral("CREATE SEQUENCE IF NOT EXISTS GN_HISTORIA_ID"),
            QStringLiteral("SELECT setval('gn_historia_id', COALESCE((SELECT MAX(ID) FROM GN_HISTORIA), 0) + 1, false)"),
            QStringLiteral("REVOKE ALL ON SEQUENCE GN_HISTORIA_ID FROM PUBLIC"),
            // One field as the seal reads it. Declared as stable as its body, so that the
            // trigger's expression takes it in place instead of calling it eight times a row.
            QStringLiteral("CREATE OR REPLACE FUNCTION GN_HISTORIA_CAMPO(v text) RETURNS text LANGUAGE sql STABLE AS "
                           "$$ SELECT CASE WHEN v IS NULL THEN '|-' ELSE '|' || octet_length(convert_to(v, 'UTF8')) || ':' || v END $$"),
            QStringLiteral(
                "CREATE OR REPLACE FUNCTION GN_HISTORIA_SELLAR() RETURNS trigger LANGUAGE plpgsql AS $$\n"
                "DECLARE\n"
                "  setting text := 'borvan.sello_' || md5(NEW.NOM_TABL);\n"
                "  previous text := current_setting(setting, true);\n"
                "BEGIN\n"
                "  IF previous IS NULL OR previous = '' THEN\n"
                "    -- A snapshot older than the lock could miss the last row sealed.\n"
                "    IF current_setting('transaction_isolation') <> 'read committed' THEN\n"
                "      RAISE EXCEPTION 'el historial solo se escribe en transacciones read committed';\n"
                "    END IF;\n"
                "    PERFORM pg_advisory_xact_lock(hashtext('borvan_sello'), hashtext(NEW.NOM_TABL));\n"
                "    SELECT h.SEL_REGI INTO previous FROM GN_HISTORIA h WHERE h.NOM_TABL = NEW.NOM_TABL ORDER BY h.ID DESC LIMIT 1;\n"
                "    previous := COALESCE(previous, '');\n"
                "  ELSE\n"
                "    previous := substr(previous, 2);\n"
                "  END IF;\n"
                "  NEW.ID := nextval('gn_historia_id');\n"
                "  NEW.SEL_REGI := encode(sha256(convert_to(previous || GN_HISTORIA_CAMPO(NEW.NOM_TABL) || GN_HISTORIA_CAMPO(NEW.LLA_REGI) "
                "|| GN_HISTORIA_CAMPO(NEW.NOM_CAMP) || GN_HISTORIA_CAMPO(NEW.VAL_ANTE) || GN_HISTORIA_CAMPO(NEW.VAL_NUEV) "
                "|| GN_HISTORIA_CAMPO(NEW.ACT_USUA) || GN_HISTORIA_CAMPO(to_char(NEW.ACT_HORA, 'YYYY-MM-DD HH24:MI:SS.MS')) "
                "|| GN_HISTORIA_CAMPO(NEW.TIP_OPER::text), 'UTF8')), 'hex');\n"
                "  PERFORM set_config(setting, 's' || NEW.SEL_REGI, true);\n"
                "  RETURN NEW;\n"
                "END $$"),
            QStringLiteral("REVOKE ALL ON FUNCTION GN_HISTORIA_SELLAR() FROM PUBLIC"),
            QStringLiteral("CREATE TRIGGER GN_HISTORIA_SELLO BEFORE INSERT ON GN_HISTORIA FOR EACH ROW EXECUTE FUNCTION GN_HISTORIA_SELLAR()"),
        },
    };
    return steps;
}

// Version 2 of the credentials: the service's sessions and its login back-off, kept with
// the users so that every instance of the service sees the same ones (ServiceSessions.h).
// A session is known by a digest of its token, never by the token; times are
// milliseconds since the epoch, the same on every engine.
QStringList sessionSteps(const QString& schema)
{
    return {
        QStringLiteral("CREATE TABLE %1BORVAN_SESSIONS (TOKEN_HASH varchar(64) NOT NULL PRIMARY KEY, "
                       "USER_CODE varchar(8) NOT NULL, SERVER_CLASS varchar(256) NOT NULL, ADDRESS varchar(64) NOT NULL, "
                       "OPENED_MS bigint NOT NULL, LAST_USE_MS bigint NOT NULL)")
            .arg(schema),
        QStringLiteral("CREATE INDEX BORVAN_SESSIONS_USO ON %1BORVAN_SESSIONS (LAST_USE_MS)").arg(schema),
        QStringLiteral("CREATE TABLE %1BORVAN_LOGIN_BACKOFF (SUBJECT varchar(200) NOT NULL PRIMARY KEY, "
                       "FAILURES integer NOT NULL, UNTIL_MS bigint NOT NULL, LAST_MS bigint NOT NULL)")
            .arg(schema),
    };
}

// Version 3 of the credentials: each user's role (USER_TYPE: A administrator, E editor,
// L reader) and access per company (BORVAN_RIGHTS: R read, W write; company -1 stands for
// every company). Users from before keep what they could do: one without a known role
// becomes an editor, and every one who is not an administrator keeps write access to every
// company until an administrator narrows it.
QStringList rightsSteps(const QString& schema)
{
    return {
        QStringLiteral("CREATE TABLE %1BORVAN_RIGHTS (USER_CODE varchar(8) NOT NULL, COD_EMPR smallint NOT NULL, "
                       "ACCESS char(1) NOT NULL CHECK (ACCESS IN ('R', 'W')), PRIMARY KEY (USER_CODE, COD_EMPR))")
            .arg(schema),
        QStringLiteral("UPDATE %1BORVAN_USERS SET USER_TYPE = 'E' WHERE USER_TYPE IS NULL OR USER_TYPE NOT IN ('A', 'E', 'L')")
            .arg(schema),
        QStringLiteral("INSERT INTO %1BORVAN_RIGHTS (USER_CODE, COD_EMPR, ACCESS) "
                       "SELECT USER_CODE, -1, 'W' FROM %1BORVAN_USERS WHERE USER_TYPE <> 'A'")
            .arg(schema),
    };
}

const TSteps& sqliteAccounts()
{
    static const TSteps steps = {
        {
            QStringLiteral("CREATE TABLE BORVAN_USERS (USER_CODE varchar(8) NOT NULL PRIMARY KEY, "
                           "PASSWORD_HASH text NOT NULL, USER_TYPE varchar(4) NOT NULL DEFAULT '', "
                           "ACTIVE smallint NOT NULL DEFAULT 1)"),
        },
        sessionSteps(QString()),
        rightsSteps(QString()),
    };
    return steps;
}

const TSteps& pgAccounts()
{
    // The schema itself is created before the version table that lives in it.
    static const TSteps steps = {
        {
            QStringLiteral("REVOKE ALL ON SCHEMA borvan_auth FROM PUBLIC"),
            QStringLiteral("CREATE TABLE borvan_auth.BORVAN_USERS (USER_CODE varchar(8) NOT NULL PRIMARY KEY, "
                           "PASSWORD_HASH text NOT NULL, USER_TYPE varchar(4) NOT NULL DEFAULT '', "
                           "ACTIVE smallint NOT NULL DEFAULT 1)"),
        },
        sessionSteps(QStringLiteral("borvan_auth.")),
        [] {
            QStringList steps = rightsSteps(QStringLiteral("borvan_auth."));
            steps.append(QStringLiteral("ALTER TABLE borvan_auth.BORVAN_USERS ALTER COLUMN USER_TYPE SET DEFAULT 'E'"));
            return steps;
        }(),
    };
    return steps;
}

// On PostgreSQL the accounts part keeps its version inside its own schema, apart from the data
// part's table. In the other three combinations the plain name is used, and the PART key keeps the
// rows apart if both parts share a database.
QString versionTable(TSqlDialect dialect, const QString& part)
{
    if (dialect == TSqlDialect::PostgreSQL && part == QLatin1String("accounts"))
        return QStringLiteral("borvan_auth.BORVAN_SCHEMA_VERSION");
    return QStringLiteral("BORVAN_SCHEMA_VERSION");
}

void migrate(TSqlConnection& connection, TSqlDialect dialect, const QString& part, const TSteps& steps, bool create,
             const QString& database)
{
    const QString table = versionTable(dialect, part);
    const bool sqlite = dialect == TSqlDialect::SQLite;
    const bool accounts = part == QLatin1String("accounts");
    // IMMEDIATE takes SQLite's write lock at once, so two servers migrating the same file
    // queue up instead of failing halfway; on PostgreSQL the table lock does the same.
    connection.Exec(sqlite ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN"));
    try {
        if (!sqlite) {
            // A migration may take longer than a request and wait for another server's;
            // cutting it short would only leave the server unable to start.
            connection.Exec(QStringLiteral("SET LOCAL statement_timeout = 0"));
            connection.Exec(QStringLiteral("SET LOCAL lock_timeout = '60s'"));
            // Before the version table exists there is nothing to lock: servers creating
            // a database together would collide in the catalogue.
            connection.Exec(QStringLiteral("SELECT pg_advisory_xact_lock(hashtext('borvan_migrate'))"));
        }
        if (!sqlite && accounts)
            connection.Exec(QStringLiteral("CREATE SCHEMA IF NOT EXISTS borvan_auth"));
        connection.Exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (PART varchar(20) NOT NULL PRIMARY KEY, "
                                       "VERSION integer NOT NULL)").arg(table));
        if (!sqlite)
            connection.Exec(QStringLiteral("LOCK TABLE %1 IN EXCLUSIVE MODE").arg(table));
        const int current = RecordedVersion(connection, dialect, part);
        const int latest = int(steps.size());
        if (current > latest)
            throw EServerError(QStringLiteral("%1 \"%2\" tiene la versión %3 del esquema y este programa solo conoce hasta "
                                              "la versión %4: actualice el programa.")
                                   .arg(accounts ? QStringLiteral("Las credenciales de") : QStringLiteral("La base de datos"),
                                        database)
                                   .arg(current)
                                   .arg(latest));
        if (current == 0 && !create)
            throw EServerError(QStringLiteral("\"%1\" no es una base de datos de este programa: no tiene %2.")
                                   .arg(database, accounts ? QStringLiteral("la tabla de usuarios") : QStringLiteral("sus tablas")));
        for (int version = current + 1; version <= latest; ++version) {
            for (const QString& statement : steps.at(version - 1))
                connection.Exec(statement);
        }
        // The history written before it had seals gets them with the version that brought them.
        if (!accounts && current < kSealedVersion && latest >= kSealedVersion)
            SealUnsealedHistory(connection, dialect);
        if (current < latest) {
            QSqlQuery& remove = connection.Prepared(QStringLiteral("DELETE FROM %1 WHERE PART = ?").arg(table));
            connection.Run(remove, {part});
            QSqlQuery& record = connection.Prepared(QStringLiteral("INSERT INTO %1 (PART, VERSION) VALUES (?, ?)").arg(table));
            connection.Run(record, {part, latest});
        }
        connection.Exec(QStringLiteral("COMMIT"));
    } catch (...) {
        // The error that stopped the migration is the one to report; a rollback that
        // fails too (SQLite may have ended the transaction itself) is only logged.
        try {
            connection.Exec(QStringLiteral("ROLLBACK"));
        } catch (const Exception& e) {
            qWarning().noquote() << QStringLiteral("Migración de %1: no se pudo deshacer la transacción: %2").arg(part, e.Message());
        }
        throw;
    }
}

} // namespace

// PART is the primary key, so there is at most one row to read. The result 0 stands for a missing
// row, not for a missing table: migrate creates the table before calling, and RequireMigrated
// turns the read error into its own message.
int RecordedVersion(TSqlConnection& connection, TSqlDialect dialect, const QString& part)
{
    QSqlQuery& query = connection.Prepared(QStringLiteral("SELECT VERSION FROM %1 WHERE PART = ?").arg(versionTable(dialect, part)));
    connection.Run(query, {part});
    const int version = NextRow(connection, query, QStringLiteral("la versión del esquema")) ? query.value(0).toInt() : 0;
    // The number is copied out before finish() discards the result, and the statement is closed
    // before migrate goes on to change the schema.
    query.finish();
    return version;
}

void RequireMigrated(TSqlConnection& connection, TSqlDialect dialect, const QString& database, const QString& user)
{
    const struct {
        const char* Part;
        int Latest;
        QString What;
    } parts[] = {{"data", int((dialect == TSqlDialect::SQLite ? sqliteData() : pgData()).size()), QStringLiteral("sus tablas")},
                 {"accounts", int((dialect == TSqlDialect::SQLite ? sqliteAccounts() : pgAccounts()).size()),
                  QStringLiteral("la tabla de usuarios")}};
    for (const auto& part : parts) {
        int current = 0;
        try {
            current = RecordedVersion(connection, dialect, QLatin1String(part.Part));
        } catch (const EConnectionLost&) {
            throw;
        } catch (const EServerError& e) {
            // A session shared by a pooler is not about the schema.
            if (e.Message() == TSqlConnection::SharedSessionMessage())
                throw;
            // Missing, or not granted: either way the owner has not prepared this login.
            throw EServerError(QStringLiteral("El usuario %1 no puede leer la versión del esquema de %2 en \"%3\" (%4). "
                                              "Ejecute borvan-admin migrate con el dueño de las tablas.")
                                   .arg(user, part.What, database, e.Message()));
        }
        if (current == 0)
            throw EServerError(QStringLiteral("\"%1\" no es una base de datos de este programa: no tiene %2. "
                                              "Créela con borvan-admin migrate.")
                                   .arg(database, part.What));
        if (current > part.Latest)
            throw EServerError(QStringLiteral("La base de datos \"%1\" tiene la versión %2 del esquema y este programa solo "
                                              "conoce hasta la versión %3: actualice el programa.")
                                   .arg(database)
                                   .arg(current)
                                   .arg(part.Latest));
        if (current < part.Latest)
            throw EServerError(QStringLiteral("La base de datos \"%1\" tiene la versión %2 del esquema y este programa necesita "
                                              "la versión %3: ejecute borvan-admin migrate con el dueño de las tablas.")
                                   .arg(database)
                                   .arg(current)
                                   .arg(part.Latest));
    }
}

// The text "data" is the key of the version row and must match the one in RequireMigrated.
// Changing it would make an existing database look like version 0.
void MigrateData(TSqlConnection& connection, TSqlDialect dialect, bool create, const QString& database)
{
    migrate(connection, dialect, QStringLiteral("data"), dialect == TSqlDialect::SQLite ? sqliteData() : pgData(), create, database);
}

// Besides being the key of the version row, "accounts" makes migrate create the PostgreSQL schema,
// selects the version table inside it and changes the wording of the errors.
void MigrateAccounts(TSqlConnection& connection, TSqlDialect dialect, bool create, const QString& database)
{
    migrate(connection, dialect, QStringLiteral("accounts"), dialect == TSqlDialect::SQLite ? sqliteAccounts() : pgAccounts(),
            create, database);
}

// Takes no dialect and counts the SQLite steps, which holds for PostgreSQL as long as both data
// lists have the same length, three at present.
int LatestDataVersion()
{
    return int(sqliteData().size());
}

// Relies in the same way on both accounts lists having equal length, one step each.
int LatestAccountsVersion()
{
    return int(sqliteAccounts().size());
}
