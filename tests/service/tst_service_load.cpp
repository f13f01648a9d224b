// One borvan-appserver on PostgreSQL under load, and a row another session holds.
//
// Many clients at once: copies of this program, each a desktop of its own with the
// module's dataset (SClientDataSet over SDCOMConnection, remote protocol), read the rows
// of a company, change or insert one of a few shared keys and save it, again and again.
// Every save reported successful must have replaced exactly the value its client read (the
// values of each key form one chain from "no row" to what the table holds at the end), so
// none was lost or overwritten; every refusal is one of the messages the person is told.
// BORVAN_LOAD_CLIENTS and BORVAN_LOAD_ROWS set the clients (50) and the saves of each
// (200); for a heavier run, from the source folder:
//   BORVAN_LOAD_CLIENTS=80 BORVAN_LOAD_ROWS=1000 QT_QPA_PLATFORM=offscreen
//   scripts/with-postgres.sh build/<dir>/bin/tst_service_load manyClientsAtOnce
// The service's workers hold its PostgreSQL connections, whatever the number of clients:
// the clients are bounded by the machine, not by the test server's 200 connections
// (scripts/load-test.sh runs a thousand desks against two instances).
// The figures (clients, saves, conflicts, seconds) go to the log with qInfo.
//
// A locked row: while a plain session of the database owner holds the row in an open
// transaction, the save through the service fails after the service's lock timeout with
// the clear message, the change stays in the log, and once the other session ends the
// next save goes through.
#include "HistoryLog.h"
#include "ModuleSession.h"
#include "Provider.h"
#include "ServiceProcess.h"
#include "TestDatabases.h"
#include "Ugnnorma.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QThread>
#include <cstdio>
#include <map>

using namespace TestDatabases;

namespace {

const char* const kClientArgument = "--load-client";
constexpr int kCompany = 7;   // a company without demonstration parameters
constexpr int kKeys = 20;
const QString kNoRow = QStringLiteral("-");
const QString kMarkColumn = QStringLiteral("ACT_USUA");   // varchar(8): the marks are short

QString keyOf(int k)
{
    return QStringLiteral("L%1").arg(k, 2, 10, QLatin1Char('0'));
}

// A mark no other save writes: client and save in base 36, "c.s".
QString markOf(int client, int save)
{
    return QStringLiteral("%1.%2").arg(client, 0, 36).arg(save, 0, 36);
}

int countFromEnvironment(const char* name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

void useRemoteSession(const QString& address, const QString& user, const QString& password)
{
    gStProtocolo = QStringLiteral("remoto");
    gStAliasCnx.clear();
    gStParSrv = address;
    gStParUsu = user;
    gStParPas = password;
}

// What a client may be told of a save that did not go: someone else changed the row, or
// inserted the key first, or kept saving the same rows until the attempts ran out.
bool isRefusalMessage(const QString& message)
{
    return message == TProvider::ConflictMessage() || message == TProvider::KeyViolationMessage(QStringLiteral("NM_LQMRE"))
           || message == TProvider::BusyMessage();
}

// The child: a desktop on the service (address, user and password from the environment,
// the certificate's fingerprint in BORVAN_SERVER_FINGERPRINT). Opens the company's rows,
// says "ready", waits for a line on its input, then, for each save, opens the rows again,
// changes the mark of a random key (inserting the row when it is not there yet) and saves.
// Each outcome is a tab-separated line of the report file: "saved KEY BEFORE AFTER",
// "refused KEY MESSAGE" or "error KEY MESSAGE".
int runClient(const QStringList& args)
{
    const int client = args.value(0).toInt();
    const int saves = args.value(1).toInt();
    QFile report(args.value(2));
    if (!report.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "no report file\n");
        return 2;
    }
    useRemoteSession(qEnvironmentVariable("BORVAN_LOAD_SERVER"), qEnvironmentVariable("BORVAN_LOAD_USER"),
                     qEnvironmentVariable("BORVAN_LOAD_PASSWORD"));
    TModuleSession s;
    s.parametros.SetSQL({QStringLiteral("SELECT *"), QStringLiteral("FROM NM_LQMRE"),
                         QStringLiteral("WHERE COD_EMPR = %1").arg(kCompany)});
    try {
        s.open();
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", e.Message().toUtf8().constData());
        return 1;
    }
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    QTextStream(stdin).readLine();

    QTextStream out(&report);
    QRandomGenerator random(quint32(client) * 7919u + 17u);
    for (int i = 0; i < saves; ++i) {
        const QString key = keyOf(1 + int(random.bounded(quint32(kKeys))));
        const QString mark = markOf(client, i);
        try {
            s.parametros.Close();
            s.open();
            QString before = kNoRow;
            if (s.locate(kCompany, key)) {
                before = s.parametros.FieldByName(kMarkColumn)->AsString();
                s.parametros.Edit();
            } else {
                s.parametros.Append();
                s.parametros.FieldByName(QStringLiteral("COD_EMPR"))->SetAsInteger(kCompany);
                s.parametros.FieldByName(QStringLiteral("COD_MDEJ"))->SetAsString(key);
            }
            s.parametros.FieldByName(kMarkColumn)->SetAsString(mark);
            s.parametros.Post();
            // The time a person takes between reading and saving, scaled down.
            QThread::usleep(random.bounded(3000u));
            if (s.parametros.ApplyUpdates(0) == 0) {
                out << "saved\t" << key << '\t' << before << '\t' << mark << '\n';
            } else {
                s.locate(kCompany, key);
                out << "refused\t" << key << '\t' << s.parametros.UpdateErrorMessage() << '\n';
                s.parametros.CancelUpdates();
            }
        } catch (const Exception& e) {
            // A request that fails as a whole leaves the change in the log.
            out << (isRefusalMessage(e.Message()) ? "refused\t" : "error\t") << key << '\t' << e.Message() << '\n';
            if (s.parametros.Active())
                s.parametros.CancelUpdates();
        }
    }
    out.flush();
    return report.error() == QFile::NoError ? 0 : 2;
}

} // namespace

