/*
 * Writes a prepared report to a binary stream, reads it back with checks, and paints one of its
 * pages. Save and Load drive the stream operators, which nest from the report's pages down to
 * texts, lines and fonts, and each reader takes its fields in exactly the order its writer put
 * them. A reader that meets bad data sets the stream's status, which stops the loops above it and
 * ends as an EReportError in Load. Painting works from the placed lines in millimetres, scaled to
 * units of kReportDpi.
 */
#include "PreparedReport.h"

#include "ReportFont_p.h"

#include <QBuffer>
#include <QDataStream>
#include <QFile>
#include <QPainter>
#include <QPaintDevice>
#include <QPen>
#include <QSaveFile>
#include <QtEndian>


static constexpr quint32 kMagic = 0x4252504D;   // "BRPM"
// Version 2 marks the lines that paint without shaping; files of version 1 still open.
static constexpr qint32 kVersion = 2;


// Reads a list as QDataStream writes it, without trusting its count: a count that the
// bytes left cannot hold (each element takes at least minBytes) marks the stream corrupt
// instead of asking for the memory.
template <class T> static void readList(QDataStream& s, QList<T>& list, qint64 minBytes)
{
    list.clear();
    quint32 count = 0;
    s >> count;
    if (s.status() != QDataStream::Ok)
        return;
    const qint64 left = s.device() ? s.device()->bytesAvailable() : 0;
    // The product is taken in 64 bits, so a huge count cannot wrap around. With minBytes 20, a
    // count of 10 needs 200 bytes left; with 199 the stream is marked corrupt before anything is
    // read. A stream without a device counts as having none left.
    if (qint64(count) * minBytes > left) {
        s.setStatus(QDataStream::ReadCorruptData);
        return;
    }
    for (quint32 i = 0; i < count && s.status() == QDataStream::Ok; ++i) {
        T item;
        s >> item;
        // An element cut short by the end of the data is dropped, so the list holds only elements
        // read whole.
        if (s.status() == QDataStream::Ok)
            list.append(std::move(item));
    }
}

// A text's value, refused unless it is one of the plain types a listing writes: a damaged
// file must not make a container read ask for the memory its count names.
static void readValue(QDataStream& s, QVariant& value)
{
    value = QVariant();
    // QVariant's own reader expects the type number at the front, so it is peeked at and stays in
    // the stream for the read below.
    const QByteArray head = s.device() ? s.device()->peek(4) : QByteArray();
    if (head.size() < 4) {
        s.setStatus(QDataStream::ReadPastEnd);
        return;
    }
    // QDataStream writes big-endian unless told otherwise, and the peeked bytes bypass its
    // conversion.
    const int type = int(qFromBigEndian<quint32>(head.constData()));
    switch (type) {
    // An empty QVariant is written with this type. A text whose value has a type absent from this
    // list makes Load refuse the file, so a new kind of value has to be added here too.
    case QMetaType::UnknownType:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QDate:
    case QMetaType::QTime:
    case QMetaType::QDateTime:
        s >> value;
        return;
    default:
        s.setStatus(QDataStream::ReadCorruptData);
    }
}

