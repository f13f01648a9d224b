// A service whose PostgreSQL server goes down and comes back under it, on a cluster of the
// test's own (TPrivatePostgres), never the shared test server.
//
// The cluster first: it runs as postgres under root, a restart is a real one, and the
// cluster is stopped and deleted at the end, also when its test process is killed.
//
// Then a real borvan-appserver on a database of the cluster, and eight desks, each a
// thread with its own session, saving new rows of their own through the module's provider
// while the cluster is ended at once (pg_ctl -m immediate, as a crash would) and started
// again, ten times. A desk sends a save that failed again, as a person would: the same
// delta through the same remote server, which resends it under the same apply id. After
// the last restart every desk's next read and save go through at once (no session stays
// broken), the service is idle, and the table holds every save that was acknowledged;
// of the saves reported failed, some may be there, and none is there twice. A save is
// never answered "the key exists" the first time it is sent.
#include "../appserver/RowEdits.h"
#include "ModuleSession.h"
#include "PrivatePostgres.h"
#include "Provider.h"
#include "ServerRegistry.h"
#include "ServiceProcess.h"
#include "TestDatabases.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <limits>
#include <map>
#include <pwd.h>
#include <thread>
#include <unistd.h>

using namespace TestDatabases;

namespace {

const char* const kHoldClusterArgument = "--hold-cluster";
constexpr int kDesks = 8;
constexpr int kRestarts = 10;
constexpr int kCompany = 7;   // no demonstration rows: the desks' rows are all it holds
constexpr int kCallTimeoutSeconds = 10;   // the desks' deadline, the service's call_timeout
const QString kProvider = QStringLiteral("DtsPNmLqmre");

bool processExists(qint64 pid)
{
    return pid > 0 && QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid));
}

// The server deletes its postmaster.pid, which pg_ctl waits for, a moment before it has
// gone.
bool processEnds(qint64 pid)
{
    QDeadlineTimer deadline(5000);
    while (processExists(pid) && !deadline.hasExpired())
        QThread::msleep(10);
    return !processExists(pid);
}

// The real user of a process, from /proc ("Uid:\treal\teffective\t...").
qint64 processUser(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("Uid:"))
            return line.mid(4).simplified().split(' ').value(0).toLongLong();
    return -1;
}

// A key no other desk and no other save uses: the desk's letter and the save in base 36
// (COD_MDEJ holds five characters).
QString keyOf(int desk, int save)
{
    return QChar(QLatin1Char(char('A' + desk))) + QString::number(save, 36).toUpper().rightJustified(4, QLatin1Char('0'));
}

qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

struct TControl {
    std::atomic<int> Ready{0};
    std::atomic<int> WithoutSession{0};
    std::atomic<bool> Stopping{false};
    // Past this time (ms since the epoch) a desk gives up a save or read that keeps failing.
    std::atomic<qint64> GiveUpAt{std::numeric_limits<qint64>::max()};
};

// What one desk saw. Only its thread writes it; the test reads it once the thread ended.
struct TDesk {
    QStringList Acknowledged;        // saves answered as applied with no error
    QSet<QString> ReportedFailed;    // keys whose save failed at least once and was never acknowledged
    QStringList Faults;              // what must not happen
    std::map<QString, int> Failures;   // the messages of failed calls, how many of each
    int Resent = 0;
    int AcknowledgedAfterResend = 0;
    int DuplicateAfterResend = 0;    // a resent save answered "the key exists"
};

class TDeskRun {
public:
    TDeskRun(int index, const TDataPacket& model, TControl& control, TDesk& desk)
        : m_index(index)
        , m_model(model)
        , m_control(control)
        , m_desk(desk)
    {
    }

