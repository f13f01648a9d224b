// The shared deployment attacked and faulted as an attacker and an operator would: a
// client of the test's own speaking the service's protocol (forged sessions, huge
// requests, lists within lists, log forgery, guesses at once and from elsewhere), the
// service killed in the middle of saves that are sent again, and floods of idle
// connections. The service must keep answering, lose nothing and speak Spanish.
#include "../appserver/RowEdits.h"
#include "ModuleSession.h"
#include "RawServiceClient.h"
#include "ServerRegistry.h"
#include "ServiceProcess.h"
#include "TestDatabases.h"
#include "UserStore.h"

#include "BorvanAppServer.pb.h"

#include <QTest>
#include <QThread>

#include <atomic>
#include <random>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <thread>

using namespace TestDatabases;
namespace pb = borvan::remote;

namespace {

QString message(const grpc::Status& status)
{
    return QString::fromStdString(status.error_message());
}

// A desk that looks a row up again and again until told to stop, counting what failed.
class TLookingDesk {
public:
    TLookingDesk(const TServerLogin& login)
        : m_server(CreateRemoteServer(kModuleServerGuid, login))
        , m_thread([this] {
            while (!m_stop) {
                try {
                    if (RowEdits::ReadRow(*m_server, 1, QStringLiteral("01")).Rows.size() != 1)
                        ++m_failures;
                    ++m_lookups;
                } catch (const Exception& e) {
                    ++m_failures;
                    std::lock_guard guard(m_lock);
                    m_last = e.Message();
                }
            }
        })
    {
    }
    ~TLookingDesk() { Stop(); }
    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    int Lookups() const { return m_lookups; }
    int Failures() const { return m_failures; }
    QString Last()
    {
        std::lock_guard guard(m_lock);
        return m_last;
    }

private:
    std::unique_ptr<IAppServer> m_server;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_lookups{0}, m_failures{0};
    std::mutex m_lock;
    QString m_last;
    std::thread m_thread;
};

// What a person's login through the service says; empty when it gets in.
QString loginMessage(const TServerLogin& login)
{
    try {
        CreateRemoteServer(kModuleServerGuid, login);
    } catch (const Exception& e) {
        return e.Message();
    }
    return QString();
}

void raiseOwnDescriptorLimit()
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

} // namespace

class tst_ServiceFaults : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        qputenv("BORVAN_SERVER_TIMEOUT", "20");
        qputenv("BORVAN_SERVER_CONNECT_TIMEOUT", "5");
        raiseOwnDescriptorLimit();
    }
    void hugeRequestsRefusedWithinTheBudget_data() { AddEngineRows(); }
    void hugeRequestsRefusedWithinTheBudget();
    void listsTooDeepRefusedInSpanish();
    void outsideTextKeepsTheLogWhole();
    void simultaneousGuessesCheckedOnce();
    void guessesElsewhereLeaveThePersonIn();
    void resentSavesAfterAKill_data() { AddEngineRows(); }
    void resentSavesAfterAKill();
    void idleConnections_data();
    void idleConnections();
    void serviceTimeLimitToldAsSuch();
    void healthAnswered();
};

// A call past the service's own time limit: the person reads the service's words, not
// that the server does not answer.
void tst_ServiceFaults::serviceTimeLimitToldAsSuch()
{
    TTestDatabase db(QStringLiteral("sqlite"));
    TServiceProcess service(db, QStringLiteral("call_timeout=0.3"));
    service.Start();
    TrustService(service);
    auto server = SERVER_CALL(CreateRemoteServer(kModuleServerGuid, RemoteLogin(db, service.Address())));
    const QString message = SERVER_ERROR(server->GetRecords(
        QStringLiteral("DtsPTemporal"),
        QStringLiteral("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 50000000) SELECT max(x) FROM c"),
        {}));
    QCOMPARE(message, QStringLiteral("El servidor no terminó la petición a tiempo."));
}

