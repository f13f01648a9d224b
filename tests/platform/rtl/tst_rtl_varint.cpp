// The platform's own varints (Varint.h): their bytes, the numbers read back, the reads that
// stop, and that they are protobuf's varints and sint64 byte for byte.
#include "Varint.h"

#include <QTest>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include <limits>
#include <random>

using google::protobuf::io::CodedOutputStream;
using google::protobuf::internal::WireFormatLite;

namespace {

QByteArray encoded(std::uint64_t v)
{
    // Append adds to the end of the array it is given, so starting from an empty one leaves the
    // varint's bytes alone.
    QByteArray out;
    Varint::Append(out, v);
    return out;
}

QByteArray protobufs(std::uint64_t v)
{
    // WriteVarint64ToArray writes without checking for room, so the buffer has to hold the longest
    // varint. A 64-bit number at seven bits a byte needs ten.
    std::uint8_t bytes[Varint::kMaxBytes];
    // The call returns the address just past the last byte written; its distance from the start is
    // the length.
    const std::uint8_t* end = CodedOutputStream::WriteVarint64ToArray(v, bytes);
    return QByteArray(reinterpret_cast<const char*>(bytes), end - bytes);
}

} // namespace

class tst_Varint : public QObject {
    Q_OBJECT

private slots:
    void bytes_data();
    void bytes();
    void zigzag_data();
    void zigzag();
    void reads_data();
    void reads();
    void sameAsProtobuf();
};

void tst_Varint::bytes_data()
{
    QTest::addColumn<quint64>("value");
    QTest::addColumn<QByteArray>("expected");   // hex
    QTest::newRow("zero") << quint64(0) << QByteArray("00");
    QTest::newRow("largest of one byte") << quint64(127) << QByteArray("7f");
    QTest::newRow("smallest of two bytes") << quint64(128) << QByteArray("8001");
    // 300 is 10 0101100 in sevens of bits. The low seven, 0x2c, go first with the continuation bit
    // set, giving ac; the rest is 02.
    QTest::newRow("300, protobuf's own example") << quint64(300) << QByteArray("ac02");
    QTest::newRow("largest of 32 bits") << quint64(0xffffffffu) << QByteArray("ffffffff0f");
    // Bits 0 to 62 are zero and fill nine bytes of 80; bit 63 is the lowest bit of the tenth.
    QTest::newRow("highest bit alone, ten bytes") << (quint64(1) << 63) << QByteArray("80808080808080808001");
    QTest::newRow("largest") << std::numeric_limits<quint64>::max() << QByteArray("ffffffffffffffffff01");
}

void tst_Varint::bytes()
{
    QFETCH(quint64, value);
    QFETCH(QByteArray, expected);
    const QByteArray out = encoded(value);
    QCOMPARE(out.toHex(), expected);
    // Read moves p past what it consumed, so ending at the end of the array shows that no byte was
    // left over.
    const char* p = out.constData();
    std::uint64_t back = 0;
    QVERIFY(Varint::Read(p, out.constData() + out.size(), back));
    QCOMPARE(back, value);
    QCOMPARE(p, out.constData() + out.size());
}

void tst_Varint::zigzag_data()
{
    QTest::addColumn<qint64>("value");
    QTest::addColumn<quint64>("expected");
    QTest::newRow("zero") << qint64(0) << quint64(0);
    QTest::newRow("minus one") << qint64(-1) << quint64(1);
    QTest::newRow("one") << qint64(1) << quint64(2);
    QTest::newRow("minus two") << qint64(-2) << quint64(3);
    // Positive numbers double: 2 * (2^63 - 1) is 2^64 - 2, one below the largest unsigned value.
    QTest::newRow("largest") << std::numeric_limits<qint64>::max() << std::numeric_limits<quint64>::max() - 1;
    QTest::newRow("smallest") << std::numeric_limits<qint64>::min() << std::numeric_limits<quint64>::max();
}

void tst_Varint::zigzag()
{
    QFETCH(qint64, value);
    QFETCH(quint64, expected);
    QCOMPARE(Varint::ZigZag(value), expected);
    QCOMPARE(Varint::UnZigZag(expected), value);
}

void tst_Varint::reads_data()
{
    QTest::addColumn<QByteArray>("bytes");   // hex
    QTest::addColumn<bool>("ok");
    QTest::addColumn<quint64>("value");      // also what a failed read leaves
    QTest::addColumn<int>("used");
    QTest::newRow("followed by more") << QByteArray("ac0201") << true << quint64(300) << 2;
    // 80 carries seven zero bits and asks for more, then 00 ends the number. Read does not insist
    // on the shortest form.
    QTest::newRow("a longer form of a small number") << QByteArray("8000") << true << quint64(0) << 2;
    QTest::newRow("nothing") << QByteArray() << false << quint64(0) << 0;
    // ac has its continuation bit set but nothing follows. The low seven bits, 0x2c, have already
    // been stored.
    QTest::newRow("cut after its first byte") << QByteArray("ac") << false << quint64(0x2c) << 1;
    // Nine bytes of ff fill 63 bits, which is the largest qint64. The tenth has room for bit 63
    // alone, so 02 is refused and the first nine bytes' value stays.
    QTest::newRow("tenth byte above 1: past 64 bits")
        << QByteArray("ffffffffffffffffff02") << false << quint64(std::numeric_limits<qint64>::max()) << 10;
    // Reading gives up after the tenth byte, which still asks for more; the eleventh is not
    // consumed.
    QTest::newRow("eleven bytes") << QByteArray("8080808080808080808001") << false << quint64(0) << 10;
}

void tst_Varint::reads()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, ok);
    QFETCH(quint64, value);
    QFETCH(int, used);
    const QByteArray in = QByteArray::fromHex(bytes);
    const char* p = in.constData();
    // A value that no row expects, so a Read that failed without writing its result would be
    // noticed.
    std::uint64_t read = 12345;
    QCOMPARE(Varint::Read(p, in.constData() + in.size(), read), ok);
    QCOMPARE(read, value);
    QCOMPARE(int(p - in.constData()), used);
}

void tst_Varint::sameAsProtobuf()
{
    // A fixed seed gives the same numbers on every run, so a failure can be repeated.
    std::mt19937_64 random(20240131);
    for (int i = 0; i < 20000; ++i) {
        // Every length from one byte to ten, evenly.
        const std::uint64_t v = random() >> (random() % 64);
        QCOMPARE(encoded(v), protobufs(v));
        // Odd rounds flip the sign, so both halves of the signed range are met.
        const auto s = std::int64_t(random() >> (random() % 64)) * (i % 2 ? -1 : 1);
        QCOMPARE(Varint::ZigZag(s), WireFormatLite::ZigZagEncode64(s));
        QCOMPARE(Varint::UnZigZag(Varint::ZigZag(s)), s);
    }
}

QTEST_GUILESS_MAIN(tst_Varint)
#include "tst_rtl_varint.moc"
