/*
 * Packs rows of variants into one run of bytes and reads them back. Encode writes a version byte
 * and a row count, then for each row its value count and its values, which encodeValue puts down
 * as a tag byte plus payload through a TWriter. Decode walks the same sequence with a TReader and
 * decodeValue, raising EServerError through malformed() when the bytes do not fit. An unknown tag
 * cannot be skipped, so the two sides must change together, in step with kLayoutVersion.
 */
#include "RowCodec.h"

#include "AppServer.h"

#include <QDate>
#include <QDateTime>
#include <QStringEncoder>
#include <QTime>

#include <cstring>

namespace RowCodec {

namespace {

// The tag byte in front of each value.
enum Tag : unsigned char {
    // These numbers are the wire format: both ends must give a tag the same number and the same
    // payload.
    tNull = 0,
    tText = 1,
    tInt32 = 2,
    tInt64 = 3,
    tReal = 4,
    // Booleans live in the tag itself and carry no payload.
    tFalse = 5,
    tTrue = 6,
    tDate = 7,
    tTime = 8,
    tDateTime = 9,
    tBlob = 10,
    tList = 11,
};

// Bounds decodeValue's recursion, so nested lists in the input cannot exhaust the stack: sixteen
// levels decode, a seventeenth raises.
constexpr int kMaxListDepth = 16;
constexpr qint64 kMsecsPerDay = 86400000;
constexpr qint64 kMaxOffsetSeconds = 24 * 3600;

// Maps signed to unsigned so that small magnitudes of either sign make short varints: 0, -1, 1, -2
// become 0, 1, 2, 3. The right shift gives all ones for a negative value, which flips the doubled
// bits.
std::uint64_t zigzag(qint64 v)
{
    return (std::uint64_t(v) << 1) ^ std::uint64_t(v >> 63);
}

// Undoes zigzag: the low bit is the sign. For 3, 1 ^ -1 gives -2.
qint64 unzigzag(std::uint64_t v)
{
    return qint64(v >> 1) ^ -qint64(v & 1);
}

// Appends to a string grown by doubling, writing through a pointer: values are small and
// many, so each append must cost no more than a few stores.
class TWriter {
public:
    // Writing starts after what the string already holds, which is why Encode appends.
    explicit TWriter(std::string& out)
        : m_out(out)
        , m_used(out.size())
    {
    }
    // While the writer lives, the string is longer than its content; this trims the slack. Read
    // the string after the writer is gone.
    ~TWriter() { m_out.resize(m_used); }

    // Gives room for n bytes at the end of the content. Growth may move the buffer, so a pointer
    // from an earlier call must not be used after this one. An empty string asked for one byte
    // grows to 65.
    char* Reserve(std::size_t n)
    {
        if (m_out.size() - m_used < n)
            m_out.resize(std::max(m_out.size() * 2, m_used + n + 64));
        return m_out.data() + m_used;
    }
    // Takes the position one past the last byte written, so a caller may use less than it
    // reserved.
    void Commit(char* end) { m_used = std::size_t(end - m_out.data()); }

