// Several processes save the same rows at once, on each engine: each reads a row, waits
// a moment and writes a mark of its own into it, inserting the row when it is not there
// yet. Every save reported successful must have replaced exactly the mark it read (the
// marks of each row form one chain from "no row" to what the table holds at the end), and
// every refusal is the conflict or the key violation the person is told about.
// BORVAN_CONCURRENCY_SAVES sets the saves per process (40 by default).
#include "TestDatabases.h"

#include "Provider.h"
#include "RowEdits.h"
#include "ServerRegistry.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>
#include <QTextStream>
#include <QThread>
#include <cstdio>
#include <map>

using namespace TestDatabases;

namespace {

const char* const kWorkerArgument = "--concurrency-worker";
const QString kServerGuid = QStringLiteral("{8F3C2A71-5B4E-4D19-A6C2-3E7B9D0F1A54}");
constexpr int kCompany = 7;   // a company without demonstration parameters
const QStringList kKeys = {QStringLiteral("K1"), QStringLiteral("K2"), QStringLiteral("K3")};
const QString kNoRow = QStringLiteral("-");
constexpr int kWorkers = 4;

// The child: logs in (user and password from BORVAN_USER and BORVAN_PASSWORD), says
// "ready", waits for a line on its input, then saves and reports each outcome on a line:
// "saved KEY BEFORE AFTER", "refused KEY MESSAGE" or "error KEY MESSAGE", tab-separated.
int runWorker(const QStringList& args)
{
    const int worker = args.value(0).toInt();
    const int saves = args.value(1).toInt();
    TServerLogin login;
    login.Protocol = args.value(2);
    login.Alias = args.value(3);
    login.Server = args.value(4);
    login.User = qEnvironmentVariable("BORVAN_USER");
    login.Password = qEnvironmentVariable("BORVAN_PASSWORD");
    QTextStream out(stdout);
    std::unique_ptr<IAppServer> server;
    try {
        server = CreateRemoteServer(kServerGuid, login);
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", e.Message().toUtf8().constData());
        return 1;
    }
    out << "ready\n";
    out.flush();
    QTextStream in(stdin);
    in.readLine();
    QRandomGenerator random(quint32(worker) * 7919u + 1u);
    const QString column = QStringLiteral("ACT_USUA");
    for (int i = 0; i < saves; ++i) {
        const QString key = kKeys.at(int(random.bounded(quint32(kKeys.size()))));
        const QString mark = QStringLiteral("W%1-%2").arg(worker).arg(i);
        try {
            const TDataPacket packet = RowEdits::ReadRow(*server, kCompany, key);
            const QString before = packet.Rows.empty() ? kNoRow : packet.Rows.at(0).at(packet.IndexOf(column)).toString();
            const TDelta delta = packet.Rows.empty() ? RowEdits::InsertDelta(packet, kCompany, key, column, mark)
                                                     : RowEdits::ModifyDelta(packet, column, mark);
            // The time a person takes between reading and saving, scaled down.
            QThread::usleep(random.bounded(3000u));
            const TApplyResult result = server->ApplyUpdates(RowEdits::Provider, delta, 0);
            if (result.Applied && result.ErrorCount == 0)
                out << "saved\t" << key << '\t' << before << '\t' << mark << '\n';
            else
                out << "refused\t" << key << '\t' << (result.Errors.empty() ? QString() : result.Errors.front().Message) << '\n';
        } catch (const Exception& e) {
            out << "error\t" << key << '\t' << e.Message() << '\n';
        }
    }
    out.flush();
    return 0;
}

int savesPerWorker()
{
    bool ok = false;
    const int saves = qEnvironmentVariableIntValue("BORVAN_CONCURRENCY_SAVES", &ok);
    return ok && saves > 0 ? saves : 40;
}

} // namespace

class tst_AppServerConcurrency : public QObject {
    Q_OBJECT
private slots:
    void sameRowsFromSeveralProcesses_data() { AddEngineRows(); }
    void sameRowsFromSeveralProcesses();
};

