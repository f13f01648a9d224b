// Saves that meet on the same rows: two threads, each with its own server database,
// apply deltas over the same rows in opposite orders and none waits for the other in a
// deadlock; a deadlock the rows' order cannot avoid (another session holding a row the
// delta needs) is tried again, and told in Spanish once the attempts are spent.
#include "TestDatabases.h"

#include "Provider.h"

#include <QAtomicInteger>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QThread>
#include <mutex>
#include <thread>

using namespace TestDatabases;

namespace {

const QString Table = QStringLiteral("NM_LQMRE");

// The rows the deltas touch: company 1, motives K00 to K19.
QStringList motives()
{
    QStringList list;
    for (int i = 0; i < 20; ++i)
        list.append(QStringLiteral("K%1").arg(i, 2, 10, QLatin1Char('0')));
    return list;
}

std::vector<TFieldDef> deltaFields()
{
    const unsigned key = pfInUpdate | pfInWhere | pfInKey;
    // PAG_APVA is written but not compared, so that two sessions writing the same rows
    // meet only on the rows' locks, never in a conflict of values.
    return {{QStringLiteral("COD_EMPR"), TFieldType::ftSmallint, 0, true, key},
            {QStringLiteral("COD_MDEJ"), TFieldType::ftString, 5, true, key},
            {QStringLiteral("PAG_APVA"), TFieldType::ftString, 1, false, pfInUpdate}};
}

// A delta setting PAG_APVA on the rows, in the order given.
TDelta settingOn(const QStringList& rows, const QString& value)
{
    TDelta delta{deltaFields(), {}};
    for (const QString& motive : rows) {
        TDeltaRow row;
        row.Kind = TUpdateKind::ukModify;
        row.OldValues = {1, motive, QVariant()};
        row.NewValues = {1, motive, value};
        row.Changed = {false, false, true};
        delta.Rows.push_back(row);
    }
    return delta;
}

TProvider lqmre()
{
    TProvider provider(QStringLiteral("DtsPNmLqmre"));
    provider.ResolveTo(Table);
    return provider;
}

// Counts the provider's log lines about transactions the database gave up on.
QAtomicInteger<int> retries;
QtMessageHandler previousHandler = nullptr;
void countRetries(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (text.contains(QStringLiteral("conflicto con otra sesión")))
        retries.fetchAndAddRelaxed(1);
    if (previousHandler)
        previousHandler(type, context, text);
}

void addRows(const TTestDatabase& db)
{
    TServerDatabase database(db.Settings());
    for (const QString& motive : motives()) {
        QSqlQuery insert(database.Writer().Database());
        QVERIFY(insert.prepare(QStringLiteral("INSERT INTO NM_LQMRE (COD_EMPR, COD_MDEJ, PAG_APVA) VALUES (1, ?, 'S')")));
        insert.bindValue(0, motive);
        QVERIFY2(insert.exec(), qPrintable(insert.lastError().text()));
    }
}

// What a thread's applies came to: the first refusal or error, empty when all committed.
struct TOutcome {
    QString Failure;
    void Record(const TApplyResult& result)
    {
        if (Failure.isEmpty() && (!result.Applied || result.ErrorCount > 0))
            Failure = result.Errors.empty() ? QStringLiteral("not applied") : result.Errors.front().Message;
    }
};

} // namespace

class tst_AppServerDeadlocks : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { previousHandler = qInstallMessageHandler(countRetries); }
    void init() { retries.storeRelaxed(0); }
    void oppositeOrders_data() { AddEngineRows(); }
    void oppositeOrders();
    void deadlockWithAnotherSession_data();
    void deadlockWithAnotherSession();
    void aKeyTakenOverKeepsTheOrder_data() { AddEngineRows(); }
    void aKeyTakenOverKeepsTheOrder();
};

// Run in the change log's order these deltas lock the rows in opposite orders and
// deadlock; in the keys' order the second waits for the first and nothing is given up.
void tst_AppServerDeadlocks::oppositeOrders()
{
    QFETCH(QString, engine);
    TTestDatabase db(engine);
    addRows(db);
    const TDbSettings settings = db.Settings();
    const int rounds = 40;
    TOutcome outcomes[2];
    // The threads open their databases one after the other: opening is not what is tried.
    std::mutex opening;
    auto saver = [&](int which) {
        try {
            std::unique_lock<std::mutex> lock(opening);
            TServerDatabase database(settings);
            lock.unlock();
            const TProvider provider = lqmre();
            QStringList rows = motives();
            if (which == 1)
                std::reverse(rows.begin(), rows.end());
            for (int round = 0; round < rounds; ++round)
                outcomes[which].Record(provider.ApplyUpdates(database, settingOn(rows, which == 0 ? QStringLiteral("A") : QStringLiteral("B")), 0));
        } catch (const Exception& e) {
            outcomes[which].Failure = e.Message();
        }
    };
    std::thread first(saver, 0);
    std::thread second(saver, 1);
    first.join();
    second.join();
    QCOMPARE(outcomes[0].Failure, QString());
    QCOMPARE(outcomes[1].Failure, QString());
    QCOMPARE(retries.loadRelaxed(), 0);
    // Each delta committed whole: every row has the value of the last delta.
    const QVariantList values = db.Query(QStringLiteral("SELECT DISTINCT PAG_APVA FROM NM_LQMRE WHERE COD_MDEJ LIKE 'K%'"));
    QCOMPARE(values.size(), 1);
}

