/*
 * Opens the server's connections to SQLite or PostgreSQL and offers the transactions, catalog and
 * value conversions that reads and saves are built on. A writer opens first and migrates or checks
 * the schema; a separate read-only reader opens after it, and the column catalog is loaded last
 * through the writer. Accounts have a file and connection of their own on SQLite, and share the
 * writer on PostgreSQL. There, the companies the reader may see are rows the writer stores under
 * the reader's process number, so they must be written before reading and again for each new
 * reader session. A save runs from BeginApply to CommitApply, which keep its key and answer in the
 * same transaction as its changes, so a repeated save is recognised.
 */
#include "ServerDatabase.h"

#include "Migrations.h"
#include "QueryGuard.h"
#include "ServiceRole.h"

#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlRecord>
#include <limits>
#include <utility>

namespace {

// Prefers the database's own words over Qt's combined text, which is used only when the driver
// gave none.
QString driverMessage(const QSqlError& error)
{
    const QString text = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    return text.trimmed();
}

// A variable that is set but empty counts as not set, so the fallback applies to both.
QString environment(const char* name, const QString& fallback = {})
{
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? fallback : value;
}

// A time limit given in seconds (fractions allowed; 0: none), in milliseconds.
int millisecondsFromEnvironment(const char* name, int fallback)
{
    // The fallback is already in milliseconds and is returned as it is, without the range check
    // below.
    const QString text = qEnvironmentVariable(name).trimmed();
    if (text.isEmpty())
        return fallback;
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    if (!ok || !(seconds >= 0) || seconds > 86400)
        throw EServerError(QStringLiteral("%1 debe ser un número de segundos entre 0 (sin límite) y 86400, no \"%2\".")
                               .arg(QLatin1String(name), text));
    // Adding 0.5 rounds to the nearest millisecond instead of cutting: 2.5 gives 2500. The upper
    // limit of 86400 gives 86,400,000, which still fits an int.
    return int(seconds * 1000 + 0.5);
}

// May return an empty name when neither variable is set; ConfigurePostgres then sets no user and
// leaves the choice to the PostgreSQL client library.
QString osUser()
{
    QString user = qEnvironmentVariable("USER");
    if (user.isEmpty())
        user = qEnvironmentVariable("LOGNAME");
    return user;
}

// Values travel as text in the form both engines read back unchanged; PostgreSQL then
// casts them to the column's type, SQLite stores them as written.
constexpr std::size_t ReaderStatementLimit = 200;

// Fixed width with the largest unit first, so comparing two such texts orders them by time.
// ForgetKeptAnswers needs this on SQLite, where the values are compared as stored text.
const QString DateTimeFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz");

// Digits at [from, from + count) of text as a number, or -1.
int digitsAt(const QString& text, qsizetype from, int count)
{
    // Checked before any character is read, since at() requires a position inside the text.
    if (from + count > text.size())
        return -1;
    // Each digit shifts the earlier ones one decimal place: "05" goes 0, then 5, and "17" goes 1,
    // then 17.
    int value = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        const char16_t c = text.at(i).unicode();
        // Only the ASCII digits count; a sign, a blank or a digit of another script ends the
        // reading with -1.
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

// Timestamps as the server writes them, "yyyy-MM-dd hh:mm:ss.zzz" (or with a T, or without
// milliseconds), read digit by digit: a format-driven parse costs more than the rest of a
// row put together.
QDateTime parseDateTime(const QString& text)
{
    // The length test comes first, so the at() calls after it stay inside the text. 19 characters
    // are a timestamp down to the seconds; 23 add a point and three digits.
    const bool separators = text.size() >= 19 && text.at(4) == u'-' && text.at(7) == u'-'
        && (text.at(10) == u' ' || text.at(10) == u'T') && text.at(13) == u':' && text.at(16) == u':';
    if (separators && (text.size() == 19 || (text.size() == 23 && text.at(19) == u'.'))) {
        const QDate date(digitsAt(text, 0, 4), digitsAt(text, 5, 2), digitsAt(text, 8, 2));
        // Without the fraction the milliseconds are 0, so "2024-05-17 08:30:00" and "2024-05-17
        // 08:30:00.000" give the same moment.
        const QTime time(digitsAt(text, 11, 2), digitsAt(text, 14, 2), digitsAt(text, 17, 2),
                         text.size() == 23 ? digitsAt(text, 20, 3) : 0);
        // The right shape is not enough: February 30 passes the separator test and is refused
        // here, then goes on to the slower attempts below. The accepted value is in local time, as
        // the text names no zone.
        if (date.isValid() && time.isValid())
            return QDateTime(date, time);
    }
    // The slow path, for texts the digit reading did not take. The last resort after it is ISO
    // parsing, which also understands a zone suffix; a text that none of them can read comes back
    // as an invalid QDateTime.
    for (const QString& format : {DateTimeFormat, QStringLiteral("yyyy-MM-dd hh:mm:ss"), QStringLiteral("yyyy-MM-ddThh:mm:ss.zzz"),
                                  QStringLiteral("yyyy-MM-ddThh:mm:ss")}) {
        const QDateTime value = QDateTime::fromString(text, format);
        if (value.isValid())
            return value;
    }
    return QDateTime::fromString(text, Qt::ISODateWithMs);
}

} // namespace

// Turns a login into settings, taking time limits and PostgreSQL credentials from environment
// variables. It opens nothing, but throws on an unknown protocol, an empty alias or a limit out of
// range.
TDbSettings TDbSettings::FromLogin(const TServerLogin& login)
{
    TDbSettings settings;
    const QString protocol = login.Protocol.trimmed().toLower();
    // An empty protocol means SQLite, so a login that names only a file works.
    if (protocol.isEmpty() || protocol == QLatin1String("sqlite") || protocol == QLatin1String("sqlite3"))
        settings.Dialect = TSqlDialect::SQLite;
    else if (protocol == QLatin1String("postgresql") || protocol == QLatin1String("postgres") || protocol == QLatin1String("pgsql"))
        settings.Dialect = TSqlDialect::PostgreSQL;
    else
        throw EServerError(QStringLiteral("El protocolo de conexión \"%1\" no es válido; use sqlite o postgresql.").arg(login.Protocol));
    // The alias is a file path for SQLite and a database name for PostgreSQL.
    settings.Database = login.Alias.trimmed();
    if (settings.Database.isEmpty())
        throw EServerError(QStringLiteral("Falta el alias de la conexión (la base de datos)."));
    // The current value of each setting is passed as the fallback, so an unset variable leaves the
    // default of TDbSettings in force.
    settings.LockTimeoutMs = millisecondsFromEnvironment("BORVAN_DB_LOCK_TIMEOUT", settings.LockTimeoutMs);
    settings.StatementTimeoutMs = millisecondsFromEnvironment("BORVAN_DB_STATEMENT_TIMEOUT", settings.StatementTimeoutMs);
    // This setting is in whole seconds, so it is scaled to milliseconds for the parser and back.
    // The division cuts fractions: 1.5 becomes 1500 and then 1, while anything under one second
    // becomes 0, which turns the keep-alive options off.
    settings.KeepAliveIdleS = millisecondsFromEnvironment("BORVAN_PG_KEEPALIVE_IDLE", settings.KeepAliveIdleS * 1000) / 1000;
    if (settings.Dialect == TSqlDialect::PostgreSQL) {
        QString server = login.Server.trimmed();
        // The part after the last colon is a port only if it is a number: "db:5433" gives host
        // "db" and port 5433, whereas "db:abc" stays whole as the host name.
        const qsizetype colon = server.lastIndexOf(QLatin1Char(':'));
        if (colon >= 0) {
            bool ok = false;
            const int port = server.mid(colon + 1).toInt(&ok);
            if (ok) {
                settings.Port = port;
                server.truncate(colon);
            }
        }
        settings.Host = server;
        settings.User = environment("BORVAN_PG_USER", osUser());
        settings.Password = environment("BORVAN_PG_PASSWORD");
        // The reader gets no fallback, unlike the writer's user: openPostgres refuses to start
        // without this name, so a forgotten variable cannot end in reading through another login.
        settings.ReaderUser = environment("BORVAN_PG_READER_USER");
        settings.ReaderPassword = environment("BORVAN_PG_READER_PASSWORD");
    }
    return settings;
}

// Maps a declared column type to a field definition, for the spellings of both engines: SQLite
// gives the type as written in the table, PostgreSQL the output of format_type. Name and Required
// are left to the caller.
TFieldDef FieldDefFromDeclaredType(const QString& declaredType)
{
    // Splits the name from the first number in brackets: "character varying(40)" gives "character
    // varying" and 40. For "numeric(10,2)" it captures 10, which the floating-point branch
    // ignores. Without brackets there is no match, and the whole text is the base with size 0.
    static const QRegularExpression sized(QStringLiteral("^([a-z ]+?)\\s*\\((\\d+)"));
    const QString type = declaredType.trimmed().toLower();
    TFieldDef def;
    QString base = type;
    int size = 0;
    const QRegularExpressionMatch m = sized.match(type);
    if (m.hasMatch()) {
        base = m.captured(1);
        size = m.captured(2).toInt();
    }
    if (base == QLatin1String("varchar") || base == QLatin1String("character varying") || base == QLatin1String("nvarchar")) {
        def.DataType = TFieldType::ftString;
        def.Size = size;
    } else if (base == QLatin1String("char") || base == QLatin1String("character") || base == QLatin1String("bpchar")) {
        def.DataType = TFieldType::ftFixedChar;
        // In SQL a char with no length is char(1), so a missing size becomes 1 here; a varchar
        // with no length keeps 0.
        def.Size = size > 0 ? size : 1;
    } else if (base == QLatin1String("smallint") || base == QLatin1String("int2")) {
        def.DataType = TFieldType::ftSmallint;
    } else if (base == QLatin1String("integer") || base == QLatin1String("int") || base == QLatin1String("int4")) {
        def.DataType = TFieldType::ftInteger;
    } else if (base == QLatin1String("bigint") || base == QLatin1String("int8")) {
        def.DataType = TFieldType::ftLargeint;
    } else if (base.startsWith(QLatin1String("double")) || base == QLatin1String("real") || base == QLatin1String("float")
               || base == QLatin1String("numeric") || base == QLatin1String("decimal") || base == QLatin1String("float8")) {
        // The prefix test takes in "double precision"; exact numerics are handled as floating
        // point as well.
        def.DataType = TFieldType::ftFloat;
    } else if (base.startsWith(QLatin1String("timestamp")) || base == QLatin1String("datetime")) {
        // Must stay ahead of the time branch: "timestamp" also begins with "time" and would be
        // taken for a time of day. The prefix test covers "timestamp without time zone".
        def.DataType = TFieldType::ftDateTime;
    } else if (base == QLatin1String("date")) {
        def.DataType = TFieldType::ftDate;
    } else if (base.startsWith(QLatin1String("time"))) {
        def.DataType = TFieldType::ftTime;
    } else if (base == QLatin1String("blob") || base == QLatin1String("bytea")) {
        def.DataType = TFieldType::ftBlob;
    } else if (base == QLatin1String("text")) {
        def.DataType = TFieldType::ftMemo;
    } else if (base == QLatin1String("boolean") || base == QLatin1String("bool")) {
        def.DataType = TFieldType::ftBoolean;
    }
    // A type that no branch knows leaves DataType as TFieldDef initialises it; no error is raised.
    return def;
}

// The tables the reader is granted and the catalog is loaded from. Their order matters: when two
// tables share a column name, loadCatalog keeps the definition from the earlier one.
const QStringList& TServerDatabase::DataTables()
{
    static const QStringList tables = {QStringLiteral("GN_EMPRE"), QStringLiteral("NM_MDEJA"), QStringLiteral("NM_GPROT"),
                                       QStringLiteral("NM_LQMRE"), QStringLiteral("GN_PROGR")};
    return tables;
}

// The data tables whose rows belong to a company. The row policies filter them by COD_EMPR, so a
// table added here must have that column, and must be in DataTables too or the reader gets no
// right to read it.
const QStringList& TServerDatabase::CompanyTables()
{
    static const QStringList tables = {QStringLiteral("GN_EMPRE"), QStringLiteral("NM_MDEJA"), QStringLiteral("NM_GPROT"),
                                       QStringLiteral("NM_LQMRE")};
    return tables;
}

// The object is usable only if all of this succeeds, as any failure throws. The catalog comes last
// because a migration while opening may have just created or altered the tables it describes.
TServerDatabase::TServerDatabase(const TDbSettings& settings)
    : m_settings(settings)
{
    if (settings.Dialect == TSqlDialect::SQLite)
        openSqlite();
    else
        openPostgres();
    loadCatalog();
}

TServerDatabase::~TServerDatabase() = default;

// Opens writer, accounts and reader in that order. The reader's file is opened read-only, so the
// database must exist and be migrated before its turn comes.
void TServerDatabase::openSqlite()
{
    // Made absolute once, so the checks, the writer and the reader name the same file.
    const QString file = QFileInfo(m_settings.Database).absoluteFilePath();
    // The suffix is added to the full name: "datos.db" gets "datos.db.users" beside it.
    const QString usersFile = file + QStringLiteral(".users");
    // SQLite creates any file it is asked to open: a mistyped path would become a new,
    // empty database and the person would then read that the password is wrong.
    if (m_settings.Create) {
        // SQLite creates a missing file but not the directories above it.
        QDir().mkpath(QFileInfo(file).absolutePath());
    } else {
        requireFile(file, QStringLiteral("No existe la base de datos \"%1\"."));
        requireFile(usersFile, QStringLiteral("Falta el archivo de credenciales \"%1\"."));
    }
    // Everything is set before Open, because the driver reads its connection options only when it
    // opens the database.
    auto connection = [this](const QString& purpose, const QString& path, bool readOnly) {
        auto c = std::make_unique<TSqlConnection>(QStringLiteral("QSQLITE"), purpose);
        QSqlDatabase db = c->Database();
        db.setDatabaseName(path);
        // Milliseconds a statement waits for another connection's lock before it fails;
        // SQLite takes 0 as "do not wait".
        const int busy = m_settings.LockTimeoutMs > 0 ? m_settings.LockTimeoutMs : std::numeric_limits<int>::max();
        // With a limit of 5000 the reader gets "QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"
        // and the others only the second option. A limit of 0 means no limit in the settings, so
        // it was replaced by the largest int above.
        db.setConnectOptions(QStringLiteral("%1QSQLITE_BUSY_TIMEOUT=%2")
                                 .arg(readOnly ? QStringLiteral("QSQLITE_OPEN_READONLY;") : QString())
                                 .arg(busy));
        c->SetStatementTimeLimit(m_settings.StatementTimeoutMs);
        c->SetLockTimeLimit(m_settings.LockTimeoutMs);
        return c;
    };
    m_writer = connection(QStringLiteral("writer"), file, false);
    // Registered before Open so that the first session gets it too, and again whenever the
    // connection is reopened.
    m_writer->SetSessionSetup([](TSqlConnection& c) {
        // With a write-ahead log the reader can go on reading the last committed state while the
        // writer is in a transaction.
        c.Exec(QStringLiteral("PRAGMA journal_mode = WAL"));
        // SQLite does not store this switch in the file: it belongs to the connection, so it has
        // to be set for each session.
        c.Exec(QStringLiteral("PRAGMA foreign_keys = ON"));
    });
    m_writer->Open();
    MigrateData(*m_writer, TSqlDialect::SQLite, m_settings.Create, file);

    // The credential table lives in a file of its own that only this connection opens:
    // the reader below cannot name it, whatever a client's statement says.
    const bool usersFileIsNew = !QFileInfo::exists(usersFile);
    m_ownAccounts = connection(QStringLiteral("accounts"), usersFile, false);
    m_ownAccounts->SetSessionSetup([](TSqlConnection& c) { c.Exec(QStringLiteral("PRAGMA journal_mode = WAL")); });
    m_ownAccounts->Open();
    // Only a file created just now has its permissions narrowed, and before MigrateAccounts puts
    // tables in it. The question had to be asked before Open, which creates the file. An existing
    // file keeps the permissions its administrator gave it.
    if (usersFileIsNew)
        QFile::setPermissions(usersFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    MigrateAccounts(*m_ownAccounts, TSqlDialect::SQLite, m_settings.Create, usersFile);
    // Borrowed, not owned: it points into m_ownAccounts and is valid only as long as that
    // connection lives.
    m_accounts = m_ownAccounts.get();

    m_reader = connection(QStringLiteral("reader"), file, true);
    m_reader->SetSessionSetup([](TSqlConnection& c) {
        // A second barrier behind the read-only open flag: the connection itself refuses
        // statements that change data.
        c.Exec(QStringLiteral("PRAGMA query_only = ON"));
        GuardReader(c, TSqlDialect::SQLite);
    });
    m_reader->Open();
    // The reader's statement texts come from clients, so the number kept prepared is bounded.
    m_reader->SetStatementLimit(ReaderStatementLimit);
}

// Checks existence first, then kind, then size, so the message names the first thing wrong. The
// size matters because SQLite accepts a file of zero bytes as a valid, empty database.
void TServerDatabase::requireFile(const QString& path, const QString& missingMessage)
{
    const QFileInfo info(path);
    if (!info.exists())
        throw EServerError(missingMessage.arg(QDir::toNativeSeparators(path)));
    if (!info.isFile())
        throw EServerError(QStringLiteral("\"%1\" no es un archivo de base de datos.").arg(QDir::toNativeSeparators(path)));
    if (info.size() == 0)
        throw EServerError(QStringLiteral("\"%1\" está vacío, no es una base de datos.").arg(QDir::toNativeSeparators(path)));
}

// Only prepares the connection, so it must run before Open. Host, port, user and password are set
// only when given; what is left out is decided by the PostgreSQL client library's own defaults.
void TServerDatabase::ConfigurePostgres(TSqlConnection& connection, const TDbSettings& settings, const QString& user,
                                        const QString& password)
{
    QSqlDatabase db = connection.Database();
    db.setDatabaseName(settings.Database);
    if (!settings.Host.isEmpty())
        db.setHostName(settings.Host);
    if (settings.Port > 0)
        db.setPort(settings.Port);
    if (!user.isEmpty())
        db.setUserName(user);
    if (!password.isEmpty())
        db.setPassword(password);
    // Keep-alives find a server that went away while a statement waits for its answer.
    // The time limits are set by statements once the connection is open (TSqlConnection):
    // a connection pooler in front of the server refuses startup options.
    QStringList options{QStringLiteral("application_name=borvan-appserver"), QStringLiteral("connect_timeout=10")};
    if (settings.KeepAliveIdleS > 0) {
        // With an idle time of 30 seconds, probing starts after 30 and gives up after 3 probes 5
        // seconds apart. tcp_user_timeout is set to the same total in milliseconds, (30 + 15) *
        // 1000 = 45000, so unanswered data is given up on after as long as an idle line.
        constexpr int interval = 5, probes = 3;
        options << QStringLiteral("keepalives=1") << QStringLiteral("keepalives_idle=%1").arg(settings.KeepAliveIdleS)
                << QStringLiteral("keepalives_interval=%1").arg(interval) << QStringLiteral("keepalives_count=%1").arg(probes)
                << QStringLiteral("tcp_user_timeout=%1").arg((settings.KeepAliveIdleS + interval * probes) * 1000);
    }
    db.setConnectOptions(options.join(QLatin1Char(';')));
    connection.SetStatementTimeLimit(settings.StatementTimeoutMs);
    connection.SetLockTimeLimit(settings.LockTimeoutMs);
}

// The order is fixed: the writer migrates or checks the schema, the reader's role is looked up,
// its grants and row policies are put in place, and only then does the reader open and have its
// privileges examined.
void TServerDatabase::openPostgres()
{
    auto configure = [this](TSqlConnection& connection, const QString& user, const QString& password) {
        ConfigurePostgres(connection, m_settings, user, password);
    };
    if (m_settings.ReaderUser.isEmpty())
        throw EServerError(QStringLiteral("Falta el usuario de solo lectura de PostgreSQL (BORVAN_PG_READER_USER)."));
    // The owner of a table is not bound by its row policies unless they are forced, so reading as
    // the owner would show the rows of every company.
    if (m_settings.ReaderUser == m_settings.User)
        throw EServerError(QStringLiteral("El usuario de solo lectura de PostgreSQL debe ser distinto del dueño de las tablas."));

    m_writer = std::make_unique<TSqlConnection>(QStringLiteral("QPSQL"), QStringLiteral("writer"));
    configure(*m_writer, m_settings.User, m_settings.Password);
    // Keeps the notices raised by IF EXISTS and IF NOT EXISTS statements from being sent; warnings
    // and errors still arrive.
    m_writer->SetSessionSetup([](TSqlConnection& c) { c.Exec(QStringLiteral("SET client_min_messages = warning")); });
    m_writer->Open();
    // The owner of the tables (the embedded protocols, the administration command)
    // migrates at every start; a login that cannot change the schema (the service's)
    // only checks that someone did.
    const TSchemaPowers powers = ReadSchemaPowers(*m_writer);
    // Any one of the three powers is enough. The answer is kept because grantReading and
    // prepareReaderPolicies also use it to choose between repairing what is lacking and stopping
    // with an error.
    m_migrates = powers.Superuser || powers.OwnsTables || powers.CreatesInSchema;
    if (m_migrates) {
        MigrateData(*m_writer, TSqlDialect::PostgreSQL, m_settings.Create, m_settings.Database);
        MigrateAccounts(*m_writer, TSqlDialect::PostgreSQL, m_settings.Create, m_settings.Database);
    } else {
        RequireMigrated(*m_writer, TSqlDialect::PostgreSQL, m_settings.Database, m_settings.User);
    }
    // On PostgreSQL the accounts are a schema of the same database, so they share the writer's
    // connection and m_ownAccounts is not used.
    m_accounts = m_writer.get();

    // The reader login may read the data tables and nothing else; granting is repeated on
    // every start because the login can be created after the tables.
    QSqlQuery& role = m_writer->Prepared(QStringLiteral("SELECT 1 FROM pg_roles WHERE rolname = ?"));
    m_writer->Run(role, {m_settings.ReaderUser});
    const bool readerExists = role.next();
    // The statement is cached and will be used again, so its result is closed as soon as the
    // answer has been copied.
    role.finish();
    if (!readerExists)
        throw EServerError(QStringLiteral("No existe el usuario de solo lectura %1 en PostgreSQL.").arg(m_settings.ReaderUser));
    grantReading();
    prepareReaderPolicies();

    m_reader = std::make_unique<TSqlConnection>(QStringLiteral("QPSQL"), QStringLiteral("reader"));
    configure(*m_reader, m_settings.ReaderUser, m_settings.ReaderPassword);
    // Runs for the first session and each later one, which is why the process number and the scope
    // are renewed here and not after Open.
    m_reader->SetSessionSetup([this](TSqlConnection& c) {
        c.Exec(QStringLiteral("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY"));
        GuardReader(c, TSqlDialect::PostgreSQL);
        // A new session: its process is another, and it sees nothing until scoped; a
        // session opened again keeps the companies it had.
        QSqlQuery pid(c.Database());
        // A failed query leaves 0, which is no backend's number; a scope stored under it would let
        // no row through.
        m_readerPid = pid.exec(QStringLiteral("SELECT pg_backend_pid()")) && pid.next() ? pid.value(0).toInt() : 0;
        // The old scope is taken out first, so that writeReaderScope sees a new session and clears
        // the rows of ended ones. If the writer is in a transaction nothing is written now: the
        // reader sees no company rows, and the next ScopeReader finds no scope recorded and writes
        // it. The first time there is no scope to restore.
        const std::optional<QList<int>> companies = std::exchange(m_readerScope, std::nullopt);
        if (companies && m_writer && !m_writer->InTransaction())
            writeReaderScope(*companies);
    });
    m_reader->Open();
    m_reader->SetStatementLimit(ReaderStatementLimit);
    // Refuse to serve free command text through a login that could write or read the
    // credentials: that would be a mistake in the database's set-up, not something to
    // work around.
    QSqlQuery& check = m_reader->Prepared(QStringLiteral(
        "SELECT r.rolsuper OR r.rolbypassrls OR has_schema_privilege(current_user, '%1', 'USAGE') "
        "OR has_table_privilege(current_user, 'NM_LQMRE', 'INSERT,UPDATE,DELETE,TRUNCATE') "
        "FROM pg_roles r WHERE r.rolname = current_user").arg(QLatin1String(PgAccountsSchema)));
    // Asked through the reader itself, so current_user is the login being judged.
    // has_table_privilege with a list is true if any one of the listed rights is held.
    m_reader->Run(check, {});
    // An answer with no row counts as too powerful: the login must be shown to be limited, not
    // assumed to be.
    const bool tooPowerful = !check.next() || check.value(0).toBool();
    check.finish();
    if (tooPowerful)
        throw EServerError(QStringLiteral("El usuario de solo lectura %1 tiene más privilegios de los debidos.").arg(m_settings.ReaderUser));
}

// Asks before it grants, so a start that finds the rights in place takes no lock and needs no
// right to grant. That is what lets a service login without schema powers get through here.
void TServerDatabase::grantReading()
{
    QStringList checks;
    QVariantList readers;
    // Each table adds one test and one bound copy of the reader's name, since the placeholders are
    // positional: five tables make five tests joined by AND, and a single missing right makes the
    // whole answer false.
    for (const QString& table : DataTables()) {
        checks.append(QStringLiteral("has_table_privilege(?, '%1', 'SELECT')").arg(table.toLower()));
        readers.append(m_settings.ReaderUser);
    }
    QSqlQuery& granted = m_writer->Prepared(QStringLiteral("SELECT %1").arg(checks.join(QStringLiteral(" AND "))));
    m_writer->Run(granted, readers);
    const bool done = granted.next() && granted.value(0).toBool();
    granted.finish();
    if (done)
        return;
    if (!m_migrates)
        throw EServerError(QStringLiteral("El usuario de solo lectura %1 no puede leer las tablas de datos: ejecute "
                                          "borvan-admin migrate con el dueño de las tablas.")
                               .arg(m_settings.ReaderUser));
    // PostgreSQL refuses two sessions changing one privilege list at once ("tuple
    // concurrently updated"): servers starting together take turns.
    Begin(*m_writer);
    try {
        // The lock lasts until the transaction ends, so commit and rollback both release it. A
        // server that waited here repeats the grant, which changes nothing.
        m_writer->Exec(QStringLiteral("SELECT pg_advisory_xact_lock(hashtext('borvan_grant_reading'))"));
        // A role name cannot be a bound parameter in GRANT, so it is put into the text as a quoted
        // identifier.
        m_writer->Exec(QStringLiteral("GRANT SELECT ON %1 TO %2")
                           .arg(DataTables().join(QStringLiteral(", ")), QuoteIdentifier(m_settings.ReaderUser)));
        Commit(*m_writer);
    } catch (...) {
        try {
            Rollback(*m_writer);
        } catch (const Exception&) {
            // The error that stopped the grant is the one to report.
        }
        // Rethrows the error that brought control here. A failure of the rollback was already
        // handled in the inner catch and does not replace it.
        throw;
    }
}

namespace {

// The reader's scope: which companies each session (by its server process) may read,
// written by the server's write login and read by the policies. It lives in a schema of
// its own that the read-only login may use and read, but never write; the credentials
// stay where that login cannot reach them.
constexpr const char* kScopeSchema = "borvan_scope";
constexpr const char* kScopeTable = "BORVAN_READER_SCOPE";
// prepareReaderPolicies finds its earlier work by this name. With another name, databases already
// prepared would be prepared again while the old policy stayed beside the new one, and PostgreSQL
// lets a row through if either allows it.
constexpr const char* kReaderPolicy = "borvan_lectura";
// Needed because enabling row security hides all rows from a login that no policy covers, the
// owner and superusers aside.
constexpr const char* kOthersPolicy = "borvan_otros";

} // namespace

// Creates the scope table and the row policies that make the reader see only the companies in its
// scope. It can be repeated: it returns early when the work is found done, and otherwise each step
// tolerates what already exists.
void TServerDatabase::prepareReaderPolicies()
{
    const QString reader = m_settings.ReaderUser;
    // Ready means one policy for this reader on each company table, and the right to read the
    // scope table. If that table is missing, to_regclass gives null and the answer is not true, so
    // the work is done. Only the policy's name, role and table are compared, not its expression.
    QSqlQuery& ready = m_writer->Prepared(QStringLiteral(
        "SELECT (SELECT count(*) FROM pg_policies WHERE policyname = '%1' AND ? = ANY (roles) AND tablename = ANY (?)) = ? "
        "AND has_table_privilege(?, to_regclass('%2.%3'), 'SELECT')")
                                              .arg(QLatin1String(kReaderPolicy), QLatin1String(kScopeSchema), QLatin1String(kScopeTable)));
    QStringList lower;
    for (const QString& table : CompanyTables())
        lower.append(table.toLower());
    // The values follow the placeholders: role, table names as the array text
    // "{gn_empre,nm_mdeja,nm_gprot,nm_lqmre}", the expected count of 4, and the role again. Names
    // are in lower case because PostgreSQL stores unquoted names that way.
    m_writer->Run(ready, {reader, QStringLiteral("{%1}").arg(lower.join(QLatin1Char(','))), int(lower.size()), reader});
    const bool done = ready.next() && ready.value(0).toBool();
    ready.finish();
    if (done)
        return;
    if (!m_migrates)
        throw EServerError(QStringLiteral("Las empresas que cada usuario puede leer no están protegidas en la base de datos para "
                                          "el usuario de solo lectura %1: ejecute borvan-admin migrate con el dueño de las tablas.")
                               .arg(reader));
    const QString quotedReader = QuoteIdentifier(reader);
    // The same name is needed in two forms: as an identifier after TO, and as a string to compare
    // with current_user. In the string an apostrophe is doubled, so o'x becomes 'o''x'. The copy
    // keeps replace() from altering reader.
    const QString readerLiteral = QStringLiteral("'%1'").arg(QString(reader).replace(QLatin1Char('\''), QStringLiteral("''")));
    // PostgreSQL's schema changes obey transactions, so no other session sees a table with row
    // security enabled but its policies still lacking.
    Begin(*m_writer);
    try {
        m_writer->Exec(QStringLiteral("SELECT pg_advisory_xact_lock(hashtext('borvan_reader_policies'))"));
        const QString scope = QStringLiteral("%1.%2").arg(QLatin1String(kScopeSchema), QLatin1String(kScopeTable));
        m_writer->Exec(QStringLiteral("CREATE SCHEMA IF NOT EXISTS %1").arg(QLatin1String(kScopeSchema)));
        m_writer->Exec(QStringLiteral("REVOKE ALL ON SCHEMA %1 FROM PUBLIC").arg(QLatin1String(kScopeSchema)));
        // A session's companies, by its server process; -1 stands for every company.
        m_writer->Exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (PID integer NOT NULL PRIMARY KEY, "
                                      "COMPANIES smallint[] NOT NULL)")
                           .arg(scope));
        m_writer->Exec(QStringLiteral("REVOKE ALL ON %1 FROM PUBLIC").arg(scope));
        // Policy expressions run with the rights of the login that is querying, so the reader
        // itself needs USAGE on the schema and SELECT on the table, or its reads would fail.
        m_writer->Exec(QStringLiteral("GRANT USAGE ON SCHEMA %1 TO %2").arg(QLatin1String(kScopeSchema), quotedReader));
        m_writer->Exec(QStringLiteral("GRANT SELECT ON %1 TO %2").arg(scope, quotedReader));
        // The reader's policy asks whether two arrays overlap. For a row of company 3 the left one
        // is {3,-1}: a scope of {2,3} shares the 3 and shows the row, {5} shares nothing and hides
        // it, and {-1} shares the -1 and shows the rows of all companies.
        for (const QString& table : CompanyTables()) {
            m_writer->Exec(QStringLiteral("ALTER TABLE %1 ENABLE ROW LEVEL SECURITY").arg(table));
            // CREATE POLICY has no IF NOT EXISTS, so the old one is dropped first; this also
            // brings in a changed reader name.
            m_writer->Exec(QStringLiteral("DROP POLICY IF EXISTS %1 ON %2").arg(QLatin1String(kReaderPolicy), table));
            m_writer->Exec(QStringLiteral("DROP POLICY IF EXISTS %1 ON %2").arg(QLatin1String(kOthersPolicy), table));
            // The sub-select runs once a statement, not once a row; a session with no scope
            // gets null, which lets no row through.
            m_writer->Exec(QStringLiteral("CREATE POLICY %1 ON %2 FOR SELECT TO %3 USING (ARRAY[COD_EMPR, -1]::smallint[] && "
                                          "(SELECT s.COMPANIES FROM %4 s WHERE s.PID = pg_backend_pid()))")
                               .arg(QLatin1String(kReaderPolicy), table, quotedReader, scope));
            // Every other login (the service's, the owner's tools) as before.
            m_writer->Exec(QStringLiteral("CREATE POLICY %1 ON %2 USING (current_user <> %3) WITH CHECK (current_user <> %3)")
                               .arg(QLatin1String(kOthersPolicy), table, readerLiteral));
        }
        Commit(*m_writer);
    } catch (...) {
        try {
            Rollback(*m_writer);
        } catch (const Exception&) {
            // The error that stopped the policies is the one to report.
        }
        throw;
    }
}

// Sets the companies that later reads through m_reader may return; call it before reading for a
// user. An empty list lets no company row through. On SQLite it does nothing, as there are no row
// policies there.
void TServerDatabase::ScopeReader(const QList<int>& companies)
{
    // With no scope recorded the comparison is false, so a new session is written even for the
    // same companies. Lists are compared in order: {1,2} after {2,1} costs one needless write and
    // no harm.
    if (m_settings.Dialect != TSqlDialect::PostgreSQL || m_readerScope == companies)
        return;
    // Written inside a transaction, the scope would go with its rollback while this object
    // took it as written.
    if (m_writer->InTransaction())
        throw EServerError(QStringLiteral("No se pueden leer datos de otro usuario en medio de un guardado."));
    writeReaderScope(companies);
}

// Stores the reader's companies through the writer. Outside a transaction the statement commits by
// itself, so the reader's next statement already sees it.
void TServerDatabase::writeReaderScope(const QList<int>& companies)
{
    const QString table = QStringLiteral("%1.%2").arg(QLatin1String(kScopeSchema), QLatin1String(kScopeTable));
    QStringList codes;
    for (int company : companies)
        codes.append(QString::number(company));
    // Sent as array text and cast by the server: companies 1 and 3 give "{1,3}", and no companies
    // give "{}", which overlaps nothing.
    const QString array = QStringLiteral("{%1}").arg(codes.join(QLatin1Char(',')));
    // Clearing ended sessions is needed only when the process number is new; for a mere change of
    // companies the row already belongs to this session.
    const bool newSession = !m_readerScope;
    // Both statements may run again: the writer's session may have ended with the
    // reader's (a server restarted), and it is only found gone by a statement that fails.
    for (int attempt = 0;; ++attempt) {
        try {
            if (newSession) {
                // The scopes of sessions that ended go first, so that none is found again by
                // a later session that gets the same process number.
                QSqlQuery& ended = m_writer->Prepared(
                    QStringLiteral("DELETE FROM %1 WHERE PID NOT IN (SELECT pid FROM pg_stat_activity)").arg(table));
                m_writer->Run(ended, {});
                ended.finish();
            }
            QSqlQuery& scope = m_writer->Prepared(QStringLiteral("INSERT INTO %1 (PID, COMPANIES) VALUES (?, CAST(? AS smallint[])) "
                                                                 "ON CONFLICT (PID) DO UPDATE SET COMPANIES = EXCLUDED.COMPANIES")
                                                      .arg(table));
            m_writer->Run(scope, {m_readerPid, array});
            scope.finish();
            break;
        } catch (const EConnectionLost&) {
            // One retry only, so a server that stays away ends in an error and not in a loop.
            // Inside a transaction there is none, since a new session would have lost the work
            // done so far.
            if (attempt > 0 || m_writer->InTransaction())
                throw;
            m_writer->Reconnect();
        }
    }
    // Recorded only after the row is written. If the write throws, the old value stays and the
    // next ScopeReader with these companies tries again.
    m_readerScope = companies;
}

// The name to use on the m_accounts connection. PostgreSQL needs the schema in front, as the
// writer also reaches the data tables; on SQLite the table is alone in its own file.
QString TServerDatabase::AccountsTable() const
{
    if (m_settings.Dialect == TSqlDialect::PostgreSQL)
        return QStringLiteral("%1.BORVAN_USERS").arg(QLatin1String(PgAccountsSchema));
    return QStringLiteral("BORVAN_USERS");
}

// Describes a table's columns in their order. A table that does not exist is no error here: both
// queries return no rows, so the list is empty.
std::vector<TColumnInfo> TServerDatabase::readColumns(const QString& table)
{
    std::vector<TColumnInfo> columns;
    if (m_settings.Dialect == TSqlDialect::SQLite) {
        QSqlQuery query(m_writer->Database());
        if (!query.exec(QStringLiteral("PRAGMA table_info(%1)").arg(QuoteIdentifier(table))))
            throw EServerError(QStringLiteral("Error en la base de datos: %1").arg(driverMessage(query.lastError())));
        while (query.next()) {
            TColumnInfo column;
            column.Name = query.value(1).toString();
            column.Def = FieldDefFromDeclaredType(query.value(2).toString());
            column.Def.Name = column.Name;
            column.Def.Required = query.value(3).toInt() != 0;
            // SQLite gives the column's position in the primary key, counted from 1, and 0 outside
            // it. Testing for more than 0 therefore finds all columns of a composite key.
            column.Key = query.value(5).toInt() > 0;
            columns.push_back(column);
        }
        return columns;
    }
    // Positive column numbers leave out the system columns, and attisdropped the ones deleted but
    // still listed. The left join keeps tables without a primary key, where COALESCE turns the
    // null into false. current_schema() keeps out a table of the same name in another schema.
    QSqlQuery& query = m_writer->Prepared(QStringLiteral(
        "SELECT a.attname, format_type(a.atttypid, a.atttypmod), a.attnotnull, "
        "COALESCE(a.attnum = ANY (i.indkey), false) "
        "FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid "
        "JOIN pg_namespace n ON n.oid = c.relnamespace AND n.nspname = current_schema() "
        "LEFT JOIN pg_index i ON i.indrelid = c.oid AND i.indisprimary "
        "WHERE c.relname = ? AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum"));
    m_writer->Run(query, {table.toLower()});
    while (query.next()) {
        TColumnInfo column;
        column.Name = query.value(0).toString();
        column.Def = FieldDefFromDeclaredType(query.value(1).toString());
        column.Def.Name = column.Name;
        column.Def.Required = query.value(2).toBool();
        column.Key = query.value(3).toBool();
        columns.push_back(column);
    }
    query.finish();
    return columns;
}

// Fills two indexes: columns by table, and one definition by column name. Keys are in upper case
// because PostgreSQL reports unquoted names in lower case and SQLite as they were declared.
void TServerDatabase::loadCatalog()
{
    for (const QString& table : DataTables()) {
        std::vector<TColumnInfo> columns = readColumns(table);
        for (TColumnInfo& column : columns) {
            column.Quoted = QuoteIdentifier(column.Name);
            // emplace does not overwrite, so a column name found in several tables keeps the
            // definition of the first one in DataTables.
            m_catalog.emplace(column.Name.toUpper(), column.Def);
        }
        // The move empties the local list, so it comes after the loop that still reads it.
        m_tables[table.toUpper()] = std::move(columns);
    }
}

// The name may be in any case. An unknown table gives a shared empty list and not an error, so the
// caller must treat no columns as an unknown table.
const std::vector<TColumnInfo>& TServerDatabase::TableColumns(const QString& table)
{
    static const std::vector<TColumnInfo> none;
    auto found = m_tables.find(table.toUpper());
    return found == m_tables.end() ? none : found->second;
}

// Looks a column up by name alone, whatever its table; null when no data table has it.
const TFieldDef* TServerDatabase::CatalogField(const QString& columnName) const
{
    auto found = m_catalog.find(columnName.toUpper());
    return found == m_catalog.end() ? nullptr : &found->second;
}

// The text must match exactly, blanks and case included. The pointer is good only until a later
// AddReadPlan empties the store.
TReadPlan* TServerDatabase::FindReadPlan(const QString& text, const QString& table)
{
    auto found = m_readPlans.find({table, text});
    return found == m_readPlans.end() ? nullptr : &found->second;
}

// Stores a plan and returns it for the caller to complete. At 200 plans the whole store is
// emptied, which ends all pointers and references handed out before, so none may be held across
// this call.
TReadPlan& TServerDatabase::AddReadPlan(const QString& text, const QString& table, TPositionalStatement statement)
{
    // Clients' texts could otherwise pile up, as on the reader's statements.
    if (m_readPlans.size() >= ReaderStatementLimit)
        m_readPlans.clear();
    TReadPlan& plan = m_readPlans[{table, text}];
    // The key may already be there, so the plan is reset and nothing learned for an earlier
    // statement survives in it.
    plan = TReadPlan();
    plan.Statement = std::move(statement);
    return plan;
}

// Data and accounts record their versions separately, and the lower one counts: with data at 7 and
// accounts at 5 the answer is 5.
int TServerDatabase::SchemaVersion() const
{
    return std::min(RecordedVersion(*m_writer, m_settings.Dialect, QStringLiteral("data")),
                    RecordedVersion(*m_accounts, m_settings.Dialect, QStringLiteral("accounts")));
}

void TServerDatabase::Begin(TSqlConnection& connection)
{
    // IMMEDIATE takes SQLite's write lock at the start, so the wait for another writer happens
    // here. A plain BEGIN would take it at the first write, where a transaction that has already
    // read can be refused without waiting.
    connection.Exec(m_settings.Dialect == TSqlDialect::SQLite ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN"));
}

void TServerDatabase::Commit(TSqlConnection& connection)
{
    connection.Exec(QStringLiteral("COMMIT"));
}

void TServerDatabase::Rollback(TSqlConnection& connection)
{
    connection.Exec(QStringLiteral("ROLLBACK"));
}

// Marks a point to return to if one row fails. PostgreSQL refuses further statements in a
// transaction after an error, so without this a refused row would take the accepted ones with it.
void TServerDatabase::Savepoint(TSqlConnection& connection)
{
    runControl(connection, QStringLiteral("SAVEPOINT borvan_row"));
}

// Undoes what came after the savepoint but leaves the savepoint itself in place, so it still has
// to be released or it stays on the stack.
void TServerDatabase::RollbackToSavepoint(TSqlConnection& connection)
{
    runControl(connection, QStringLiteral("ROLLBACK TO SAVEPOINT borvan_row"));
}

void TServerDatabase::ReleaseSavepoint(TSqlConnection& connection)
{
    runControl(connection, QStringLiteral("RELEASE SAVEPOINT borvan_row"));
}

namespace {

// Tells a duplicate key from other failures. PostgreSQL has one code for primary keys and unique
// indexes; SQLite has one for each, hence the two numbers below.
bool isUniqueViolation(const QSqlError& error, TSqlDialect dialect)
{
    if (dialect == TSqlDialect::PostgreSQL)
        return error.nativeErrorCode() == QLatin1String("23505");
    bool numeric = false;
    const int code = error.nativeErrorCode().toInt(&numeric);
    // SQLITE_CONSTRAINT_PRIMARYKEY, SQLITE_CONSTRAINT_UNIQUE
    return numeric && (code == 1555 || code == 2067);
}

// A kept answer as text: only answers with refused rows need one, the others are the
// plain "committed, nothing refused".
QString answerText(const TApplyResult& result)
{
    // The key names and the numeric kinds are a stored format that answerOf reads back, perhaps
    // from a row written before a restart. Renaming a key or renumbering the kinds would change
    // the meaning of answers already kept.
    QJsonArray errors;
    for (const TUpdateError& e : result.Errors)
        errors.append(QJsonObject{{QStringLiteral("row"), e.DeltaRow},
                                  {QStringLiteral("client"), e.ClientRow},
                                  {QStringLiteral("kind"), int(e.Kind)},
                                  {QStringLiteral("message"), e.Message},
                                  {QStringLiteral("field"), e.FieldName}});
    const QJsonObject answer{{QStringLiteral("count"), result.ErrorCount},
                             {QStringLiteral("applied"), result.Applied},
                             {QStringLiteral("errors"), errors}};
    return QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact));
}

// The reverse of answerText. A null or empty text is how CommitApply leaves a save in which
// nothing was refused, so it reads as applied with no errors.
TApplyResult answerOf(const QVariant& stored)
{
    TApplyResult result;
    result.Applied = true;
    if (stored.isNull() || stored.toString().isEmpty())
        return result;
    const QJsonObject answer = QJsonDocument::fromJson(stored.toString().toUtf8()).object();
    result.ErrorCount = answer.value(QLatin1String("count")).toInt();
    result.Applied = answer.value(QLatin1String("applied")).toBool(true);
    for (const QJsonValue& item : answer.value(QLatin1String("errors")).toArray()) {
        const QJsonObject e = item.toObject();
        TUpdateError error;
        error.DeltaRow = e.value(QLatin1String("row")).toInt(-1);
        error.ClientRow = e.value(QLatin1String("client")).toInt(-1);
        const int kind = e.value(QLatin1String("kind")).toInt(int(TUpdateErrorKind::Other));
        // A number outside the known kinds becomes Other and is not cast to a value the enum
        // lacks. The test relies on Other being the last enumerator.
        error.Kind = kind >= 0 && kind <= int(TUpdateErrorKind::Other) ? TUpdateErrorKind(kind) : TUpdateErrorKind::Other;
        error.Message = e.value(QLatin1String("message")).toString();
        error.FieldName = e.value(QLatin1String("field")).toString();
        result.Errors.push_back(error);
    }
    return result;
}

} // namespace

