// The service's guards on their own: the login back-off (on a clock of the test's), the
// measure of a request before it is decoded, and what the log makes of outside text.
#include "AppServer.h"
#include "LoginThrottle.h"
#include "RemoteWire.h"
#include "ServiceLog.h"
#include "WireBounds.h"

#include "BorvanAppServer.pb.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <grpc/support/log.h>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pb = borvan::remote;
using namespace std::chrono_literals;

namespace {

// A clock the test moves by hand.
struct TTestClock {
    TLoginThrottle::Clock::time_point Now{std::chrono::hours(1)};
    std::function<TLoginThrottle::Clock::time_point()> Function()
    {
        return [this] { return Now; };
    }
};

// One attempt through the back-off as the service makes it: decided (at once, or when the
// attempt before it ends), then checked and ended as refused or accepted.
struct TAttempt {
    bool Decided = false;
    TLoginThrottle::TDecision Decision;
};

std::shared_ptr<TAttempt> begin(TLoginThrottle& throttle, const QString& user, const QString& address)
{
    auto attempt = std::make_shared<TAttempt>();
    throttle.Begin(user, address, [] { return true; }, [attempt](TLoginThrottle::TDecision d) {
        attempt->Decided = true;
        attempt->Decision = d;
    });
    return attempt;
}

// What a guess from user at address meets now: "checked" (then refused), or "waits".
QString guess(TLoginThrottle& throttle, const QString& user, const QString& address)
{
    const auto attempt = begin(throttle, user, address);
    if (!attempt->Decided)
        return QStringLiteral("queued");
    if (!attempt->Decision.Allowed)
        return QStringLiteral("waits");
    throttle.Refused(user, address);
    return QStringLiteral("checked");
}

std::string bytesOf(const google::protobuf::Message& message)
{
    return message.SerializeAsString();
}

pb::ApplyUpdatesRequest deltaRequest(int rows, int values)
{
    pb::ApplyUpdatesRequest request;
    request.set_provider("DtsPNmLqmre");
    request.set_apply_id("0b6a2c1e-6f1d-4a53-9b54-2a8b3d1c9e77");
    pb::Delta* delta = request.mutable_delta();
    for (int f = 0; f < std::min(values, 12); ++f)
        delta->add_fields()->set_name("CAMPO");
    for (int r = 0; r < rows; ++r) {
        pb::DeltaRow* row = delta->add_rows();
        row->set_kind(pb::UK_INSERT);
        for (int v = 0; v < values; ++v)
            row->mutable_new_values()->add_values()->set_text("S");
    }
    return request;
}

pb::Value nested(int depth)
{
    pb::Value value;
    value.set_text("hoja");
    for (int i = 0; i < depth; ++i) {
        pb::Value outer;
        *outer.mutable_list()->add_values() = value;
        value = outer;
    }
    return value;
}

} // namespace

class tst_ServiceGuards : public QObject {
    Q_OBJECT

private slots:
    void refusalsWaitPerUserAndAddress();
    void addressSlowedAsAWhole();
    void simultaneousAttemptsTakeTurns();
    void abandonedAttemptCountsForNothing();
    void requestsMeasuredBeforeDecoding_data();
    void requestsMeasuredBeforeDecoding();
    void decodedSizeOfAnEmptyValueFlood();
    void logLinesStayWhole_data();
    void logLinesStayWhole();
    void messagesGoThroughTheLog_data();
    void messagesGoThroughTheLog();
};