    void Run(const TServerLogin& login)
    {
        try {
            m_server = CreateRemoteServer(kModuleServerGuid, login);
        } catch (const Exception& e) {
            m_desk.Faults << QStringLiteral("sin sesión: %1").arg(e.Message());
            ++m_control.WithoutSession;
        }
        ++m_control.Ready;
        if (!m_server)
            return;
        int save = 0;
        while (!m_control.Stopping) {
            if (!saveRow(keyOf(m_index, save++), true))
                return;
            if (save % 5 == 0 && !readBack(true))
                return;
        }
        // After the last restart: the next read and the next save go through at once.
        if (readBack(false))
            saveRow(keyOf(m_index, save), false);
    }

private:
    // Sends one new row until it is acknowledged (or, without retry, once); false when the
    // desk gave up on it.
    bool saveRow(const QString& key, bool retry)
    {
        const TDelta delta = RowEdits::CopyRowDelta(m_model, kCompany, key, 0);
        for (int attempt = 1;; ++attempt) {
            QString failure;
            try {
                const TApplyResult result = m_server->ApplyUpdates(kProvider, delta, 0);
                if (result.Applied && result.ErrorCount == 0) {
                    if (attempt > 1)
                        ++m_desk.AcknowledgedAfterResend;
                    m_desk.Acknowledged.append(key);
                    m_desk.ReportedFailed.remove(key);
                    m_lastAcknowledged = key;
                    return true;
                }
                failure = result.Errors.empty() ? QStringLiteral("no aplicado, sin errores") : result.Errors.front().Message;
                if (failure == TProvider::KeyViolationMessage(QStringLiteral("NM_LQMRE"))) {
                    // An earlier sending reported as failed went in after all; a person
                    // would look the row up and go on.
                    if (attempt == 1)
                        m_desk.Faults << QStringLiteral("%1: enviado una sola vez, respondido como llave repetida").arg(key);
                    else
                        ++m_desk.DuplicateAfterResend;
                    return attempt > 1;
                }
            } catch (const Exception& e) {
                failure = e.Message();
            }
            m_desk.ReportedFailed.insert(key);
            ++m_desk.Failures[failure];
            if (!retry || now() > m_control.GiveUpAt) {
                m_desk.Faults << QStringLiteral("%1: guardado %2 tras %3 envíos: %4")
                                     .arg(key, retry ? QStringLiteral("abandonado") : QStringLiteral("fallido después de los reinicios"))
                                     .arg(attempt)
                                     .arg(failure);
                return false;
            }
            ++m_desk.Resent;
            QThread::msleep(200);
        }
    }

    // Reads the desk's last acknowledged row back: it is there, once.
    bool readBack(bool retry)
    {
        for (int attempt = 1;; ++attempt) {
            QString failure;
            try {
                const TDataPacket packet = m_server->GetRecords(
                    kProvider, QStringLiteral("SELECT * FROM NM_LQMRE WHERE COD_EMPR = %1 AND COD_MDEJ = :M").arg(kCompany),
                    {{QStringLiteral("M"), TFieldType::ftString, m_lastAcknowledged}});
                if (!m_lastAcknowledged.isEmpty() && packet.Rows.size() != 1)
                    m_desk.Faults << QStringLiteral("%1: guardado, leído %2 veces").arg(m_lastAcknowledged).arg(packet.Rows.size());
                return true;
            } catch (const Exception& e) {
                failure = e.Message();
            }
            ++m_desk.Failures[failure];
            if (!retry || now() > m_control.GiveUpAt) {
                m_desk.Faults << QStringLiteral("lectura %1 tras %2 intentos: %3")
                                     .arg(retry ? QStringLiteral("abandonada") : QStringLiteral("fallida después de los reinicios"))
                                     .arg(attempt)
                                     .arg(failure);
                return false;
            }
            QThread::msleep(200);
        }
    }

    int m_index;
    const TDataPacket& m_model;
    TControl& m_control;
    TDesk& m_desk;
    std::unique_ptr<IAppServer> m_server;
    QString m_lastAcknowledged;
};