// Opens the transaction of a save and claims its key by inserting it. The claim commits or rolls
// back with the changes: after a rollback the key is free again, and after a commit a second
// attempt hits the unique key. On return the transaction is the caller's to end; on a throw it has
// already been ended here.
void TServerDatabase::BeginApply(TSqlConnection& writer)
{
    Begin(writer);
    // A save without a key is an ordinary transaction, with no protection against being repeated.
    if (m_applyKey.isEmpty())
        return;
    QSqlError error;
    bool claimed = false;
    try {
        QSqlQuery& claim = writer.Prepared(
            QStringLiteral("INSERT INTO %1 (APPLY_KEY, ACT_HORA) VALUES (?, ?)").arg(QLatin1String(AppliedTable)));
        // Passing &error makes a refused insert return false, so the duplicate can be told apart
        // below; what is still thrown is handled by the catch.
        claimed = writer.Run(claim, {m_applyKey, ToDatabase(QDateTime::currentDateTime(), TFieldType::ftDateTime)}, &error);
        claim.finish();
    } catch (...) {
        // The transaction this opened is the caller's no more: it ends here, so the
        // connection is left as it was found (a lost one is opened again by its next use).
        try {
            Rollback(writer);
        } catch (const EServerError&) {
        }
        throw;
    }
    if (claimed)
        return;
    // The transaction must end before throwing: the caller has not received it, and on PostgreSQL
    // the failed insert has made it unusable.
    try {
        Rollback(writer);
    } catch (const EServerError&) {
        // The claim's own failure is the one that matters.
    }
    // A type of its own, so the caller can tell a repeated save from a failed one and fetch the
    // first answer with KeptAnswer.
    if (isUniqueViolation(error, m_settings.Dialect))
        throw EAlreadyApplied(QStringLiteral("Estos cambios ya se habían guardado."));
    throw EServerError(writer.ErrorMessage(error));
}

