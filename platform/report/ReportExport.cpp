// The exporters' registry and what they share, with the PDF, text and CSV formats.
#include "ReportExport.h"

#include "ReportExport_p.h"
#include "ReportFont_p.h"
#include "ReportOutput.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QHash>
#include <QMap>
#include <QSaveFile>
#include <algorithm>
#include <cmath>

namespace ReportExportPrivate {

// Does not return: the throw is what lets the callers below carry straight on after a failed check
// without a return of their own.
void WriteError(const QString& fileName, const QString& reason)
{
    throw Exception(QStringLiteral("No se pudo escribir el archivo %1: %2").arg(QDir::toNativeSeparators(fileName), reason));
}

// Runs from the general to the particular, so the message names the first cause: no name, then no
// folder, then no permission, then a file that cannot be replaced. Returning normally means that
// none of these was found at the time of the check; the write itself can still fail.
void CheckFolder(const QString& fileName)
{
    if (fileName.isEmpty())
        WriteError(fileName, QStringLiteral("falta el nombre del archivo"));
    const QFileInfo folder(QFileInfo(fileName).absolutePath());
    if (!folder.exists())
        WriteError(fileName, QStringLiteral("la carpeta no existe"));
    if (!folder.isDir() || !folder.isWritable())
        WriteError(fileName, QStringLiteral("no hay permiso para escribir en la carpeta"));
    // A file that does not exist yet passes; only an existing one has to be a writable file and
    // not a directory.
    const QFileInfo file(fileName);
    if (file.exists() && (file.isDir() || !file.isWritable()))
        WriteError(fileName, QStringLiteral("el archivo existe y no se puede reemplazar"));
}

void WriteFile(const QString& fileName, const QByteArray& bytes)
{
    CheckFolder(fileName);
    // QSaveFile writes to a temporary file and puts it in place at commit, so when a write fails
    // the exception destroys it uncommitted and an earlier file of that name stays as it was.
    QSaveFile file(fileName);
    // Opened without the Text flag so the bytes go out unchanged; with it, Windows would turn the
    // "\r\n" of ExportCsv into "\r\r\n".
    if (!file.open(QIODevice::WriteOnly))
        WriteError(fileName, file.errorString());
    if (file.write(bytes) != bytes.size() || !file.commit())
        WriteError(fileName, file.errorString());
}

// The pieces point into page, so the page must outlive the result and stay unmodified while it is
// used.
QList<QList<TPiece>> PrintedLines(const TPreparedPage& page)
{
    // Keyed by twice the baseline, rounded, which joins texts of slightly different height into
    // one row: 20.1 and 20.2 both give 40, while 20.3 gives 41. QMap keeps its keys sorted, so the
    // rows come out from top to bottom.
    QMap<int, QList<TPiece>> rows;
    for (const TPreparedText& t : page.Texts)
        for (const TPreparedLine& l : t.Lines)
            if (!l.Text.isEmpty())
                rows[int(std::lround(l.Baseline.y() * 2))].append({&t, &l});
    QList<QList<TPiece>> lines;
    lines.reserve(rows.size());
    for (auto& row : rows) {
        // Stable, so pieces that start at the same x keep the order in which the page holds them.
        std::stable_sort(row.begin(), row.end(),
                         [](const TPiece& a, const TPiece& b) { return a.Line->Baseline.x() < b.Line->Baseline.x(); });
        lines.append(row);
    }
    return lines;
}

namespace {

// Metrics at an em of 1000 px, scaled to the font's size: without hinting, advances grow
// linearly with the size, so one face per style serves every size.
constexpr int kEmPixels = 1000;

// The reference points into the cache, which a later insertion may rearrange, so use it before the
// next call and don't keep it.
const QFontMetricsF& metricsOf(const TReportFont& font)
{
    static QHash<QString, QFontMetricsF> cache;
    // The size is left out of the key on purpose, as scaleOf applies it afterwards.
    const QString key = font.Name + QLatin1Char('/') + QLatin1Char(font.Bold ? 'b' : '-') + QLatin1Char(font.Italic ? 'i' : '-');
    auto it = cache.find(key);
    if (it == cache.end()) {
        QFont f = MakeReportFont(font, 10);
        f.setPixelSize(kEmPixels);
        it = cache.insert(key, QFontMetricsF(f));
    }
    return *it;
}

// Millimetres per pixel of the reference face: with an em of 4 mm the factor is 0.004, so an
// advance of 500 px measures 2 mm.
double scaleOf(const TReportFont& font)
{
    return EmMm(font) / kEmPixels;
}

} // namespace

double AscentMm(const TReportFont& font)
{
    return metricsOf(font).ascent() * scaleOf(font);
}

double DescentMm(const TReportFont& font)
{
    return metricsOf(font).descent() * scaleOf(font);
}

double AdvanceMm(const TReportFont& font, const QString& text)
{
    return metricsOf(font).horizontalAdvance(text) * scaleOf(font);
}

QByteArray PngOf(const QImage& image)
{
    // The resolution is set on a copy because the caller's image is const; 96 / 0.0254 is 3779.5
    // dots per metre, rounded up to 3780.
    QImage copy = image;
    // 96 dpi, which spreadsheets and word processors take as the picture's own size.
    copy.setDotsPerMeterX(3780);
    copy.setDotsPerMeterY(3780);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    copy.save(&buffer, "PNG");
    return bytes;
}

} // namespace ReportExportPrivate

