// The server's database connections on each engine: what opening refuses (a missing or
// empty file, a schema newer than the program, a server that refuses the connection), the
// time limits on locks and statements, a full disk, what happens when the PostgreSQL
// session is lost, and reconnections on several threads at once.
#include "TestDatabases.h"

#include "Migrations.h"
#include "RowEdits.h"
#include "SideSession.h"
#include "ServerRegistry.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace TestDatabases;

namespace {

const QString LostMessage =
    QStringLiteral("Se perdió la conexión con la base de datos y la operación no se completó; vuelva a intentarlo.");

QVariant storedPagApva(const TTestDatabase& db)
{
    return db.Query(QStringLiteral("SELECT PAG_APVA FROM NM_LQMRE WHERE COD_EMPR = 1 AND COD_MDEJ = '01'")).value(0);
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A TCP port on 127.0.0.1 that nothing listens on: one the system just handed out and
// that was closed again at once.
int closedLocalPort()
{
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    const bool bound = socket >= 0 && ::bind(socket, reinterpret_cast<sockaddr*>(&address), size) == 0
                       && ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) == 0;
    if (socket >= 0)
        ::close(socket);
    return bound ? ntohs(address.sin_port) : 1;
}

// The write connection of the one server object the test holds, found by the name
// TSqlConnection gives its connections.
QSqlDatabase serverWriter()
{
    QStringList writers;
    for (const QString& name : QSqlDatabase::connectionNames())
        if (name.startsWith(QLatin1String("borvan-appserver-writer-")) && QSqlDatabase::database(name, false).isOpen())
            writers.append(name);
    if (writers.size() != 1)
        qFatal("expected one open write connection, found %lld", qlonglong(writers.size()));
    return QSqlDatabase::database(writers.front(), false);
}

// A session of the owner on the database the test script made rather than the test's
// own: PostgreSQL lets no session close its own database to new connections.
class TScriptDatabaseSession {
public:
    TScriptDatabaseSession()
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), Name);
        db.setHostName(qEnvironmentVariable("BORVAN_TEST_PG_HOST"));
        db.setPort(qEnvironmentVariable("BORVAN_TEST_PG_PORT", QStringLiteral("5432")).toInt());
        db.setDatabaseName(qEnvironmentVariable("BORVAN_TEST_PG_DB", QStringLiteral("borvan_test")));
        db.setUserName(qEnvironmentVariable("BORVAN_TEST_PG_USER"));
        if (!db.open())
            qFatal("script database session: %s", qPrintable(db.lastError().text()));
    }
    ~TScriptDatabaseSession()
    {
        QSqlDatabase::database(Name, false).close();
        QSqlDatabase::removeDatabase(Name);
    }
    void Exec(const QString& sql)
    {
        QSqlQuery query(QSqlDatabase::database(Name, false));
        if (!query.exec(sql))
            qFatal("%s: %s", qPrintable(sql), qPrintable(query.lastError().text()));
    }

private:
    static inline const QString Name = QStringLiteral("script-database");
};

// Counts the test's own warning; passes the rest on to the handler installed before it,
// except while Quiet is set (each reconnection logs a line).
struct TWarningRecorder {
    static inline const QString Marker = QStringLiteral("aviso de la prueba");
    static inline std::atomic<int> Markers = 0;
    static inline std::atomic<bool> Quiet = false;
    static inline QtMessageHandler Next = nullptr;
    static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (text == Marker)
            ++Markers;
        else if (!Quiet && Next)
            Next(type, context, text);
    }
};

} // namespace

class tst_AppServerConnection : public QObject {
    Q_OBJECT
private slots:
    void missingDatabaseIsNotCreated_data();
    void missingDatabaseIsNotCreated();
    void emptyPostgresDatabaseIsNotFilled();
    void newerSchemaIsRefused_data() { AddEngineRows(); }
    void newerSchemaIsRefused();
    void failingRollbackKeepsTheMigrationError();
    void timeLimitSettings_data();
    void timeLimitSettings();
    void lockedDataFailsTheSave_data() { AddEngineRows(); }
    void lockedDataFailsTheSave();
    void longQueryIsInterrupted_data() { AddEngineRows(); }
    void longQueryIsInterrupted();
    void sessionsEndedBetweenCalls();
    void sessionEndedDuringASave();
    void serverRestarted();
    void refusedConnectionIsExplained_data();
    void refusedConnectionIsExplained();
    void sessionsEndedWhileConnectionsAreRefused();
    void fullDiskFailsTheSave();
    void simultaneousReconnectionsKeepTheLog();
};

