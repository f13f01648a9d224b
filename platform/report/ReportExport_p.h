#pragma once
// What the exporters and the preview share: file errors, the printed lines of a page and
// font measures in mm that agree with the painting.
#include "PreparedReport.h"

#include <QByteArray>
#include <QList>

namespace ReportExportPrivate {

[[noreturn]] void WriteError(const QString& fileName, const QString& reason);
// Throws for the reasons a file cannot be made that can be told before trying.
void CheckFolder(const QString& fileName);
// Writes bytes in place of the file, or leaves the old file as it was.
void WriteFile(const QString& fileName, const QByteArray& bytes);

struct TPiece {
    const TPreparedText* Text;
    const TPreparedLine* Line;
};
// The printed lines of a page from top to bottom, each its non-empty pieces from left to
// right; baselines within half a millimetre print on one line.
QList<QList<TPiece>> PrintedLines(const TPreparedPage& page);

// Measures of a font in mm, from the same faces the painting uses.
double AscentMm(const TReportFont& font);
double DescentMm(const TReportFont& font);
double AdvanceMm(const TReportFont& font, const QString& text);
inline double EmMm(const TReportFont& font) { return font.Size * 25.4 / 72; }

QByteArray PngOf(const QImage& image);

} // namespace ReportExportPrivate

class TReportExporter;
namespace ReportExportPrivate {
const TReportExporter& XlsxExporter();
const TReportExporter& RtfExporter();
const TReportExporter& HtmlExporter();
} // namespace ReportExportPrivate