static QDataStream& operator<<(QDataStream& s, const TReportFont& f)
{
    return s << f.Name << f.Size << f.Bold << f.Italic;
}
static QDataStream& operator>>(QDataStream& s, TReportFont& f)
{
    return s >> f.Name >> f.Size >> f.Bold >> f.Italic;
}
static QDataStream& operator<<(QDataStream& s, const TPreparedLine& l)
{
    return s << l.Baseline << l.Text << l.Plain;
}
static QDataStream& operator>>(QDataStream& s, TPreparedLine& l)
{
    s >> l.Baseline >> l.Text;
    // A stream of version 1 has no flag: its lines are shaped when painted.
    l.Plain = false;
    if (s.device() && s.device()->property("borvanVersion").toInt() >= 2)
        s >> l.Plain;
    return s;
}
static QDataStream& operator<<(QDataStream& s, const TPreparedText& t)
{
    return s << t.Object << t.Band << qint32(t.BandKind) << qint32(t.Row) << t.Value << t.Text << t.Font << t.Frame
             << t.Lines;
}
static QDataStream& operator>>(QDataStream& s, TPreparedText& t)
{
    qint32 kind = 0, row = 0;
    s >> t.Object >> t.Band >> kind >> row;
    readValue(s, t.Value);
    s >> t.Text >> t.Font >> t.Frame;
    // The least a line can take: 16 bytes for the two doubles of Baseline and 4 for the length of
    // Text. The Plain flag is left out of the sum because version 1 lacks it.
    readList(s, t.Lines, 20);
    t.BandKind = TBandKind(kind);
    t.Row = row;
    return s;
}
static QDataStream& operator<<(QDataStream& s, const TPreparedPicture& p)
{
    return s << p.Object << p.Rect << qint32(p.Image);
}
static QDataStream& operator>>(QDataStream& s, TPreparedPicture& p)
{
    qint32 image = -1;
    s >> p.Object >> p.Rect >> image;
    p.Image = image;
    return s;
}
static QDataStream& operator<<(QDataStream& s, const TPreparedRule& r)
{
    return s << r.Line << r.Width;
}
static QDataStream& operator>>(QDataStream& s, TPreparedRule& r)
{
    return s >> r.Line >> r.Width;
}
static QDataStream& operator<<(QDataStream& s, const TPreparedPage& p)
{
    return s << p.Texts << p.Pictures << p.Rules;
}
static QDataStream& operator>>(QDataStream& s, TPreparedPage& p)
{
    readList(s, p.Texts, 60);
    // Pictures and rules both take at least 40 bytes: 4 for the name's length, 32 for the
    // rectangle and 4 for the index, or 32 for the line and 8 for its width.
    readList(s, p.Pictures, 40);
    readList(s, p.Rules, 40);
    return s;
}
// As a list of pages, the way a QList of them is written.
static QDataStream& operator<<(QDataStream& s, const TPreparedPages& pages)
{
    s << quint32(pages.size());
    for (const TPreparedPage& page : pages)
        s << page;
    return s;
}
static QDataStream& operator>>(QDataStream& s, TPreparedPages& pages)
{
    quint32 count = 0;
    s >> count;
    const qint64 left = s.device() ? s.device()->bytesAvailable() : 0;
    // An empty page still takes 12 bytes, the 4-byte counts of its three lists.
    if (qint64(count) * 12 > left) {
        s.setStatus(QDataStream::ReadCorruptData);
        return s;
    }
    for (quint32 i = 0; i < count && s.status() == QDataStream::Ok; ++i) {
        TPreparedPage page;
        s >> page;
        // Each page is encoded by append as soon as it is read, so only one is held decoded at a
        // time. Pages already in the container stay, which is why Load starts from a fresh report.
        if (s.status() == QDataStream::Ok)
            pages.append(page);
    }
    return s;
}

namespace {

constexpr double kUnitsPerMm = kReportDpi / 25.4;

QPointF units(QPointF mm)
{
    return mm * kUnitsPerMm;
}

QRectF units(const QRectF& mm)
{
    return {mm.topLeft() * kUnitsPerMm, mm.size() * kUnitsPerMm};
}

} // namespace

bool TPreparedReport::operator==(const TPreparedReport& other) const
{
    if (!(Page == other.Page && Pages == other.Pages && Images.size() == other.Images.size()))
        return false;
    // The sizes were found equal above, so one index serves both lists. Converting first makes
    // equal pixels match even when one image is held as RGB32 and the other as ARGB32.
    for (qsizetype i = 0; i < Images.size(); ++i)
        if (Images[i].convertToFormat(QImage::Format_ARGB32) != other.Images[i].convertToFormat(QImage::Format_ARGB32))
            return false;
    return true;
}