void tst_AppServerConnection::missingDatabaseIsNotCreated_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("message");   // %1: the data file
    QTest::newRow("alias that does not exist") << "no data file" << "No existe la base de datos \"%1\".";
    QTest::newRow("credential file missing") << "no users file" << "Falta el archivo de credenciales \"%1.users\".";
    QTest::newRow("data file of no bytes") << "empty data file" << "\"%1\" está vacío, no es una base de datos.";
    QTest::newRow("credential file of no bytes") << "empty users file" << "\"%1.users\" está vacío, no es una base de datos.";
    QTest::newRow("another program's database")
        << "foreign data file" << "\"%1\" no es una base de datos de este programa: no tiene sus tablas.";
    QTest::newRow("a folder") << "folder" << "\"%1\" no es un archivo de base de datos.";
}

// The shell's login reaches the server with an alias; whatever is wrong with its files is
// said, and nothing is created in their place.
void tst_AppServerConnection::missingDatabaseIsNotCreated()
{
    QFETCH(QString, damage);
    QFETCH(QString, message);
    TTestDatabase db(QStringLiteral("sqlite"));
    TServerLogin login = db.Login();
    const QString file = login.Alias;
    const QString users = file + QStringLiteral(".users");
    if (damage == QLatin1String("no data file")) {
        login.Alias = QFileInfo(file).dir().filePath(QStringLiteral("otra/borvan.db"));
    } else if (damage == QLatin1String("no users file")) {
        QVERIFY(QFile::remove(users));
    } else if (damage == QLatin1String("empty data file")) {
        login.Alias = file + QStringLiteral(".nuevo");
        writeFile(login.Alias, {});
        QVERIFY(QFile::copy(users, login.Alias + QStringLiteral(".users")));
    } else if (damage == QLatin1String("empty users file")) {
        writeFile(users, {});
    } else if (damage == QLatin1String("foreign data file")) {
        login.Alias = file + QStringLiteral(".ajena");
        {
            QSqlDatabase foreign = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("foreign"));
            foreign.setDatabaseName(login.Alias);
            QVERIFY(foreign.open());
            QVERIFY(QSqlQuery(foreign).exec(QStringLiteral("CREATE TABLE OTRA (X integer)")));
            foreign.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("foreign"));
        QVERIFY(QFile::copy(users, login.Alias + QStringLiteral(".users")));
    } else if (damage == QLatin1String("folder")) {
        login.Alias = file + QStringLiteral(".carpeta");
        QVERIFY(QDir().mkpath(login.Alias));
    }
    const QStringList before = QFileInfo(file).dir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    const QString refused = SERVER_ERROR(CreateRemoteServer(QStringLiteral("BNmLqmre.BNmLqmreDmr"), login));
    QCOMPARE(refused, message.arg(QFileInfo(login.Alias).absoluteFilePath()));
    QCOMPARE(QFileInfo(file).dir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    if (damage == QLatin1String("foreign data file")) {
        QSqlDatabase foreign = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("foreign"));
        foreign.setDatabaseName(login.Alias);
        QVERIFY(foreign.open());
        QCOMPARE(foreign.tables(), QStringList{QStringLiteral("OTRA")});
        foreign.close();
        foreign = {};
        QSqlDatabase::removeDatabase(QStringLiteral("foreign"));
    }
}

// PostgreSQL databases are made by their administrator: an empty one the shell is
// pointed at stays empty.
void tst_AppServerConnection::emptyPostgresDatabaseIsNotFilled()
{
    if (!Engines().contains(QLatin1String("postgresql")))
        QSKIP("PostgreSQL is not configured");
    TTestDatabase db(QStringLiteral("postgresql"));
    TSideSession side(db, QStringLiteral("empty"));
    const QString empty = db.Login().Alias + QStringLiteral("_vacia");
    side.Exec(QStringLiteral("CREATE DATABASE %1").arg(empty));
    TServerLogin login = db.Login();
    login.Alias = empty;
    QCOMPARE(SERVER_ERROR(CreateRemoteServer(QStringLiteral("BNmLqmre.BNmLqmreDmr"), login)),
             QStringLiteral("\"%1\" no es una base de datos de este programa: no tiene sus tablas.").arg(empty));
    {
        TDbSettings settings = TDbSettings::FromLogin(login);
        settings.Create = true;
        TServerDatabase created(settings);   // the administrator's way
        QCOMPARE(created.SchemaVersion(), std::min(LatestDataVersion(), LatestAccountsVersion()));
    }
    side.Exec(QStringLiteral("DROP DATABASE %1 WITH (FORCE)").arg(empty));
}

