// The shared deployment end to end: a real borvan-appserver child process on a test
// database, reached by the suite's connection and client dataset through the remote
// protocol over TLS. Reading and saving through the module's provider, the checks of the
// service's certificate, refused logins and their back-off, an expired session, sessions
// at once, and a service that goes away in the middle of a session and comes back.
#include "../appserver/RowEdits.h"
#include "DB.h"
#include "Fields.h"
#include "RemoteClient.h"
#include "SClientDataSet.h"
#include "SDCOMConnection.h"
#include "ServerRegistry.h"
#include "ServiceProcess.h"
#include "ModuleSession.h"
#include "TestDatabases.h"
#include "UserStore.h"
#include "Ugnnorma.h"

#include <QScopeGuard>
#include <QTest>
#include <QThread>
#include <thread>

using namespace TestDatabases;

namespace {

const QString kServerGuid = kModuleServerGuid;


// The desktop trusts the service's own certificate as its authority.
void trustByAuthority(const QString& caFile)
{
    qputenv("BORVAN_SERVER_CA", caFile.toUtf8());
    qunsetenv("BORVAN_SERVER_FINGERPRINT");
}

void trustByFingerprint(const QString& fingerprint)
{
    qunsetenv("BORVAN_SERVER_CA");
    qputenv("BORVAN_SERVER_FINGERPRINT", fingerprint.toUtf8());
}

// What opening a session on the service says; empty when it connects.
QString openMessage()
{
    TModuleSession s;
    try {
        s.open();
    } catch (const Exception& e) {
        return e.Message();
    }
    return {};
}

QString firstMotivo(const TTestDatabase& db)
{
    const QVariantList keys = db.Query(QStringLiteral("SELECT COD_MDEJ FROM NM_LQMRE WHERE COD_EMPR = 1 ORDER BY COD_MDEJ"));
    return keys.isEmpty() ? QString() : keys.first().toString();
}

QVariantList storedTipLiqu(const TTestDatabase& db, const QString& motivo)
{
    return db.Query(QStringLiteral("SELECT TIP_LIQU FROM NM_LQMRE WHERE COD_EMPR = 1 AND COD_MDEJ = ?"), {motivo});
}

// A value of TIP_LIQU the row does not have yet.
QString otherTipLiqu(const TTestDatabase& db, const QString& motivo)
{
    return storedTipLiqu(db, motivo).value(0).toString() == QLatin1String("I") ? QStringLiteral("J") : QStringLiteral("I");
}

// The session globals of a desktop that reaches the service with the given login.
void UseRemoteSession(const TServiceProcess& service, const QString& user, const QString& password)
{
    gStProtocolo = QStringLiteral("remoto");
    gStAliasCnx.clear();
    gStParSrv = service.Address();
    gStParUsu = user;
    gStParPas = password;
}

} // namespace

class tst_Service : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        qputenv("BORVAN_SERVER_TIMEOUT", "10");
        qputenv("BORVAN_SERVER_CONNECT_TIMEOUT", "3");
    }
    void readAndApplyThroughTheService_data() { AddEngineRows(); }
    void readAndApplyThroughTheService();
    void certificateChecks_data();
    void certificateChecks();
    void wrongPasswordsSlowDown();
    void expiredSessionLogsInAgain();
    void sessionsAtOnce_data() { AddEngineRows(); }
    void sessionsAtOnce();
    void serviceGoneMidSession_data();
    void serviceGoneMidSession();
};