class tst_ServiceLoad : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        qputenv("BORVAN_SERVER_TIMEOUT", "30");
        qputenv("BORVAN_SERVER_CONNECT_TIMEOUT", "10");
    }
    void manyClientsAtOnce();
    void lockedRow_data();
    void lockedRow();
};

void tst_ServiceLoad::manyClientsAtOnce()
{
    if (!Engines().contains(QStringLiteral("postgresql")))
        QSKIP("PostgreSQL no está configurado (scripts/with-postgres.sh)");
    const int clients = countFromEnvironment("BORVAN_LOAD_CLIENTS", 50);
    const int saves = countFromEnvironment("BORVAN_LOAD_ROWS", 200);
    TTestDatabase db(QStringLiteral("postgresql"));
    TServiceProcess service(db);
    service.Start();
    QTemporaryDir reports;

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("BORVAN_LOAD_SERVER"), service.Address());
    environment.insert(QStringLiteral("BORVAN_LOAD_USER"), db.User());
    environment.insert(QStringLiteral("BORVAN_LOAD_PASSWORD"), db.Password());
    environment.remove(QStringLiteral("BORVAN_SERVER_CA"));
    environment.insert(QStringLiteral("BORVAN_SERVER_FINGERPRINT"), service.Certificate().Fingerprint);
    std::vector<std::unique_ptr<QProcess>> children;
    auto reportOf = [&](int c) { return reports.filePath(QStringLiteral("client%1.txt").arg(c)); };
    const auto endChildren = qScopeGuard([&] {
        for (auto& child : children)
            if (child->state() != QProcess::NotRunning) {
                child->kill();
                child->waitForFinished(5000);
            }
    });
    for (int c = 0; c < clients; ++c) {
        auto child = std::make_unique<QProcess>();
        child->setProcessEnvironment(environment);
        child->setStandardErrorFile(reports.filePath(QStringLiteral("client%1.err").arg(c)));
        child->start(QCoreApplication::applicationFilePath(),
                     {QString::fromLatin1(kClientArgument), QString::number(c), QString::number(saves), reportOf(c)});
        QVERIFY(child->waitForStarted());
        children.push_back(std::move(child));
    }
    auto errorsOf = [&](int c) {
        QFile file(reports.filePath(QStringLiteral("client%1.err").arg(c)));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // All logged in before any saves, so that the saves overlap.
    for (int c = 0; c < clients; ++c) {
        QProcess& child = *children[std::size_t(c)];
        while (!child.canReadLine() && child.state() == QProcess::Running)
            child.waitForReadyRead(1000);
        QVERIFY2(child.readLine() == "ready\n", errorsOf(c).constData());
    }
    QElapsedTimer clock;
    clock.start();
    for (auto& child : children) {
        child->write("go\n");
        QVERIFY(child->waitForBytesWritten());
    }

    struct TSave {
        QString Before, After;
    };
    std::map<QString, std::vector<TSave>> saved;   // by key
    int conflicts = 0, duplicates = 0, busy = 0;
    QStringList errors;
    for (int c = 0; c < clients; ++c) {
        QProcess& child = *children[std::size_t(c)];
        QVERIFY(child.waitForFinished(600000));
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, errorsOf(c).constData());
        QFile report(reportOf(c));
        QVERIFY(report.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(report.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), saves);
        for (const QString& line : lines) {
            const QStringList parts = line.split(QLatin1Char('\t'));
            if (parts.at(0) == QLatin1String("saved")) {
                saved[parts.at(1)].push_back({parts.at(2), parts.at(3)});
            } else if (parts.at(0) == QLatin1String("refused") && isRefusalMessage(parts.value(2))) {
                const QString& message = parts.at(2);
                ++(message == TProvider::ConflictMessage() ? conflicts : message == TProvider::BusyMessage() ? busy : duplicates);
            } else {
                errors.append(line);
            }
        }
    }
    const double seconds = double(clock.elapsed()) / 1000.0;
    QVERIFY2(errors.isEmpty(), qPrintable(errors.mid(0, 20).join(QLatin1Char('\n'))));

    // Each key's saves, followed from "no row": every value was replaced by one save at
    // most, and the chain ends at what the table holds.
    const QVariantList finalRows = db.Query(
        QStringLiteral("SELECT COD_MDEJ || '=' || %1 FROM NM_LQMRE WHERE COD_EMPR = ?").arg(kMarkColumn), {kCompany});
    std::map<QString, QString> stored;
    for (const QVariant& row : finalRows)
        stored[row.toString().section(QLatin1Char('='), 0, 0)] = row.toString().section(QLatin1Char('='), 1);
    int total = 0;
    for (int k = 1; k <= kKeys; ++k) {
        const QString key = keyOf(k);
        std::map<QString, QString> next;   // the value a save found, and the one it left
        for (const TSave& save : saved[key])
            QVERIFY2(next.emplace(save.Before, save.After).second,
                     qPrintable(QStringLiteral("%1: dos guardados reemplazaron %2").arg(key, save.Before)));
        QString mark = kNoRow;
        std::size_t followed = 0;
        for (auto it = next.find(mark); it != next.end(); it = next.find(mark)) {
            mark = it->second;
            ++followed;
        }
        QVERIFY2(followed == saved[key].size(),
                 qPrintable(QStringLiteral("%1: %2 guardados, %3 en la cadena").arg(key).arg(saved[key].size()).arg(followed)));
        QCOMPARE(mark, stored.count(key) ? stored[key] : kNoRow);
        total += int(followed);
    }
    QVERIFY(total > 0);
    // Saves side by side leave the history's seals in one unbroken chain per table.
    {
        TServerDatabase database(db.Settings());
        for (const THistoryCheck& check : VerifyHistory(database))
            QVERIFY2(check.Sound, qPrintable(QStringLiteral("%1, fila %2: %3").arg(check.Table).arg(check.Id).arg(check.Problem)));
    }
    qInfo("carga: %d clientes x %d guardados = %d intentos sobre %d llaves; %d guardados, %d conflictos, %d llaves "
          "duplicadas, %d ocupados; %.1f s (%.0f intentos/s)",
          clients, saves, clients * saves, kKeys, total, conflicts, duplicates, busy, seconds, clients * saves / seconds);
}