// Commits a save together with its answer. The update comes before COMMIT, so there is no moment
// at which the changes are stored but their refused rows are not. If the update throws, the
// transaction is still open and the caller has to roll it back.
void TServerDatabase::CommitApply(TSqlConnection& writer, const TApplyResult& result)
{
    // The usual answer, applied with nothing refused, is not written: ANSWER stays as the claim
    // left it, and answerOf reads that as exactly this result.
    if (!m_applyKey.isEmpty() && (result.ErrorCount > 0 || !result.Errors.empty() || !result.Applied)) {
        QSqlQuery& keep = writer.Prepared(
            QStringLiteral("UPDATE %1 SET ANSWER = ? WHERE APPLY_KEY = ?").arg(QLatin1String(AppliedTable)));
        writer.Run(keep, {answerText(result), m_applyKey});
        keep.finish();
    }
    Commit(writer);
}

// An empty optional means the key is not on record, either because no save committed with it or
// because it was forgotten; a plain success comes back as a result with no errors.
std::optional<TApplyResult> TServerDatabase::KeptAnswer(const QString& key)
{
    QSqlQuery& query = m_writer->Prepared(
        QStringLiteral("SELECT ANSWER FROM %1 WHERE APPLY_KEY = ?").arg(QLatin1String(AppliedTable)));
    m_writer->Run(query, {key});
    std::optional<TApplyResult> answer;
    if (NextRow(*m_writer, query, QStringLiteral("las respuestas guardadas")))
        answer = answerOf(query.value(0));
    query.finish();
    return answer;
}