void tst_Service::readAndApplyThroughTheService()
{
    QFETCH(QString, engine);
    TTestDatabase db(engine);
    TServiceProcess service(db);
    service.Start();
    trustByAuthority(service.Certificate().CertificateFile);
    UseRemoteSession(service, db.User(), db.Password());

    TModuleSession first, second;
    SERVER_CALL(first.open());
    SERVER_CALL(second.open());
    const QVariantList count = db.Query(QStringLiteral("SELECT COUNT(*) FROM NM_LQMRE"));
    QCOMPARE(first.parametros.RecordCount(), count.value(0).toInt());
    const QString motivo = firstMotivo(db);
    QVERIFY(first.locate(1, motivo));
    QVERIFY(second.locate(1, motivo));

    // The delta's original values locate the row on the service: the second save of the
    // same row is the conflict, and the first value stays.
    const QString saved = otherTipLiqu(db, motivo);
    first.setTipLiqu(saved);
    QCOMPARE(SERVER_CALL(first.parametros.ApplyUpdates(0)), 0);
    QCOMPARE(storedTipLiqu(db, motivo), QVariantList{saved});
    second.setTipLiqu(saved == QLatin1String("I") ? QStringLiteral("J") : QStringLiteral("I"));
    QCOMPARE(SERVER_CALL(second.parametros.ApplyUpdates(0)), 1);
    QVERIFY(second.locate(1, motivo));
    QCOMPARE(second.parametros.UpdateErrorMessage(), QStringLiteral("El registro fue modificado o eliminado por otro usuario."));
    QCOMPARE(storedTipLiqu(db, motivo), QVariantList{saved});

    // A server method by name, its by-reference argument changed on the service.
    QVariantList args{QVariantList{QStringLiteral("BNmLqmre,NOEXISTE")},
                      QStringLiteral("%1 %2 1A").arg(db.User(), db.Password()), QStringLiteral("A"), db.User(), QVariant()};
    SERVER_CALL(first.connection.AppServer()->Invoke(QStringLiteral("BuscarPathProgramaArreglo"), args));
    QVariantList embeddedArgs = args;
    embeddedArgs[4] = QVariant();
    SERVER_CALL(db.Connect()->Invoke(QStringLiteral("BuscarPathProgramaArreglo"), embeddedArgs));
    QCOMPARE(args.at(4).typeId(), QMetaType::QVariantList);
    QCOMPARE(args.at(4), embeddedArgs.at(4));

    const QString log = service.Log();
    QVERIFY2(log.contains(QStringLiteral("login accepted user=\"PRUEBA\"")), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("apply session=")), qPrintable(log));
    QVERIFY(!log.contains(db.Password()));
}

void tst_Service::certificateChecks_data()
{
    QTest::addColumn<QString>("trust");
    QTest::addColumn<QString>("refusal");   // empty: the connection is made
    QTest::newRow("pinned fingerprint") << "fingerprint" << "";
    QTest::newRow("pinned fingerprint without colons, lower case") << "fingerprint-plain" << "";
    QTest::newRow("another certificate's fingerprint") << "other-fingerprint" << "no coincide con la huella configurada";
    QTest::newRow("another certificate as authority") << "other-ca" << "no es de confianza";
    QTest::newRow("fingerprint that is not a digest") << "bad-fingerprint" << "64 cifras";
    // The certificate names localhost and 127.0.0.1; the desktop reaches the service as ::1.
    QTest::newRow("trusted authority, another name") << "other-name" << "no es para ese nombre";
}

void tst_Service::certificateChecks()
{
    QFETCH(QString, trust);
    QFETCH(QString, refusal);
    TTestDatabase db(QStringLiteral("sqlite"));
    TServiceProcess service(db);
    if (trust == QLatin1String("other-name"))
        service.SetListenHost(QStringLiteral("[::]"));
    service.Start();
    const TTestCertificate other = MakeTestCertificate(service.Folder(), QStringLiteral("other"));
    if (trust == QLatin1String("fingerprint"))
        trustByFingerprint(service.Certificate().Fingerprint);
    else if (trust == QLatin1String("fingerprint-plain"))
        trustByFingerprint(service.Certificate().Fingerprint.toLower().remove(QLatin1Char(':')));
    else if (trust == QLatin1String("other-fingerprint"))
        trustByFingerprint(other.Fingerprint);
    else if (trust == QLatin1String("other-ca"))
        trustByAuthority(other.CertificateFile);
    else if (trust == QLatin1String("other-name"))
        trustByAuthority(service.Certificate().CertificateFile);
    else
        trustByFingerprint(QStringLiteral("AB:CD"));
    UseRemoteSession(service, db.User(), db.Password());
    if (trust == QLatin1String("other-name"))
        gStParSrv = service.AddressV6();

    const QString message = openMessage();
    if (refusal.isEmpty())
        QVERIFY2(message.isEmpty(), qPrintable(message));
    else
        QVERIFY2(message.contains(refusal), qPrintable(message));
    // A refused certificate never reaches a login.
    if (!refusal.isEmpty())
        QVERIFY(!service.Log().contains(QStringLiteral("login")));
}