// The service's log without its routine lines (logins, saves that went), each kind once
// with how often it came: numbers stand as "#", the first line of the kind follows.
QString unusualLogLines(const QString& log, int kinds = 40)
{
    static const QRegularExpression routine(
        QStringLiteral("login accepted|apply session=\\S+ user=\\S+ provider=\\S+ rows=\\d+ errors=0 applied=yes$"));
    static const QRegularExpression numbers(QStringLiteral("\\d+"));
    std::map<QString, std::pair<int, QString>> seen;   // kind: count, first line
    QStringList order;
    for (const QString& line : log.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (routine.match(line).hasMatch())
            continue;
        const QString kind = QString(line).replace(numbers, QStringLiteral("#"));
        auto [it, added] = seen.try_emplace(kind, 0, line);
        ++it->second.first;
        if (added)
            order.append(kind);
    }
    QStringList out;
    for (const QString& kind : order.mid(0, kinds))
        out << QStringLiteral("%1 x %2").arg(seen[kind].first, 6).arg(seen[kind].second);
    if (order.size() > kinds)
        out << QStringLiteral("... y %1 clases más").arg(order.size() - kinds);
    return out.join(QLatin1Char('\n'));
}

// The child of clusterOfAKilledTestIsRemoved: makes a cluster, says where, and waits to
// be killed.
int holdCluster()
{
    TPrivatePostgres cluster;
    const qint64 server = cluster.ServerProcessId();
    if (server <= 0)
        return 1;
    std::printf("%s\t%lld\n", qPrintable(cluster.Folder()), server);
    std::fflush(stdout);
    for (;;)
        QThread::sleep(60);
}

} // namespace

class tst_ServicePgRestart : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QString reason;
        if (!TPrivatePostgres::Available(&reason))
            QSKIP(qPrintable(reason));
        qputenv("BORVAN_SERVER_TIMEOUT", QByteArray::number(kCallTimeoutSeconds));
        qputenv("BORVAN_SERVER_CONNECT_TIMEOUT", "3");
    }
    void privateClusterRestartsAndIsRemoved();
    void clusterOfAKilledTestIsRemoved();
    void desksSaveThroughRestarts();
};

void tst_ServicePgRestart::privateClusterRestartsAndIsRemoved()
{
    const bool hostWasSet = qEnvironmentVariableIsSet("BORVAN_TEST_PG_HOST");
    const QByteArray hostBefore = qgetenv("BORVAN_TEST_PG_HOST");
    const QString connectionName = QStringLiteral("borvan-private-cluster");
    const auto removeConnection = qScopeGuard([&] { QSqlDatabase::removeDatabase(connectionName); });
    QString folder;
    qint64 restarted = 0;
    {
        TPrivatePostgres cluster;
        if (QTest::currentTestFailed())
            return;
        folder = cluster.Folder();
        QCOMPARE(qEnvironmentVariable("BORVAN_TEST_PG_HOST"), folder);
        const qint64 first = cluster.ServerProcessId();
        QVERIFY(processExists(first));
        // The server refuses to run as root.
        if (::geteuid() == 0) {
            const passwd* postgres = ::getpwnam("postgres");
            QVERIFY(postgres);
            QCOMPARE(processUser(first), qint64(postgres->pw_uid));
        }

        QSqlDatabase session = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connectionName);
        session.setHostName(qEnvironmentVariable("BORVAN_TEST_PG_HOST"));
        session.setPort(qEnvironmentVariableIntValue("BORVAN_TEST_PG_PORT"));
        session.setDatabaseName(qEnvironmentVariable("BORVAN_TEST_PG_DB"));
        session.setUserName(qEnvironmentVariable("BORVAN_TEST_PG_USER"));
        QVERIFY2(session.open(), qPrintable(session.lastError().text()));
        const auto startedAt = [&] {
            QSqlQuery query(session);
            return query.exec(QStringLiteral("SELECT pg_postmaster_start_time()")) && query.next() ? query.value(0).toDateTime()
                                                                                                   : QDateTime();
        };
        const QDateTime firstStart = startedAt();
        QVERIFY(firstStart.isValid());

        cluster.RestartImmediately();
        restarted = cluster.ServerProcessId();
        QVERIFY(processExists(restarted));
        QVERIFY(restarted != first);
        QVERIFY(processEnds(first));
        // The session to the old server was closed; it opens on the new one.
        QVERIFY(!session.isOpen());
        QVERIFY2(session.open(), qPrintable(session.lastError().text()));
        QVERIFY(startedAt() > firstStart);
        QVERIFY2(cluster.ServerLog().contains(QLatin1String("received immediate shutdown request")), qPrintable(cluster.ServerLog()));
    }
    QVERIFY(processEnds(restarted));
    QVERIFY2(!QFileInfo::exists(folder), qPrintable(folder));
    QCOMPARE(qEnvironmentVariableIsSet("BORVAN_TEST_PG_HOST"), hostWasSet);
    QCOMPARE(qgetenv("BORVAN_TEST_PG_HOST"), hostBefore);
}

