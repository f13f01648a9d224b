// What a client's own query (DtsPTemporal) cannot do beyond reading: keep a setting it
// changed, write through a setting it turned off, end or cancel another client's reader,
// hold a lock past its end, or reach SQLite's library through its functions.
#include "SideSession.h"
#include "TestDatabases.h"

#include <QTest>

using namespace TestDatabases;

namespace {

const QString Temporal = QStringLiteral("DtsPTemporal");

QVariant firstValue(IAppServer& server, const QString& command, const TParamList& params = {})
{
    const TDataPacket packet = server.GetRecords(Temporal, command, params);
    return packet.Rows.empty() ? QVariant() : packet.Rows.front().value(0);
}

} // namespace

class tst_AppServerClientQuery : public QObject {
    Q_OBJECT
private slots:
    void settingsEndWithTheQuery();
    void noSignalToAnotherReader_data();
    void noSignalToAnotherReader();
    void libraryFunctionsDenied_data();
    void libraryFunctionsDenied();
    void sessionLocksRefused_data();
    void sessionLocksRefused();
    void transactionLockEndsWithTheQuery();
    void serverTablesNotRead_data();
    void serverTablesNotRead();
};

// Each query runs in a read-only transaction that is rolled back: a setting it changes,
// for the session or not, is gone for the next, and the server's time limit stays.
void tst_AppServerClientQuery::settingsEndWithTheQuery()
{
    if (!Engines().contains(QLatin1String("postgresql")))
        QSKIP("PostgreSQL is not configured");
    TTestDatabase db(QStringLiteral("postgresql"));
    auto server = SERVER_CALL(db.Connect());
    const QVariant timeLimit = SERVER_CALL(firstValue(*server, QStringLiteral("SELECT current_setting('statement_timeout')")));

    SERVER_CALL(firstValue(*server, QStringLiteral("SELECT set_config('default_transaction_read_only', 'off', false)")));
    SERVER_CALL(firstValue(*server, QStringLiteral("SELECT set_config('statement_timeout', '0', false)")));
    QCOMPARE(SERVER_ERROR(server->GetRecords(Temporal, QStringLiteral("SELECT COD_MDEJ INTO TEMP escape_t FROM NM_LQMRE"), {})),
             QStringLiteral("No se pudieron leer los datos del proveedor DtsPTemporal: la consulta intenta escribir, y en ella "
                            "solo se puede leer."));
    QCOMPARE(SERVER_CALL(firstValue(*server, QStringLiteral("SELECT current_setting('default_transaction_read_only')"))),
             QVariant(QStringLiteral("on")));
    QCOMPARE(SERVER_CALL(firstValue(*server, QStringLiteral("SELECT current_setting('statement_timeout')"))), timeLimit);
    QCOMPARE(SERVER_CALL(firstValue(*server, QStringLiteral("SELECT count(*) FROM pg_class WHERE relname = 'escape_t'"))),
             QVariant(0));
}

void tst_AppServerClientQuery::noSignalToAnotherReader_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("end it") << "SELECT pg_terminate_backend(:PID)";
    QTest::newRow("cancel its query") << "SELECT pg_cancel_backend(:PID)";
    QTest::newRow("end it, named in its schema") << "SELECT pg_catalog.pg_terminate_backend(CAST(:PID AS integer))";
}

// Two clients' readers log in as the same role, which PostgreSQL lets signal its own
// sessions unless the functions are closed to it.
void tst_AppServerClientQuery::noSignalToAnotherReader()
{
    QFETCH(QString, command);
    if (!Engines().contains(QLatin1String("postgresql")))
        QSKIP("PostgreSQL is not configured");
    TTestDatabase db(QStringLiteral("postgresql"));
    auto first = SERVER_CALL(db.Connect());
    const int before = SERVER_CALL(firstValue(*first, QStringLiteral("SELECT pg_backend_pid()"))).toInt();
    auto second = SERVER_CALL(db.Connect());
    const int victim = SERVER_CALL(firstValue(*second, QStringLiteral("SELECT pg_backend_pid()"))).toInt();
    QVERIFY(victim != before);

    QCOMPARE(SERVER_ERROR(first->GetRecords(Temporal, command, {{QStringLiteral("PID"), TFieldType::ftInteger, victim}})),
             QStringLiteral("No se pudieron leer los datos del proveedor DtsPTemporal: la consulta usa datos o funciones que "
                            "el servidor no permite en una consulta de lectura."));
    QCOMPARE(SERVER_CALL(firstValue(*second, QStringLiteral("SELECT pg_backend_pid()"))).toInt(), victim);
}

void tst_AppServerClientQuery::libraryFunctionsDenied_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("message");
    QTest::newRow("the address of a tokenizer") << "SELECT fts3_tokenizer('simple')"
                                                << "El servidor no permite en una consulta de lectura la función fts3_tokenizer.";
    QTest::newRow("the address, in another case") << "SELECT FTS3_Tokenizer('porter') AS x FROM NM_LQMRE"
                                                  << "El servidor no permite en una consulta de lectura la función fts3_tokenizer.";
    QTest::newRow("loading a library") << "SELECT load_extension('/tmp/libnada.so')"
                                       << "El servidor no permite en una consulta de lectura la función load_extension.";
}

// The authorizer of the SQLite reader refuses them when the statement is prepared; the
// connection then reads on.
void tst_AppServerClientQuery::libraryFunctionsDenied()
{
    QFETCH(QString, command);
    QFETCH(QString, message);
    TTestDatabase db(QStringLiteral("sqlite"));
    auto server = SERVER_CALL(db.Connect());
    QCOMPARE(SERVER_ERROR(server->GetRecords(Temporal, command, {})), message);
    QCOMPARE(SERVER_ERROR(server->GetRecords(Temporal, command, {})), message);
    QCOMPARE(SERVER_CALL(firstValue(*server, QStringLiteral("SELECT count(*) FROM NM_LQMRE WHERE upper(COD_MDEJ) = COD_MDEJ"))),
             QVariant(7));
}