void tst_Service::wrongPasswordsSlowDown()
{
    TTestDatabase db(QStringLiteral("sqlite"));
    TServiceProcess service(db);   // waits 2 s after a first refusal, 4 s after a second
    service.Start();
    trustByFingerprint(service.Certificate().Fingerprint);
    const QString wrong = db.Password() + QStringLiteral("x");
    auto attempt = [&](const QString& user, const QString& password) {
        UseRemoteSession(service, user, password);
        return openMessage();
    };
    const QString waitMessage = QStringLiteral("Demasiados intentos de conexión fallidos");

    QCOMPARE(attempt(db.User(), wrong), TUserStore::RefusedMessage());
    // During the wait even the right password is not checked; another user from the same
    // address is, until the address itself has been refused too often.
    QVERIFY(attempt(db.User(), db.Password()).startsWith(waitMessage));
    QCOMPARE(attempt(QStringLiteral("OTRO"), QStringLiteral("nada")), TUserStore::RefusedMessage());

    QThread::msleep(2300);
    QCOMPARE(attempt(db.User(), wrong), TUserStore::RefusedMessage());
    // The second refusal doubles the wait: after 2.3 s it still holds.
    QThread::msleep(2300);
    const QString second = attempt(db.User(), db.Password());
    QVERIFY2(second.startsWith(waitMessage), qPrintable(second));
    // ... and it ends: the person gets in.
    QThread::msleep(2000);
    const QString accepted = attempt(db.User(), db.Password());
    QVERIFY2(accepted.isEmpty(), qPrintable(accepted));

    const QString log = service.Log();
    QVERIFY2(log.contains(QStringLiteral("login refused user=\"PRUEBA\" from=127.0.0.1")), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("login refused (waiting)")), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("login accepted user=\"PRUEBA\"")), qPrintable(log));
    QVERIFY(!log.contains(db.Password()));
}

void tst_Service::expiredSessionLogsInAgain()
{
    TTestDatabase db(QStringLiteral("sqlite"));
    TServiceProcess service(db, QStringLiteral("session_idle_timeout=1"));
    service.Start();
    trustByFingerprint(service.Certificate().Fingerprint);
    UseRemoteSession(service, db.User(), db.Password());

    TModuleSession s;
    SERVER_CALL(s.open());
    const int rows = s.parametros.RecordCount();
    QThread::msleep(1500);
    s.parametros.Close();
    SERVER_CALL(s.open());
    QCOMPARE(s.parametros.RecordCount(), rows);
    const QString log = service.Log();
    QVERIFY2(log.count(QStringLiteral("login accepted")) == 2, qPrintable(log));
    QCOMPARE(ServiceSessionsOpened(*s.connection.AppServer()), 2);
}

