// The page of the preview on the screen, and finding text on the pages.
#include "ReportExport_p.h"
#include "ReportPreview_p.h"

#include <QPainter>
#include <algorithm>
#include <optional>

// Hits come out page by page, and only the pages laid out so far are searched, so keepPlace calls
// this again whenever the pages are replaced. An empty text gives no hits.
QList<TReportHit> FindHits(const TPreparedReport& report, const QString& text)
{
    QList<TReportHit> hits;
    if (text.isEmpty())
        return hits;
    for (int p = 0; p < report.Pages.size(); ++p) {
        QList<TPreparedPages::TLineHit> found = report.Pages.FindOnPage(p, text);
        // In reading order: texts are laid down band by band, not always top to bottom.
        std::stable_sort(found.begin(), found.end(), [](const TPreparedPages::TLineHit& a, const TPreparedPages::TLineHit& b) {
            if (std::abs(a.Baseline.y() - b.Baseline.y()) > 0.25)
                return a.Baseline.y() < b.Baseline.y();
            return a.Baseline.x() < b.Baseline.x();
        });
        // The length marked is that of the text searched for, counted in UTF-16 units.
        for (const TPreparedPages::TLineHit& h : found)
            hits.append({p, h.Text, h.Line, h.From, int(text.size())});
    }
    return hits;
}

QRectF TPreviewPage::HitRect(const TPreparedReport& report, const TReportHit& hit)
{
    return HitRect(report.Pages.at(hit.Page), hit);
}

// Measures in the text's own font: the characters before the hit give its left edge, those of the
// hit its width. With From 3 and Length 4, the first three characters shift the box and the next
// four span it. The hit must come from a search over these same pages, as its indexes are used as
// they are.
QRectF TPreviewPage::HitRect(const TPreparedPage& page, const TReportHit& hit)
{
    using namespace ReportExportPrivate;
    const TPreparedText& t = page.Texts.at(hit.Text);
    const TPreparedLine& l = t.Lines.at(hit.Line);
    const double left = l.Baseline.x() + AdvanceMm(t.Font, l.Text.left(hit.From));
    const double width = AdvanceMm(t.Font, l.Text.mid(hit.From, hit.Length));
    const double ascent = AscentMm(t.Font);
    return {left, l.Baseline.y() - ascent, width, ascent + DescentMm(t.Font)};
}

// At 96 dpi this is about 3.78 at zoom 1.0 and 7.56 at 2.0. It uses the horizontal resolution
// only.
double TPreviewPage::PixelsPerMm() const
{
    return logicalDpiX() / 25.4 * m_preview->Zoom();
}

// An A4 page of 210 x 297 mm at 96 dpi and zoom 1.0 gives 794 x 1123 pixels.
QSize TPreviewPage::sizeHint() const
{
    const QSizeF mm = m_preview->Report().Page.PrintedSize();
    const double z = m_preview->Zoom();
    return {qRound(mm.width() / 25.4 * logicalDpiX() * z), qRound(mm.height() / 25.4 * logicalDpiY() * z)};
}

void TPreviewPage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    if (m_preview->PageCount() == 0)
        return;
    // The zoom scale holds for the page alone: the hit boxes below already include the zoom, and
    // would get it twice without the restore.
    painter.save();
    painter.scale(m_preview->Zoom(), m_preview->Zoom());
    PaintPreparedPage(painter, m_preview->Report(), m_preview->CurrentPage());
    painter.restore();

    // Hits on this page, the current one stronger; multiplied so that the text shows through.
    painter.setCompositionMode(QPainter::CompositionMode_Multiply);
    const double pxPerMmX = logicalDpiX() / 25.4 * m_preview->Zoom(), pxPerMmY = logicalDpiY() / 25.4 * m_preview->Zoom();
    const QList<TReportHit>& hits = m_preview->Hits();
    // Fetched at the first hit on the current page and kept for the rest of them.
    std::optional<TPreparedPage> page;
    // Runs over the whole list because CurrentHit() is an index into it, not into the hits of one
    // page.
    for (int i = 0; i < hits.size(); ++i) {
        if (hits[i].Page != m_preview->CurrentPage())
            continue;
        if (!page)
            page = m_preview->Report().Pages.at(hits[i].Page);
        const QRectF mm = HitRect(*page, hits[i]);
        const QRectF px(mm.left() * pxPerMmX, mm.top() * pxPerMmY, mm.width() * pxPerMmX, mm.height() * pxPerMmY);
        painter.fillRect(px, i == m_preview->CurrentHit() ? QColor(255, 150, 50) : QColor(255, 240, 100));
    }
}