    void Byte(unsigned char b)
    {
        char* p = Reserve(1);
        *p = char(b);
        Commit(p + 1);
    }
    void Varint(std::uint64_t v)
    {
        // Ten bytes hold the longest 64-bit varint, at seven bits a byte.
        char* p = Reserve(10);
        // Low seven bits go first, and the high bit says that more follow: 300 becomes 0xAC 0x02.
        while (v >= 0x80) {
            *p++ = char(v | 0x80);
            v >>= 7;
        }
        *p++ = char(v);
        Commit(p);
    }
    void TagAndVarint(unsigned char tag, std::uint64_t v)
    {
        Byte(tag);
        Varint(v);
    }
    void Bytes(const char* data, std::size_t n)
    {
        // The length is written before reserving for the data, because it commits and may move the
        // buffer itself.
        Varint(n);
        char* p = Reserve(n);
        if (n)
            std::memcpy(p, data, n);
        Commit(p + n);
    }
    void Text(QStringView s)
    {
        // At most three bytes of UTF-8 per UTF-16 unit. The text is converted after room
        // for the longest length it could have; a shorter length moves it down.
        const std::size_t most = std::size_t(s.size()) * 3;
        // For 50 ASCII characters the worst case is 150 bytes, whose length needs two bytes; the
        // real length, 50, needs one, so the text moves down by one byte.
        const std::size_t room = varintSize(most);
        char* start = Reserve(room + most);
        char* end = m_utf8.appendToBuffer(start + room, s);
        std::size_t n = std::size_t(end - start) - room;
        const std::size_t used = varintSize(n);
        // The ranges overlap, hence memmove. It must run before the length is written.
        if (used < room)
            std::memmove(start + used, start + room, n);
        char* p = start;
        while (n >= 0x80) {
            *p++ = char(n | 0x80);
            n >>= 7;
        }
        *p = char(n);
        Commit(end - (room - used));
    }
    void Real(double d)
    {
        // The exact bits travel, least significant byte first by shifting, so the host's byte
        // order does not matter.
        std::uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        char* p = Reserve(8);
        for (int i = 0; i < 8; ++i)
            *p++ = char(bits >> (8 * i));
        Commit(p);
    }

private:
    static std::size_t varintSize(std::uint64_t v)
    {
        std::size_t n = 1;
        for (; v >= 0x80; v >>= 7)
            ++n;
        return n;
    }

    std::string& m_out;
    std::size_t m_used;
    // Stateless: each text is whole, nothing carries over to the next one.
    QStringEncoder m_utf8{QStringEncoder::Utf8, QStringConverter::Flag::Stateless};
};

// Writes one value as tag and payload, calling itself for list items. Some types merge on the way:
// a null loses its type, short integers come back as int, float as double, and a string list as a
// variant list.
void encodeValue(const QVariant& value, TWriter& w)
{
    if (!value.isValid() || value.isNull()) {
        w.Byte(tNull);
        return;
    }
    switch (value.typeId()) {
    case QMetaType::QString: {
        w.Byte(tText);
        w.Text(*static_cast<const QString*>(value.constData()));
        return;
    }
    case QMetaType::Bool:
        w.Byte(value.toBool() ? tTrue : tFalse);
        return;
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        w.TagAndVarint(tInt32, zigzag(value.toInt()));
        return;
    // Unsigned int goes with the 64-bit types because its upper half does not fit an int.
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        w.TagAndVarint(tInt64, zigzag(value.toLongLong()));
        return;
    case QMetaType::Float:
    case QMetaType::Double:
        w.Byte(tReal);
        w.Real(value.toDouble());
        return;
    case QMetaType::QDate:
        w.TagAndVarint(tDate, zigzag(value.toDate().toJulianDay()));
        return;
    case QMetaType::QTime:
        w.TagAndVarint(tTime, std::uint64_t(value.toTime().msecsSinceStartOfDay()));
        return;
    case QMetaType::QDateTime: {
        const QDateTime dt = value.toDateTime();
        w.TagAndVarint(tDateTime, zigzag(dt.date().toJulianDay()));
        // A negative count cast to unsigned would become a huge number that decodeValue rejects.
        w.Varint(std::uint64_t(std::max(0, dt.time().msecsSinceStartOfDay())));
        // The byte after the time tells how to read it: 1 for UTC, 0 for local time, 2 for an
        // offset in seconds that follows. Local time carries the clock reading without an offset;
        // a named zone goes as its offset at that moment.
        if (dt.timeSpec() == Qt::UTC) {
            w.Byte(1);
        } else if (dt.timeSpec() == Qt::LocalTime) {
            w.Byte(0);
        } else {
            w.Byte(2);
            w.Varint(zigzag(dt.offsetFromUtc()));
        }
        return;
    }
    case QMetaType::QByteArray: {
        const QByteArray b = value.toByteArray();
        w.Byte(tBlob);
        w.Bytes(b.constData(), std::size_t(b.size()));
        return;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        const QVariantList list = value.toList();
        w.TagAndVarint(tList, std::uint64_t(list.size()));
        for (const QVariant& item : list)
            encodeValue(item, w);
        return;
    }
    // Types without a tag travel as their text and come back as strings.
    default:
        w.Byte(tText);
        w.Text(value.toString());
        return;
    }
}

[[noreturn]] void malformed()
{
    throw EServerError(QStringLiteral("El servidor envió filas con un formato desconocido."));
}

// Reads forward over bytes it does not own, so they must outlive it. Except for Skip, the calls
// that advance check what is left first and raise rather than run past the end.
class TReader {
public:
    explicit TReader(std::string_view bytes)
        : m_p(bytes.data())
        , m_end(bytes.data() + bytes.size())
    {
    }

