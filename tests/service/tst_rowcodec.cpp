// The packed rows of the service's replies (RowCodec.h): every kind of value comes back
// with its type and value, and bytes that are not a packing are refused whole.
#include "AppServer.h"
#include "RowCodec.h"

#include <QDateTime>
#include <QTest>
#include <cmath>
#include <limits>

Q_DECLARE_METATYPE(std::vector<TRow>)

namespace {

// Decode adds to the vector it is given, so an empty one gives back exactly the rows encoded. A
// refusal by either call passes through to the test.
std::vector<TRow> roundTrip(const std::vector<TRow>& rows)
{
    std::vector<TRow> back;
    RowCodec::Decode(RowCodec::Encode(rows), back);
    return back;
}

// The same value with the same type: QVariant's == converts between types, and NaN is
// never equal to itself.
bool sameValue(const QVariant& a, const QVariant& b)
{
    // Nulls are settled first: two of them match whatever types they carry, and one never matches
    // a value.
    if (a.isNull() || b.isNull())
        return a.isNull() && b.isNull();
    // Without this an int 7 would equal a 64-bit 7, and a codec that changed the type would pass.
    if (a.typeId() != b.typeId())
        return false;
    if (a.typeId() == QMetaType::Double && std::isnan(a.toDouble()))
        return std::isnan(b.toDouble());
    // QDateTime's == compares moments: 23:00 at -05:00 equals 04:00 UTC of the next day. The kind
    // of time and its offset are compared too, so a value moved to another zone is a difference.
    if (a.typeId() == QMetaType::QDateTime)
        return a.toDateTime() == b.toDateTime() && a.toDateTime().timeSpec() == b.toDateTime().timeSpec()
               && a.toDateTime().offsetFromUtc() == b.toDateTime().offsetFromUtc();
    // Elements go through this same function, because comparing whole lists would let converted
    // types and NaN in by the back door. The sizes are compared first, which keeps y.at(i) in
    // range.
    if (a.typeId() == QMetaType::QVariantList) {
        const QVariantList x = a.toList(), y = b.toList();
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i)
            if (!sameValue(x.at(i), y.at(i)))
                return false;
        return true;
    }
    return a == b;
}

QString describe(const QVariant& v)
{
    // An invalid QVariant has no type name, and a null pointer must not reach QLatin1String.
    return QStringLiteral("%1(%2)").arg(QLatin1String(v.typeName() ? v.typeName() : "null"), v.toString());
}

// Takes ints so that bytes such as 0x80 can be listed without a narrowing error where char is
// signed; the cast keeps the low eight bits. Zero bytes are kept, since the string carries its own
// length.
std::string bytes(std::initializer_list<int> list)
{
    std::string out;
    for (int b : list)
        out.push_back(char(b));
    return out;
}

} // namespace

class tst_RowCodec : public QObject {
    Q_OBJECT

private slots:
    void valuesKeepTypeAndValue_data();
    void valuesKeepTypeAndValue();
    void rowsKeepTheirShape();
    void packingIsTheLayout_data();
    void packingIsTheLayout();
    void malformedIsRefusedWhole_data();
    void malformedIsRefusedWhole();
};

