// Rows streamed from the service in parts: a 100,000-row open gives the rows of the same
// open in process, the desk has the first part while the service still has parts to
// send, and a stream cut in the middle (the service killed, the desk's deadline or the
// service's own passing, the database failing in a later row) fails the read whole: the
// dataset keeps the rows it had.
#include "DB.h"
#include "Fields.h"
#include "ModuleSession.h"
#include "SClientDataSet.h"
#include "SDCOMConnection.h"
#include "ServiceProcess.h"
#include "TestDatabases.h"
#include "Ugnnorma.h"

#include <QScopeGuard>
#include <QTest>
#include <QThread>

using namespace TestDatabases;

namespace {

constexpr int kLargeRows = 100000;

// Rows numbered 1 to :N of every kind of value the provider sends: whole numbers, texts,
// reals and nulls. wide: each text of some 400 characters more, so that the rows do not
// fit in what the transport holds on the way (tens of megabytes against its few).
QString numberedRows(const QString& engine, bool wide)
{
    if (engine == QLatin1String("postgresql"))
        return QStringLiteral("SELECT g AS num, 'fila ' || g || %1 AS texto, g * 0.5 AS mitad, "
                              "CASE WHEN g % 7 = 0 THEN NULL ELSE g % 100 END AS resto "
                              "FROM generate_series(1, CAST(:N AS integer)) g ORDER BY g")
            .arg(wide ? QStringLiteral("repeat('x', 400)") : QStringLiteral("''"));
    return QStringLiteral("WITH RECURSIVE s(g) AS (SELECT 1 UNION ALL SELECT g + 1 FROM s WHERE g < CAST(:N AS INTEGER)) "
                          "SELECT g AS num, 'fila ' || g || %1 AS texto, g * 0.5 AS mitad, "
                          "CASE WHEN g % 7 = 0 THEN NULL ELSE g % 100 END AS resto FROM s ORDER BY g")
        .arg(wide ? QStringLiteral("replace(hex(zeroblob(200)), '0', 'x')") : QStringLiteral("''"));
}

// Rows 1 to :N of which the 5,000th fails to compute, well after the first part has gone.
QString failingAtFiveThousand(const QString& engine)
{
    if (engine == QLatin1String("postgresql"))
        return QStringLiteral("SELECT g AS num, 10 / (5000 - g) AS v FROM generate_series(1, CAST(:N AS integer)) g ORDER BY g");
    return QStringLiteral("WITH RECURSIVE s(g) AS (SELECT 1 UNION ALL SELECT g + 1 FROM s WHERE g < CAST(:N AS INTEGER)) "
                          "SELECT g AS num, CASE WHEN g = 5000 THEN abs(-9223372036854775807 - 1) ELSE g END AS v FROM s");
}

void useSession(const TServerLogin& login)
{
    gStProtocolo = login.Protocol;
    gStAliasCnx = login.Alias;
    gStParSrv = login.Server;
    gStParUsu = login.User;
    gStParPas = login.Password;
}

TServerLogin throughService(const TTestDatabase& db, const TServiceProcess& service)
{
    TServerLogin login = db.DatabaseLogin();
    login.Protocol = QStringLiteral("remoto");
    login.Alias.clear();
    login.Server = service.Address();
    return login;
}

// A desk's dataset on the provider that takes the client's statement, with its own
// connection; the session globals must be set before it opens.
struct TDesk {
    SDCOMConnection connection;
    SClientDataSet rows;
    std::vector<int> received;   // the rows received so far, at each part

    TDesk(const QString& engine, bool wide)
        : TDesk(numberedRows(engine, wide))
    {
    }
    explicit TDesk(const QString& command)
    {
        connection.SetServerGUID(kModuleServerGuid);
        rows.SetRemoteServer(&connection);
        rows.SetProviderName(QStringLiteral("DtsPTemporal"));
        rows.SetCommandText(command);
        rows.Params().ParamByName(QStringLiteral("N"))->SetDataType(TFieldType::ftInteger);
        rows.OnRowsReceived = [this](TClientDataSet*, int count) { received.push_back(count); };
    }
    void open(int count)
    {
        rows.Params().ParamByName(QStringLiteral("N"))->SetValue(count);
        received.clear();
        rows.Open();
    }
    void refresh(int count)
    {
        rows.Params().ParamByName(QStringLiteral("N"))->SetValue(count);
        received.clear();
        rows.Refresh();
    }
    // Every value of every row, in order.
    QList<QVariantList> values()
    {
        QList<QVariantList> all;
        for (rows.First(); !rows.Eof(); rows.Next()) {
            QVariantList row;
            for (int i = 0; i < rows.FieldCount(); ++i)
                row << rows.Fields(i)->Value();
            all << row;
        }
        return all;
    }
};

} // namespace