    std::size_t Left() const { return std::size_t(m_end - m_p); }
    const char* Position() const { return m_p; }
    unsigned char Peek() const
    {
        if (m_p == m_end)
            malformed();
        return static_cast<unsigned char>(*m_p);
    }
    bool StartsWith(std::string_view bytes) const
    {
        return Left() >= bytes.size() && std::memcmp(m_p, bytes.data(), bytes.size()) == 0;
    }
    // Unchecked: the caller must know that n bytes remain, as Decode does from StartsWith.
    void Skip(std::size_t n) { m_p += n; }
    bool AtEnd() const { return m_p == m_end; }

    unsigned char Byte()
    {
        if (m_p == m_end)
            malformed();
        return static_cast<unsigned char>(*m_p++);
    }
    std::uint64_t Varint()
    {
        std::uint64_t v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            const unsigned char b = Byte();
            // The tenth byte has room for bit 63 alone; anything above 1 would lose bits or ask
            // for an eleventh byte.
            if (shift == 63 && b > 1)
                malformed();
            v |= std::uint64_t(b & 0x7f) << shift;
            if (!(b & 0x80))
                return v;
        }
        malformed();
    }
    // A count of things that each take at least one more byte.
    std::size_t Count()
    {
        // Refusing counts larger than the bytes left also bounds the reserve calls made with them,
        // so a short input cannot ask for a huge allocation.
        const std::uint64_t n = Varint();
        if (n > Left())
            malformed();
        return std::size_t(n);
    }
    // Returns a view into the input, not a copy.
    std::string_view Run()
    {
        const std::size_t n = Count();
        std::string_view run(m_p, n);
        m_p += n;
        return run;
    }
    double Real()
    {
        if (Left() < 8)
            malformed();
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i)
            bits |= std::uint64_t(static_cast<unsigned char>(*m_p++)) << (8 * i);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }

private:
    const char* m_p;
    const char* m_end;
};

// Reads one value. The depth is the number of lists around it, zero for a value directly in a row.
QVariant decodeValue(TReader& r, int depth)
{
    switch (r.Byte()) {
    case tNull:
        return {};
    case tText: {
        const std::string_view s = r.Run();
        return QString::fromUtf8(s.data(), qsizetype(s.size()));
    }
    case tInt32: {
        const qint64 v = unzigzag(r.Varint());
        // A varint can hold more than an int; without this test the cast would quietly change the
        // number.
        if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
            malformed();
        return int(v);
    }
    case tInt64:
        return qlonglong(unzigzag(r.Varint()));
    case tReal:
        return r.Real();
    case tFalse:
        return false;
    case tTrue:
        return true;
    case tDate:
        return QDate::fromJulianDay(unzigzag(r.Varint()));
    case tTime: {
        const std::uint64_t ms = r.Varint();
        // Tested before the cast to int. The last value accepted is 86399999, or 23:59:59.999.
        if (ms >= std::uint64_t(kMsecsPerDay))
            malformed();
        return QTime::fromMSecsSinceStartOfDay(int(ms));
    }
    case tDateTime: {
        const QDate date = QDate::fromJulianDay(unzigzag(r.Varint()));
        const std::uint64_t ms = r.Varint();
        if (ms >= std::uint64_t(kMsecsPerDay))
            malformed();
        const QTime time = QTime::fromMSecsSinceStartOfDay(int(ms));
        switch (r.Byte()) {
        case 0:
            return QDateTime(date, time);
        case 1:
            return QDateTime(date, time, Qt::UTC);
        case 2: {
            const qint64 offset = unzigzag(r.Varint());
            if (offset < -kMaxOffsetSeconds || offset > kMaxOffsetSeconds)
                malformed();
            return QDateTime(date, time, Qt::OffsetFromUTC, int(offset));
        }
        default:
            malformed();
        }
    }
    case tBlob: {
        const std::string_view b = r.Run();
        return QByteArray(b.data(), qsizetype(b.size()));
    }
    case tList: {
        if (depth >= kMaxListDepth)
            malformed();
        const std::size_t n = r.Count();
        QVariantList list;
        list.reserve(qsizetype(n));
        for (std::size_t i = 0; i < n; ++i)
            list.append(decodeValue(r, depth + 1));
        return list;
    }
    default:
        malformed();
    }
}

} // namespace