using namespace ReportExportPrivate;

namespace {

// A field is quoted only if it holds the separator, a quote or a line break. Inner quotes are
// doubled before the outer ones go on, so a"b becomes "a""b".
QString csvField(const QString& text, QChar separator)
{
    if (!text.contains(separator) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n'))
        && !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

class TPdfExporter final : public TReportExporter {
public:
    QString Name() const override { return QStringLiteral("Documento PDF"); }
    QString Extension() const override { return QStringLiteral("pdf"); }
    void Write(const TPreparedReport& report, const QString& fileName, const QString& title) const override
    {
        WritePdf(report, fileName, title);
    }
};

class TTextExporter final : public TReportExporter {
public:
    QString Name() const override { return QStringLiteral("Texto sin formato"); }
    QString Extension() const override { return QStringLiteral("txt"); }
    void Write(const TPreparedReport& report, const QString& fileName, const QString&) const override
    {
        WriteFile(fileName, ExportText(report).toUtf8());
    }
};

class TCsvExporter final : public TReportExporter {
public:
    QString Name() const override { return QStringLiteral("Valores separados por comas"); }
    QString Extension() const override { return QStringLiteral("csv"); }
    void Write(const TPreparedReport& report, const QString& fileName, const QString&) const override
    {
        // The byte order mark tells spreadsheets the file is UTF-8, as the grid's export does.
        WriteFile(fileName, "\xEF\xBB\xBF" + ExportCsv(report).toUtf8());
    }
};

} // namespace

QString TReportExporter::FileFilter() const
{
    return QStringLiteral("%1 (*.%2)").arg(Name(), Extension());
}

// The exporters are static objects that callers must not delete. The order here is also the order
// of the entries in ReportExportFilters and of the search in ExporterForFile, where the first
// match wins.
const std::vector<const TReportExporter*>& ReportExporters()
{
    static const TPdfExporter pdf;
    static const TTextExporter text;
    static const TCsvExporter csv;
    static const std::vector<const TReportExporter*> all{&pdf, &XlsxExporter(), &RtfExporter(), &HtmlExporter(), &text, &csv};
    return all;
}

const TReportExporter* ExporterForFile(const QString& FileName)
{
    // Only the part after the last dot counts, in lower case: "sales.2.PDF" gives "pdf". A suffix
    // that no exporter declares ends in nullptr, which the caller has to handle.
    const QString suffix = QFileInfo(FileName).suffix().toLower();
    for (const TReportExporter* e : ReportExporters())
        if (e->Extension() == suffix)
            return e;
    return nullptr;
}

QString ReportExportFilters()
{
    QStringList filters;
    for (const TReportExporter* e : ReportExporters())
        filters.append(e->FileFilter());
    return filters.join(QStringLiteral(";;"));
}

QString ExportText(const TPreparedReport& report)
{
    QStringList pages;
    for (const TPreparedPage& page : report.Pages) {
        QStringList lines;
        for (const QList<TPiece>& row : PrintedLines(page)) {
            QString out;
            for (const TPiece& piece : row) {
                // The target column counts from the left margin. With 10 characters already in the
                // line, column 15 adds five spaces, while column 8 or 10 adds just one, so
                // neighbouring texts never run together. A first piece left of the margin has a
                // negative column, which is clamped to 0.
                const qsizetype column =
                    qsizetype(std::lround((piece.Line->Baseline.x() - report.Page.Margins.left()) / kTextColumnMm));
                if (!out.isEmpty() && out.size() >= column)
                    out += QLatin1Char(' ');
                else
                    out += QString(std::max<qsizetype>(0, column - out.size()), QLatin1Char(' '));
                out += piece.Line->Text;
            }
            lines.append(out);
        }
        // A page without text still adds one empty line, and the form feed stands between pages
        // only, not after the last.
        pages.append(lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    }
    return pages.join(QLatin1Char('\f'));
}

// Reads the whole Text of each object instead of its printed lines, so wrapping doesn't split a
// value and an empty text still takes up its field, keeping the columns in step.
QString ExportCsv(const TPreparedReport& report, QChar separator, bool dataOnly)
{
    QString out;
    for (const TPreparedPage& page : report.Pages) {
        // Texts of one band print together, so a change of band or row starts a record.
        qsizetype i = 0;
        while (i < page.Texts.size()) {
            qsizetype j = i;
            // The first comparison is of a text with itself, so j always moves past i and the
            // outer loop advances.
            while (j < page.Texts.size() && page.Texts[j].Band == page.Texts[i].Band && page.Texts[j].Row == page.Texts[i].Row)
                ++j;
            // The run shares one band, so the kind of its first text decides for the whole record.
            if (!dataOnly || page.Texts[i].BandKind == TBandKind::MasterData) {
                QList<const TPreparedText*> record;
                for (qsizetype k = i; k < j; ++k)
                    record.append(&page.Texts[k]);
                std::stable_sort(record.begin(), record.end(), [](auto* a, auto* b) {
                    if (std::abs(a->Frame.top() - b->Frame.top()) > 0.5)
                        return a->Frame.top() < b->Frame.top();
                    return a->Frame.left() < b->Frame.left();
                });
                QStringList fields;
                for (const TPreparedText* t : record)
                    fields.append(csvField(t->Text, separator));
                out += fields.join(separator) + QLatin1String("\r\n");
            }
            i = j;
        }
    }
    return out;
}
