// The encoded pages of a prepared report. A page is a byte string:
//   texts:    count, then each text's object and band (name indexes), band kind, row, font
//             index, frame, text, value and lines
//   pictures: count, then object, rectangle and image index
//   rules:    count, then both ends and the width
// Integers are variable-length, signed ones zigzagged first (Varint.h); places and
// sizes are integers of tenths of a micrometre; a line's baseline is counted from its
// text's frame, so that it stays small.
#include "PreparedReport.h"

#include "Varint.h"

#include <QDataStream>
#include <QIODevice>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Places are rounded to this step: 12.34567 mm is stored as 123457 and read back as 12.3457.
constexpr double kUnitsPerMm = 10000;

// The tag decides what payload follows, and both readValue and FindOnPage act on it; a new tag
// needs handling in both.
enum TValueTag : quint8 {
    kValueIsText,   // a string equal to the text
    kValueInvalid,
    kValueString,
    kValueInt,
    kValueLongLong,
    kValueDouble,
    kValueOther,    // anything else, as QDataStream writes a QVariant
};

// The plain flag is a separate bit beside the kind, so 3 is a plain literal. Readers must mask it
// off before comparing the kind.
enum TLineTag : quint8 {
    kLinePart = 0,      // a part of the text: start and length
    kLineLiteral = 1,   // a text of its own
    kLinePlain = 2,     // flag: the line paints without shaping
};

// Writes into out, grown ahead of what it writes (a page's texts append many small
// pieces); Finish cuts it to what was written.
class TWriter {
public:
    // expected: about how many bytes the whole will take.
    TWriter(QByteArray& out, qsizetype expected) : m_out(out), m_size(0) { m_out.resize(expected); }

    void Unsigned(quint64 v) { m_size = Varint::Write(v, room(Varint::kMaxBytes)) - m_out.data(); }
    void Signed(qint64 v) { Unsigned(Varint::ZigZag(v)); }
    void Byte(quint8 v)
    {
        *room(1) = char(v);
        ++m_size;
    }
    void Mm(double v) { Signed(std::llround(v * kUnitsPerMm)); }
    void Utf8(const QString& s)
    {
        // A text of ASCII alone is its own UTF-8, a byte a character.
        const QChar* chars = s.constData();
        const qsizetype n = s.size();
        bool ascii = true;
        for (qsizetype i = 0; i < n && ascii; ++i)
            ascii = chars[i].unicode() < 0x80;
        if (!ascii) {
            Bytes(s.toUtf8());
            return;
        }
        Unsigned(quint64(n));
        char* p = room(n);
        for (qsizetype i = 0; i < n; ++i)
            p[i] = char(chars[i].unicode());
        m_size += n;
    }
    void Bytes(const QByteArray& bytes)
    {
        Unsigned(quint64(bytes.size()));
        Raw(bytes.constData(), int(bytes.size()));
    }
    void Raw(const void* data, int size)
    {
        std::memcpy(room(size), data, size_t(size));
        m_size += size;
    }
    void Finish() { m_out.resize(m_size); }

private:
    // Where the next n bytes go.
    char* room(qsizetype n)
    {
        if (m_size + n > m_out.size())
            m_out.resize(std::max(2 * m_out.size(), m_size + n + 64));
        return m_out.data() + m_size;
    }

    QByteArray& m_out;
    qsizetype m_size;
};

class TReader {
public:
    explicit TReader(const QByteArray& in) : m_p(in.constData()), m_end(in.constData() + in.size()) {}

    // The pages are this process's own encoding: a cut number reads as what was there.
    quint64 Unsigned()
    {
        std::uint64_t v = 0;
        Varint::Read(m_p, m_end, v);
        return v;
    }
    qint64 Signed() { return Varint::UnZigZag(Unsigned()); }
    quint8 Byte() { return m_p < m_end ? quint8(*m_p++) : 0; }
    double Mm() { return double(Signed()) / kUnitsPerMm; }
    QByteArray Bytes()
    {
        const qsizetype n = qsizetype(std::min<quint64>(Unsigned(), quint64(m_end - m_p)));
        const QByteArray bytes(m_p, n);
        m_p += n;
        return bytes;
    }
    QString Utf8()
    {
        const qsizetype n = qsizetype(std::min<quint64>(Unsigned(), quint64(m_end - m_p)));
        const QString s = QString::fromUtf8(m_p, n);
        m_p += n;
        return s;
    }
    void Raw(void* data, int size)
    {
        const int n = int(std::min<qsizetype>(size, m_end - m_p));
        std::memcpy(data, m_p, size_t(n));
        m_p += n;
    }

private:
    const char* m_p;
    const char* m_end;
};

