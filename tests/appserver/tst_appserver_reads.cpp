// Reads that fail part-way fail as a whole on each engine: a computation that fails in a
// later row, a damaged page of a SQLite file. And the bounds on what one read hands out.
#include "TestDatabases.h"

#include "Provider.h"

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

using namespace TestDatabases;

namespace {

// Ten rows, numbered from 1; the fifth fails to compute.
const char* const SqliteFailsAtFive =
    "WITH RECURSIVE s(g) AS (SELECT 1 UNION ALL SELECT g + 1 FROM s WHERE g < 10) "
    "SELECT g, CASE WHEN g = 5 THEN abs(-9223372036854775807 - 1) ELSE g END AS v FROM s";

// How many rows the driver hands out before the read fails: the fault only shows when
// some rows come first. -1: the read did not fail.
int rowsBeforeFailure(TSqlConnection& connection, const QString& sql)
{
    QSqlQuery query(connection.Database());
    // Without this the PostgreSQL driver collects the whole result in exec(), where the error
    // would already show, and the count would be 0 instead of the rows that came first.
    query.setForwardOnly(true);
    // A statement that fails at once gives 0, which callers reject just like -1: both ask for more
    // than 0.
    if (!query.exec(sql))
        return 0;
    int rows = 0;
    while (query.next())
        ++rows;
    // next() returns false at the end of the data and on an error alike, so only lastError() tells
    // them apart. For the ten-row statement above, four rows are counted before the fifth fails.
    return query.lastError().isValid() ? rows : -1;
}

// Sets an environment variable for the scope.
struct TEnvironment {
    QByteArray Name;
    // The variable is set for the whole process, so a server living in the same process sees it
    // too. The name is kept for the destructor.
    TEnvironment(const char* name, const QByteArray& value) : Name(name) { qputenv(name, value); }
    // The variable is removed, not put back to a value it had before.
    ~TEnvironment() { qunsetenv(Name.constData()); }
};

} // namespace

class tst_AppServerReads : public QObject {
    Q_OBJECT
private slots:
    void failureAfterTheFirstRows_data();
    void failureAfterTheFirstRows();
    void damagedPage();
    void limits_data();
    void limits();
};

void tst_AppServerReads::failureAfterTheFirstRows_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("command");
    // SQLite turns an overflowing addition into a floating-point number, but abs() of the smallest
    // 64-bit integer has no positive counterpart and raises an error.
    QTest::newRow("sqlite: integer overflow in the fifth row") << "sqlite" << SqliteFailsAtFive;
    if (Engines().contains(QLatin1String("postgresql"))) {
        // The divisor reaches zero at g = 5; the rows before it give 2, 3, 5 and 10.
        QTest::newRow("postgresql: division by zero in the fifth row")
            << "postgresql" << "SELECT g, 10 / (5 - g) AS v FROM generate_series(1, 10) g";
        QTest::newRow("postgresql: integer overflow in the fifth row")
            << "postgresql" << "SELECT g, CASE WHEN g = 5 THEN 9223372036854775807 + g ELSE g END AS v FROM generate_series(1, 10) g";
    }
}

// The client's query fails with the server's message, not with the rows before the
// failure; the same server object then reads on as before.
void tst_AppServerReads::failureAfterTheFirstRows()
{
    QFETCH(QString, engine);
    QFETCH(QString, command);
    TTestDatabase db(engine);
    {
        // Checks the premise on a plain connection first: if the driver reported the error before
        // handing out a row, the test below would pass without testing a partial read.
        TServerDatabase database(db.Settings());
        QVERIFY2(rowsBeforeFailure(database.Reader(), command) > 0, "the statement does not fail after its first rows");
    }
    auto server = SERVER_CALL(db.Connect());
    QCOMPARE(SERVER_ERROR(server->GetRecords(QStringLiteral("DtsPTemporal"), command, {})),
             QStringLiteral("No se pudieron leer los datos del proveedor DtsPTemporal: la base de datos informó un error "
                            "durante la lectura y no se entregó ningún registro."));
    const TDataPacket packet = SERVER_CALL(server->GetRecords(QStringLiteral("DtsPTemporal"),
                                                              QStringLiteral("SELECT COD_MDEJ FROM NM_LQMRE"), {}));
    // The seven rows are those the test database starts with in this table.
    QCOMPARE(packet.Rows.size(), std::size_t(7));
}

