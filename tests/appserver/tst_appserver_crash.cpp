// Killing a saving process: a child process saves rows through the suite's client dataset
// and connection on the module's provider, on a SQLite file, and is killed (SIGKILL) at a
// random moment, again and again. After every kill the file passes integrity_check, every
// row the child wrote is whole (each row carries its generation in every column), and
// every save the child reported as committed is there. BORVAN_CRASH_KILLS sets the number
// of kills (50 by default), BORVAN_CRASH_SEED the random sequence.
#include "DB.h"
#include "Fields.h"
#include "SClientDataSet.h"
#include "SDCOMConnection.h"
#include "TestDatabases.h"
#include "Ugnnorma.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <cstdio>
#include <map>

using namespace TestDatabases;

namespace {

const char* const kChildArgument = "--crash-child";
const QString kServerGuid = QStringLiteral("{8F3C2A71-5B4E-4D19-A6C2-3E7B9D0F1A54}");
const QString kProvider = QStringLiteral("DtsPNmLqmre");
constexpr int kCompany = 1;

// The child's rows: company 1, motives "C" followed by four base-36 digits of the
// generation that inserted them; demonstration motives are digits only.
QString keyOf(qint64 generation)
{
    return QLatin1Char('C') + QString::number(generation % (36 * 36 * 36 * 36), 36).toUpper().rightJustified(4, QLatin1Char('0'));
}
bool isChildKey(const QString& motive)
{
    return motive.size() == 5 && motive.front() == QLatin1Char('C');
}

// Every column a generation writes, as the dataset reads it back. A row whose columns do
// not all name the same generation was written in part.
struct TRowImage {
    QString User;   // "G" and the generation in base 36
    QString Letters[7];
    int Group = 0;
    QDateTime Time;
};
const char* const kLetterColumns[7] = {"LIQ_INDE", "TIP_LIQU", "OTR_INDE", "INH_COVA", "OTR_GPRO", "PAG_APVA", "ACT_ESTA"};

TRowImage imageOf(qint64 generation)
{
    TRowImage image;
    image.User = QLatin1Char('G') + QString::number(generation, 36).toUpper();
    for (int i = 0; i < 7; ++i)
        image.Letters[i] = QChar(u'A' + char16_t((generation / (i + 1) + i) % 26));
    image.Group = int(generation % 30000);
    image.Time = QDateTime::fromSecsSinceEpoch(1700000000 + generation);
    return image;
}

void writeImage(TDataSet& ds, qint64 generation)
{
    const TRowImage image = imageOf(generation);
    ds.FieldByName(QStringLiteral("ACT_USUA"))->SetAsString(image.User);
    for (int i = 0; i < 7; ++i)
        ds.FieldByName(QString::fromLatin1(kLetterColumns[i]))->SetAsString(image.Letters[i]);
    ds.FieldByName(QStringLiteral("COD_GPRO"))->SetAsInteger(image.Group);
    ds.FieldByName(QStringLiteral("ACT_HORA"))->SetAsDateTime(image.Time);
}

// The generation a row says it has, or -1 when its columns disagree.
qint64 generationOf(const TDataPacket& packet, const TRow& row)
{
    const QString user = row.at(packet.IndexOf(QStringLiteral("ACT_USUA"))).toString();
    bool ok = false;
    const qint64 generation = user.mid(1).toLongLong(&ok, 36);
    if (!user.startsWith(QLatin1Char('G')) || !ok)
        return -1;
    const TRowImage image = imageOf(generation);
    for (int i = 0; i < 7; ++i)
        if (row.at(packet.IndexOf(QString::fromLatin1(kLetterColumns[i]))).toString() != image.Letters[i])
            return -1;
    if (row.at(packet.IndexOf(QStringLiteral("COD_GPRO"))).toInt() != image.Group
        || row.at(packet.IndexOf(QStringLiteral("ACT_HORA"))).toDateTime() != image.Time)
        return -1;
    return generation;
}

// The child: logs in from the environment, then saves forever. Each save is one delta of
// one to three changes (a new row, a rewrite of every column of a row, a delete), applied
// with no error allowed. Before ApplyUpdates it writes the delta to the report file
// ("begin", one line "<kind> <motive> <generation>" per change), and once ApplyUpdates has
// returned, "commit".
int runChild()
{
    gStProtocolo = QStringLiteral("sqlite");
    gStAliasCnx = qEnvironmentVariable("BORVAN_CRASH_DB");
    gStParUsu = qEnvironmentVariable("BORVAN_CRASH_USER");
    gStParPas = qEnvironmentVariable("BORVAN_CRASH_PASSWORD");
    qint64 generation = qEnvironmentVariable("BORVAN_CRASH_GENERATION").toLongLong();
    QRandomGenerator random(quint32(qEnvironmentVariable("BORVAN_CRASH_CHILD_SEED").toUInt()));
    QFile report(qEnvironmentVariable("BORVAN_CRASH_REPORT"));
    if (!report.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        std::fprintf(stderr, "no report file\n");
        return 2;
    }
    try {
        SDCOMConnection connection;
        connection.SetServerGUID(kServerGuid);
        SClientDataSet ds;
        ds.SetRemoteServer(&connection);
        ds.SetProviderName(kProvider);
        ds.SetSQL({QStringLiteral("SELECT *"), QStringLiteral("FROM NM_LQMRE")});
        ds.Open();
        for (const char* key : {"COD_EMPR", "COD_MDEJ"})
            ds.FieldByName(QString::fromLatin1(key))->SetProviderFlags(pfInUpdate | pfInWhere | pfInKey);
        QStringList keys;
        for (ds.First(); !ds.Eof(); ds.Next())
            if (isChildKey(ds.FieldByName(QStringLiteral("COD_MDEJ"))->AsString()))
                keys.append(ds.FieldByName(QStringLiteral("COD_MDEJ"))->AsString());
        std::fputs("ready\n", stdout);
        std::fflush(stdout);

        for (;;) {
            QByteArray lines;
            QStringList kept = keys;
            const int changes = 1 + int(random.bounded(3));
            for (int c = 0; c < changes; ++c) {
                const qint64 g = generation++;
                const quint32 pick = random.bounded(10u);
                if (kept.size() < 4 || pick < 3) {
                    const QString key = keyOf(g);
                    ds.Append();
                    ds.FieldByName(QStringLiteral("COD_EMPR"))->SetAsInteger(kCompany);
                    ds.FieldByName(QStringLiteral("COD_MDEJ"))->SetAsString(key);
                    writeImage(ds, g);
                    ds.Post();
                    kept.append(key);
                    lines += "insert " + key.toLatin1() + ' ' + QByteArray::number(g) + '\n';
                } else {
                    const QString key = kept.takeAt(qsizetype(random.bounded(quint32(kept.size()))));
                    if (!ds.Locate(QStringLiteral("COD_EMPR;COD_MDEJ"), QVariantList{kCompany, key}, {}))
                        throw Exception(QStringLiteral("row %1 not found").arg(key));
                    if (pick < 8) {
                        ds.Edit();
                        writeImage(ds, g);
                        ds.Post();
                        kept.append(key);
                        lines += "modify " + key.toLatin1() + ' ' + QByteArray::number(g) + '\n';
                    } else {
                        ds.Delete();
                        lines += "delete " + key.toLatin1() + ' ' + QByteArray::number(g) + '\n';
                    }
                }
            }
            report.write("begin\n" + lines);
            if (ds.ApplyUpdates(0) != 0)
                throw Exception(QStringLiteral("ApplyUpdates refused a change"));
            keys = kept;
            report.write("commit\n");
        }
    } catch (const Exception& e) {
        std::fprintf(stderr, "child: %s\n", qPrintable(e.Message()));
        return 3;
    }
}

// The child's rows as they must be: motive -> generation of its columns.
using TRows = std::map<QString, qint64>;

struct TChange {
    QByteArray Kind;
    QString Motive;
    qint64 Generation = -1;
};

void applyDelta(TRows& rows, const std::vector<TChange>& delta)
{
    for (const TChange& c : delta) {
        if (c.Kind == "delete")
            rows.erase(c.Motive);
        else
            rows[c.Motive] = c.Generation;
    }
}

// Reads what the child reported since offset: the deltas it saw committed are applied to
// committed; the delta it was saving when killed (begun, not committed) is returned.
std::vector<TChange> readReport(const QString& path, qint64* offset, TRows& committed, int* saves, qint64* lastGeneration)
{
    std::vector<TChange> open;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(*offset))
        return open;
    const QByteArray text = file.readAll();
    *offset += text.size();
    // The part after the last newline is a line the kill cut short: its delta never
    // reached ApplyUpdates.
    const QList<QByteArray> lines = text.left(text.lastIndexOf('\n') + 1).split('\n');
    for (const QByteArray& line : lines) {
        const QList<QByteArray> words = line.split(' ');
        if (line == "begin") {
            open.clear();
        } else if (line == "commit") {
            applyDelta(committed, open);
            *saves += int(open.size());
            open.clear();
        } else if (words.size() == 3) {
            open.push_back({words.at(0), QString::fromLatin1(words.at(1)), words.at(2).toLongLong()});
            *lastGeneration = qMax(*lastGeneration, open.back().Generation);
        }
    }
    return open;
}