// Deletes the claims along with their answers, so BeginApply accepts a forgotten key as new. The
// age must therefore be longer than the time in which a client may still repeat a save.
void TServerDatabase::ForgetKeptAnswers(std::chrono::hours age)
{
    QSqlQuery& forget = m_writer->Prepared(QStringLiteral("DELETE FROM %1 WHERE ACT_HORA < ?").arg(QLatin1String(AppliedTable)));
    // Local time, as in BeginApply, and written in the same format, so both sides of the
    // comparison match. An age of 48 hours goes back 172,800 seconds.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-qint64(std::chrono::seconds(age).count()));
    m_writer->Run(forget, {ToDatabase(before, TFieldType::ftDateTime)});
    forget.finish();
}

// Savepoint commands run once a row, so on SQLite they are kept prepared. PostgreSQL's PREPARE
// does not accept them, so there they are sent as plain text.
void TServerDatabase::runControl(TSqlConnection& connection, const QString& text)
{
    if (m_settings.Dialect != TSqlDialect::SQLite) {
        connection.Exec(text);
        return;
    }
    QSqlQuery& query = connection.Prepared(text);
    connection.Run(query, {});
    query.finish();
}

// Converts a client's value to the form it is bound in. Dates and times become text of fixed
// format, numbers and bytes keep a type of their own, and types not listed go as text.
QVariant TServerDatabase::ToDatabase(const QVariant& value, TFieldType type) const
{
    if (!value.isValid() || value.isNull()) {
        // A null still carries a type, so that the driver binds it as one of the column's kind;
        // types without a case here go as a null text.
        switch (type) {
        case TFieldType::ftSmallint:
        case TFieldType::ftInteger: return QVariant(QMetaType::fromType<int>());
        case TFieldType::ftLargeint: return QVariant(QMetaType::fromType<qlonglong>());
        case TFieldType::ftFloat: return QVariant(QMetaType::fromType<double>());
        case TFieldType::ftBlob: return QVariant(QMetaType::fromType<QByteArray>());
        default: return QVariant(QMetaType::fromType<QString>());
        }
    }
    switch (type) {
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger: return value.toInt();
    case TFieldType::ftLargeint: return value.toLongLong();
    case TFieldType::ftFloat: return value.toDouble();
    case TFieldType::ftBoolean: return value.toBool();
    case TFieldType::ftBlob: return value.toByteArray();
    case TFieldType::ftDateTime: {
        // A text is read by parseDateTime and not by Qt's general conversion, so the forms
        // accepted are the same on the way in and on the way out.
        const QDateTime dt = value.typeId() == QMetaType::QString ? parseDateTime(value.toString()) : value.toDateTime();
        return dt.toString(DateTimeFormat);
    }
    case TFieldType::ftDate: return value.toDate().toString(QStringLiteral("yyyy-MM-dd"));
    case TFieldType::ftTime: return value.toTime().toString(QStringLiteral("hh:mm:ss.zzz"));
    case TFieldType::ftFixedChar: {
        // Stored without the padding, as FromDatabase hands it out.
        QString text = value.toString();
        // Only trailing blanks go: "AB  " becomes "AB", " A" stays as it is, and a value of
        // nothing but blanks becomes an empty text.
        while (text.endsWith(QLatin1Char(' ')))
            text.chop(1);
        return text;
    }
    default: return value.toString();
    }
}