void TPreparedReport::Save(const QString& fileName) const
{
    // QSaveFile writes to a temporary file and replaces the target only in commit, so a failure
    // before that leaves an existing file as it was.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        throw EReportError(QStringLiteral("No se puede guardar \"%1\": %2").arg(fileName, file.errorString()));
    QDataStream s(&file);
    // Fixes how Qt's own types are laid out, whichever Qt runs; Load has to set the same value.
    s.setVersion(QDataStream::Qt_6_4);
    s << kMagic << kVersion << Page.Size << Page.Landscape << Page.Margins << Images << Pages;
    if (s.status() != QDataStream::Ok || !file.commit())
        throw EReportError(QStringLiteral("No se puede guardar \"%1\": %2").arg(fileName, file.errorString()));
}

TPreparedReport TPreparedReport::Load(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EReportError(QStringLiteral("No se puede abrir \"%1\": %2").arg(fileName, file.errorString()));
    QDataStream s(&file);
    s.setVersion(QDataStream::Qt_6_4);
    quint32 magic = 0;
    qint32 version = 0;
    // A file too short for these leaves zeros, which the test below refuses.
    s >> magic >> version;
    if (magic != kMagic || version < 1 || version > kVersion)
        throw EReportError(QStringLiteral("\"%1\" no es un listado preparado").arg(fileName));
    // The stream operators receive only the stream, so the version travels on its device. It must
    // be set before the pages are read, or version 2 lines would be read without their flag.
    file.setProperty("borvanVersion", version);
    TPreparedReport r;
    s >> r.Page.Size >> r.Page.Landscape >> r.Page.Margins;
    readList(s, r.Images, 4);
    s >> r.Pages;
    if (s.status() != QDataStream::Ok)
        throw EReportError(QStringLiteral("\"%1\" está dañado").arg(fileName));
    // Painting looks images up by these indexes, so one outside the list is refused here.
    for (const TPreparedPage& page : r.Pages)
        for (const TPreparedPicture& p : page.Pictures)
            if (p.Image < 0 || p.Image >= r.Images.size())
                throw EReportError(QStringLiteral("\"%1\" está dañado").arg(fileName));
    return r;
}

void PaintPreparedPage(QPainter& painter, const TPreparedReport& report, int pageIndex)
{
    // The reference keeps the decoded copy alive to the end of the function, and the font pointers
    // below point into it.
    const TPreparedPage& page = report.Pages.at(pageIndex);
    QPaintDevice* device = painter.device();
    painter.save();
    // From here on one unit is one pixel at kReportDpi, whatever the device.
    painter.scale(device->logicalDpiX() / kReportDpi, device->logicalDpiY() / kReportDpi);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);

    for (const TPreparedPicture& p : page.Pictures)
        painter.drawImage(units(p.Rect), report.Images.at(p.Image));

    for (const TPreparedRule& r : page.Rules) {
        QPen pen(Qt::black, r.Width * kUnitsPerMm);
        // A flat cap ends the rule exactly at its end points; a square one would add half the
        // width at each end.
        pen.setCapStyle(Qt::FlatCap);
        painter.setPen(pen);
        painter.drawLine(QLineF(units(r.Line.p1()), units(r.Line.p2())));
    }

    painter.setPen(Qt::black);
    // A point size that, once the device turns points into its pixels and the scale above
    // applies, comes out at the size measured at kReportDpi.
    const double toDevice = kReportDpi / device->logicalDpiY();
    const TReportFont* current = nullptr;
    const TReportFont* currentRaw = nullptr;
    QRawFont raw;
    // The plain lines go out in runs; a line that needs shaping paints after those before it.
    TPlainLines plain;
    for (const TPreparedText& t : page.Texts) {
        for (const TPreparedLine& line : t.Lines) {
            if (line.Plain) {
                if (!currentRaw || !(*currentRaw == t.Font)) {
                    raw = ReportRawFont(t.Font);
                    currentRaw = &t.Font;
                }
                plain.Add(painter, raw, units(line.Baseline), line.Text);
                continue;
            }
            plain.Flush(painter);
            if (!current || !(*current == t.Font)) {
                painter.setFont(CachedReportFont(t.Font, t.Font.Size * toDevice));
                current = &t.Font;
            }
            painter.drawText(units(line.Baseline), line.Text);
        }
    }
    // Paints the lines still waiting, while the scale is in force.
    plain.Flush(painter);
    painter.restore();
}
