// The service at an organisation's scale: many sessions served by a few workers and the
// database connections they hold, calls that cannot get a worker in time, sessions and
// the login back-off that outlive the instance that made them, and a login held up past
// its deadline.
#include "../appserver/RowEdits.h"
#include "ModuleSession.h"
#include "RawServiceClient.h"
#include "RemoteWire.h"
#include "ServerRegistry.h"
#include "ServiceProcess.h"
#include "TestDatabases.h"

#include "BorvanAppServer.pb.h"

#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QThread>

#include <atomic>
#include <thread>

using namespace TestDatabases;
namespace pb = borvan::remote;

namespace {

const QString kBusyStart = QStringLiteral("El servidor está ocupado");

QString messageOf(const grpc::Status& status)
{
    return QString::fromStdString(status.error_message());
}

// The database connections the service holds now, by login: its own role's and the
// read-only login's (less the one the count itself holds), besides the one the health
// check's watch keeps (DatabaseWatch.h).
std::pair<int, int> serviceConnections(const TTestDatabase& db)
{
    const QVariantList counts = db.Query(
        QStringLiteral("SELECT count(*) FILTER (WHERE usename = ?) || ',' || count(*) FILTER (WHERE usename = ?) "
                       "FROM pg_stat_activity WHERE datname = current_database() AND application_name <> 'borvan-appserver-watch'"),
        {qEnvironmentVariable("BORVAN_TEST_PG_SERVICE"), qEnvironmentVariable("BORVAN_TEST_PG_READER")});
    const QStringList parts = counts.value(0).toString().split(QLatin1Char(','));
    return {parts.value(0).toInt(), std::max(0, parts.value(1).toInt() - 1)};
}

std::string getRecords(const QString& provider, const QString& commandText)
{
    pb::GetRecordsRequest request;
    request.set_provider(provider.toStdString());
    request.set_command_text(commandText.toStdString());
    return request.SerializeAsString();
}

std::string applyUpdates(const TDelta& delta, const std::string& applyId)
{
    pb::ApplyUpdatesRequest request;
    request.set_provider(RowEdits::Provider.toStdString());
    RemoteWire::ToWire(delta, request.mutable_delta());
    request.set_apply_id(applyId);
    return request.SerializeAsString();
}

} // namespace

class tst_ServicePool : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        qputenv("BORVAN_SERVER_TIMEOUT", "20");
        qputenv("BORVAN_SERVER_CONNECT_TIMEOUT", "5");
    }
    void manySessionsFewConnections();
    void busyWhenNoWorkerIsFree();
    void sessionsOutliveTheirInstance();
    void backoffSharedByInstances();
    void guessedTokensStopBeingLookedUp();
    void loginHeldPastItsDeadline();
};

// Fifty desks on a pool of four: every desk logs in and reads; between calls no session
// holds a connection (the service holds at most four of each login, whatever the number of
// sessions), and all fifty reading at once are all served.
void tst_ServicePool::manySessionsFewConnections()
{
    TTestDatabase db(QStringLiteral("postgresql"));
    TServiceProcess service(db);
    service.SetDatabaseSettings(QStringLiteral("pool_size=4"));
    service.Start();
    TrustService(service);
    constexpr int kDesks = 50, kReads = 5;
    std::vector<std::unique_ptr<IAppServer>> desks;
    for (int d = 0; d < kDesks; ++d) {
        desks.push_back(SERVER_CALL(CreateRemoteServer(kModuleServerGuid, RemoteLogin(db, service.Address()))));
        QCOMPARE(SERVER_CALL(RowEdits::ReadRow(*desks.back(), 1, QStringLiteral("01"))).Rows.size(), std::size_t(1));
    }
    const auto [writers, readers] = serviceConnections(db);
    QVERIFY2(writers <= 4 && readers <= 4, qPrintable(QStringLiteral("%1 + %2 connections").arg(writers).arg(readers)));

    std::atomic<int> served{0};
    std::vector<QString> failures(kDesks);
    std::vector<std::thread> threads;
    for (int d = 0; d < kDesks; ++d)
        threads.emplace_back([&, d] {
            for (int r = 0; r < kReads; ++r) {
                try {
                    if (RowEdits::ReadRow(*desks[std::size_t(d)], 1, QStringLiteral("01")).Rows.size() == 1)
                        ++served;
                } catch (const Exception& e) {
                    failures[std::size_t(d)] = e.Message();
                }
            }
        });
    for (std::thread& t : threads)
        t.join();
    for (const QString& failure : failures)
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(served.load(), kDesks * kReads);
    const auto after = serviceConnections(db);
    QVERIFY2(after.first <= 4 && after.second <= 4, qPrintable(QStringLiteral("%1 + %2 connections").arg(after.first).arg(after.second)));
}