class tst_ServiceStream : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        qputenv("BORVAN_SERVER_TIMEOUT", "60");
        qputenv("BORVAN_SERVER_CONNECT_TIMEOUT", "3");
    }
    void sameRowsAsInProcess_data() { AddEngineRows(); }
    void sameRowsAsInProcess();
    void firstPartBeforeTheLastLeaves_data() { AddEngineRows(); }
    void firstPartBeforeTheLastLeaves();
    void cutMidStream_data();
    void cutMidStream();
    void failurePartWay_data() { AddEngineRows(); }
    void failurePartWay();
};

// Through the service the rows come in several parts, and they are the rows, values and
// types of the same open in process.
void tst_ServiceStream::sameRowsAsInProcess()
{
    QFETCH(QString, engine);
    TTestDatabase db(engine);
    TServiceProcess service(db);
    service.Start();
    qunsetenv("BORVAN_SERVER_CA");
    qputenv("BORVAN_SERVER_FINGERPRINT", service.Certificate().Fingerprint.toUtf8());

    useSession(db.DatabaseLogin());
    TDesk local(engine, false);
    SERVER_CALL(local.open(kLargeRows));
    useSession(throughService(db, service));
    TDesk remote(engine, false);
    SERVER_CALL(remote.open(kLargeRows));

    QCOMPARE(remote.rows.RecordCount(), kLargeRows);
    QVERIFY2(remote.received.size() > 1, "the rows came in one part");
    QCOMPARE(remote.received.back(), kLargeRows);
    QCOMPARE(remote.rows.FieldCount(), local.rows.FieldCount());
    for (int i = 0; i < local.rows.FieldCount(); ++i) {
        QCOMPARE(remote.rows.Fields(i)->FieldName(), local.rows.Fields(i)->FieldName());
        QCOMPARE(remote.rows.Fields(i)->DataType(), local.rows.Fields(i)->DataType());
    }
    const QList<QVariantList> expected = local.values();
    const QList<QVariantList> streamed = remote.values();
    QCOMPARE(streamed.size(), expected.size());
    for (qsizetype r = 0; r < expected.size(); ++r)
        if (streamed[r] != expected[r])
            QFAIL(qPrintable(QStringLiteral("row %1 differs").arg(r + 1)));
}

// The desk holds the first part while the service has not sent its last: the service
// logs the stream's end once its last part is written, and it cannot write them all
// while the desk, busy with its first part, reads nothing more (the rows are far more
// than the transport holds on the way).
void tst_ServiceStream::firstPartBeforeTheLastLeaves()
{
    QFETCH(QString, engine);
    TTestDatabase db(engine);
    TServiceProcess service(db);
    service.Start();
    qunsetenv("BORVAN_SERVER_CA");
    qputenv("BORVAN_SERVER_FINGERPRINT", service.Certificate().Fingerprint.toUtf8());
    useSession(throughService(db, service));

    TDesk desk(engine, true);
    QString logAtFirstPart;
    desk.rows.OnRowsReceived = [&](TClientDataSet*, int count) {
        if (desk.received.empty())
            logAtFirstPart = service.Log();
        desk.received.push_back(count);
    };
    SERVER_CALL(desk.open(kLargeRows));
    QCOMPARE(desk.rows.RecordCount(), kLargeRows);
    QVERIFY(desk.received.front() < kLargeRows);
    QVERIFY2(!logAtFirstPart.contains(QLatin1String("stream sent")), qPrintable(logAtFirstPart));
    QVERIFY2(service.Log().contains(QStringLiteral("rows=%1").arg(kLargeRows)), qPrintable(service.Log()));
}