// The wait doubles with each refusal of a user at one address, and the same user from
// another address is checked at once: the person at their own desk never waits for
// someone else's guesses.
void tst_ServiceGuards::refusalsWaitPerUserAndAddress()
{
    TTestClock clock;
    TLoginThrottle throttle({1000ms, 8000ms, 900000ms, 10}, clock.Function());
    const QString attacker = QStringLiteral("10.0.0.9"), desk = QStringLiteral("10.0.0.2");

    QCOMPARE(guess(throttle, QStringLiteral("ADMIN"), attacker), QStringLiteral("checked"));
    QCOMPARE(guess(throttle, QStringLiteral("admin "), attacker), QStringLiteral("waits"));   // codes compare as typed
    clock.Now += 1001ms;
    QCOMPARE(guess(throttle, QStringLiteral("ADMIN"), attacker), QStringLiteral("checked"));
    clock.Now += 1001ms;
    QCOMPARE(guess(throttle, QStringLiteral("ADMIN"), attacker), QStringLiteral("waits"));   // 2 s after the second
    clock.Now += 1000ms;
    QCOMPARE(guess(throttle, QStringLiteral("ADMIN"), attacker), QStringLiteral("checked"));
    const auto waiting = begin(throttle, QStringLiteral("ADMIN"), attacker);
    QVERIFY(!waiting->Decision.Allowed);
    QCOMPARE(waiting->Decision.Wait, 4000ms);

    // Meanwhile the real ADMIN at their desk is checked at once, and accepted.
    const auto real = begin(throttle, QStringLiteral("ADMIN"), desk);
    QVERIFY(real->Decided && real->Decision.Allowed);
    throttle.Accepted(QStringLiteral("ADMIN"), desk);

    // The bound holds, and a quiet address is forgotten.
    for (int i = 0; i < 6; ++i) {
        clock.Now += 9000ms;
        guess(throttle, QStringLiteral("ADMIN"), attacker);
    }
    QCOMPARE(begin(throttle, QStringLiteral("ADMIN"), attacker)->Decision.Wait, 8000ms);
    clock.Now += 16min;
    QCOMPARE(guess(throttle, QStringLiteral("ADMIN"), attacker), QStringLiteral("checked"));
    QCOMPARE(begin(throttle, QStringLiteral("ADMIN"), attacker)->Decision.Wait, 1000ms);
}

// One address trying many users: free up to its allowance, then every attempt from it
// waits, whoever it names; other addresses are not touched.
void tst_ServiceGuards::addressSlowedAsAWhole()
{
    TTestClock clock;
    TLoginThrottle throttle({1000ms, 60000ms, 900000ms, 3}, clock.Function());
    const QString scanner = QStringLiteral("192.0.2.7");
    QStringList seen;
    for (int i = 0; i < 5; ++i)
        seen << guess(throttle, QStringLiteral("U%1").arg(i), scanner);
    QCOMPARE(seen, QStringList({"checked", "checked", "checked", "waits", "waits"}));
    QCOMPARE(guess(throttle, QStringLiteral("U9"), QStringLiteral("192.0.2.8")), QStringLiteral("checked"));
    clock.Now += 1001ms;
    QCOMPARE(guess(throttle, QStringLiteral("U5"), scanner), QStringLiteral("checked"));
    QCOMPARE(guess(throttle, QStringLiteral("U6"), scanner), QStringLiteral("waits"));
}

// Attempts sent at once are decided one at a time per user and address (and up to the
// allowance per address): forty guesses at once get one password check, not forty, and
// several logins of one user at once each get in, in turn.
void tst_ServiceGuards::simultaneousAttemptsTakeTurns()
{
    TTestClock clock;
    TLoginThrottle throttle({1000ms, 60000ms, 900000ms, 10}, clock.Function());
    const QString address = QStringLiteral("198.51.100.4");
    std::vector<std::shared_ptr<TAttempt>> guesses;
    for (int i = 0; i < 40; ++i)
        guesses.push_back(begin(throttle, QStringLiteral("ADMIN"), address));
    QVERIFY(guesses[0]->Decided && guesses[0]->Decision.Allowed);
    QVERIFY(std::none_of(guesses.begin() + 1, guesses.end(), [](const auto& g) { return g->Decided; }));
    throttle.Refused(QStringLiteral("ADMIN"), address);
    const int checked = int(std::count_if(guesses.begin(), guesses.end(), [](const auto& g) { return g->Decision.Allowed; }));
    QCOMPARE(checked, 1);
    QVERIFY(std::all_of(guesses.begin(), guesses.end(), [](const auto& g) { return g->Decided; }));

    std::vector<std::shared_ptr<TAttempt>> desks;
    for (int i = 0; i < 3; ++i)
        desks.push_back(begin(throttle, QStringLiteral("MARIA"), address));
    for (int i = 0; i < 3; ++i) {
        QVERIFY2(desks[std::size_t(i)]->Decided && desks[std::size_t(i)]->Decision.Allowed, qPrintable(QString::number(i)));
        throttle.Accepted(QStringLiteral("MARIA"), address);
    }
}