void tst_AppServerDeadlocks::deadlockWithAnotherSession_data()
{
    QTest::addColumn<int>("attempts");
    QTest::addColumn<QString>("message");   // empty: saved
    QTest::newRow("tried again and saved") << 4 << QString();
    QTest::newRow("no attempt left") << 1 << TProvider::BusyMessage();
}

// Another session holds K01 and then asks for K00, which the delta holds while it waits
// for K01: the database gives the delta up (its wait began first) and the delta, tried
// again, waits for the other session to end and then saves.
void tst_AppServerDeadlocks::deadlockWithAnotherSession()
{
    QFETCH(int, attempts);
    QFETCH(QString, message);
    if (!Engines().contains(QLatin1String("postgresql")))
        QSKIP("PostgreSQL is not configured");
    TTestDatabase db(QStringLiteral("postgresql"));
    addRows(db);
    const TDbSettings settings = db.Settings();

    TServerDatabase other(settings);
    QSqlQuery session(other.Writer().Database());
    QVERIFY(session.exec(QStringLiteral("BEGIN")));
    QVERIFY(session.exec(QStringLiteral("UPDATE nm_lqmre SET pag_apva = 'X' WHERE cod_empr = 1 AND cod_mdej = 'K01'")));

    QString failure;
    TApplyResult result;
    std::thread saver([&] {
        try {
            TServerDatabase database(settings);
            TProvider provider = lqmre();
            provider.SetApplyAttempts(attempts);
            result = provider.ApplyUpdates(database, settingOn({QStringLiteral("K00"), QStringLiteral("K01")}, QStringLiteral("N")), 0);
        } catch (const Exception& e) {
            failure = e.Message();
        }
    });
    // Until the delta waits for K01.
    bool waiting = false;
    for (int i = 0; i < 500 && !waiting; ++i) {
        QThread::msleep(10);
        // Waits in this database only: the other tests' sessions wait for their own rows.
        QVERIFY(session.exec(QStringLiteral("SELECT count(*) FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid "
                                            "WHERE NOT l.granted AND a.datname = current_database()"))
                && session.next());
        waiting = session.value(0).toInt() > 0;
    }
    QVERIFY(waiting);
    const bool otherSaved = session.exec(QStringLiteral("UPDATE nm_lqmre SET pag_apva = 'X' WHERE cod_empr = 1 AND cod_mdej = 'K00'"));
    QVERIFY2(otherSaved, qPrintable(session.lastError().text()));
    QVERIFY(session.exec(QStringLiteral("COMMIT")));
    saver.join();

    QVERIFY(retries.loadRelaxed() >= 1);
    QCOMPARE(failure, message);
    const QVariantList values = db.Query(QStringLiteral("SELECT PAG_APVA FROM NM_LQMRE WHERE COD_MDEJ IN ('K00', 'K01') ORDER BY COD_MDEJ"));
    if (message.isEmpty()) {
        QVERIFY(result.Applied);
        QCOMPARE(values, (QVariantList{"N", "N"}));
    } else {
        QCOMPARE(values, (QVariantList{"X", "X"}));
    }
}

// K05 is deleted and then K02 takes its key: in the keys' order K02 would come first and
// meet K05 still there, so a delta that changes a key runs in the change log's order.
void tst_AppServerDeadlocks::aKeyTakenOverKeepsTheOrder()
{
    QFETCH(QString, engine);
    TTestDatabase db(engine);
    addRows(db);
    TDelta delta{deltaFields(), {}};
    TDeltaRow gone;
    gone.Kind = TUpdateKind::ukDelete;
    gone.OldValues = {1, QStringLiteral("K05"), QVariant()};
    TDeltaRow moved;
    moved.Kind = TUpdateKind::ukModify;
    moved.OldValues = {1, QStringLiteral("K02"), QVariant()};
    moved.NewValues = {1, QStringLiteral("K05"), QStringLiteral("M")};
    moved.Changed = {false, true, true};
    delta.Rows = {gone, moved};

    TServerDatabase database(db.Settings());
    const TApplyResult result = SERVER_CALL(lqmre().ApplyUpdates(database, delta, 0));
    QVERIFY2(result.Errors.empty(), qPrintable(result.Errors.empty() ? QString() : result.Errors.front().Message));
    QVERIFY(result.Applied);
    QCOMPARE(db.Query(QStringLiteral("SELECT PAG_APVA FROM NM_LQMRE WHERE COD_MDEJ IN ('K02', 'K05')")), QVariantList{"M"});
}

QTEST_GUILESS_MAIN(tst_AppServerDeadlocks)
#include "tst_appserver_deadlocks.moc"
