/*
 * Caches report fonts per thread, tells whether a line can be drawn glyph by glyph without
 * shaping, and batches such lines into shared glyph runs. The plain test and the painting look up
 * glyphs and advances the same way, so a line that passes is painted as wide as it was measured,
 * within the test's tolerance. Gathered lines stay undrawn until the face changes or Flush is
 * called.
 */
#include "ReportFont_p.h"

#include "PreparedReport.h"

#include <QGlyphRun>
#include <QHash>
#include <QPainter>
#include <QVarLengthArray>
#include <cmath>

namespace {

struct TFontKey {
    TReportFont font;
    double pointSize;
    bool operator==(const TFontKey&) const = default;
};

size_t qHash(const TFontKey& k, size_t seed = 0)
{
    return qHashMulti(seed, k.font.Name, k.font.Size, k.font.Bold, k.font.Italic, k.pointSize);
}

bool plainCharacter(char16_t c)
{
    // Stops before the combining marks at U+0300 and leaves out the zero-width space and joiners;
    // surrogates fall outside too, so each unit that passes is a whole character.
    return (c >= 0x20 && c < 0x7F) || (c >= 0xA0 && c < 0x0300) || (c >= 0x2000 && c <= 0x206F && c != 0x200B && c != 0x200C && c != 0x200D)
        || (c >= 0x20A0 && c <= 0x20CF);
}

} // namespace

// The reference points into this thread's hash, and a later call that inserts another font may
// invalidate it; copy the font to keep it longer.
const QFont& CachedReportFont(const TReportFont& f, double pointSize)
{
    thread_local QHash<TFontKey, QFont> cache;
    const TFontKey key{f, pointSize};
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.insert(key, MakeReportFont(f, pointSize));
    return *it;
}

const QRawFont& ReportRawFont(const TReportFont& f)
{
    thread_local QHash<TFontKey, QRawFont> cache;
    const TFontKey key{f, 0};
    auto it = cache.find(key);
    if (it == cache.end()) {
        // In whole pixels, as the font engine that measures the texts rounds its size.
        QFont font = MakeReportFont(f, f.Size);
        font.setPixelSize(std::max(1, int(std::lround(f.Size * kReportDpi / 72))));
        it = cache.insert(key, QRawFont::fromFont(font));
    }
    return *it;
}

double PlainAdvance(const TReportFont& f, const QString& text)
{
    if (text.isEmpty())
        return -1;
    for (QChar c : text)
        if (!plainCharacter(c.unicode()))
            return -1;
    const QRawFont& raw = ReportRawFont(f);
    if (!raw.isValid())
        return -1;
    QVarLengthArray<quint32, 64> glyphs(text.size());
    int count = int(glyphs.size());
    if (!raw.glyphIndexesForChars(text.constData(), int(text.size()), glyphs.data(), &count) || count != text.size())
        return -1;
    // Glyph 0 stands for a character the face lacks, which the layout would take from another
    // font.
    for (quint32 g : glyphs)
        if (g == 0)
            return -1;
    QVarLengthArray<QPointF, 64> advances(count);
    if (!raw.advancesForGlyphIndexes(glyphs.constData(), advances.data(), count, QRawFont::SeparateAdvances))
        return -1;
    double width = 0;
    for (const QPointF& a : advances)
        width += a.x();
    return width;
}

bool IsPlainLine(const TReportFont& f, const QString& text, double naturalWidth)
{
    // The -1 of a line that is not plain fails the first test. The tolerance grows with length: 20
    // characters may differ by just under 0.21.
    const double width = PlainAdvance(f, text);
    // Within a hundredth of a pixel at kReportDpi, for the rounding of the layout's sums.
    return width >= 0 && std::abs(width - naturalWidth) < 0.01 * double(text.size()) + 0.01;
}

// Expects text that passed IsPlainLine with this face, as the lookups are not checked again here.
// The pen and transform that count are those painter has at the flush.
void TPlainLines::Add(QPainter& painter, const QRawFont& raw, QPointF baseline, const QString& text)
{
    if (!m_glyphs.isEmpty() && !(m_raw == raw))
        Flush(painter);
    m_raw = raw;
    QVarLengthArray<quint32, 64> glyphs(text.size());
    int count = int(glyphs.size());
    raw.glyphIndexesForChars(text.constData(), int(text.size()), glyphs.data(), &count);
    QVarLengthArray<QPointF, 64> advances(count);
    raw.advancesForGlyphIndexes(glyphs.constData(), advances.data(), count, QRawFont::SeparateAdvances);
    // Each glyph where it would be in a run of the line's own at baseline: the painter adds
    // the run's place to each glyph's, so the sums are the same.
    double x = 0;
    for (int i = 0; i < count; ++i) {
        m_glyphs.append(glyphs[i]);
        // With advances 5 and 6 from (10, 20), the glyphs land at x 10 and 15, and x ends at 11.
        m_positions.append(baseline + QPointF(x, 0));
        x += advances[i].x();
    }
}

void TPlainLines::Flush(QPainter& painter)
{
    if (!m_glyphs.isEmpty()) {
        QGlyphRun run;
        run.setRawFont(m_raw);
        run.setGlyphIndexes(m_glyphs);
        run.setPositions(m_positions);
        // Drawn at the origin because the positions already include each line's baseline.
        painter.drawGlyphRun(QPointF(0, 0), run);
    }
    m_raw = QRawFont();
    m_glyphs.clear();
    m_positions.clear();
}