// The caller must keep from + count within rows. One row holding the int 5 packs as 1, 1, 1, 2,
// 10: version, row count, value count, tag, zigzag of 5.
void Encode(const std::vector<TRow>& rows, std::size_t from, std::size_t count, std::string& out)
{
    TWriter w(out);
    w.Byte(kLayoutVersion);
    w.Varint(count);
    for (std::size_t i = from; i < from + count; ++i) {
        const TRow& row = rows[i];
        w.Varint(std::uint64_t(row.size()));
        for (const QVariant& value : row)
            encodeValue(value, w);
    }
}

std::string Encode(const std::vector<TRow>& rows)
{
    std::string out;
    Encode(rows, 0, rows.size(), out);
    return out;
}

// Fills a separate vector and touches rows after the last check, so a failure halfway leaves rows
// as it was.
void Decode(std::string_view bytes, std::vector<TRow>& rows)
{
    TReader r(bytes);
    if (r.Byte() != kLayoutVersion)
        malformed();
    const std::size_t count = r.Count();
    std::vector<TRow> decoded;
    decoded.reserve(count);
    // A column often holds the same text or moment row after row (flags, who changed the
    // row and when): a value whose bytes are those of the one above it in its column
    // shares that one's copy instead of being made again.
    struct TAbove {
        std::string_view Bytes;
        QVariant Value;
    };
    std::vector<TAbove> above;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t values = r.Count();
        // Rows may differ in width. Growing here, before the value loop, keeps the reference into
        // above valid inside it.
        if (above.size() < values)
            above.resize(values);
        TRow row;
        row.reserve(qsizetype(values));
        for (std::size_t v = 0; v < values; ++v) {
            const char* start = r.Position();
            const unsigned char tag = r.Peek();
            if (tag != tText && tag != tDateTime && tag != tBlob) {
                row.append(decodeValue(r, 0));
                continue;
            }
            TAbove& same = above[v];
            // Empty bytes mean nothing is remembered for this column yet. Matching a prefix is
            // enough because the length is among the compared bytes: "ab" starts 1, 2 and "abc"
            // starts 1, 3.
            if (!same.Bytes.empty() && r.StartsWith(same.Bytes)) {
                r.Skip(same.Bytes.size());
                row.append(same.Value);
                continue;
            }
            QVariant value = decodeValue(r, 0);
            // The remembered bytes are a view into the input, which stays in place for the whole
            // call.
            same.Bytes = std::string_view(start, std::size_t(r.Position() - start));
            same.Value = value;
            row.append(std::move(value));
        }
        decoded.push_back(std::move(row));
    }
    // Bytes left over mean that the counts and the content disagree.
    if (!r.AtEnd())
        malformed();
    if (rows.empty()) {
        rows = std::move(decoded);
    } else {
        // Reserving first means that a failed allocation leaves rows untouched.
        rows.reserve(rows.size() + decoded.size());
        std::move(decoded.begin(), decoded.end(), std::back_inserter(rows));
    }
}

} // namespace RowCodec