// Picks the shortest form that gives the same value back. A value equal to the text costs one
// byte, since the text is already on the page.
void writeValue(TWriter& w, const QVariant& value, const QString& text)
{
    switch (value.metaType().id()) {
    case QMetaType::UnknownType:
        w.Byte(kValueInvalid);
        return;
    case QMetaType::QString:
        // Comparing strings treats null and empty as equal, so whether they are null is compared
        // separately.
        if (!value.isNull() && value.toString() == text && value.toString().isNull() == text.isNull()) {
            w.Byte(kValueIsText);
        } else if (!value.isNull()) {
            w.Byte(kValueString);
            w.Utf8(value.toString());
        } else {
            // A null string variant goes through QDataStream below, which records the type and
            // that it is null.
            break;
        }
        return;
    // Int and long long have separate tags so that the value returns with the type it had.
    case QMetaType::Int:
        w.Byte(kValueInt);
        w.Signed(value.toInt());
        return;
    case QMetaType::LongLong:
        w.Byte(kValueLongLong);
        w.Signed(value.toLongLong());
        return;
    case QMetaType::Double: {
        w.Byte(kValueDouble);
        const double d = value.toDouble();
        // Doubles keep their exact bits, unlike places, which are rounded.
        w.Raw(&d, sizeof d);
        return;
    }
    default:
        break;
    }
    QByteArray bytes;
    QDataStream s(&bytes, QIODevice::WriteOnly);
    // Fixed so that the stream's format does not follow the Qt in use; readValue must set the same
    // version.
    s.setVersion(QDataStream::Qt_6_4);
    s << value;
    w.Byte(kValueOther);
    w.Bytes(bytes);
}

// The text must be decoded first, because kValueIsText refers to it.
QVariant readValue(TReader& r, const QString& text)
{
    switch (r.Byte()) {
    case kValueIsText: return text;
    case kValueInvalid: return {};
    case kValueString: return r.Utf8();
    case kValueInt: return int(r.Signed());
    case kValueLongLong: return qlonglong(r.Signed());
    case kValueDouble: {
        double d = 0;
        r.Raw(&d, sizeof d);
        return d;
    }
    default: {
        QByteArray bytes = r.Bytes();
        QDataStream s(&bytes, QIODevice::ReadOnly);
        s.setVersion(QDataStream::Qt_6_4);
        QVariant v;
        s >> v;
        return v;
    }
    }
}

// What a search reads: the page's lines case-folded, in UTF-8, one a line in the order of
// their texts. A line break inside a line is read as a blank, so that lines stay apart. A
// page whose folding changes a line's length is marked by a first byte of 0x01: a search
// decodes it instead.
QByteArray foldedLines(const TPreparedPage& page)
{
    qsizetype length = 0;
    for (const TPreparedText& t : page.Texts)
        for (const TPreparedLine& l : t.Lines)
            length += l.Text.size() + 1;
    QString all;
    all.reserve(length);
    for (const TPreparedText& t : page.Texts)
        for (const TPreparedLine& l : t.Lines) {
            const qsizetype from = all.size();
            all += l.Text;
            if (l.Text.contains(QLatin1Char('\n')))
                std::replace(all.begin() + from, all.end(), QChar(QLatin1Char('\n')), QChar(QLatin1Char(' ')));
            all += QLatin1Char('\n');
        }
    const QString folded = std::move(all).toCaseFolded();
    if (folded.size() != length)
        return QByteArray(1, '\x01') + folded.toUtf8();
    return folded.toUtf8();
}