void tst_ServiceStream::cutMidStream_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("cut");
    QTest::addColumn<QString>("serviceSettings");
    QTest::addColumn<QString>("expected");   // %1: the service's address
    for (const QString& engine : Engines()) {
        QTest::addRow("%s: the service killed", qPrintable(engine))
            << engine << "kill" << QString() << QStringLiteral("El servidor no responde (%1).");
        QTest::addRow("%s: the desk's deadline passes", qPrintable(engine))
            << engine << "desk deadline" << QString() << QStringLiteral("El servidor no responde (%1).");
        QTest::addRow("%s: the service's time limit passes", qPrintable(engine))
            << engine << "service deadline" << QStringLiteral("call_timeout=3")
            << QStringLiteral("El servidor no terminó la petición a tiempo.");
    }
}

// A refresh whose stream is cut after its first part fails with the reason, and the
// dataset holds the rows of its last whole read, none of the parts that came; the
// service answers the next read as before.
void tst_ServiceStream::cutMidStream()
{
    QFETCH(QString, engine);
    QFETCH(QString, cut);
    QFETCH(QString, serviceSettings);
    QFETCH(QString, expected);
    TTestDatabase db(engine);
    TServiceProcess service(db, serviceSettings);
    service.Start();
    qunsetenv("BORVAN_SERVER_CA");
    qputenv("BORVAN_SERVER_FINGERPRINT", service.Certificate().Fingerprint.toUtf8());
    // The desk's own limit: long enough for a login and a small read, short for the wait.
    qputenv("BORVAN_SERVER_TIMEOUT", cut == QLatin1String("desk deadline") ? "3" : "60");
    const auto restore = qScopeGuard([] { qputenv("BORVAN_SERVER_TIMEOUT", "60"); });
    useSession(throughService(db, service));

    TDesk desk(engine, true);
    SERVER_CALL(desk.open(3));
    const QList<QVariantList> before = desk.values();
    QCOMPARE(before.size(), 3);

    desk.rows.OnRowsReceived = [&](TClientDataSet*, int count) {
        if (desk.received.empty()) {
            if (cut == QLatin1String("kill"))
                service.Kill();
            else
                QThread::sleep(5);   // past the limit, which ends the call meanwhile
        }
        desk.received.push_back(count);
    };
    QString message;
    try {
        desk.refresh(kLargeRows);
    } catch (const Exception& e) {
        message = e.Message();
    }
    QVERIFY2(!desk.received.empty(), "no part arrived before the cut");
    QCOMPARE(message, QString(expected).replace(QLatin1String("%1"), service.Address()));
    QVERIFY(desk.rows.Active());
    QCOMPARE(desk.values(), before);

    if (cut == QLatin1String("kill"))
        service.Start();
    desk.rows.OnRowsReceived = nullptr;
    desk.rows.Close();
    SERVER_CALL(desk.open(3));
    QCOMPARE(desk.values(), before);
    // A stream given up is not sent to its end.
    if (cut != QLatin1String("kill"))
        QVERIFY2(!service.Log().contains(QStringLiteral("rows=%1").arg(kLargeRows)), qPrintable(service.Log()));
}

// The database fails after some parts have gone to the desk: the read fails with the
// database's reason and the dataset keeps the rows of its last whole read.
void tst_ServiceStream::failurePartWay()
{
    QFETCH(QString, engine);
    TTestDatabase db(engine);
    TServiceProcess service(db);
    service.Start();
    qunsetenv("BORVAN_SERVER_CA");
    qputenv("BORVAN_SERVER_FINGERPRINT", service.Certificate().Fingerprint.toUtf8());
    useSession(throughService(db, service));

    TDesk desk(failingAtFiveThousand(engine));
    SERVER_CALL(desk.open(3));
    const QList<QVariantList> before = desk.values();
    QCOMPARE(before.size(), 3);
    QString message;
    try {
        desk.refresh(10000);
    } catch (const Exception& e) {
        message = e.Message();
    }
    // PostgreSQL's driver holds the whole result before it hands out a row, so there the
    // failure comes before any part; SQLite computes row by row.
    if (engine == QLatin1String("sqlite"))
        QVERIFY2(!desk.received.empty(), "no part arrived before the failure");
    QVERIFY2(message.startsWith(QStringLiteral("No se pudieron leer los datos del proveedor DtsPTemporal")), qPrintable(message));
    QVERIFY(desk.rows.Active());
    QCOMPARE(desk.values(), before);
}

QTEST_MAIN(tst_ServiceStream)
#include "tst_service_stream.moc"