void tst_RowCodec::valuesKeepTypeAndValue_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QVariant>("expected");   // what a reader gets; invalid: the value itself

    // 201 characters but 202 bytes in UTF-8, as ñ takes two. A length byte carries seven bits, at
    // most 127, so this length needs two bytes.
    const QString longText = QString(200, QLatin1Char('x')) + QStringLiteral("ñ");
    QTest::newRow("null") << QVariant() << QVariant();
    QTest::newRow("null text") << QVariant(QString()) << QVariant();
    QTest::newRow("empty text") << QVariant(QStringLiteral("")) << QVariant();
    QTest::newRow("text") << QVariant(QStringLiteral("Renuncia voluntaria")) << QVariant();
    QTest::newRow("non-ASCII text") << QVariant(QStringLiteral("año ñandú € 𝄞")) << QVariant();
    // Longer than a one-byte length: the converted text moves down behind its length.
    QTest::newRow("long text") << QVariant(longText) << QVariant();
    // At 43 characters the longest possible text first outgrows a one-byte length: 43 × 3 = 129
    // bytes, while 42 × 3 = 126 still fits. This row really takes 43 bytes and the next one 129,
    // so the same character count ends on both sides of 127.
    QTest::newRow("43 ASCII characters") << QVariant(QString(43, QLatin1Char('a'))) << QVariant();
    QTest::newRow("43 three-byte characters") << QVariant(QString(43, QChar(0x20AC))) << QVariant();
    QTest::newRow("int32 min") << QVariant(std::numeric_limits<int>::min()) << QVariant();
    QTest::newRow("int32 max") << QVariant(std::numeric_limits<int>::max()) << QVariant();
    QTest::newRow("short as int32") << QVariant::fromValue(short(-7)) << QVariant(-7);
    QTest::newRow("int64 min") << QVariant(std::numeric_limits<qlonglong>::min()) << QVariant();
    QTest::newRow("int64 max") << QVariant(std::numeric_limits<qlonglong>::max()) << QVariant();
    // 4,000,000,000 is above the int32 maximum of 2,147,483,647, so the value widens to 64 bits
    // and comes back signed.
    QTest::newRow("uint as int64") << QVariant(4000000000u) << QVariant(qlonglong(4000000000));
    QTest::newRow("real") << QVariant(1234.5625) << QVariant();
    QTest::newRow("negative zero") << QVariant(-0.0) << QVariant();
    QTest::newRow("infinity") << QVariant(-std::numeric_limits<double>::infinity()) << QVariant();
    QTest::newRow("NaN") << QVariant(std::numeric_limits<double>::quiet_NaN()) << QVariant();
    // 0.5 is exact in both float and double, so the widened value can be compared with ==.
    QTest::newRow("float as real") << QVariant(0.5f) << QVariant(0.5);
    QTest::newRow("false") << QVariant(false) << QVariant();
    QTest::newRow("true") << QVariant(true) << QVariant();
    QTest::newRow("date") << QVariant(QDate(2026, 12, 24)) << QVariant();
    QTest::newRow("date before the common era") << QVariant(QDate(-44, 3, 15)) << QVariant();
    QTest::newRow("midnight") << QVariant(QTime(0, 0)) << QVariant();
    // 86,399,999 ms, the last valid time of day; the malformed rows refuse the next one,
    // 86,400,000.
    QTest::newRow("last millisecond") << QVariant(QTime(23, 59, 59, 999)) << QVariant();
    QTest::newRow("local date-time") << QVariant(QDateTime(QDate(2026, 12, 1), QTime(8, 30))) << QVariant();
    QTest::newRow("UTC date-time") << QVariant(QDateTime(QDate(2026, 12, 1), QTime(8, 30, 1, 5), Qt::UTC)) << QVariant();
    QTest::newRow("offset date-time")
        << QVariant(QDateTime(QDate(2026, 12, 1), QTime(23, 0), Qt::OffsetFromUTC, -5 * 3600)) << QVariant();
    // The length is given because the first byte is zero: read as a C string, this would be empty.
    QTest::newRow("bytes") << QVariant(QByteArray("\0\xff\x01", 3)) << QVariant();
    QTest::newRow("list") << QVariant(QVariantList{1, QStringLiteral("a"), QVariant(), QVariantList{true}}) << QVariant();
    // Types without a form of their own come back as the nearest one: a string list as a plain
    // list, and a QChar below as text.
    QTest::newRow("string list") << QVariant(QStringList{QStringLiteral("a"), QStringLiteral("b")})
                                 << QVariant(QVariantList{QStringLiteral("a"), QStringLiteral("b")});
    QTest::newRow("other type as text") << QVariant(QChar(0xF1)) << QVariant(QStringLiteral("ñ"));
}

void tst_RowCodec::valuesKeepTypeAndValue()
{
    QFETCH(QVariant, value);
    QFETCH(QVariant, expected);
    // The null rows end up here as well, and there the value is itself the null that is expected.
    if (!expected.isValid())
        expected = value;
    // Alone, and in a column where the same bytes come again and a different value comes
    // between: a reader that shares the value above must not share the wrong one.
    const std::vector<TRow> rows{{value}, {value}, {QStringLiteral("otro")}, {value}};
    const std::vector<TRow> back = roundTrip(rows);
    QCOMPARE(back.size(), rows.size());
    // Row 2 is the different value in between and is checked on its own below. Row 3 is the
    // telling one: it must match rows 0 and 1, not the row just above it.
    for (std::size_t i : {0, 1, 3}) {
        QCOMPARE(back[i].size(), 1);
        QVERIFY2(sameValue(back[i].at(0), expected),
                 qPrintable(QStringLiteral("row %1: %2, expected %3").arg(i).arg(describe(back[i].at(0)), describe(expected))));
    }
    QCOMPARE(back[2].at(0), QVariant(QStringLiteral("otro")));
}

