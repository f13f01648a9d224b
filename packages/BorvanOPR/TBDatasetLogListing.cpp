/*
 * Builds a table listing as a report layout and shows it in the preview. The layout has a page
 * header, column headings and one detail band whose cells start empty; as the report runs over the
 * dataset, a handler fills them from the current row. Layout and handler meet only through names:
 * the dataset alias, the handler name and the numbered cell names must agree on both sides.
 * Columns without given widths are measured first, so the rows are then read twice, once for the
 * widths and once for the pages.
 */
#include "TBDatasetLog_p.h"

#include "DB.h"
#include "Report.h"
#include "ReportPreview.h"

#include <QFontMetricsF>
#include <algorithm>
#include <QWidget>

namespace {

const QString kAlias = QStringLiteral("Historial");
const QString kDetailHandler = QStringLiteral("DetalleHistorialBeforePrint");

TReportObject text(const QString& name, double left, double top, double width, double height, const QString& content,
                   double size, bool bold = false, THAlign align = THAlign::Left)
{
    TReportObject o;
    o.Name = name;
    o.Left = left;
    o.Top = top;
    o.Width = width;
    o.Height = height;
    o.Text = content;
    o.Font.Size = size;
    o.Font.Bold = bold;
    o.HAlign = align;
    o.WordWrap = false;
    return o;
}

TReportObject rule(const QString& name, double top, double width)
{
    TReportObject o;
    o.Kind = TObjectKind::Line;
    o.Name = name;
    o.Top = top;
    o.Width = width;
    o.LineWidth = 0.3;
    return o;
}

// Width in mm of a text at 8 pt, bold or not, in the listing's face.
double textWidthMm(const QString& text, bool bold)
{
    // Built on the first call and kept: font metrics need a running application, and they are
    // asked for once per cell. Hinting is off so that widths scale evenly from screen to paper.
    static const auto metrics = [](bool b) {
        QFont font(QStringLiteral("Arial"));
        font.setPointSizeF(8);
        font.setBold(b);
        font.setHintingPreference(QFont::PreferNoHinting);
        return QFontMetricsF(font);
    };
    static const QFontMetricsF plain = metrics(false), heavy = metrics(true);
    const QFontMetricsF& m = bold ? heavy : plain;
    // Pixels over dots per inch give inches, and 25.4 turns those into mm: 48 pixels at 96 dpi are
    // 12.7 mm.
    return m.horizontalAdvance(text) * 25.4 / m.fontDpi();
}

// Columns without set widths share the page by what they hold: each needs its widest cell
// (the rows are read once for it, the current row kept) and the longest word of its
// heading, which may wrap; the page's width is then shared in that proportion.
QList<double> widthsByContent(const TLogListing& listing, double pageWidth)
{
    const qsizetype count = listing.Headings.size();
    // A need starts at zero and only grows. Headings are measured in bold because they are printed
    // so, word by word because they may break at spaces.
    QList<double> needs(count, 0.0);
    for (qsizetype i = 0; i < count; ++i)
        for (const QString& word : listing.Headings.at(i).split(QLatin1Char(' '), Qt::SkipEmptyParts))
            needs[i] = std::max(needs[i], textWidthMm(word, true));
    if (TDataSet* rows = listing.DataSet; rows && rows->Active() && !rows->IsEmpty()) {
        // The walk below moves the dataset that the person may be looking at, so its place is
        // kept, and its controls are silenced until it is restored.
        const int current = rows->RecNo();
        rows->DisableControls();
        for (rows->First(); !rows->Eof(); rows->Next()) {
            const QStringList cells = listing.Cells();
            for (qsizetype i = 0; i < count; ++i)
                needs[i] = std::max(needs[i], textWidthMm(cells.value(i), false));
        }
        rows->SetRecNo(current);
        rows->EnableControls();
    }
    // The 2 mm are added to each need before the sum, so even a column with an empty heading and
    // no data has a width and the total cannot be zero. Needs of 28 and 58 become 30 and 60; on a
    // page of 180 they get 60 and 120.
    double total = 0;
    for (double& need : needs)
        total += (need += 2);   // the gap between columns, and a little air
    for (double& need : needs)
        need *= pageWidth / total;
    return needs;
}

TReportLayout layoutOf(const TLogListing& listing)
{
    TReportLayout layout;
    layout.Name = QStringLiteral("HistorialListado");
    layout.Page.Landscape = listing.Landscape;
    const double width = layout.Page.ContentWidth();
    // A widths list whose length differs from the headings', an empty one included, is set aside
    // and the columns are measured. This also keeps widths.at(i) below within range.
    const bool byContent = listing.Widths.size() != listing.Headings.size();
    const QList<double> widths = byContent ? widthsByContent(listing, width) : listing.Widths;
    // Headings of columns sized by their contents may take up to three lines.
    const double headingHeight = byContent ? 10.5 : 4.5;

    TReportBand header;
    header.Kind = TBandKind::PageHeader;
    header.Name = QStringLiteral("EncabezadoHistorial");
    header.Height = 15;
    // Each of the two lines is split between left and right: on a width of 190 the title ends at
    // 150, where the date begins, and the subtitle ends at 160, where the page number begins.
    header.Objects << text(QStringLiteral("TituloHistorial"), 0, 0, width - 40, 6, listing.Title, 12, true)
                   << text(QStringLiteral("FechaHistorial"), width - 40, 0, 40, 5, QStringLiteral("[Date] [Time]"), 8, false,
                           THAlign::Right)
                   << text(QStringLiteral("SubtituloHistorial"), 0, 7, width - 30, 5, listing.Subtitle, 9)
                   << text(QStringLiteral("PaginaHistorial"), width - 30, 7, 30, 5, QStringLiteral("Página [Page]"), 8, false,
                           THAlign::Right);

    TReportBand columns;
    columns.Kind = TBandKind::ColumnHeader;
    columns.Name = QStringLiteral("ColumnasHistorial");
    // Headings start 1 mm down and the rule lies 0.7 below their end. For a height of 4.5 they end
    // at 5.5, the rule is at 6.2 and the band closes at 7.
    columns.Height = headingHeight + 2.5;
    TReportBand detail;
    detail.Kind = TBandKind::MasterData;
    detail.Name = QStringLiteral("DetalleHistorial");
    detail.DataSet = kAlias;
    detail.Height = 4.5;
    detail.OnBeforePrint = kDetailHandler;
    double left = 0;
    for (qsizetype i = 0; i < listing.Headings.size(); ++i) {
        // The box is 1 mm narrower than its column, which keeps neighbouring texts apart; left
        // advances by the full width.
        TReportObject heading = text(QStringLiteral("Columna%1").arg(i), left, 1, widths.at(i) - 1, headingHeight,
                                     listing.Headings.at(i), 8, true);
        if (byContent) {
            heading.WordWrap = true;
            // A one-line heading then rests by the rule, level with the last line of its wrapped
            // neighbours.
            heading.VAlign = TVAlign::Bottom;
        }
        columns.Objects << heading;
        detail.Objects << text(QStringLiteral("Celda%1").arg(i), left, 0, widths.at(i) - 1, 4.5, QString(), 8);
        left += widths.at(i);
    }
    columns.Objects << rule(QStringLiteral("LineaColumnas"), headingHeight + 1.7, width);
    layout.Bands << header << columns << detail;
    return layout;
}

} // namespace

// The lambdas hold the report and the listing by reference, so both must live until
// PreviewWhilePreparing returns.
void PreviewLogListing(const TLogListing& listing, QWidget* parent)
{
    TReport report;
    report.SetLayout(layoutOf(listing));
    report.SetDataSet(kAlias, listing.DataSet);
    report.SetHandler(kDetailHandler, [&](TReport* sender, const TReportBand&) {
        // Cells() reads whatever row the dataset stands on, so this relies on running once for
        // each detail row. A list shorter than the headings leaves the remaining cells blank.
        const QStringList cells = listing.Cells();
        for (qsizetype i = 0; i < listing.Headings.size(); ++i)
            sender->SetObjectText(QStringLiteral("Celda%1").arg(i), cells.value(i));
    });
    PreviewWhilePreparing(
        report,
        [&] {
            if (!listing.DataSet || listing.DataSet->IsEmpty())
                return false;
            report.Prepare();
            return true;
        },
        parent,
        [&](QWidget& window, TReportPreview& preview) {
            window.setWindowTitle(listing.Title);
            window.resize(900, 1000);
            preview.SetTitle(listing.Title);
            preview.ZoomToPage();
        });
}