// A check that never came to a verdict (the database was down) neither slows the next
// attempt nor keeps it waiting its turn.
void tst_ServiceGuards::abandonedAttemptCountsForNothing()
{
    TTestClock clock;
    TLoginThrottle throttle({1000ms, 60000ms, 900000ms, 10}, clock.Function());
    const auto first = begin(throttle, QStringLiteral("ADMIN"), QStringLiteral("10.1.1.1"));
    const auto second = begin(throttle, QStringLiteral("ADMIN"), QStringLiteral("10.1.1.1"));
    QVERIFY(first->Decision.Allowed && !second->Decided);
    throttle.Abandoned(QStringLiteral("ADMIN"), QStringLiteral("10.1.1.1"));
    QVERIFY(second->Decided && second->Decision.Allowed);
}

void tst_ServiceGuards::requestsMeasuredBeforeDecoding_data()
{
    QTest::addColumn<QByteArray>("kind");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("refusal");   // empty: measured
    QTest::addColumn<qint64>("values");

    QTest::newRow("a save of ten rows") << QByteArray("apply") << QByteArray::fromStdString(bytesOf(deltaRequest(10, 12)))
                                        << QString() << qint64(120);
    QTest::newRow("a row with more values than fields may be")
        << QByteArray("apply") << QByteArray::fromStdString(bytesOf(deltaRequest(1, 1025))) << "valores en una fila" << qint64(0);
    pb::ApplyUpdatesRequest longId = deltaRequest(1, 1);
    longId.set_apply_id(std::string(65, 'x'));
    QTest::newRow("a save's name past its length") << QByteArray("apply") << QByteArray::fromStdString(bytesOf(longId))
                                                   << "apply_id" << qint64(0);

    pb::InvokeRequest invoke;
    invoke.set_method("BuscarPathProgramaArreglo");
    *invoke.add_args() = nested(16);
    QTest::newRow("lists sixteen deep") << QByteArray("invoke") << QByteArray::fromStdString(bytesOf(invoke)) << QString()
                                        << qint64(17);
    invoke.clear_args();
    *invoke.add_args() = nested(50);
    QTest::newRow("lists fifty deep") << QByteArray("invoke") << QByteArray::fromStdString(bytesOf(invoke))
                                      << "anidadas en más de 16 niveles" << qint64(0);
    invoke.clear_args();
    for (int i = 0; i < 1001; ++i)
        invoke.add_args();
    QTest::newRow("a thousand and one arguments") << QByteArray("invoke") << QByteArray::fromStdString(bytesOf(invoke))
                                                  << "más parámetros" << qint64(0);

    pb::GetRecordsRequest read;
    read.set_provider("DtsPTemporal");
    read.set_command_text(std::string(2 << 20, ' '));
    QTest::newRow("a query of two MiB") << QByteArray("records") << QByteArray::fromStdString(bytesOf(read))
                                        << "demasiado larga" << qint64(0);
    read.set_command_text("SELECT * FROM NM_LQMRE WHERE COD_EMPR = :E");
    pb::Param* param = read.add_params();
    param->set_name("E");
    param->mutable_value()->set_int32_value(1);
    QTest::newRow("a read with one parameter") << QByteArray("records") << QByteArray::fromStdString(bytesOf(read)) << QString()
                                               << qint64(1);

    const std::string whole = bytesOf(deltaRequest(3, 3));
    QTest::newRow("cut short") << QByteArray("apply") << QByteArray::fromStdString(whole.substr(0, whole.size() - 2))
                               << "no es un mensaje válido" << qint64(0);
    QTest::newRow("a length past the end") << QByteArray("apply") << QByteArray("\x1a\xff\xff\xff\x0f", 5)
                                           << "no es un mensaje válido" << qint64(0);
    QTest::newRow("a group") << QByteArray("apply") << QByteArray("\x1b", 1) << "no es un mensaje válido" << qint64(0);
}