// A copy of the table with many rows and one leaf page overwritten in the middle: the
// read fails as a whole instead of handing out the rows before the page.
void tst_AppServerReads::damagedPage()
{
    TTestDatabase db(QStringLiteral("sqlite"));
    const int added = 20000;
    {
        TServerDatabase database(db.Settings());
        QSqlQuery insert(database.Writer().Database());
        // One transaction holds all the inserts; otherwise each of the 20,000 would be committed
        // on its own, which is far slower.
        QVERIFY(insert.exec(QStringLiteral("BEGIN")));
        QVERIFY(insert.prepare(QStringLiteral("INSERT INTO NM_LQMRE (COD_EMPR, COD_MDEJ, ACT_USUA, PAG_APVA) VALUES (?, ?, 'PRUEBA', 'S')")));
        for (int i = 0; i < added; ++i) {
            // Company and code together stay distinct: the first 10,000 rows get company 100 and
            // the rest 101, so i = 12345 becomes company 101 with code D2345.
            insert.bindValue(0, 100 + i / 10000);
            insert.bindValue(1, QStringLiteral("D%1").arg(i % 10000, 4, 10, QLatin1Char('0')));
            QVERIFY2(insert.exec(), qPrintable(insert.lastError().text()));
        }
        QVERIFY(QSqlQuery(database.Writer().Database()).exec(QStringLiteral("COMMIT")));
        // Moves the pages from the write-ahead log into the main file and empties the log. A page
        // still in the log would be read from there, and the damage done to the main file would
        // not show.
        QVERIFY(QSqlQuery(database.Writer().Database()).exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")));
    }

    const QString file = db.Login().Alias;
    qint64 page = 0;
    qint64 pageSize = 0;
    {
        const QString name = QStringLiteral("damage");
        {
            // The connection and its query must be gone before removeDatabase() is called, hence
            // the inner block; Qt warns about a connection still in use otherwise.
            QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            raw.setDatabaseName(file);
            QVERIFY(raw.open());
            QSqlQuery query(raw);
            QVERIFY(query.exec(QStringLiteral("PRAGMA page_size")) && query.next());
            pageSize = query.value(0).toLongLong();
            // dbstat tells which page of the file belongs to which table, and is present only in
            // an SQLite built with it. Ordering by path lists the leaves in the order of the tree,
            // so the middle one has rows on both sides.
            QVERIFY(query.exec(QStringLiteral("SELECT pageno FROM dbstat WHERE name = 'NM_LQMRE' AND pagetype = 'leaf' ORDER BY path")));
            QList<qint64> leaves;
            while (query.next())
                leaves.append(query.value(0).toLongLong());
            QVERIFY(leaves.size() > 20);
            page = leaves.at(leaves.size() / 2);
        }
        QSqlDatabase::removeDatabase(name);
    }
    {
        QFile data(file);
        QVERIFY(data.open(QIODevice::ReadWrite));
        // SQLite numbers its pages from 1, so with pages of 4096 bytes page 3 starts at byte 8192.
        QVERIFY(data.seek((page - 1) * pageSize));
        // The start of a leaf page is its header, and 0xff is no valid page type, so SQLite
        // reports the file as damaged when the scan gets there.
        QVERIFY(data.write(QByteArray(16, '\xff')) == 16);
    }

    const QString all = QStringLiteral("SELECT * FROM NM_LQMRE");
    {
        TServerDatabase database(db.Settings());
        const int before = rowsBeforeFailure(database.Reader(), all);
        // Some rows must come before the damage and not all of them, or the read would not be a
        // partial one.
        QVERIFY2(before > 0 && before < added, qPrintable(QStringLiteral("rows before the damaged page: %1").arg(before)));
    }
    auto server = SERVER_CALL(db.Connect());
    QCOMPARE(SERVER_ERROR(server->GetRecords(QStringLiteral("DtsPNmLqmre"), all, {})),
             QStringLiteral("No se pudieron leer los datos del proveedor DtsPNmLqmre: la base de datos está dañada. "
                            "No se entregó ningún registro; avise al administrador."));
}

void tst_AppServerReads::limits_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QByteArray>("setting");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("message");   // empty: read whole
    const QString thousandRows[] = {
        QStringLiteral("WITH RECURSIVE s(g) AS (SELECT 1 UNION ALL SELECT g + 1 FROM s WHERE g < 1000) SELECT g, printf('%.2000c', 'x') FROM s"),
        QStringLiteral("SELECT g, repeat('x', 2000) FROM generate_series(1, 1000) g"),
    };
    for (const QString& engine : Engines()) {
        const QString& big = thousandRows[engine == QLatin1String("sqlite") ? 0 : 1];
        // The return type is spelled out because QTestData can't be copied: the lambda has to
        // return the reference for the caller to stream into.
        const auto row = [&](const char* name) -> QTestData& { return QTest::addRow("%s: %s", qPrintable(engine), name) << engine; };
        // The table has seven rows, so this case and the next sit on both sides of the limit: 7 is
        // still allowed, 6 is not.
        row("as many rows as allowed") << QByteArray("BORVAN_READ_MAX_ROWS") << QByteArray("7")
                                       << QStringLiteral("SELECT * FROM NM_LQMRE") << QString();
        row("one row more than allowed") << QByteArray("BORVAN_READ_MAX_ROWS") << QByteArray("6")
                                         << QStringLiteral("SELECT * FROM NM_LQMRE") << TProvider::TooManyRowsMessage(6);
        // A thousand rows of 2,000 letters are some 4 MB as the server holds them.
        row("more megabytes than allowed") << QByteArray("BORVAN_READ_MAX_MB") << QByteArray("1") << big
                                           << TProvider::TooManyBytesMessage(1 << 20);
        // The same 4 MB or so that exceed a limit of 1 fit within 8, which shows that the setting
        // is what decides.
        row("megabytes within the limit") << QByteArray("BORVAN_READ_MAX_MB") << QByteArray("8") << big << QString();
    }
    // A single blob of 2,000,000 bytes exceeds 1 MB (1,048,576 bytes) by itself, and has a message
    // of its own rather than the one for too many bytes.
    QTest::newRow("sqlite: one value bigger than a whole read may be")
        << "sqlite" << QByteArray("BORVAN_READ_MAX_MB") << QByteArray("1") << QStringLiteral("SELECT zeroblob(2000000)")
        << QStringLiteral("No se pudieron leer los datos del proveedor DtsPTemporal: la consulta produce un valor más grande "
                          "de lo que el servidor entrega. No se entregó ningún registro.");
}

void tst_AppServerReads::limits()
{
    QFETCH(QString, engine);
    QFETCH(QByteArray, setting);
    QFETCH(QByteArray, value);
    QFETCH(QString, command);
    QFETCH(QString, message);
    TTestDatabase db(engine);
    // Set before connecting, so that the limit is there from the server's start. It needs a name:
    // a temporary would remove the variable again at the end of this statement.
    const TEnvironment limit(setting.constData(), value);
    auto server = SERVER_CALL(db.Connect());
    QCOMPARE(SERVER_ERROR(server->GetRecords(QStringLiteral("DtsPTemporal"), command, {})),
             message.isEmpty() ? QStringLiteral("<no error>") : message);
}

QTEST_GUILESS_MAIN(tst_AppServerReads)
#include "tst_appserver_reads.moc"
