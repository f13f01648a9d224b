#pragma once
// The QFont of a layout font, shared by measuring and painting so that both use the
// same face and hinting, and the glyphs of plain lines, painted without shaping.
#include "ReportLayout.h"

#include <QFont>
#include <QRawFont>

class QPainter;

inline QFont MakeReportFont(const TReportFont& f, double pointSize)
{
    QFont font(f.Name);
    font.setPointSizeF(pointSize);
    font.setBold(f.Bold);
    font.setItalic(f.Italic);
    // Hinting snaps glyphs to the device's pixels, which would make widths differ between
    // screen and paper.
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setKerning(false);
    font.setStyleStrategy(QFont::ForceOutline);
    return font;
}

// The same font made once per thread: for measuring (at its own point size), and for a
// device whose painter has been scaled so that one unit is one pixel at kReportDpi.
const QFont& CachedReportFont(const TReportFont& f, double pointSize);

// The font's primary face at the size of one unit per pixel at kReportDpi.
const QRawFont& ReportRawFont(const TReportFont& f);

// The width of text in units of one pixel at kReportDpi when it is plain (see
// IsPlainLine): the advances of its characters' glyphs added up; -1 when it is not.
double PlainAdvance(const TReportFont& f, const QString& text);

// Whether text, measured naturalWidth units wide, is plain: characters of the Latin,
// punctuation and currency blocks only, each with a glyph of the primary face, whose
// advances add up to the width measured (no shaping moved anything).
bool IsPlainLine(const TReportFont& f, const QString& text, double naturalWidth);

// Plain lines painted as the glyphs of their characters side by side, nothing shaped:
// consecutive lines in one face gathered into one run of glyphs, which the device takes in
// one call (a PDF writer starts a text object, and sets its font and colour, once a call
// rather than once a line). Places are in units of one pixel at kReportDpi.
class TPlainLines {
public:
    // A line in raw, a font of ReportRawFont, with its baseline's left end at baseline; the
    // lines gathered in another face are painted first.
    void Add(QPainter& painter, const QRawFont& raw, QPointF baseline, const QString& text);
    // Paints the lines gathered so far.
    void Flush(QPainter& painter);

private:
    QRawFont m_raw;   // the face of the lines gathered, invalid when there are none
    QList<quint32> m_glyphs;
    QList<QPointF> m_positions;
};