// UTF-16 units in UTF-8 bytes: one per character, two for one beyond the basic plane.
int utf16Units(const char* p, qsizetype bytes)
{
    int units = 0;
    for (qsizetype i = 0; i < bytes; ++i) {
        const quint8 b = quint8(p[i]);
        // Bytes of the form 10xxxxxx continue a character and do not count. A lead byte of 0xF0 or
        // more begins a four-byte character, a surrogate pair in UTF-16. So "é" is two bytes and
        // one unit.
        if ((b & 0xC0) != 0x80)
            units += (b >= 0xF0) ? 2 : 1;
    }
    return units;
}

} // namespace

// Gives a name its number, adding it on first use. Encoded pages hold these numbers, so names may
// be appended but not moved or removed while pages exist. The list and the hash must stay in step.
int TPreparedPages::nameIndex(const QString& name)
{
    const auto it = m_nameIndex.constFind(name);
    if (it != m_nameIndex.constEnd())
        return *it;
    const int index = int(m_names.size());
    m_names.append(name);
    m_nameIndex.insert(name, index);
    return index;
}

// As with names, an index stays valid because fonts are just appended. The search is linear and
// compares whole fonts.
int TPreparedPages::fontIndex(const TReportFont& font)
{
    const qsizetype found = m_fonts.indexOf(font);
    if (found >= 0)
        return int(found);
    m_fonts.append(font);
    return int(m_fonts.size() - 1);
}

QByteArray TPreparedPages::encode(const TPreparedPage& page)
{
    QByteArray out;
    TWriter w(out, 64 * page.Texts.size() + 32);
    w.Unsigned(quint64(page.Texts.size()));
    for (const TPreparedText& t : page.Texts) {
        w.Unsigned(quint64(nameIndex(t.Object)));
        w.Unsigned(quint64(nameIndex(t.Band)));
        w.Byte(quint8(t.BandKind));
        w.Signed(t.Row);
        w.Unsigned(quint64(fontIndex(t.Font)));
        w.Mm(t.Frame.left());
        w.Mm(t.Frame.top());
        w.Mm(t.Frame.width());
        w.Mm(t.Frame.height());
        w.Utf8(t.Text);
        writeValue(w, t.Value, t.Text);
        w.Unsigned(quint64(t.Lines.size()));
        qsizetype from = 0;
        for (const TPreparedLine& l : t.Lines) {
            const quint8 plain = l.Plain ? kLinePlain : 0;
            // Lines mostly follow one another in the text; else the first place they are found.
            qsizetype at = l.Text.isEmpty() ? -1 : t.Text.indexOf(l.Text, from);
            if (at < 0 && !l.Text.isEmpty())
                at = t.Text.indexOf(l.Text);
            if (at >= 0) {
                w.Byte(kLinePart | plain);
                w.Unsigned(quint64(at));
                w.Unsigned(quint64(l.Text.size()));
                from = at + l.Text.size();
            } else {
                w.Byte(kLineLiteral | plain);
                w.Utf8(l.Text);
            }
            w.Mm(l.Baseline.x() - t.Frame.left());
            w.Mm(l.Baseline.y() - t.Frame.top());
        }
    }
    w.Unsigned(quint64(page.Pictures.size()));
    for (const TPreparedPicture& p : page.Pictures) {
        w.Unsigned(quint64(nameIndex(p.Object)));
        w.Mm(p.Rect.left());
        w.Mm(p.Rect.top());
        w.Mm(p.Rect.width());
        w.Mm(p.Rect.height());
        w.Signed(p.Image);
    }
    w.Unsigned(quint64(page.Rules.size()));
    for (const TPreparedRule& r : page.Rules) {
        w.Mm(r.Line.x1());
        w.Mm(r.Line.y1());
        w.Mm(r.Line.x2());
        w.Mm(r.Line.y2());
        w.Mm(r.Width);
    }
    w.Finish();
    out.squeeze();
    return out;
}