// The reverse of ToDatabase, giving the same types for both engines. A null comes back as an
// invalid QVariant, whatever the column's type.
QVariant TServerDatabase::FromDatabase(const QVariant& value, TFieldType type)
{
    if (!value.isValid() || value.isNull())
        return {};
    switch (type) {
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger: return value.toInt();
    case TFieldType::ftLargeint: return value.toLongLong();
    case TFieldType::ftFloat: return value.toDouble();
    case TFieldType::ftBoolean: return value.toBool();
    case TFieldType::ftBlob: return value.toByteArray();
    case TFieldType::ftDateTime:
        // SQLite returns the text that ToDatabase stored, while the PostgreSQL driver may hand
        // over a QDateTime; the type of the value decides, not the dialect. Dates and times below
        // follow the same rule.
        return value.typeId() == QMetaType::QString ? parseDateTime(value.toString()) : value.toDateTime();
    case TFieldType::ftDate:
        return value.typeId() == QMetaType::QString ? QDate::fromString(value.toString(), Qt::ISODate) : value.toDate();
    case TFieldType::ftTime:
        return value.typeId() == QMetaType::QString ? QTime::fromString(value.toString(), Qt::ISODateWithMs) : value.toTime();
    case TFieldType::ftFixedChar: {
        // PostgreSQL pads char(n) with blanks and SQLite does not; both engines give the
        // client the same text.
        QString text = value.toString();
        while (text.endsWith(QLatin1Char(' ')))
            text.chop(1);
        return text;
    }
    default: return value.toString();
    }
}