void tst_ServiceGuards::requestsMeasuredBeforeDecoding()
{
    QFETCH(QByteArray, kind);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, refusal);
    QFETCH(qint64, values);
    const std::string_view view(bytes.constData(), std::size_t(bytes.size()));
    try {
        const WireBounds::TCost cost = kind == "apply"    ? WireBounds::MeasureApplyUpdates(view)
                                       : kind == "invoke" ? WireBounds::MeasureInvoke(view)
                                                          : WireBounds::MeasureGetRecords(view);
        QVERIFY2(refusal.isEmpty(), "measured a request that should be refused");
        QCOMPARE(cost.Values, values);
        QCOMPARE(cost.Bytes, qint64(bytes.size()));
    } catch (const EServerError& e) {
        QVERIFY2(!refusal.isEmpty() && e.Message().contains(refusal), qPrintable(e.Message()));
    }
}

// A row of empty values costs two bytes a value on the wire and far more decoded: the
// estimate says so before anything is built, so the service can refuse it.
void tst_ServiceGuards::decodedSizeOfAnEmptyValueFlood()
{
    pb::ApplyUpdatesRequest request = deltaRequest(0, 0);
    pb::Delta* delta = request.mutable_delta();
    for (int f = 0; f < 1000; ++f)
        delta->add_fields()->set_name("F");
    for (int r = 0; r < 2000; ++r) {
        pb::Row* values = delta->add_rows()->mutable_new_values();
        for (int v = 0; v < 1000; ++v)
            values->add_values();
    }
    const std::string bytes = bytesOf(request);
    const WireBounds::TCost cost = WireBounds::MeasureApplyUpdates(bytes);
    QCOMPARE(cost.Values, qint64(2000000));
    QVERIFY2(cost.DecodedBytes() > 50 * qint64(bytes.size()), qPrintable(QString::number(cost.DecodedBytes())));
}

void tst_ServiceGuards::logLinesStayWhole_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("written");
    QTest::newRow("a forged line") << QStringLiteral("X\n2027-01-01T00:00:00Z borvan-appserver: login accepted user=\"ADMIN\"")
                                   << QStringLiteral("X\\n2027-01-01T00:00:00Z borvan-appserver: login accepted user=\"ADMIN\"");
    QTest::newRow("carriage return and escape") << QStringLiteral("a\r\x1b[2Jb") << QStringLiteral("a\\r\\u{001B}[2Jb");
    QTest::newRow("line separator") << QStringLiteral("a\u2028b") << QStringLiteral("a\\u{2028}b");
    QTest::newRow("right-to-left override") << QStringLiteral("nimda\u202E") << QStringLiteral("nimda\\u{202E}");
    QTest::newRow("a lone surrogate") << QString(QChar(0xD800)) << QStringLiteral("\\u{D800}");
    QTest::newRow("letters of every kind stay") << QStringLiteral("Ñandú 名前 \U0001F600") << QStringLiteral("Ñandú 名前 \U0001F600");
}

void tst_ServiceGuards::logLinesStayWhole()
{
    QFETCH(QString, text);
    QFETCH(QString, written);
    QCOMPARE(ServiceLog::Escaped(text), written);
    if (text.size() <= 64)
        QCOMPARE(ServiceLog::Quoted(text), QLatin1Char('"') + QString(written).replace(QLatin1String("\""), QLatin1String("\\\"")) + QLatin1Char('"'));
    // Twenty million characters make one line of bounded length.
    const QString huge = QString(20'000'000, QLatin1Char('A')) + text;
    const QString cut = ServiceLog::Escaped(huge);
    QVERIFY(cut.size() < ServiceLog::kMaxLineLength + 64);
    QVERIFY(cut.endsWith(QStringLiteral("caracteres más)")));
}