// Both workers wait on a row another session holds locked; a third desk's read waits for a
// worker until its deadline and is told the server is busy (and that nothing was done),
// never the driver's words; once the lock goes, the same desk is served again.
void tst_ServicePool::busyWhenNoWorkerIsFree()
{
    TTestDatabase db(QStringLiteral("postgresql"));
    TServiceProcess service(db, QStringLiteral("call_timeout=1"));
    service.SetDatabaseSettings(QStringLiteral("pool_size=2\nlock_timeout=4"));
    service.Start();
    TrustService(service);
    std::vector<std::unique_ptr<IAppServer>> savers;
    std::vector<TDataPacket> rows;
    for (int i = 0; i < 2; ++i) {
        savers.push_back(SERVER_CALL(CreateRemoteServer(kModuleServerGuid, RemoteLogin(db, service.Address()))));
        rows.push_back(SERVER_CALL(RowEdits::ReadRow(*savers.back(), 1, QStringLiteral("01"))));
    }
    auto reader = SERVER_CALL(CreateRemoteServer(kModuleServerGuid, RemoteLogin(db, service.Address())));

    TServerDatabase holder(db.Settings());
    holder.Begin(holder.Writer());
    holder.Writer().Exec(QStringLiteral("SELECT 1 FROM NM_LQMRE WHERE COD_EMPR = 1 AND COD_MDEJ = '01' FOR UPDATE"));

    std::vector<QString> saveMessages(2);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&, i] {
            try {
                savers[std::size_t(i)]->ApplyUpdates(RowEdits::Provider,
                                                     RowEdits::ModifyDelta(rows[std::size_t(i)], QStringLiteral("TIP_LIQU"),
                                                                           QStringLiteral("I")),
                                                     0);
            } catch (const Exception& e) {
                saveMessages[std::size_t(i)] = e.Message();
            }
        });
    QThread::msleep(300);   // both saves are on the workers, waiting for the lock
    const QString busy = SERVER_ERROR(RowEdits::ReadRow(*reader, 1, QStringLiteral("02")));
    for (std::thread& t : threads)
        t.join();
    holder.Rollback(holder.Writer());

    QVERIFY2(busy.startsWith(kBusyStart), qPrintable(busy));
    for (const QString& message : saveMessages)
        QCOMPARE(message, QStringLiteral("El servidor no terminó la petición a tiempo."));
    // The workers come free when the lock's time limit ends the saves.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            try {
                return RowEdits::ReadRow(*reader, 1, QStringLiteral("02")).Rows.size() == 1;
            } catch (const Exception&) {
                return false;
            }
        }(),
        15000);
}

// A session opened on one instance is served by another sharing the database, goes on
// there once the first is killed, and a save sent again there under the same name is
// answered as it was the first time, not made twice.
void tst_ServicePool::sessionsOutliveTheirInstance()
{
    TTestDatabase db(QStringLiteral("postgresql"));
    TServiceProcess first(db), second(db);
    first.Start();
    second.Start();
    RawService::TClient toFirst(first, first.Address()), toSecond(second, second.Address());
    grpc::Status status;
    const std::string token = toFirst.Login(db.User(), db.Password(), &status);
    QVERIFY2(!token.empty(), qPrintable(messageOf(status)));

    std::string reply;
    const std::string read = getRecords(RowEdits::Provider, QStringLiteral("SELECT * FROM NM_LQMRE WHERE COD_EMPR = 1 AND COD_MDEJ = '01'"));
    status = toFirst.Call("GetRecords", read, token, &reply);
    QVERIFY2(status.ok(), qPrintable(messageOf(status)));
    pb::DataPacket packet;
    QVERIFY(packet.ParseFromString(reply));
    const TDataPacket shape = RemoteWire::FromWire(packet);
    QCOMPARE(shape.Rows.size(), std::size_t(1));

    const std::string save = applyUpdates(RowEdits::CopyRowDelta(shape, 1, QStringLiteral("P1"), 0), "pool-save-1");
    status = toFirst.Call("ApplyUpdates", save, token, &reply);
    QVERIFY2(status.ok(), qPrintable(messageOf(status)));

    first.Kill();
    status = toSecond.Call("GetRecords", read, token, &reply);
    QVERIFY2(status.ok(), qPrintable(messageOf(status)));
    // The answer was lost on the way: the desk sends the same save to whichever instance.
    status = toSecond.Call("ApplyUpdates", save, token, &reply);
    QVERIFY2(status.ok(), qPrintable(messageOf(status)));
    pb::ApplyResult result;
    QVERIFY(result.ParseFromString(reply));
    QCOMPARE(result.error_count(), 0);
    QCOMPARE(db.Query(QStringLiteral("SELECT count(*) FROM NM_LQMRE WHERE COD_EMPR = 1 AND COD_MDEJ = 'P1'")).value(0).toInt(), 1);

    // Closed on one instance, the session is gone for every other.
    QVERIFY(toSecond.Call("CloseSession", std::string(), token).ok());
    first.Start();
    RawService::TClient again(first, first.Address());
    QTRY_COMPARE(again.Call("GetRecords", read, token, &reply).error_code(), grpc::StatusCode::UNAUTHENTICATED);
    // A token nobody opened is refused as before.
    QCOMPARE(again.Call("GetRecords", read, std::string(43, 'x'), &reply).error_code(), grpc::StatusCode::UNAUTHENTICATED);
}