void tst_AppServerClientQuery::sessionLocksRefused_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("message");
    const auto refused = [](const char* function) {
        return QStringLiteral("La consulta usa la función %1, que el servidor no permite en una consulta de lectura.")
            .arg(QLatin1String(function));
    };
    const struct {
        const char* name;
        const char* command;
        QString message;
    } cases[] = {
        {"the migration's lock", "SELECT pg_advisory_lock(hashtext('borvan_migrate'))", refused("pg_advisory_lock")},
        {"tried, quoted in its schema", "SELECT \"pg_catalog\".\"pg_try_advisory_lock\" (hashtext('borvan_migrate'))",
         refused("pg_try_advisory_lock")},
        {"shared, in capitals after a comment", "SELECT PG_ADVISORY_LOCK_SHARED/* ( */(hashtext('borvan_migrate')) FROM NM_LQMRE",
         refused("pg_advisory_lock_shared")},
        {"run from a text", "SELECT query_to_xml('SELECT pg_advisory_lock(hashtext(''borvan_migrate''))', true, false, '')",
         refused("query_to_xml")},
        {"after dollars ending a name", "SELECT 1 AS €$$, pg_advisory_lock(hashtext('borvan_migrate')) AS x$$",
         refused("pg_advisory_lock")},
        {"named by Unicode escapes", "SELECT U&\"\\0070g_advisory_lock\"(hashtext('borvan_migrate'))",
         QStringLiteral("La consulta usa un nombre escrito con escapes Unicode (U&\"...\"), que el servidor no permite en "
                        "una consulta de lectura.")},
    };
    for (const auto& c : cases)
        AddEngineCaseRows(c.name, [&](QTestData& row) { row << QString::fromUtf8(c.command) << c.message; });
}

// A session's advisory lock outlives the rollback that ends a client's query: taken on
// borvan_migrate, it would stop borvan-admin migrate for as long as the server's session
// lives. The server refuses the text (on SQLite too, where the names mean nothing), the
// session reads on, and another session takes the lock at once.
void tst_AppServerClientQuery::sessionLocksRefused()
{
    QFETCH(QString, engine);
    QFETCH(QString, command);
    QFETCH(QString, message);
    TTestDatabase db(engine);
    auto server = SERVER_CALL(db.Connect());
    QCOMPARE(SERVER_ERROR(server->GetRecords(Temporal, command, {})), message);
    QCOMPARE(SERVER_CALL(firstValue(*server, QStringLiteral("SELECT 1 AS UNO"))).toInt(), 1);
    if (db.Engine() != QLatin1String("postgresql"))
        return;
    TSideSession migration(db, QStringLiteral("migration"));
    QCOMPARE(migration.Exec(QStringLiteral("SELECT pg_try_advisory_lock(hashtext('borvan_migrate'))")), QVariant(true));
    migration.Exec(QStringLiteral("SELECT pg_advisory_unlock_all()"));
}

// The transaction's own lock may stay: it ends with the query.
void tst_AppServerClientQuery::transactionLockEndsWithTheQuery()
{
    if (!Engines().contains(QLatin1String("postgresql")))
        QSKIP("PostgreSQL is not configured");
    TTestDatabase db(QStringLiteral("postgresql"));
    auto server = SERVER_CALL(db.Connect());
    QCOMPARE(SERVER_CALL(firstValue(*server, QStringLiteral("SELECT pg_try_advisory_xact_lock(hashtext('borvan_migrate'))"))),
             QVariant(true));
    TSideSession migration(db, QStringLiteral("migration"));
    QCOMPARE(migration.Exec(QStringLiteral("SELECT pg_try_advisory_xact_lock(hashtext('borvan_migrate'))")), QVariant(true));
}

QTEST_GUILESS_MAIN(tst_AppServerClientQuery)
#include "tst_appserver_clientquery.moc"

void tst_AppServerClientQuery::serverTablesNotRead_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("command");
    const struct {
        const char* name;
        const char* command;
    } cases[] = {
        {"the history", "SELECT * FROM GN_HISTORIA"},
        {"the history in a subquery", "SELECT COD_MDEJ, (SELECT COUNT(*) FROM GN_HISTORIA) AS N FROM NM_LQMRE"},
        {"the notes", "SELECT TXT_NOTA FROM GN_NOTAS"},
        {"the notes joined", "SELECT n.TXT_NOTA FROM NM_LQMRE l JOIN GN_NOTAS n ON n.COD_EMPR = l.COD_EMPR"},
    };
    for (const auto& c : cases)
        AddEngineCaseRows(c.name, [&](QTestData& row) { row << QString::fromUtf8(c.command); });
}

// The history and the notes are read by the server's own providers, never by a client's
// query, on either engine; the connection reads on.
void tst_AppServerClientQuery::serverTablesNotRead()
{
    QFETCH(QString, engine);
    QFETCH(QString, command);
    TTestDatabase db(engine);
    auto server = SERVER_CALL(db.Connect());
    const QString refusal = SERVER_ERROR(server->GetRecords(Temporal, command, {}));
    QVERIFY2(refusal != QLatin1String("<no error>"), qPrintable(command));
    QCOMPARE(SERVER_CALL(firstValue(*server, QStringLiteral("SELECT 1 AS UNO"))).toInt(), 1);
}