void tst_RowCodec::rowsKeepTheirShape()
{
    // No rows, rows of different lengths, and rows appended after those already there.
    QVERIFY(roundTrip({}).empty());
    const std::vector<TRow> ragged{{QStringLiteral("a"), 1}, {}, {QVariant(), QVariant(), QStringLiteral("c")}};
    // One row is there beforehand, so the three decoded ones land at 1 to 3: the total is 4 and
    // every comparison is shifted by one.
    std::vector<TRow> rows{{QStringLiteral("antes")}};
    RowCodec::Decode(RowCodec::Encode(ragged), rows);
    QCOMPARE(rows.size(), std::size_t(4));
    QCOMPARE(rows[0], TRow{QStringLiteral("antes")});
    for (std::size_t i = 0; i < ragged.size(); ++i) {
        QCOMPARE(rows[i + 1].size(), ragged[i].size());
        for (qsizetype v = 0; v < ragged[i].size(); ++v)
            QVERIFY(sameValue(rows[i + 1].at(v), ragged[i].at(v)));
    }
    // A part of the rows, as a reply in pieces would carry them.
    std::string part;
    // Starts at row 1 and takes 2 rows: the empty one and the one with three values. The "c" found
    // in tail[1] shows that the second number is a count, not an end.
    RowCodec::Encode(ragged, 1, 2, part);
    std::vector<TRow> tail;
    RowCodec::Decode(part, tail);
    QCOMPARE(tail.size(), std::size_t(2));
    QCOMPARE(tail[1].at(2), QVariant(QStringLiteral("c")));
}

void tst_RowCodec::packingIsTheLayout_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QByteArray>("expected");   // the value's bytes in hex, after version 1, one row, one value

    QTest::newRow("null") << QVariant() << QByteArray("00");
    QTest::newRow("text in UTF-8") << QVariant(QStringLiteral("año")) << QByteArray("01 04 61c3b16f");
    QTest::newRow("text of a two-byte length")
        << QVariant(QString(130, QLatin1Char('x'))) << QByteArray("01 8201" + QByteArray(130, 'x').toHex());
    QTest::newRow("int32 -1 zigzagged") << QVariant(-1) << QByteArray("02 01");
    QTest::newRow("int32 150 in two bytes") << QVariant(150) << QByteArray("02 ac02");
    QTest::newRow("int32 min") << QVariant(std::numeric_limits<int>::min()) << QByteArray("02 ffffffff0f");
    QTest::newRow("int64 min in ten bytes") << QVariant(std::numeric_limits<qlonglong>::min())
                                            << QByteArray("03 ffffffffffffffffff01");
    QTest::newRow("int64 max") << QVariant(std::numeric_limits<qlonglong>::max()) << QByteArray("03 feffffffffffffffff01");
    QTest::newRow("real little-endian") << QVariant(1.5) << QByteArray("04 000000000000f83f");
    QTest::newRow("false") << QVariant(false) << QByteArray("05");
    QTest::newRow("true") << QVariant(true) << QByteArray("06");
    QTest::newRow("date as zigzag Julian day") << QVariant(QDate(2026, 12, 24)) << QByteArray("07 aebbac02");
    QTest::newRow("time in milliseconds") << QVariant(QTime(23, 59, 59, 999)) << QByteArray("08 ffb79929");
    QTest::newRow("local date-time")
        << QVariant(QDateTime(QDate(2026, 12, 1), QTime(8, 30))) << QByteArray("09 80bbac02 c0d6cb0e 00");
    QTest::newRow("UTC date-time")
        << QVariant(QDateTime(QDate(2026, 12, 1), QTime(8, 30), Qt::UTC)) << QByteArray("09 80bbac02 c0d6cb0e 01");
    QTest::newRow("offset date-time")
        << QVariant(QDateTime(QDate(2026, 12, 1), QTime(23, 0), Qt::OffsetFromUTC, -5 * 3600))
        << QByteArray("09 80bbac02 80dbbd27 02 9f9902");
    QTest::newRow("bytes") << QVariant(QByteArray("\0\xff", 2)) << QByteArray("0a 02 00ff");
    QTest::newRow("list") << QVariant(QVariantList{1, QVariant()}) << QByteArray("0b 02 0202 00");
}