// A later version of the program moved the schema on (and added a column): this one
// refuses to work on it rather than misread it, and leaves it as it is.
void tst_AppServerConnection::newerSchemaIsRefused()
{
    QFETCH(QString, engine);
    TTestDatabase db(engine);
    const int newer = LatestDataVersion() + 1;
    {
        TServerDatabase database(db.Settings());
        database.Writer().Exec(QStringLiteral("ALTER TABLE NM_LQMRE ADD COLUMN NUE_COLU integer"));
        database.Writer().Exec(QStringLiteral("UPDATE BORVAN_SCHEMA_VERSION SET VERSION = %1 WHERE PART = 'data'").arg(newer));
    }
    const QString name = engine == QLatin1String("sqlite") ? QFileInfo(db.Login().Alias).absoluteFilePath() : db.Login().Alias;
    const QString expected = QStringLiteral("La base de datos \"%1\" tiene la versión %2 del esquema y este programa solo conoce "
                                            "hasta la versión %3: actualice el programa.")
                                 .arg(name)
                                 .arg(newer)
                                 .arg(LatestDataVersion());
    QCOMPARE(SERVER_ERROR(db.Connect()), expected);
    QCOMPARE(SERVER_ERROR(TServerDatabase(db.Settings())), expected);
    TSideSession side(db, QStringLiteral("newer"));
    QCOMPARE(side.Exec(QStringLiteral("SELECT VERSION FROM BORVAN_SCHEMA_VERSION WHERE PART = 'data'")).toInt(), newer);
}