void tst_ServiceLoad::lockedRow_data()
{
    QTest::addColumn<bool>("commit");   // how the other session ends: commit or roll back
    QTest::newRow("the other session commits") << true;
    QTest::newRow("the other session rolls back") << false;
}

void tst_ServiceLoad::lockedRow()
{
    QFETCH(bool, commit);
    if (!Engines().contains(QStringLiteral("postgresql")))
        QSKIP("PostgreSQL no está configurado (scripts/with-postgres.sh)");
    // The service reads its lock timeout from the environment it starts in.
    const QByteArray previousLockTimeout = qgetenv("BORVAN_DB_LOCK_TIMEOUT");
    qputenv("BORVAN_DB_LOCK_TIMEOUT", "1");
    const auto restoreLockTimeout = qScopeGuard([&] {
        if (previousLockTimeout.isEmpty())
            qunsetenv("BORVAN_DB_LOCK_TIMEOUT");
        else
            qputenv("BORVAN_DB_LOCK_TIMEOUT", previousLockTimeout);
    });
    TTestDatabase db(QStringLiteral("postgresql"));
    TServiceProcess service(db);
    service.Start();
    qunsetenv("BORVAN_SERVER_CA");
    qputenv("BORVAN_SERVER_FINGERPRINT", service.Certificate().Fingerprint.toUtf8());
    useRemoteSession(service.Address(), db.User(), db.Password());

    TModuleSession s;
    SERVER_CALL(s.open());
    const QVariantList motivos = db.Query(QStringLiteral("SELECT COD_MDEJ FROM NM_LQMRE WHERE COD_EMPR = 1 ORDER BY COD_MDEJ"));
    QVERIFY(!motivos.isEmpty());
    const QString motivo = motivos.first().toString();
    auto stored = [&] {
        return db.Query(QStringLiteral("SELECT TIP_LIQU FROM NM_LQMRE WHERE COD_EMPR = 1 AND COD_MDEJ = ?"), {motivo});
    };
    const QVariantList before = stored();
    const QString saved = before.value(0).toString() == QLatin1String("I") ? QStringLiteral("J") : QStringLiteral("I");
    QVERIFY(s.locate(1, motivo));
    s.setTipLiqu(saved);

    // The other session: the owner's own login, holding the row with an update that
    // leaves its values as they are, so that the save is not a conflict afterwards.
    const QString connectionName = QStringLiteral("borvan-load-other-session");
    const auto removeConnection = qScopeGuard([&] { QSqlDatabase::removeDatabase(connectionName); });
    {
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connectionName);
        other.setHostName(qEnvironmentVariable("BORVAN_TEST_PG_HOST"));
        other.setPort(qEnvironmentVariableIntValue("BORVAN_TEST_PG_PORT"));
        other.setDatabaseName(db.DatabaseLogin().Alias);
        other.setUserName(qEnvironmentVariable("BORVAN_TEST_PG_USER"));
        QVERIFY2(other.open(), qPrintable(other.lastError().text()));
        QVERIFY(other.transaction());
        QSqlQuery hold(other);
        QVERIFY(hold.prepare(QStringLiteral("UPDATE NM_LQMRE SET TIP_LIQU = TIP_LIQU WHERE COD_EMPR = 1 AND COD_MDEJ = ?")));
        hold.addBindValue(motivo);
        QVERIFY2(hold.exec(), qPrintable(hold.lastError().text()));
        QCOMPARE(hold.numRowsAffected(), 1);

        // The call returns with the lock's message, not the call's deadline.
        QElapsedTimer clock;
        clock.start();
        const QString refused = SERVER_ERROR(s.parametros.ApplyUpdates(0));
        qInfo("guardado de una fila bloqueada: rechazado en %lld ms", clock.elapsed());
        QCOMPARE(refused, QStringLiteral("Otra sesión tiene bloqueados los datos; se esperó 1 s. Vuelva a intentarlo más tarde."));
        QCOMPARE(s.parametros.ChangeCount(), 1);
        QVERIFY(s.parametros.Active());
        QCOMPARE(stored(), before);

        QVERIFY(commit ? other.commit() : other.rollback());
    }
    QCOMPARE(SERVER_CALL(s.parametros.ApplyUpdates(0)), 0);
    QCOMPARE(s.parametros.ChangeCount(), 0);
    QCOMPARE(stored(), QVariantList{saved});
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], kClientArgument) == 0)
        return runClient(app.arguments().mid(2));
    tst_ServiceLoad test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_service_load.moc"