// Tokens this instance does not hold are looked up in the database; an address whose
// tokens keep naming nothing is refused without a look-up, and a desk's session is still
// served.
void tst_ServicePool::guessedTokensStopBeingLookedUp()
{
    TTestDatabase db(QStringLiteral("sqlite"));
    TServiceProcess service(db);
    service.Start();
    RawService::TClient client(service, service.Address());
    grpc::Status status;
    const std::string token = client.Login(db.User(), db.Password(), &status);
    QVERIFY2(!token.empty(), qPrintable(messageOf(status)));
    const std::string read = getRecords(QStringLiteral("DtsPEmpresa"), QString());
    std::string reply;
    for (int i = 0; i < 200; ++i) {
        std::string guess = token;
        guess[std::size_t(i % 40)] = guess[std::size_t(i % 40)] == 'A' ? 'B' : 'A';
        guess += std::to_string(i);
        QCOMPARE(client.Call("GetRecords", read, guess, &reply).error_code(), grpc::StatusCode::UNAUTHENTICATED);
    }
    QVERIFY2(service.Log().contains(QStringLiteral("named no session 20 times")), qPrintable(service.Log()));
    status = client.Call("GetRecords", read, token, &reply);
    QVERIFY2(status.ok(), qPrintable(messageOf(status)));
}

// A wrong password on one instance makes the same user at the same address wait on the
// other one too.
void tst_ServicePool::backoffSharedByInstances()
{
    TTestDatabase db(QStringLiteral("sqlite"));
    TServiceProcess first(db), second(db);   // the first refusal imposes a wait of 2 s
    first.Start();
    second.Start();
    RawService::TClient toFirst(first, first.Address()), toSecond(second, second.Address());
    grpc::Status status;
    QVERIFY(toFirst.Login(db.User(), QStringLiteral("no es la clave"), &status).empty());
    QCOMPARE(status.error_code(), grpc::StatusCode::PERMISSION_DENIED);
    QVERIFY(toSecond.Login(db.User(), db.Password(), &status).empty());
    QVERIFY2(messageOf(status).startsWith(QStringLiteral("Demasiados intentos de conexión fallidos")), qPrintable(messageOf(status)));
    // The wait ends for both.
    QTRY_VERIFY_WITH_TIMEOUT(!toSecond.Login(db.User(), db.Password(), &status).empty(), 10000);
}

// The credential file is locked by another process while a person logs in: the login is
// answered at the service's time limit with the service's words, long before the lock's
// own time limit would have ended it.
void tst_ServicePool::loginHeldPastItsDeadline()
{
    TTestDatabase db(QStringLiteral("sqlite"));
    TServiceProcess service(db, QStringLiteral("call_timeout=0.3"));
    service.Start();
    TrustService(service);
    QSqlDatabase locker = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("locker"));
    locker.setDatabaseName(db.DatabaseLogin().Alias + QStringLiteral(".users"));
    QVERIFY2(locker.open(), qPrintable(locker.lastError().text()));
    {
        QSqlQuery lock(locker);
        QVERIFY2(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")), qPrintable(lock.lastError().text()));
    }
    QElapsedTimer clock;
    clock.start();
    const QString message = SERVER_ERROR(CreateRemoteServer(kModuleServerGuid, RemoteLogin(db, service.Address())));
    const qint64 elapsed = clock.elapsed();
    {
        QSqlQuery unlock(locker);
        unlock.exec(QStringLiteral("ROLLBACK"));
    }
    locker.close();
    locker = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("locker"));
    qInfo("login answered after %lld ms (time limit 300 ms, the lock's 5000 ms)", elapsed);
    QCOMPARE(message, QStringLiteral("El servidor no terminó la petición a tiempo."));
    QVERIFY2(elapsed < 2500, qPrintable(QStringLiteral("%1 ms").arg(elapsed)));
}

QTEST_GUILESS_MAIN(tst_ServicePool)
#include "tst_service_pool.moc"