// Sessions opened, read and saved from several threads at once: each has its own thread
// and connections on the service, and the first activation of the class is shared.
void tst_Service::sessionsAtOnce()
{
    QFETCH(QString, engine);
    TTestDatabase db(engine);
    TServiceProcess service(db);
    service.Start();
    trustByFingerprint(service.Certificate().Fingerprint);
    TServerLogin login = db.Login();
    login.Protocol = QStringLiteral("remoto");
    login.Server = service.Address();
    const QString motivo = firstMotivo(db);

    constexpr int kSessions = 8;
    std::vector<QString> failures(kSessions);
    std::vector<std::thread> threads;
    for (int i = 0; i < kSessions; ++i) {
        threads.emplace_back([&, i] {
            try {
                auto server = CreateRemoteServer(kServerGuid, login);
                const TDataPacket packet = server->GetRecords(
                    QStringLiteral("DtsPNmLqmre"), QStringLiteral("SELECT * FROM NM_LQMRE WHERE COD_EMPR = 1 AND COD_MDEJ = :M"),
                    {{QStringLiteral("M"), TFieldType::ftString, motivo}});
                if (packet.Rows.size() != 1)
                    throw EServerError(QStringLiteral("%1 filas").arg(packet.Rows.size()));
                const TDelta delta = RowEdits::CopyRowDelta(packet, 1, QStringLiteral("T%1").arg(i), i);
                const TApplyResult result = server->ApplyUpdates(QStringLiteral("DtsPNmLqmre"), delta, 0);
                if (result.ErrorCount != 0 || !result.Applied)
                    throw EServerError(result.Errors.empty() ? QStringLiteral("no aplicado") : result.Errors.front().Message);
            } catch (const Exception& e) {
                failures[std::size_t(i)] = e.Message();
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (const QString& failure : failures)
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(db.Query(QStringLiteral("SELECT COUNT(*) FROM NM_LQMRE WHERE COD_EMPR = 1 AND COD_MDEJ LIKE 'T%'")).value(0).toInt(),
             kSessions);
}

void tst_Service::serviceGoneMidSession_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<bool>("frozen");   // stopped without closing its connections, then resumed
    AddEngineCaseRows("killed and started again", [](QTestData& row) { row << false; });
    AddEngineCaseRows("frozen past the deadline and resumed", [](QTestData& row) { row << true; });
}

void tst_Service::serviceGoneMidSession()
{
    QFETCH(QString, engine);
    QFETCH(bool, frozen);
    TTestDatabase db(engine);
    TServiceProcess service(db);
    service.Start();
    trustByFingerprint(service.Certificate().Fingerprint);
    UseRemoteSession(service, db.User(), db.Password());
    // A frozen service answers nothing: the call's deadline (read when the connection
    // opens) ends the wait.
    qputenv("BORVAN_SERVER_TIMEOUT", "3");
    const auto restoreTimeout = qScopeGuard([] { qputenv("BORVAN_SERVER_TIMEOUT", "10"); });

    TModuleSession s;
    SERVER_CALL(s.open());
    const QString motivo = firstMotivo(db);
    QVERIFY(s.locate(1, motivo));
    const QVariantList before = storedTipLiqu(db, motivo);
    const QString saved = otherTipLiqu(db, motivo);
    s.setTipLiqu(saved);
    s.parametros.Append();
    s.parametros.FieldByName(QStringLiteral("COD_EMPR"))->SetAsInteger(1);
    s.parametros.FieldByName(QStringLiteral("COD_MDEJ"))->SetAsString(QStringLiteral("ZZ"));
    s.parametros.Post();
    QCOMPARE(s.parametros.ChangeCount(), 2);

    if (frozen)
        service.Freeze();
    else
        service.Kill();
    const QString gone = SERVER_ERROR(s.parametros.ApplyUpdates(0));
    QVERIFY2(gone.startsWith(QStringLiteral("El servidor no responde")), qPrintable(gone));
    QCOMPARE(s.parametros.ChangeCount(), 2);
    QVERIFY(s.parametros.Active());
    QCOMPARE(storedTipLiqu(db, motivo), before);

    // Back on the same port: the connection logs in again (after a restart) and the kept
    // rows go; the save given up while frozen was never committed, so none is a conflict.
    if (frozen)
        service.Thaw();
    else
        service.Start();
    QCOMPARE(SERVER_CALL(s.parametros.ApplyUpdates(0)), 0);
    QCOMPARE(s.parametros.ChangeCount(), 0);
    QCOMPARE(storedTipLiqu(db, motivo), QVariantList{saved});
    QCOMPARE(db.Query(QStringLiteral("SELECT COUNT(*) FROM NM_LQMRE WHERE COD_EMPR = 1 AND COD_MDEJ = 'ZZ'")).value(0).toInt(), 1);
}

QTEST_MAIN(tst_Service)
#include "tst_service.moc"