// The bytes themselves, as BorvanAppServer.proto lays them out: desktops and services of
// other builds read them.
void tst_RowCodec::packingIsTheLayout()
{
    QFETCH(QVariant, value);
    QFETCH(QByteArray, expected);
    const std::string packed = RowCodec::Encode({TRow{value}});
    QCOMPARE(QByteArray::fromStdString(packed).toHex(), "010101" + expected.replace(' ', ""));
}

void tst_RowCodec::malformedIsRefusedWhole_data()
{
    QTest::addColumn<std::string>("packed");
    // Version 1, one row of one value, then the value's tag and payload.
    auto oneValue = [](std::initializer_list<int> value) {
        // Most rows below use this valid header, so the refusal has to come from the value itself.
        std::string out = bytes({1, 1, 1});
        out += bytes(value);
        return out;
    };
    QTest::newRow("nothing") << std::string();
    QTest::newRow("another version") << bytes({2, 0});
    QTest::newRow("more rows than bytes") << bytes({1, 5, 0});
    QTest::newRow("more values than bytes") << bytes({1, 1, 9, 0});
    // Two rows are announced. The first is complete, one value with tag 0, a null; the second
    // promises a value and the bytes end. A whole row has thus been read before the fault appears.
    QTest::newRow("cut inside a row") << bytes({1, 2, 1, 0, 1});
    // One row with one null is complete after four bytes; the fifth belongs to nothing.
    QTest::newRow("bytes after the rows") << bytes({1, 1, 1, 0, 0});
    QTest::newRow("unknown tag") << oneValue({12});
    QTest::newRow("text longer than the bytes") << oneValue({1, 5, 'a', 'b'});
    // Each byte carries seven bits, lowest first, and its high bit says that more follow. Four
    // empty groups and then 0x10 give 16 × 2^28 = 2^32, beyond an int32 even if halved by a zigzag
    // sign.
    QTest::newRow("int32 out of range") << oneValue({2, 0x80, 0x80, 0x80, 0x80, 0x10});
    // Ten groups of seven bits already cover 64 bits, so an eleventh byte is refused although it
    // adds so little.
    QTest::newRow("varint of eleven bytes")
        << oneValue({3, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01});
    // Nine full groups fill 63 bits, which leaves one bit for the tenth byte. Its 0x02 would be
    // bit 64.
    QTest::newRow("varint past 64 bits") << oneValue({3, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02});
    QTest::newRow("real of seven bytes") << oneValue({4, 0, 0, 0, 0, 0, 0, 0});
    // The groups are 0, 56, 25 and 41: 56 × 128 + 25 × 16,384 + 41 × 2,097,152 = 86,400,000, one
    // millisecond past the last valid time.
    QTest::newRow("time past midnight") << oneValue({8, 0x80, 0xb8, 0x99, 0x29});   // 86,400,000
    QTest::newRow("date-time of unknown kind") << oneValue({9, 0, 0, 3});
    // The offset is signed and travels doubled (zigzag): 2 + 70 × 128 + 10 × 16,384 = 172,802,
    // half of which is 86,401. The 2 before it is the kind that carries an offset; the row above
    // uses 3.
    QTest::newRow("offset over a day") << oneValue({9, 0, 0, 2, 0x82, 0xc6, 0x0a});   // 86,401 s
    QTest::newRow("list longer than the bytes") << oneValue({11, 3, 0});
    // Each pair 11, 1 opens a list of one element, and the last 0 is the null inside the
    // innermost. All the lengths agree, so the depth is the only ground for refusal.
    std::string deep = bytes({1, 1, 1});
    for (int i = 0; i < 17; ++i)
        deep += bytes({11, 1});
    deep += bytes({0});
    QTest::newRow("lists 17 deep") << deep;
}

void tst_RowCodec::malformedIsRefusedWhole()
{
    QFETCH(std::string, packed);
    // The row already there shows that a failed Decode leaves its target untouched: rows read
    // before the fault must not be added, nor earlier ones lost. The exception must be
    // EServerError; any other type fails the test.
    std::vector<TRow> rows{{QStringLiteral("antes")}};
    QVERIFY_THROWS_EXCEPTION(EServerError, RowCodec::Decode(packed, rows));
    QCOMPARE(rows.size(), std::size_t(1));
    QCOMPARE(rows[0], TRow{QStringLiteral("antes")});
}

// Nothing here needs a window, so the tests run on a QCoreApplication and no display is required.
QTEST_GUILESS_MAIN(tst_RowCodec)
#include "tst_rowcodec.moc"