// The standard health check answers SERVING.
void tst_ServiceFaults::healthAnswered()
{
    TTestDatabase db(QStringLiteral("sqlite"));
    TServiceProcess service(db);
    service.Start();
    RawService::TClient client(service, service.Address());
    std::string reply;
    const grpc::Status status = client.Call("/grpc.health.v1.Health/Check", std::string(), {}, &reply);
    QVERIFY2(status.ok(), qPrintable(message(status)));
    QCOMPARE(QByteArray::fromStdString(reply), QByteArray("\x08\x01", 2));   // status: SERVING
}

// Before any login, requests of 80 MB are refused unread and the service stays within its
// memory budget while a desk keeps looking rows up; after login, a request whose decoding
// would pass the budget is refused before it is decoded, and the memory goes back.
void tst_ServiceFaults::hugeRequestsRefusedWithinTheBudget()
{
    QFETCH(QString, engine);
    TTestDatabase db(engine);
    constexpr qint64 kBudgetMb = 256;
    TServiceProcess service(db, QStringLiteral("max_message_mb=128\nmemory_budget_mb=%1").arg(kBudgetMb));
    service.Start();
    TrustService(service);
    const qint64 before = service.PeakMemoryMb();
    TLookingDesk desk(RemoteLogin(db, service.Address()));
    RawService::TClient attacker(service, service.Address());

    const std::string flood = RawService::emptyValueFlood(40'000'000);
    QCOMPARE(int(flood.size() / 1'000'000), 80);
    const std::string forged(43, 'A');
    for (const std::string& token : {forged, std::string()}) {
        const grpc::Status refused = attacker.Call("ApplyUpdates", flood, token);
        QCOMPARE(refused.error_code(), grpc::StatusCode::UNAUTHENTICATED);
        QCOMPARE(message(refused), QStringLiteral("La sesión con el servidor ha caducado."));
    }
    QCOMPARE(attacker.Call("Invoke", RawService::emptyArguments(40'000'000), forged).error_code(), grpc::StatusCode::UNAUTHENTICATED);
    // A login carries a few hundred bytes, not megabytes.
    pb::OpenSessionRequest bigLogin;
    bigLogin.set_server_class(std::string(20 << 20, 'X'));
    const grpc::Status login = attacker.Call("OpenSession", bigLogin.SerializeAsString());
    QCOMPARE(login.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
    QCOMPARE(message(login), QStringLiteral("La petición de inicio de sesión es demasiado grande."));
    QVERIFY2(service.PeakMemoryMb() - before < kBudgetMb,
             qPrintable(QStringLiteral("%1 MB -> %2 MB").arg(before).arg(service.PeakMemoryMb())));

    // Logged in: thirty million empty values in a save are refused by their measure.
    const std::string session = attacker.Login(db.User(), db.Password());
    QVERIFY(!session.empty());
    const std::string inside = RawService::emptyRows(30000, 1000);
    const grpc::Status tooBig = attacker.Call("ApplyUpdates", inside, session);
    QCOMPARE(tooBig.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
    QVERIFY2(message(tooBig).startsWith(QStringLiteral("La petición es demasiado grande para el servidor de aplicaciones")),
             qPrintable(message(tooBig)));
    // A streamed read is measured as the single one is: unread without its session, and
    // refused by its measure before it is decoded.
    pb::GetRecordsRequest read;
    read.set_provider("DtsPTemporal");
    read.set_command_text("SELECT 1");
    pb::Param* flooded = read.add_params();
    flooded->set_name("P");
    for (int i = 0; i < 200000; ++i)
        flooded->mutable_value()->mutable_list()->add_values();
    QCOMPARE(attacker.Call("StreamRecords", read.SerializeAsString(), forged).error_code(), grpc::StatusCode::UNAUTHENTICATED);
    const grpc::Status streamRefused = attacker.Call("StreamRecords", read.SerializeAsString(), session);
    QCOMPARE(streamRefused.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
    QCOMPARE(message(streamRefused), QStringLiteral("La petición trae más valores en sus parámetros de los que admite el servidor (100000)."));
    const qint64 after = service.PeakMemoryMb();
    QVERIFY2(after - before < kBudgetMb, qPrintable(QStringLiteral("%1 MB -> %2 MB").arg(before).arg(after)));

    desk.Stop();
    QVERIFY2(desk.Failures() == 0, qPrintable(desk.Last()));
    QVERIFY(desk.Lookups() > 0);
    // The session still works, and nothing was saved.
    QCOMPARE(SERVER_CALL(RowEdits::ReadRow(*SERVER_CALL(CreateRemoteServer(kModuleServerGuid, RemoteLogin(db, service.Address()))), 1,
                                           QStringLiteral("01")))
                 .Rows.size(),
             std::size_t(1));
}

// Lists within lists deeper than any call needs: a Spanish refusal, not an internal error.
void tst_ServiceFaults::listsTooDeepRefusedInSpanish()
{
    TTestDatabase db(QStringLiteral("sqlite"));
    TServiceProcess service(db);
    service.Start();
    TrustService(service);
    auto server = SERVER_CALL(CreateRemoteServer(kModuleServerGuid, RemoteLogin(db, service.Address())));
    QVariant deep = QStringLiteral("hoja");
    for (int i = 0; i < 50; ++i)
        deep = QVariantList{deep};
    QVariantList args{deep, QString(), QString(), QString(), QVariant()};
    const QString refused = SERVER_ERROR(server->Invoke(QStringLiteral("BuscarPathProgramaArreglo"), args));
    QCOMPARE(refused, QStringLiteral("Un valor de la petición tiene listas anidadas en más de 16 niveles."));
    // The session goes on.
    QCOMPARE(SERVER_CALL(RowEdits::ReadRow(*server, 1, QStringLiteral("01"))).Rows.size(), std::size_t(1));
}

// Text from outside cannot write a line of its own in the log, nor a line of megabytes.
void tst_ServiceFaults::outsideTextKeepsTheLogWhole()
{
    TTestDatabase db(QStringLiteral("sqlite"));
    TServiceProcess service(db);
    service.Start();
    RawService::TClient client(service, service.Address());
    const std::string forged = "X\n2027-01-03T10:00:00.000Z borvan-appserver: login accepted user=\"ADMIN\" from=10.9.9.9";
    grpc::Status status;
    QVERIFY(client.Login(db.User(), db.Password(), &status, forged).empty());
    QCOMPARE(status.error_code(), grpc::StatusCode::FAILED_PRECONDITION);
    client.Login(QStringLiteral("AD\u2028MIN\u202E"), db.Password(), &status);
    QCOMPARE(status.error_code(), grpc::StatusCode::PERMISSION_DENIED);
    client.Login(db.User(), db.Password(), &status, std::string(20 << 20, 'Y'));
    QCOMPARE(status.error_code(), grpc::StatusCode::INVALID_ARGUMENT);

    const QStringList lines = service.Log().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        QVERIFY2(line.contains(QLatin1String(" borvan-appserver: ")) && line.indexOf(QLatin1String(" borvan-appserver: ")) == 24,
                 qPrintable(line.left(200)));
        QVERIFY2(line.size() < 4096, qPrintable(line.left(200)));
        QVERIFY2(!line.contains(QChar(0x2028)) && !line.contains(QChar(0x202E)), qPrintable(line));
    }
    QVERIFY(!service.Log().contains(QLatin1String("from=10.9.9.9\n")));
    const auto events = [&](const QString& start) {
        // "TIME borvan-appserver: LEVEL: event"
        return std::count_if(lines.begin(), lines.end(), [&](const QString& line) {
            return line.mid(43).section(QLatin1String(": "), 1).startsWith(start);
        });
    };
    QCOMPARE(events(QStringLiteral("login accepted")), 0);
    QCOMPARE(lines.filter(QLatin1String("X\\n2027-01-03T10:00:00.000Z")).size(), 1);
    QCOMPARE(lines.filter(QLatin1String("user=\"AD\\u{2028}MIN\\u{202E}\"")).size(), 1);
    QCOMPARE(lines.filter(QLatin1String("a message of")).size(), 1);
}

// Forty guesses for one user from one address, sent at the same moment: one password is
// checked, the others meet the back-off that its refusal started, the right one among
// them included.
void tst_ServiceFaults::simultaneousGuessesCheckedOnce()
{
    TTestDatabase db(QStringLiteral("sqlite"));
    TServiceProcess service(db);   // waits 2 s after a refusal
    service.Start();
    constexpr int kGuesses = 40;
    std::vector<std::unique_ptr<RawService::TClient>> clients;
    for (int i = 0; i < kGuesses; ++i)
        clients.push_back(std::make_unique<RawService::TClient>(service, service.Address()));
    std::vector<grpc::StatusCode> codes(kGuesses);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kGuesses; ++i) {
        threads.emplace_back([&, i] {
            const QString password = i == kGuesses - 1 ? db.Password() : QStringLiteral("adivina%1").arg(i);
            ++ready;
            while (ready < kGuesses)
                std::this_thread::yield();
            grpc::Status status;
            clients[std::size_t(i)]->Login(db.User(), password, &status);
            codes[std::size_t(i)] = status.error_code();
        });
    }
    for (std::thread& t : threads)
        t.join();
    const int checked = int(std::count(codes.begin(), codes.end(), grpc::StatusCode::PERMISSION_DENIED))
                        + int(std::count(codes.begin(), codes.end(), grpc::StatusCode::OK));
    const int waited = int(std::count(codes.begin(), codes.end(), grpc::StatusCode::RESOURCE_EXHAUSTED));
    QVERIFY2(checked == 1 && waited == kGuesses - 1, qPrintable(QStringLiteral("%1 checked, %2 waited").arg(checked).arg(waited)));
    QCOMPARE(service.Log().count(QStringLiteral("login refused user=")) + service.Log().count(QStringLiteral("login accepted")), 1);
}

// An attacker's wrong passwords for the user, from another address, never delay the
// person's own login.
void tst_ServiceFaults::guessesElsewhereLeaveThePersonIn()
{
    TTestDatabase db(QStringLiteral("sqlite"));
    TServiceProcess service(db);
    service.SetListenHost(QStringLiteral("[::]"));
    service.Start();
    TrustService(service);
    RawService::TClient attacker(service, service.AddressV6());
    grpc::Status status;
    QVERIFY(attacker.Login(db.User(), QStringLiteral("mal"), &status).empty());
    QCOMPARE(status.error_code(), grpc::StatusCode::PERMISSION_DENIED);
    for (int round = 0; round < 8; ++round) {
        attacker.Login(db.User(), QStringLiteral("mal%1").arg(round), &status);
        QCOMPARE(status.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);   // the attacker waits
        // ... and the person, at their own address, is let in at once.
        const QString refused = loginMessage(RemoteLogin(db, service.Address()));
        QVERIFY2(refused.isEmpty(), qPrintable(refused));
    }
    QVERIFY(service.Log().contains(QLatin1String("from=::1")));
    QVERIFY(service.Log().contains(QLatin1String("login accepted user=\"PRUEBA\" from=127.0.0.1")));
}

// Desks keep inserting rows while the service is killed (SIGKILL) at random moments and
// started again; each desk sends a save that failed again, as the person would, under the
// same name. A save the service had committed is answered as committed, never as a row
// that already exists, and the rows present are exactly the acknowledged ones.
void tst_ServiceFaults::resentSavesAfterAKill()
{
    QFETCH(QString, engine);
    TTestDatabase db(engine);
    TServiceProcess service(db);
    service.Start();
    TrustService(service);
    constexpr int kDesks = 4, kKills = 8;
    std::atomic<bool> stop{false};
    std::vector<QStringList> acknowledged(kDesks);
    std::vector<QStringList> wrong(kDesks);
    std::vector<std::thread> desks;
    const TServerLogin login = RemoteLogin(db, service.Address());
    for (int d = 0; d < kDesks; ++d) {
        desks.emplace_back([&, d] {
            std::unique_ptr<IAppServer> server;
            TDataPacket shape;
            for (int n = 0; !stop; ++n) {
                // Five characters, the motive code's size: the desk and the save in base 36.
                const QString key = QStringLiteral("K%1%2").arg(d).arg(QString::number(n, 36).toUpper().rightJustified(3, QLatin1Char('0')));
                for (int attempt = 0; !stop; ++attempt) {
                    try {
                        if (!server) {
                            server = CreateRemoteServer(kModuleServerGuid, login);
                            shape = RowEdits::ReadRow(*server, 1, QStringLiteral("01"));
                        }
                        const TApplyResult result = server->ApplyUpdates(
                            RowEdits::Provider, RowEdits::InsertDelta(shape, 1, key, QStringLiteral("TIP_LIQU"), QStringLiteral("I")), 0);
                        if (result.Applied && result.ErrorCount == 0)
                            acknowledged[std::size_t(d)] << key;
                        else
                            wrong[std::size_t(d)] << QStringLiteral("%1 (intento %2): %3")
                                                         .arg(key)
                                                         .arg(attempt)
                                                         .arg(result.Errors.empty() ? QString() : result.Errors.front().Message);
                        break;
                    } catch (const Exception&) {
                        QThread::msleep(50);   // the service is gone for now: the same save again
                    }
                }
            }
        });
    }
    std::mt19937 random(20270103);
    for (int k = 0; k < kKills; ++k) {
        QThread::msleep(std::uniform_int_distribution<int>(150, 700)(random));
        service.Kill();
        QThread::msleep(100);
        service.Start();
    }
    QThread::msleep(1500);
    stop = true;
    for (std::thread& t : desks)
        t.join();

    QStringList all, failures;
    for (int d = 0; d < kDesks; ++d) {
        all << acknowledged[std::size_t(d)];
        failures << wrong[std::size_t(d)];
    }
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
    QVERIFY(all.size() > kKills);
    QStringList stored;
    for (const QVariant& key : db.Query(QStringLiteral("SELECT COD_MDEJ FROM NM_LQMRE WHERE COD_EMPR = 1 AND COD_MDEJ LIKE 'K%' "
                                                       "ORDER BY COD_MDEJ")))
        stored << key.toString();
    all.sort();
    // A save whose answer never came may be there without being acknowledged: the desk
    // moved on only after an answer, so every stored key is also an acknowledged one.
    QCOMPARE(stored, all);
}

void tst_ServiceFaults::idleConnections_data()
{
    QTest::addColumn<int>("connections");
    QTest::addColumn<int>("descriptorLimit");   // 0: the service's own
    QTest::newRow("two thousand held") << 2000 << 0;
    QTest::newRow("past the descriptor limit") << 400 << 256;
}

// Connections that send nothing at all: the service closes them within seconds, logins
// work while they are held (below the descriptor limit) and after, and a listener the
// transport gave up on when descriptors ran out is opened again.
void tst_ServiceFaults::idleConnections()
{
    QFETCH(int, connections);
    QFETCH(int, descriptorLimit);
    TTestDatabase db(QStringLiteral("sqlite"));
    TServiceProcess service(db, QStringLiteral("handshake_timeout=3"));
    service.SetDescriptorLimit(descriptorLimit);
    service.Start();
    TrustService(service);
    const auto logIn = [&] { return loginMessage(RemoteLogin(db, service.Address())); };

    // Plain TCP connections that never say a word.
    std::vector<int> idle;
    for (int i = 0; i < connections; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(quint16(service.Port()));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        idle.push_back(fd);
    }
    QThread::msleep(500);
    if (descriptorLimit == 0) {
        const QString during = logIn();
        QVERIFY2(during.isEmpty(), qPrintable(during));
    }
    // The service ends the handshakes that never began.
    QThread::msleep(4000);
    int closed = 0;
    for (const int fd : idle) {
        char byte = 0;
        const ssize_t got = ::recv(fd, &byte, 1, MSG_DONTWAIT);
        closed += got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) ? 1 : 0;
        ::close(fd);
    }
    idle.clear();
    if (descriptorLimit == 0)
        QCOMPARE(closed, connections);
    // Within a few of the service's own probes the listener answers again.
    QString after;
    for (int i = 0; i < 30; ++i) {
        after = logIn();
        if (after.isEmpty())
            break;
        QThread::msleep(1000);
    }
    QVERIFY2(after.isEmpty(), qPrintable(after + QLatin1Char('\n') + service.Log()));
    QVERIFY(service.Running());
}

QTEST_GUILESS_MAIN(tst_ServiceFaults)
#include "tst_service_faults.moc"
