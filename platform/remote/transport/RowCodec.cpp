#include "RowCodec.h"

#include "AppServer.h"

#include <QDate>
#include <QDateTime>
#include <QStringEncoder>
#include <QTime>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include <climits>
#include <cstring>

namespace RowCodec {

namespace {

// The tag byte in front of each value.
enum Tag : unsigned char {
    tNull = 0,
    tText = 1,
    tInt32 = 2,
    tInt64 = 3,
    tReal = 4,
    tFalse = 5,
    tTrue = 6,
    tDate = 7,
    tTime = 8,
    tDateTime = 9,
    tBlob = 10,
    tList = 11,
};

constexpr int kMaxListDepth = 16;
constexpr qint64 kMsecsPerDay = 86400000;
constexpr qint64 kMaxOffsetSeconds = 24 * 3600;
constexpr std::size_t kMaxVarintBytes = 10;

using google::protobuf::io::CodedInputStream;
using google::protobuf::io::CodedOutputStream;
using google::protobuf::internal::WireFormatLite;

std::uint64_t zigzag(qint64 v)
{
    return WireFormatLite::ZigZagEncode64(v);
}

qint64 unzigzag(std::uint64_t v)
{
    return WireFormatLite::ZigZagDecode64(v);
}

std::uint8_t* bytesAt(char* p)
{
    return reinterpret_cast<std::uint8_t*>(p);
}

char* charsAt(std::uint8_t* p)
{
    return reinterpret_cast<char*>(p);
}

// Appends to a string grown by doubling, writing through a pointer with the coded output
// stream's array writers: values are small and many, so each append must cost no more
// than a few stores, and a text is converted from UTF-16 straight into the string, which a
// CodedOutputStream over the string could not promise room for in one piece.
class TWriter {
public:
    explicit TWriter(std::string& out)
        : m_out(out)
        , m_used(out.size())
    {
    }
    ~TWriter() { m_out.resize(m_used); }

    char* Reserve(std::size_t n)
    {
        if (m_out.size() - m_used < n)
            m_out.resize(std::max(m_out.size() * 2, m_used + n + 64));
        return m_out.data() + m_used;
    }
    void Commit(char* end) { m_used = std::size_t(end - m_out.data()); }

    void Byte(unsigned char b)
    {
        char* p = Reserve(1);
        *p = char(b);
        Commit(p + 1);
    }
    void Varint(std::uint64_t v)
    {
        char* p = Reserve(kMaxVarintBytes);
        Commit(charsAt(CodedOutputStream::WriteVarint64ToArray(v, bytesAt(p))));
    }
    void TagAndVarint(unsigned char tag, std::uint64_t v)
    {
        Byte(tag);
        Varint(v);
    }
    void Bytes(const char* data, std::size_t n)
    {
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
        const std::size_t room = CodedOutputStream::VarintSize64(most);
        char* start = Reserve(room + most);
        char* end = m_utf8.appendToBuffer(start + room, s);
        const std::size_t n = std::size_t(end - start) - room;
        const std::size_t used = CodedOutputStream::VarintSize64(n);
        if (used < room)
            std::memmove(start + used, start + room, n);
        CodedOutputStream::WriteVarint64ToArray(n, bytesAt(start));
        Commit(end - (room - used));
    }
    void Real(double d)
    {
        std::uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        char* p = Reserve(sizeof bits);
        Commit(charsAt(CodedOutputStream::WriteLittleEndian64ToArray(bits, bytesAt(p))));
    }

private:
    std::string& m_out;
    std::size_t m_used;
    // Stateless: each text is whole, nothing carries over to the next one.
    QStringEncoder m_utf8{QStringEncoder::Utf8, QStringConverter::Flag::Stateless};
};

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
        w.Varint(std::uint64_t(std::max(0, dt.time().msecsSinceStartOfDay())));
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

// Reads through protobuf's coded input stream over the bytes, which it never copies: the
// reader still sees where it is in them, for the values it shares with the row above.
class TReader {
public:
    explicit TReader(std::string_view bytes)
        : m_bytes(bytes)
        , m_in(reinterpret_cast<const std::uint8_t*>(bytes.data()), int(bytes.size()))
    {
    }

    std::size_t Left() const { return m_bytes.size() - Offset(); }
    const char* Position() const { return m_bytes.data() + Offset(); }
    unsigned char Peek()
    {
        const void* data = nullptr;
        int size = 0;
        m_in.GetDirectBufferPointerInline(&data, &size);
        if (size == 0)
            malformed();
        return *static_cast<const unsigned char*>(data);
    }
    bool StartsWith(std::string_view bytes) const { return m_bytes.substr(Offset()).starts_with(bytes); }
    void Skip(std::size_t n)
    {
        if (!m_in.Skip(int(n)))
            malformed();
    }
    bool AtEnd() const { return Offset() == m_bytes.size(); }

    unsigned char Byte()
    {
        const unsigned char b = Peek();
        m_in.Skip(1);
        return b;
    }
    std::uint64_t Varint()
    {
        const std::size_t start = Offset();
        std::uint64_t v = 0;
        if (!m_in.ReadVarint64(&v))
            malformed();
        // Protobuf keeps the lowest bit of a tenth byte and drops the rest; a tenth byte
        // above 1 holds a number past 64 bits, which this layout refuses.
        if (Offset() - start == kMaxVarintBytes && static_cast<unsigned char>(m_bytes[Offset() - 1]) > 1)
            malformed();
        return v;
    }
    // A count of things that each take at least one more byte.
    std::size_t Count()
    {
        const std::uint64_t n = Varint();
        if (n > Left())
            malformed();
        return std::size_t(n);
    }
    std::string_view Run()
    {
        const std::size_t n = Count();
        const std::string_view run = m_bytes.substr(Offset(), n);
        Skip(n);
        return run;
    }
    double Real()
    {
        std::uint64_t bits = 0;
        if (!m_in.ReadLittleEndian64(&bits))
            malformed();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }

private:
    std::size_t Offset() const { return std::size_t(m_in.CurrentPosition()); }

    std::string_view m_bytes;
    CodedInputStream m_in;
};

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

void Decode(std::string_view bytes, std::vector<TRow>& rows)
{
    // The coded input stream counts in int; no message the transport takes comes near.
    if (bytes.size() > std::size_t(INT_MAX))
        malformed();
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
            if (!same.Bytes.empty() && r.StartsWith(same.Bytes)) {
                r.Skip(same.Bytes.size());
                row.append(same.Value);
                continue;
            }
            QVariant value = decodeValue(r, 0);
            same.Bytes = std::string_view(start, std::size_t(r.Position() - start));
            same.Value = value;
            row.append(std::move(value));
        }
        decoded.push_back(std::move(row));
    }
    if (!r.AtEnd())
        malformed();
    if (rows.empty()) {
        rows = std::move(decoded);
    } else {
        rows.reserve(rows.size() + decoded.size());
        std::move(decoded.begin(), decoded.end(), std::back_inserter(rows));
    }
}

} // namespace RowCodec