// The step that failed is what the person reads, even when SQLite has already ended the
// transaction and the migration's rollback fails as well.
void tst_AppServerConnection::failingRollbackKeepsTheMigrationError()
{
    TTestDatabase db(QStringLiteral("sqlite"));
    {
        TServerDatabase version1(db.Settings());
        version1.Writer().Exec(QStringLiteral("DROP TABLE GN_HISTORIA"));
        version1.Writer().Exec(QStringLiteral("DROP TABLE GN_NOTAS"));
        version1.Writer().Exec(QStringLiteral("DROP TABLE BORVAN_APPLIED"));
        version1.Writer().Exec(QStringLiteral("UPDATE BORVAN_SCHEMA_VERSION SET VERSION = 1 WHERE PART = 'data'"));
        version1.Writer().Exec(QStringLiteral("CREATE TRIGGER NO_VERSION BEFORE DELETE ON BORVAN_SCHEMA_VERSION "
                                              "BEGIN SELECT RAISE(ROLLBACK, 'la versión no se toca'); END"));
    }
    QCOMPARE(SERVER_ERROR(TServerDatabase(db.Settings())), QStringLiteral("Error en la base de datos: la versión no se toca"));
    TSideSession side(db, QStringLiteral("rollback"));
    QCOMPARE(side.Exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name = 'GN_NOTAS'")).toInt(), 0);
}

void tst_AppServerConnection::timeLimitSettings_data()
{
    QTest::addColumn<QByteArray>("lock");
    QTest::addColumn<QByteArray>("statement");
    QTest::addColumn<int>("lockMs");
    QTest::addColumn<int>("statementMs");
    QTest::addColumn<QString>("message");
    QTest::newRow("defaults") << QByteArray() << QByteArray() << 5000 << 30000 << "";
    QTest::newRow("seconds and a fraction") << QByteArray("2") << QByteArray(" 0.5 ") << 2000 << 500 << "";
    QTest::newRow("no limits") << QByteArray("0") << QByteArray("0") << 0 << 0 << "";
    QTest::newRow("not a number") << QByteArray("5s") << QByteArray() << 0 << 0
                                  << "BORVAN_DB_LOCK_TIMEOUT debe ser un número de segundos entre 0 (sin límite) y 86400, no \"5s\".";
    QTest::newRow("negative") << QByteArray() << QByteArray("-1") << 0 << 0
                              << "BORVAN_DB_STATEMENT_TIMEOUT debe ser un número de segundos entre 0 (sin límite) y 86400, no \"-1\".";
}

void tst_AppServerConnection::timeLimitSettings()
{
    QFETCH(QByteArray, lock);
    QFETCH(QByteArray, statement);
    QFETCH(int, lockMs);
    QFETCH(int, statementMs);
    QFETCH(QString, message);
    TEnvironment lockLimit("BORVAN_DB_LOCK_TIMEOUT", lock);
    TEnvironment statementLimit("BORVAN_DB_STATEMENT_TIMEOUT", statement);
    TServerLogin login;
    login.Alias = QStringLiteral("borvan.db");
    if (!message.isEmpty()) {
        QCOMPARE(SERVER_ERROR(TDbSettings::FromLogin(login)), message);
        return;
    }
    const TDbSettings settings = SERVER_CALL(TDbSettings::FromLogin(login));
    QCOMPARE(settings.LockTimeoutMs, lockMs);
    QCOMPARE(settings.StatementTimeoutMs, statementMs);
    QVERIFY(!settings.Create);
}

// Another session holds what a save needs (PostgreSQL: the row; SQLite: the file's write
// lock): the save waits the lock limit, fails with a message, and works once the lock goes.
void tst_AppServerConnection::lockedDataFailsTheSave()
{
    QFETCH(QString, engine);
    TTestDatabase db(engine);
    TEnvironment lockLimit("BORVAN_DB_LOCK_TIMEOUT", "1");
    auto server = SERVER_CALL(db.Connect());
    const TDelta delta = RowEdits::ModifyDelta(SERVER_CALL(RowEdits::ReadRow(*server, 1, QStringLiteral("01"))),
                                               QStringLiteral("PAG_APVA"), QStringLiteral("N"));
    TSideSession side(db, QStringLiteral("holder"));
    if (engine == QLatin1String("postgresql")) {
        side.Exec(QStringLiteral("BEGIN"));
        side.Exec(QStringLiteral("UPDATE NM_LQMRE SET ACT_ESTA = 'X' WHERE COD_EMPR = 1 AND COD_MDEJ = '01'"));
    } else {
        side.Exec(QStringLiteral("BEGIN IMMEDIATE"));
    }
    QCOMPARE(SERVER_ERROR(server->ApplyUpdates(RowEdits::Provider, delta, 0)),
             QStringLiteral("Otra sesión tiene bloqueados los datos; se esperó 1 s. Vuelva a intentarlo más tarde."));
    side.Exec(QStringLiteral("ROLLBACK"));
    QVERIFY(SERVER_CALL(server->ApplyUpdates(RowEdits::Provider, delta, 0)).Applied);
    QCOMPARE(storedPagApva(db), QVariant(QStringLiteral("N")));
}

// A client's query that runs past the statement limit is stopped with a message, and the
// connection serves the next one.
void tst_AppServerConnection::longQueryIsInterrupted()
{
    QFETCH(QString, engine);
    TTestDatabase db(engine);
    TEnvironment statementLimit("BORVAN_DB_STATEMENT_TIMEOUT", "0.3");
    auto server = SERVER_CALL(db.Connect());
    const QString endless = QStringLiteral("WITH RECURSIVE N (I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < 2000000000) "
                                           "SELECT MAX(I) FROM N");
    QCOMPARE(SERVER_ERROR(server->GetRecords(QStringLiteral("DtsPTemporal"), endless, {})),
             QStringLiteral("La consulta tardó más de 0,3 s y se interrumpió."));
    const TDataPacket motives = SERVER_CALL(server->GetRecords(QStringLiteral("DtsPTemporal"),
                                                               QStringLiteral("SELECT COUNT(*) FROM NM_MDEJA"), {}));
    QCOMPARE(motives.Rows.at(0).at(0).toInt(), 44);
}

// The server's sessions end while it waits for the next request (a restart of the
// server does the same): the next read and the next save each get a new session.
void tst_AppServerConnection::sessionsEndedBetweenCalls()
{
    if (!Engines().contains(QLatin1String("postgresql")))
        QSKIP("PostgreSQL is not configured");
    TTestDatabase db(QStringLiteral("postgresql"));
    // The old session's statements cannot be freed; the log is not told so for each.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("^Unable to free statement")));
    auto server = SERVER_CALL(db.Connect());
    const TDataPacket before = SERVER_CALL(RowEdits::ReadRow(*server, 1, QStringLiteral("01")));
    TSideSession side(db, QStringLiteral("terminator"));
    // The writer and the reader (and perhaps the fixture's own, on its way out).
    QVERIFY(side.EndServerSessions() >= 2);
    const TDataPacket after = SERVER_CALL(RowEdits::ReadRow(*server, 1, QStringLiteral("01")));
    QCOMPARE(after.Rows, before.Rows);
    QVERIFY(side.EndServerSessions() >= 1);   // the reader again; the writer is still gone
    const TDelta delta = RowEdits::ModifyDelta(after, QStringLiteral("PAG_APVA"), QStringLiteral("N"));
    QVERIFY(SERVER_CALL(server->ApplyUpdates(RowEdits::Provider, delta, 0)).Applied);
    QCOMPARE(storedPagApva(db), QVariant(QStringLiteral("N")));
    QCOMPARE(SERVER_CALL(RowEdits::ReadRow(*server, 1, QStringLiteral("01"))).Rows.size(), std::size_t(1));
}

// The session ends while a save waits for a row lock: the save fails with a message (the
// change stays with the client) and the next save works on a new session.
void tst_AppServerConnection::sessionEndedDuringASave()
{
    if (!Engines().contains(QLatin1String("postgresql")))
        QSKIP("PostgreSQL is not configured");
    TTestDatabase db(QStringLiteral("postgresql"));
    TEnvironment lockLimit("BORVAN_DB_LOCK_TIMEOUT", "60");
    auto server = SERVER_CALL(db.Connect());
    const TDelta delta = RowEdits::ModifyDelta(SERVER_CALL(RowEdits::ReadRow(*server, 1, QStringLiteral("01"))),
                                               QStringLiteral("PAG_APVA"), QStringLiteral("N"));
    TSideSession holder(db, QStringLiteral("holder"));
    holder.Exec(QStringLiteral("BEGIN"));
    holder.Exec(QStringLiteral("UPDATE NM_LQMRE SET ACT_ESTA = 'X' WHERE COD_EMPR = 1 AND COD_MDEJ = '01'"));
    TLockWaiterEnder ender(db);
    const QString message = SERVER_ERROR(server->ApplyUpdates(RowEdits::Provider, delta, 0));
    const int ended = ender.Join();
    holder.Exec(QStringLiteral("ROLLBACK"));
    QCOMPARE(ended, 1);
    QCOMPARE(message, LostMessage);
    QCOMPARE(storedPagApva(db), QVariant(QStringLiteral("S")));
    QVERIFY(SERVER_CALL(server->ApplyUpdates(RowEdits::Provider, delta, 0)).Applied);
    QCOMPARE(storedPagApva(db), QVariant(QStringLiteral("N")));
}

// The test server restarts between two requests. Opt-in: it ends every other session on
// the server, so BORVAN_TEST_PG_RESTART holds the shell command that restarts it, e.g.
// 'runuser -u postgres -- /usr/lib/postgresql/15/bin/pg_ctl -D "$BORVAN_TEST_PG_HOST/data" -w -m fast restart'.
void tst_AppServerConnection::serverRestarted()
{
    const QString restart = qEnvironmentVariable("BORVAN_TEST_PG_RESTART");
    if (!Engines().contains(QLatin1String("postgresql")) || restart.isEmpty())
        QSKIP("BORVAN_TEST_PG_RESTART does not say how to restart the PostgreSQL test server");
    TTestDatabase db(QStringLiteral("postgresql"));
    auto server = SERVER_CALL(db.Connect());
    const TDataPacket before = SERVER_CALL(RowEdits::ReadRow(*server, 1, QStringLiteral("01")));
    QProcess shell;
    shell.setProcessChannelMode(QProcess::ForwardedChannels);
    shell.start(QStringLiteral("sh"), {QStringLiteral("-c"), restart});
    QVERIFY(shell.waitForFinished(60000));
    QCOMPARE(shell.exitCode(), 0);
    // The fixture's own administrative session went with the restart.
    QSqlDatabase::database(QStringLiteral("borvan-test-admin"), false).close();
    QCOMPARE(SERVER_CALL(RowEdits::ReadRow(*server, 1, QStringLiteral("01"))).Rows, before.Rows);
    const TDelta delta = RowEdits::ModifyDelta(before, QStringLiteral("PAG_APVA"), QStringLiteral("N"));
    QVERIFY(SERVER_CALL(server->ApplyUpdates(RowEdits::Provider, delta, 0)).Applied);
    QCOMPARE(storedPagApva(db), QVariant(QStringLiteral("N")));
}

void tst_AppServerConnection::refusedConnectionIsExplained_data()
{
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QString>("message");   // %1: the database's name
    QTest::addColumn<QString>("logged");    // what the administrator's log must show of the driver's text
    QTest::newRow("too many connections")
        << "connection limit" << "El servidor de base de datos no admite más conexiones en este momento; vuelva a intentarlo "
                                 "en unos minutos o avise al administrador."
        << "too many connections";
    QTest::newRow("nothing listening")
        << "closed port" << "No se pudo contactar con el servidor de base de datos: no responde o no está en marcha. "
                            "Compruebe la red y vuelva a intentarlo; si sigue igual, avise al administrador."
        << "Connection refused";
    QTest::newRow("database that does not exist")
        << "no database" << "No existe la base de datos \"%1\" en el servidor; compruebe el nombre o avise al administrador."
        << "does not exist";
    QTest::newRow("login the server does not know")
        << "unknown login" << "El servidor de base de datos rechazó el usuario de la conexión; avise al administrador para "
                              "que revise el usuario y la contraseña de la base de datos."
        << "role \"borvan_nadie\" does not exist";
}

// The person reads what to do, in Spanish, without the server's address or PostgreSQL's
// own words; those go to the administrator's log.
void tst_AppServerConnection::refusedConnectionIsExplained()
{
    QFETCH(QString, refusal);
    QFETCH(QString, message);
    QFETCH(QString, logged);
    if (!Engines().contains(QLatin1String("postgresql")))
        QSKIP("PostgreSQL is not configured");
    TTestDatabase db(QStringLiteral("postgresql"));
    TSideSession side(db, QStringLiteral("refusal"));
    TServerLogin login = db.Login();
    std::optional<TEnvironment> user;
    if (refusal == QLatin1String("connection limit"))
        side.Exec(QStringLiteral("ALTER DATABASE %1 CONNECTION LIMIT 1").arg(login.Alias));   // the side session has it
    else if (refusal == QLatin1String("closed port"))
        login.Server = QStringLiteral("127.0.0.1:%1").arg(closedLocalPort());
    else if (refusal == QLatin1String("no database"))
        login.Alias += QStringLiteral("_no_existe");
    else if (refusal == QLatin1String("unknown login"))
        user.emplace("BORVAN_PG_USER", QByteArray("borvan_nadie"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Conexión writer: .*%1").arg(logged)));
    QCOMPARE(SERVER_ERROR(CreateRemoteServer(QStringLiteral("BNmLqmre.BNmLqmreDmr"), login)),
             message.replace(QLatin1String("%1"), login.Alias));
}

// The server's sessions end while the database refuses new ones (its administrator closed
// it for a moment): the calls fail with a message, and once the database takes
// connections again the same server object reads and saves on new sessions.
void tst_AppServerConnection::sessionsEndedWhileConnectionsAreRefused()
{
    if (!Engines().contains(QLatin1String("postgresql")))
        QSKIP("PostgreSQL is not configured");
    TTestDatabase db(QStringLiteral("postgresql"));
    auto server = SERVER_CALL(db.Connect());
    const TDataPacket before = SERVER_CALL(RowEdits::ReadRow(*server, 1, QStringLiteral("01")));
    const TDelta delta = RowEdits::ModifyDelta(before, QStringLiteral("PAG_APVA"), QStringLiteral("N"));
    TSideSession side(db, QStringLiteral("terminator"));
    TScriptDatabaseSession gatekeeper;
    const QString name = db.Login().Alias;
    gatekeeper.Exec(QStringLiteral("ALTER DATABASE %1 WITH ALLOW_CONNECTIONS false").arg(name));
    QVERIFY(side.EndServerSessions() >= 2);
    const QString notRestored = QStringLiteral(
        "Se perdió la conexión con la base de datos y no se pudo restablecer; vuelva a intentarlo más tarde.");
    QCOMPARE(SERVER_ERROR(RowEdits::ReadRow(*server, 1, QStringLiteral("01"))), notRestored);
    QCOMPARE(SERVER_ERROR(server->ApplyUpdates(RowEdits::Provider, delta, 0)), notRestored);
    gatekeeper.Exec(QStringLiteral("ALTER DATABASE %1 WITH ALLOW_CONNECTIONS true").arg(name));
    QCOMPARE(SERVER_CALL(RowEdits::ReadRow(*server, 1, QStringLiteral("01"))).Rows, before.Rows);
    QVERIFY(SERVER_CALL(server->ApplyUpdates(RowEdits::Provider, delta, 0)).Applied);
    QCOMPARE(storedPagApva(db), QVariant(QStringLiteral("N")));
}

// The database file cannot grow (the writer's page limit stands for a full disk): a save
// of new rows fails as a whole with a message that says so, and once there is room again
// the same server object saves them.
void tst_AppServerConnection::fullDiskFailsTheSave()
{
    TTestDatabase db(QStringLiteral("sqlite"));
    auto server = SERVER_CALL(db.Connect());
    const TDataPacket packet = SERVER_CALL(RowEdits::ReadRow(*server, 1, QStringLiteral("01")));
    TDelta delta{packet.Fields, {}};
    for (int i = 0; i < 500; ++i)   // several pages of rows, and of their history
        delta.Rows.push_back(RowEdits::InsertRow(packet, 1, QStringLiteral("N%1").arg(i, 4, 10, QLatin1Char('0')),
                                                 {{QStringLiteral("ACT_USUA"), QStringLiteral("PRUEBA")}}));
    QSqlQuery limit(serverWriter());
    QVERIFY2(limit.exec(QStringLiteral("PRAGMA page_count")) && limit.next(), qPrintable(limit.lastError().text()));
    const int pages = limit.value(0).toInt();
    QVERIFY2(limit.exec(QStringLiteral("PRAGMA max_page_count = %1").arg(pages)), qPrintable(limit.lastError().text()));
    limit.finish();
    const QString countNew = QStringLiteral("SELECT COUNT(*) FROM NM_LQMRE WHERE COD_MDEJ LIKE 'N%'");
    QCOMPARE(SERVER_ERROR(server->ApplyUpdates(RowEdits::Provider, delta, 0)),
             QStringLiteral("El disco de la base de datos está lleno y la operación no se completó: no se guardó ningún "
                            "cambio. Hay que liberar espacio en el disco (avise al administrador) y volver a intentarlo."));
    QCOMPARE(db.Query(countNew).value(0).toInt(), 0);
    QVERIFY2(limit.exec(QStringLiteral("PRAGMA max_page_count = 1073741823")), qPrintable(limit.lastError().text()));
    limit.finish();
    QVERIFY(SERVER_CALL(server->ApplyUpdates(RowEdits::Provider, delta, 0)).Applied);
    QCOMPARE(db.Query(countNew).value(0).toInt(), 500);
}

// Sessions on several threads reconnect at once, again and again: the process's message
// handler is what it was, so a later warning reaches it once and returns. The recorder
// stays installed after the test, since the connections' own filter, put in front of it
// while the threads ran, passes to it.
void tst_AppServerConnection::simultaneousReconnectionsKeepTheLog()
{
    TTestDatabase db(QStringLiteral("sqlite"));
    const QString file = db.Login().Alias;
    if (!TWarningRecorder::Next)
        TWarningRecorder::Next = qInstallMessageHandler(TWarningRecorder::Handle);
    TWarningRecorder::Markers = 0;
    TWarningRecorder::Quiet = true;
    std::atomic<int> failures = 0;
    {
        std::vector<std::thread> sessions;
        for (int t = 0; t < 8; ++t)
            sessions.emplace_back([&, t] {
                try {
                    TSqlConnection connection(QStringLiteral("QSQLITE"), QStringLiteral("session%1").arg(t));
                    connection.Database().setDatabaseName(file);
                    connection.Open();
                    QSqlQuery& kept = connection.Prepared(QStringLiteral("SELECT COUNT(*) FROM NM_MDEJA"));
                    for (int i = 0; i < 200; ++i) {
                        connection.Reconnect();
                        connection.Run(kept, {});
                        kept.finish();
                    }
                } catch (const Exception&) {
                    ++failures;
                }
            });
        for (std::thread& session : sessions)
            session.join();
    }
    TWarningRecorder::Quiet = false;
    QCOMPARE(failures.load(), 0);
    qWarning().noquote() << TWarningRecorder::Marker;
    QCOMPARE(TWarningRecorder::Markers.load(), 1);
}

QTEST_GUILESS_MAIN(tst_AppServerConnection)
#include "tst_appserver_connection.moc"