// Decodes a page by reading the fields in the order encode wrote them. The index must be within
// the list.
TPreparedPage TPreparedPages::at(qsizetype index) const
{
    TReader r(m_pages.at(index));
    // An index outside the table gives an empty name instead of reading past it.
    const auto name = [this](quint64 i) { return i < quint64(m_names.size()) ? m_names.at(qsizetype(i)) : QString(); };
    TPreparedPage page;
    page.Texts.resize(qsizetype(r.Unsigned()));
    for (TPreparedText& t : page.Texts) {
        t.Object = name(r.Unsigned());
        t.Band = name(r.Unsigned());
        t.BandKind = TBandKind(r.Byte());
        t.Row = int(r.Signed());
        const quint64 font = r.Unsigned();
        if (font < quint64(m_fonts.size()))
            t.Font = m_fonts.at(qsizetype(font));
        // One declaration with four initialisers reads them left to right. Passed straight to
        // QRectF as arguments, the reads could happen in another order.
        const double left = r.Mm(), top = r.Mm(), width = r.Mm(), height = r.Mm();
        t.Frame = QRectF(left, top, width, height);
        t.Text = r.Utf8();
        t.Value = readValue(r, t.Text);
        t.Lines.resize(qsizetype(r.Unsigned()));
        for (TPreparedLine& l : t.Lines) {
            const quint8 tag = r.Byte();
            if ((tag & ~kLinePlain) == kLinePart) {
                const qsizetype start = qsizetype(r.Unsigned()), length = qsizetype(r.Unsigned());
                // A line that is the whole text shares the text's data.
                l.Text = start == 0 && length == t.Text.size() ? t.Text : t.Text.mid(start, length);
            } else {
                l.Text = r.Utf8();
            }
            l.Plain = tag & kLinePlain;
            const double x = r.Mm(), y = r.Mm();
            // Adds back the frame's corner that encode subtracted.
            l.Baseline = QPointF(left + x, top + y);
        }
    }
    page.Pictures.resize(qsizetype(r.Unsigned()));
    for (TPreparedPicture& p : page.Pictures) {
        p.Object = name(r.Unsigned());
        const double left = r.Mm(), top = r.Mm(), width = r.Mm(), height = r.Mm();
        p.Rect = QRectF(left, top, width, height);
        p.Image = int(r.Signed());
    }
    page.Rules.resize(qsizetype(r.Unsigned()));
    for (TPreparedRule& rule : page.Rules) {
        const double x1 = r.Mm(), y1 = r.Mm(), x2 = r.Mm(), y2 = r.Mm();
        rule.Line = QLineF(x1, y1, x2, y2);
        rule.Width = r.Mm();
    }
    return page;
}

// m_pages and m_folded run in parallel: entry i of one describes the same page as entry i of the
// other, so both change together.
void TPreparedPages::append(const TPreparedPage& page)
{
    m_pages.append(encode(page));
    m_folded.append(foldedLines(page));
}

// Names and fonts that the old page alone used stay in the tables, since removing them would shift
// the indexes held by other pages.
void TPreparedPages::replace(qsizetype index, const TPreparedPage& page)
{
    m_pages.replace(index, encode(page));
    m_folded.replace(index, foldedLines(page));
}

// Drops the name and font tables along with the pages, so numbering starts again from zero.
void TPreparedPages::clear()
{
    *this = TPreparedPages();
}

