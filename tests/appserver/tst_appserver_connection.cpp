// The server's database connections on each engine: what opening refuses (a missing or
// empty file, a schema newer than the program), the time limits on locks and statements,
// and what happens when the PostgreSQL session is lost.
#include "TestDatabases.h"

#include "Migrations.h"
#include "RowEdits.h"
#include "SideSession.h"
#include "ServerRegistry.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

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

QTEST_GUILESS_MAIN(tst_AppServerConnection)
#include "tst_appserver_connection.moc"
