// borvan-appserver with PgBouncer between it and PostgreSQL (scripts/pgbouncer.sh, in
// front of the shared test server, with PgBouncer's default settings but for the pool
// mode).
//
// Session pooling: the service starts, a desk logs in through it, reads the module's rows
// and saves one; the row is in the database, and PgBouncer's log shows the service's
// role logging in through it, so nothing went round it.
//
// Transaction pooling: consecutive transactions of one client may run on different
// server sessions, which the SQL driver's named prepared statements do not survive. The
// service finds it out at start and refuses to run, telling on its standard error to use
// pool_mode = session.
#include "ModuleSession.h"
#include "ServiceProcess.h"
#include "TestDatabases.h"
#include "Ugnnorma.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace TestDatabases;

namespace {

const QString kScript = QStringLiteral(BORVAN_PGBOUNCER_SCRIPT);

bool runScript(const QStringList& arguments, QString* output = nullptr)
{
    QProcess script;
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(kScript, arguments);
    const bool finished = script.waitForFinished(60000);
    if (output)
        *output = finished ? QString::fromLocal8Bit(script.readAll()) : QStringLiteral("%1: %2").arg(kScript, script.errorString());
    return finished && script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0;
}

// PgBouncer in a temporary folder in front of the shared test server, for the life of the
// object; a watcher stops it should the test process be killed first.
class TPgBouncer {
public:
    explicit TPgBouncer(const QString& mode)
    {
        QProcess watcher;
        watcher.setProgram(kScript);
        watcher.setArguments({QStringLiteral("stop-after"), QString::number(QCoreApplication::applicationPid()), m_folder.path()});
        watcher.setStandardInputFile(QProcess::nullDevice());
        watcher.setStandardOutputFile(QProcess::nullDevice());
        watcher.setStandardErrorFile(QProcess::nullDevice());
        QVERIFY2(watcher.startDetached(&m_watcher), qPrintable(watcher.errorString()));
        QString output;
        QVERIFY2(runScript({QStringLiteral("start"), m_folder.path(), mode, qEnvironmentVariable("BORVAN_TEST_PG_HOST")}, &output),
                 qPrintable(QStringLiteral("pgbouncer.sh start: ") + output));
    }
    ~TPgBouncer()
    {
        if (m_watcher > 0)
            ::kill(pid_t(m_watcher), SIGTERM);
        runScript({QStringLiteral("stop"), m_folder.path()});
    }

    // Where the service reaches PostgreSQL through it: the socket folder and port.
    QString Address() const { return m_folder.path() + QStringLiteral(":6432"); }
    QString Log() const
    {
        QFile file(m_folder.filePath(QStringLiteral("pgbouncer.log")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private:
    QTemporaryDir m_folder;
    qint64 m_watcher = 0;
};

} // namespace

class tst_ServicePgBouncer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!Engines().contains(QStringLiteral("postgresql")))
            QSKIP("PostgreSQL no está configurado (scripts/with-postgres.sh)");
        QString reason;
        if (!runScript({QStringLiteral("check")}, &reason))
            QSKIP(qPrintable(reason.trimmed()));
        qputenv("BORVAN_SERVER_TIMEOUT", "30");
    }
    void sessionPooling();
    void transactionPoolingRefused();
};

void tst_ServicePgBouncer::sessionPooling()
{
    TTestDatabase db(QStringLiteral("postgresql"));
    TPgBouncer bouncer(QStringLiteral("session"));
    if (QTest::currentTestFailed())
        return;
    TServiceProcess service(db);
    service.SetDatabaseServer(bouncer.Address());
    service.Start();
    if (QTest::currentTestFailed())
        return;
    qunsetenv("BORVAN_SERVER_CA");
    qputenv("BORVAN_SERVER_FINGERPRINT", service.Certificate().Fingerprint.toUtf8());
    gStProtocolo = QStringLiteral("remoto");
    gStAliasCnx.clear();
    gStParSrv = service.Address();
    gStParUsu = db.User();
    gStParPas = db.Password();

    TModuleSession s;
    SERVER_CALL(s.open());
    const QVariantList motivos = db.Query(QStringLiteral("SELECT COD_MDEJ FROM NM_LQMRE WHERE COD_EMPR = 1 ORDER BY COD_MDEJ"));
    QVERIFY(!motivos.isEmpty());
    const QString motivo = motivos.first().toString();
    auto stored = [&] {
        return db.Query(QStringLiteral("SELECT TIP_LIQU FROM NM_LQMRE WHERE COD_EMPR = 1 AND COD_MDEJ = ?"), {motivo});
    };
    const QString saved = stored().value(0).toString() == QLatin1String("I") ? QStringLiteral("J") : QStringLiteral("I");
    QVERIFY(s.locate(1, motivo));
    s.setTipLiqu(saved);
    QCOMPARE(SERVER_CALL(s.parametros.ApplyUpdates(0)), 0);
    QCOMPARE(stored(), QVariantList{saved});

    // PgBouncer logs every login it passes on, with its user.
    const QString role = qEnvironmentVariable("BORVAN_TEST_PG_SERVICE");
    QVERIFY2(bouncer.Log().contains(QStringLiteral("user=%1").arg(role)), qPrintable(bouncer.Log()));
}

void tst_ServicePgBouncer::transactionPoolingRefused()
{
    TTestDatabase db(QStringLiteral("postgresql"));
    TPgBouncer bouncer(QStringLiteral("transaction"));
    if (QTest::currentTestFailed())
        return;
    TServiceProcess service(db);
    service.SetDatabaseServer(bouncer.Address());
    QString errors;
    const int status = service.RunUntilExit(&errors);
    QVERIFY2(status > 0, qPrintable(QStringLiteral("estado %1:\n%2").arg(status).arg(errors)));
    QVERIFY2(errors.contains(QLatin1String("pool_mode = session")), qPrintable(errors));
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    tst_ServicePgBouncer test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_service_pgbouncer.moc"