QString describe(const TRows& rows)
{
    QStringList parts;
    for (const auto& [motive, generation] : rows)
        parts.append(QStringLiteral("%1=%2").arg(motive).arg(generation));
    return parts.join(QLatin1Char(' '));
}

} // namespace

class tst_AppServerCrash : public QObject {
    Q_OBJECT

private slots:
    void killedWhileSaving();
};

void tst_AppServerCrash::killedWhileSaving()
{
    const int kills = qEnvironmentVariableIsSet("BORVAN_CRASH_KILLS") ? qEnvironmentVariable("BORVAN_CRASH_KILLS").toInt() : 50;
    const quint32 seed = qEnvironmentVariableIsSet("BORVAN_CRASH_SEED") ? qEnvironmentVariable("BORVAN_CRASH_SEED").toUInt()
                                                                         : QRandomGenerator::system()->generate();
    qInfo("kills: %d, seed: %u (BORVAN_CRASH_SEED repeats the sequence)", kills, seed);
    QRandomGenerator random(seed);
    TTestDatabase db(QStringLiteral("sqlite"));
    const TServerLogin login = db.Login();
    const QString reportPath = QFileInfo(login.Alias).dir().filePath(QStringLiteral("commits.txt"));
    qint64 nextGeneration = 1;
    qint64 lastGeneration = 0;
    qint64 reportOffset = 0;
    TRows model;
    int saves = 0;
    int killsInSave = 0;        // kills between a delta's report and its commit report
    int savesFoundApplied = 0;  // of those, the delta was in the database all the same

    for (int kill = 0; kill < kills; ++kill) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("BORVAN_CRASH_DB"), login.Alias);
        env.insert(QStringLiteral("BORVAN_CRASH_USER"), login.User);
        env.insert(QStringLiteral("BORVAN_CRASH_PASSWORD"), login.Password);
        env.insert(QStringLiteral("BORVAN_CRASH_GENERATION"), QString::number(nextGeneration));
        env.insert(QStringLiteral("BORVAN_CRASH_CHILD_SEED"), QString::number(random.generate()));
        env.insert(QStringLiteral("BORVAN_CRASH_REPORT"), reportPath);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kChildArgument)});
        QVERIFY2(child.waitForStarted(), qPrintable(child.errorString()));
        // Most kills land among the saves; every eighth one while the child starts up.
        if (kill % 8 != 7) {
            QByteArray out;
            while (!out.contains("ready\n") && child.state() == QProcess::Running)
                if (child.waitForReadyRead(60000))
                    out += child.readAllStandardOutput();
                else
                    break;
            QVERIFY2(out.contains("ready\n"), qPrintable(QString::fromLocal8Bit(child.readAllStandardError())));
        }
        QTest::qSleep(int(random.bounded(kill % 8 == 7 ? 400u : 250u)));
        QVERIFY2(child.state() == QProcess::Running, qPrintable(QString::fromLocal8Bit(child.readAllStandardError())));
        child.kill();   // SIGKILL
        QVERIFY(child.waitForFinished(30000));

        {
            QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("crash-check"));
            raw.setDatabaseName(login.Alias);
            QVERIFY2(raw.open(), qPrintable(raw.lastError().text()));
            QSqlQuery check(raw);
            QVERIFY2(check.exec(QStringLiteral("PRAGMA integrity_check")), qPrintable(check.lastError().text()));
            QStringList problems;
            while (check.next())
                problems.append(check.value(0).toString());
            QCOMPARE(problems, QStringList{QStringLiteral("ok")});
        }
        QSqlDatabase::removeDatabase(QStringLiteral("crash-check"));

        std::unique_ptr<IAppServer> server = SERVER_CALL(db.Connect());
        const TDataPacket packet = SERVER_CALL(server->GetRecords(kProvider, QStringLiteral("SELECT * FROM NM_LQMRE"), {}));
        TRows stored;
        for (const TRow& row : packet.Rows) {
            const QString motive = row.at(packet.IndexOf(QStringLiteral("COD_MDEJ"))).toString();
            if (!isChildKey(motive))
                continue;
            const qint64 generation = generationOf(packet, row);
            QVERIFY2(generation >= 0, qPrintable(QStringLiteral("kill %1: row %2 written in part").arg(kill).arg(motive)));
            stored[motive] = generation;
        }
        // Every delta reported committed is there, whole; the one being saved at the kill
        // is there whole or not at all.
        const std::vector<TChange> open = readReport(reportPath, &reportOffset, model, &saves, &lastGeneration);
        TRows withOpen = model;
        applyDelta(withOpen, open);
        QVERIFY2(stored == model || stored == withOpen,
                 qPrintable(QStringLiteral("kill %1: the rows are\n  %2\nthe committed saves give\n  %3\nwith the one being saved\n  %4")
                                .arg(kill).arg(describe(stored), describe(model), describe(withOpen))));
        if (!open.empty()) {
            ++killsInSave;
            if (stored == withOpen && withOpen != model)
                ++savesFoundApplied;
        }
        model = stored;
        nextGeneration = qMax(nextGeneration, lastGeneration + 1);
    }
    qInfo("%d changes reported committed over %d kills; %d kills during a save, whose delta was applied in %d",
          saves, kills, killsInSave, savesFoundApplied);
    QVERIFY2(saves > kills, "the child saved almost nothing before its kills");
}

int main(int argc, char** argv)
{
    if (argc > 1 && qstrcmp(argv[1], kChildArgument) == 0) {
        QApplication app(argc, argv);
        return runChild();
    }
    QApplication app(argc, argv);
    tst_AppServerCrash test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_appserver_crash.moc"