// Finds the text without regard to case and reports the text's index, the line, the position in
// UTF-16 units and the line's baseline. It normally searches the folded bytes, and decodes the
// whole page when positions there would not match the original or the text sought holds a line
// break. Empty text finds nothing.
QList<TPreparedPages::TLineHit> TPreparedPages::FindOnPage(qsizetype index, const QString& text) const
{
    QList<TLineHit> hits;
    if (text.isEmpty() || !MayContain(index, text))
        return hits;
    const QString foldedText = text.toCaseFolded();
    const QByteArray& folded = m_folded.at(index);
    if (foldedText.size() != text.size() || folded.startsWith('\x01') || text.contains(QLatin1Char('\n'))) {
        // Folding changes lengths here: the page as QString::indexOf reads it.
        const TPreparedPage page = at(index);
        for (int t = 0; t < page.Texts.size(); ++t) {
            const QList<TPreparedLine>& lines = page.Texts[t].Lines;
            // The next search starts after the hit, so hits do not overlap: "aa" in "aaaa" is
            // found at 0 and 2.
            for (int l = 0; l < lines.size(); ++l)
                for (qsizetype from = lines[l].Text.indexOf(text, 0, Qt::CaseInsensitive); from >= 0;
                     from = lines[l].Text.indexOf(text, from + text.size(), Qt::CaseInsensitive))
                    hits.append({t, l, int(from), lines[l].Baseline});
        }
        return hits;
    }

    // The lines in order, with their text and baseline, read off the encoded page.
    struct TLineAt {
        int text, line;
        QPointF baseline;
    };
    // Walks the encoded page for the baselines alone, without building a TPreparedPage. Every
    // field must still be read in encode's order, since one missed or extra read shifts whatever
    // follows.
    QList<TLineAt> lines;
    {
        TReader r(m_pages.at(index));
        const int texts = int(r.Unsigned());
        for (int t = 0; t < texts; ++t) {
            r.Unsigned();   // object
            r.Unsigned();   // band
            r.Byte();       // band kind
            r.Signed();     // row
            r.Unsigned();   // font
            const double left = r.Mm(), top = r.Mm();
            r.Mm();
            r.Mm();
            // Bytes takes the same length and run as Utf8 but spares the conversion to a string.
            r.Bytes();      // text
            switch (r.Byte()) {
            case kValueIsText:
            case kValueInvalid: break;
            case kValueInt:
            case kValueLongLong: r.Signed(); break;
            case kValueDouble: {
                double d = 0;
                r.Raw(&d, sizeof d);
                break;
            }
            // Strings and streamed values both begin with their length, so one read passes either.
            default: r.Bytes(); break;
            }
            const int count = int(r.Unsigned());
            for (int l = 0; l < count; ++l) {
                if ((r.Byte() & ~kLinePlain) == kLinePart) {
                    r.Unsigned();
                    r.Unsigned();
                } else {
                    r.Bytes();
                }
                const double x = r.Mm(), y = r.Mm();
                lines.append({t, l, QPointF(left + x, top + y)});
            }
        }
    }

    // Bytes can be compared directly: in UTF-8 a valid needle matches just at the start of a
    // character.
    const QByteArray needle = foldedText.toUtf8();
    const char* data = folded.constData();
    qsizetype start = 0;
    for (const TLineAt& line : lines) {
        // The next break closes the folded copy of this very line, as both sequences follow the
        // texts in order.
        const qsizetype end = folded.indexOf('\n', start);
        if (end < 0)
            break;
        const QByteArrayView lineBytes(data + start, end - start);
        // The match position is in bytes; utf16Units turns it into a string position. In "é1" the
        // digit is at byte 2 but unit 1.
        for (qsizetype at = lineBytes.indexOf(needle); at >= 0; at = lineBytes.indexOf(needle, at + needle.size()))
            hits.append({line.text, line.line, utf16Units(data + start, at), line.baseline});
        start = end + 1;
    }
    return hits;
}

// A cheap test before the real search. True may still lead to no hits; false lets FindOnPage skip
// the page.
bool TPreparedPages::MayContain(qsizetype index, const QString& text) const
{
    // Breaks inside lines were folded to blanks and marked pages cannot be matched by bytes, so
    // neither case can be ruled out here.
    if (text.contains(QLatin1Char('\n')) || m_folded.at(index).startsWith('\x01'))
        return true;
    return m_folded.at(index).contains(text.toCaseFolded().toUtf8());
}

// Counts the encoded pages, the search copies and the names at two bytes per UTF-16 unit. Fonts
// and the name hash are left out.
qsizetype TPreparedPages::EncodedSize() const
{
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < m_pages.size(); ++i)
        bytes += m_pages[i].size() + m_folded[i].size();
    for (const QString& n : m_names)
        bytes += n.size() * 2;
    return bytes;
}

// Compares decoded pages, not bytes: two objects may have numbered the same names or fonts in a
// different order, so equal pages can have different encodings.
bool TPreparedPages::operator==(const TPreparedPages& other) const
{
    if (size() != other.size())
        return false;
    for (qsizetype i = 0; i < size(); ++i)
        if (!(at(i) == other.at(i)))
            return false;
    return true;
}