void tst_ServicePgRestart::clusterOfAKilledTestIsRemoved()
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kHoldClusterArgument)});
    QVERIFY(child.waitForStarted());
    const auto endChild = qScopeGuard([&] {
        child.kill();
        child.waitForFinished(5000);
    });
    QDeadlineTimer started(60000);
    while (!child.canReadLine() && child.state() == QProcess::Running && !started.hasExpired())
        child.waitForReadyRead(1000);
    const QStringList said = QString::fromLocal8Bit(child.readLine()).trimmed().split(QLatin1Char('\t'));
    QCOMPARE(said.size(), 2);
    const QString folder = said.at(0);
    const qint64 server = said.at(1).toLongLong();
    QVERIFY(QFileInfo::exists(folder));
    QVERIFY(processExists(server));

    child.kill();
    QVERIFY(child.waitForFinished(10000));
    QDeadlineTimer deadline(30000);
    while ((processExists(server) || QFileInfo::exists(folder)) && !deadline.hasExpired())
        QThread::msleep(100);
    QVERIFY(!processExists(server));
    QVERIFY2(!QFileInfo::exists(folder), qPrintable(folder));
}

void tst_ServicePgRestart::desksSaveThroughRestarts()
{
    TPrivatePostgres cluster;
    if (QTest::currentTestFailed())
        return;
    TTestDatabase db(QStringLiteral("postgresql"));
    TServiceProcess service(db);
    service.Start();
    if (QTest::currentTestFailed())
        return;
    qunsetenv("BORVAN_SERVER_CA");
    qputenv("BORVAN_SERVER_FINGERPRINT", service.Certificate().Fingerprint.toUtf8());
    TServerLogin login = db.Login();
    login.Protocol = QStringLiteral("remoto");
    login.Server = service.Address();

    // The desks' rows copy a row of the demonstration data into their company.
    TDataPacket model;
    {
        auto server = SERVER_CALL(CreateRemoteServer(kModuleServerGuid, login));
        model = SERVER_CALL(server->GetRecords(kProvider, QStringLiteral("SELECT * FROM NM_LQMRE WHERE COD_EMPR = 1"), {}));
    }
    QVERIFY(!model.Rows.empty());
    model.Rows.resize(1);

    TControl control;
    std::vector<TDesk> desks(kDesks);
    std::vector<std::thread> threads;
    // A desk still failing 30 s after this gives up.
    const auto stopDesks = [&] {
        control.GiveUpAt = std::min(control.GiveUpAt.load(), now() + 30000);
        control.Stopping = true;
        for (std::thread& t : threads)
            t.join();
        threads.clear();
    };
    const auto stopDesksOnFailure = qScopeGuard(stopDesks);
    for (int i = 0; i < kDesks; ++i)
        threads.emplace_back([&, i] { TDeskRun(i, model, control, desks[std::size_t(i)]).Run(login); });
    QDeadlineTimer ready(60000);
    while (control.Ready < kDesks && !ready.hasExpired())
        QThread::msleep(20);
    QCOMPARE(control.Ready.load(), kDesks);
    if (control.WithoutSession > 0) {
        stopDesks();
        QStringList faults;
        for (const TDesk& desk : desks)
            faults += desk.Faults;
        QFAIL(qPrintable(QStringLiteral("puestos sin sesión antes de reiniciar:\n%1\nregistro del servicio:\n%2")
                             .arg(faults.join(QLatin1Char('\n')), unusualLogLines(service.Log()))));
    }

    // The restarts a couple of seconds apart, the desks saving all along; the desks go on
    // a while after the last one.
    QThread::sleep(2);
    for (int r = 0; r < kRestarts && !QTest::currentTestFailed(); ++r) {
        cluster.RestartImmediately();
        QThread::sleep(2);
    }
    if (QTest::currentTestFailed())
        return;
    stopDesks();   // the desks' next read and save, then the threads end
    QStringList problems;
    if (!service.Running())
        problems << QStringLiteral("el servicio terminó");

    // Idle now: a service that keeps retrying or recursing burns the processor.
    const double cpuBefore = service.CpuSeconds();
    QThread::sleep(2);
    const double idleCpu = service.CpuSeconds() - cpuBefore;
    if (cpuBefore < 0 || idleCpu >= 0.5)
        problems << QStringLiteral("el servicio usó %1 s de procesador en 2 s sin peticiones").arg(idleCpu);

    QSet<QString> acknowledged, reportedFailed;
    int resent = 0, acknowledgedAfterResend = 0, duplicatesAfterResend = 0;
    std::map<QString, int> failures;
    for (int i = 0; i < kDesks; ++i) {
        const TDesk& desk = desks[std::size_t(i)];
        for (const QString& fault : desk.Faults)
            problems << QStringLiteral("puesto %1: %2").arg(i).arg(fault);
        for (const QString& key : desk.Acknowledged)
            acknowledged.insert(key);
        reportedFailed.unite(desk.ReportedFailed);
        resent += desk.Resent;
        acknowledgedAfterResend += desk.AcknowledgedAfterResend;
        duplicatesAfterResend += desk.DuplicateAfterResend;
        for (const auto& [message, count] : desk.Failures)
            failures[message] += count;
    }

    const QVariantList stored =
        db.Query(QStringLiteral("SELECT COD_MDEJ FROM NM_LQMRE WHERE COD_EMPR = ? ORDER BY COD_MDEJ"), {kCompany});
    QSet<QString> present;
    for (const QVariant& key : stored)
        if (present.contains(key.toString()))
            problems << QStringLiteral("%1 está más de una vez").arg(key.toString());
        else
            present.insert(key.toString());
    QStringList lost = (acknowledged - present).values();
    QStringList unexplained = (present - acknowledged - reportedFailed).values();
    lost.sort();
    unexplained.sort();
    if (!lost.isEmpty())
        problems << QStringLiteral("%1 guardados confirmados no están: %2").arg(lost.size()).arg(lost.mid(0, 20).join(QLatin1Char(' ')));
    if (!unexplained.isEmpty())
        problems << QStringLiteral("%1 filas que nadie guardó: %2").arg(unexplained.size()).arg(unexplained.mid(0, 20).join(QLatin1Char(' ')));
    const int failedPresent = int((present & reportedFailed).size());

    QStringList failureLines;
    for (const auto& [message, count] : failures)
        failureLines << QStringLiteral("%1 x %2").arg(count, 6).arg(message);
    const QString log = service.Log();
    qInfo("%d reinicios; %lld guardados confirmados (%d tras reenviarlos), %lld informados como fallidos (%d de ellos "
          "guardados), %d reenvíos, %d reenvíos respondidos como llave repetida; %.2f s de procesador en reposo",
          kRestarts, qlonglong(acknowledged.size()), acknowledgedAfterResend, qlonglong(reportedFailed.size()), failedPresent,
          resent, duplicatesAfterResend, idleCpu);
    qInfo("fallos vistos por los puestos:\n%s", qPrintable(failureLines.join(QLatin1Char('\n'))));
    qInfo("registro del servicio, salvo lo rutinario:\n%s", qPrintable(unusualLogLines(log)));
    QVERIFY2(problems.isEmpty(), qPrintable(problems.mid(0, 40).join(QLatin1Char('\n'))));
    QVERIFY(acknowledged.size() > kDesks);
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], kHoldClusterArgument) == 0)
        return holdCluster();
    tst_ServicePgRestart test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_service_pgrestart.moc"