void tst_AppServerConcurrency::sameRowsFromSeveralProcesses()
{
    QFETCH(QString, engine);
    TTestDatabase db(engine);
    const TServerLogin login = db.Login();
    const int saves = savesPerWorker();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("BORVAN_USER"), db.User());
    environment.insert(QStringLiteral("BORVAN_PASSWORD"), db.Password());
    std::vector<std::unique_ptr<QProcess>> workers;
    for (int w = 0; w < kWorkers; ++w) {
        auto child = std::make_unique<QProcess>();
        child->setProcessEnvironment(environment);
        child->start(QCoreApplication::applicationFilePath(),
                     {QString::fromLatin1(kWorkerArgument), QString::number(w), QString::number(saves), login.Protocol,
                      login.Alias, login.Server});
        QVERIFY(child->waitForStarted());
        workers.push_back(std::move(child));
    }
    // All logged in before any saves, so the saves overlap.
    for (auto& child : workers) {
        while (!child->canReadLine() && child->state() == QProcess::Running)
            child->waitForReadyRead(1000);
        QVERIFY2(child->readLine() == "ready\n", child->readAllStandardError().constData());
    }
    for (auto& child : workers) {
        child->write("go\n");
        QVERIFY(child->waitForBytesWritten());
    }

    struct TSave {
        QString Before, After;
    };
    std::map<QString, std::vector<TSave>> saved;   // by key
    int refused = 0;
    QStringList errors;
    for (auto& child : workers) {
        QVERIFY(child->waitForFinished(300000));
        QVERIFY2(child->exitStatus() == QProcess::NormalExit && child->exitCode() == 0,
                 child->readAllStandardError().constData());
        const QStringList lines = QString::fromUtf8(child->readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), saves);
        for (const QString& line : lines) {
            const QStringList parts = line.split(QLatin1Char('\t'));
            if (parts.at(0) == QLatin1String("saved")) {
                saved[parts.at(1)].push_back({parts.at(2), parts.at(3)});
            } else if (parts.at(0) == QLatin1String("refused")) {
                ++refused;
                QVERIFY2(parts.at(2) == TProvider::ConflictMessage() || parts.at(2) == TProvider::KeyViolationMessage(QStringLiteral("NM_LQMRE")),
                         qPrintable(line));
            } else {
                errors.append(line);
            }
        }
    }
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));

    // Each key's saves, followed from "no row": every mark was replaced by one save at
    // most, and the chain ends at what the table holds.
    const QVariantList finalRows = db.Query(QStringLiteral("SELECT COD_MDEJ || '=' || ACT_USUA FROM NM_LQMRE WHERE COD_EMPR = ?"),
                                            {kCompany});
    std::map<QString, QString> stored;
    for (const QVariant& row : finalRows)
        stored[row.toString().section(QLatin1Char('='), 0, 0)] = row.toString().section(QLatin1Char('='), 1);
    int total = 0;
    for (const QString& key : kKeys) {
        std::map<QString, QString> next;   // the mark a save found, and the one it left
        for (const TSave& save : saved[key]) {
            QVERIFY2(next.emplace(save.Before, save.After).second,
                     qPrintable(QStringLiteral("%1: two saves replaced %2").arg(key, save.Before)));
        }
        QString mark = kNoRow;
        std::size_t followed = 0;
        for (auto it = next.find(mark); it != next.end(); it = next.find(mark)) {
            mark = it->second;
            ++followed;
        }
        QCOMPARE(followed, saved[key].size());
        QCOMPARE(mark, stored.count(key) ? stored[key] : kNoRow);
        total += int(followed);
    }
    QVERIFY(total > 0);
    qInfo("%s: %d saves, %d refused as conflicts or duplicate keys", qPrintable(engine), total, refused);
}

int main(int argc, char** argv)
{
    if (argc > 1 && qstrcmp(argv[1], kWorkerArgument) == 0) {
        QCoreApplication app(argc, argv);
        return runWorker(app.arguments().mid(2));
    }
    QCoreApplication app(argc, argv);
    tst_AppServerConcurrency test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_appserver_concurrency.moc"