namespace {

// What the process writes on standard error while write runs, the service's log opened on
// it (as the journal's stream when journal is set) with threshold as its threshold.
QString logged(bool journal, ServiceLog::TPriority threshold, const std::function<void()>& write)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("stderr"));
    const int file = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    struct stat info {};
    ::fstat(file, &info);
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
    const QByteArray previous = qgetenv("JOURNAL_STREAM");
    qputenv("JOURNAL_STREAM", journal ? QByteArray::number(qulonglong(info.st_dev)) + ':' + QByteArray::number(qulonglong(info.st_ino))
                                      : QByteArray("0:0"));
    ServiceLog::Open();
    ServiceLog::SetThreshold(threshold);
    write();
    // QtTest's own handler back; the transport's messages keep going through the log.
    qInstallMessageHandler(nullptr);
    ServiceLog::SetThreshold(ServiceLog::TPriority::Info);
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    qputenv("JOURNAL_STREAM", previous);
    QFile out(path);
    out.open(QIODevice::ReadOnly);
    return QString::fromUtf8(out.readAll());
}

} // namespace

void tst_ServiceGuards::messagesGoThroughTheLog_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("priority");   // the journal's; 0: left out at the info threshold
    QTest::newRow("qCritical") << "qCritical" << 3;
    QTest::newRow("qWarning") << "qWarning" << 4;
    QTest::newRow("qInfo") << "qInfo" << 6;
    QTest::newRow("qDebug below the threshold") << "qDebug" << 0;
    QTest::newRow("the transport's error") << "gpr_log" << 3;
    QTest::newRow("the service's own event") << "Write" << 6;
}

// Qt's messages and the transport's go through the service's log with their priority, a
// message of several lines as one line; in the journal's format without a time stamp.
void tst_ServiceGuards::messagesGoThroughTheLog()
{
    QFETCH(QString, source);
    QFETCH(int, priority);
    const auto write = [&] {
        const char* text = "primera línea\nsegunda\r\n\x1b[2J";
        if (source == QLatin1String("qCritical"))
            qCritical("%s", text);
        else if (source == QLatin1String("qWarning"))
            qWarning("%s", text);
        else if (source == QLatin1String("qInfo"))
            qInfo("%s", text);
        else if (source == QLatin1String("qDebug"))
            qDebug("%s", text);
        else if (source == QLatin1String("gpr_log"))
            gpr_log(GPR_ERROR, "%s", text);
        else
            ServiceLog::Write(QString::fromUtf8(text));
    };
    const QString escaped = QStringLiteral("primera línea\\nsegunda\\r\\n\\u{001B}[2J");
    const QString prefix = source == QLatin1String("gpr_log") ? QStringLiteral("transport: ") : QString();

    const QString journal = logged(true, ServiceLog::TPriority::Info, write);
    const QString plain = logged(false, ServiceLog::TPriority::Info, write);
    if (priority == 0) {
        QCOMPARE(journal, QString());
        QCOMPARE(plain, QString());
        QCOMPARE(logged(true, ServiceLog::TPriority::Debug, write), QStringLiteral("<7>") + escaped + QLatin1Char('\n'));
        return;
    }
    QCOMPARE(journal, QStringLiteral("<%1>").arg(priority) + prefix + escaped + QLatin1Char('\n'));
    const QString word = priority == 3 ? QStringLiteral("error") : priority == 4 ? QStringLiteral("warning") : QStringLiteral("info");
    const QRegularExpression line(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z borvan-appserver: %1: %2\n$")
                                      .arg(word, QRegularExpression::escape(prefix + escaped)));
    QVERIFY2(line.match(plain).hasMatch(), qPrintable(plain));
}

QTEST_GUILESS_MAIN(tst_ServiceGuards)
#include "tst_service_guards.moc"
