#include "TBDatasetLog_p.h"

#include "DB.h"
#include "Report.h"
#include "ReportPreview.h"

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

TReportLayout layoutOf(const TLogListing& listing)
{
    TReportLayout layout;
    layout.Name = QStringLiteral("HistorialListado");
    layout.Page.Landscape = listing.Landscape;
    const double width = layout.Page.ContentWidth();
    QList<double> widths = listing.Widths;
    if (widths.size() != listing.Headings.size()) {
        widths.clear();
        for (qsizetype i = 0; i < listing.Headings.size(); ++i)
            widths.append(width / double(listing.Headings.size()));
    }

    TReportBand header;
    header.Kind = TBandKind::PageHeader;
    header.Name = QStringLiteral("EncabezadoHistorial");
    header.Height = 15;
    header.Objects << text(QStringLiteral("TituloHistorial"), 0, 0, width - 40, 6, listing.Title, 12, true)
                   << text(QStringLiteral("FechaHistorial"), width - 40, 0, 40, 5, QStringLiteral("[Date] [Time]"), 8, false,
                           THAlign::Right)
                   << text(QStringLiteral("SubtituloHistorial"), 0, 7, width - 30, 5, listing.Subtitle, 9)
                   << text(QStringLiteral("PaginaHistorial"), width - 30, 7, 30, 5, QStringLiteral("Página [Page]"), 8, false,
                           THAlign::Right);

    TReportBand columns;
    columns.Kind = TBandKind::ColumnHeader;
    columns.Name = QStringLiteral("ColumnasHistorial");
    columns.Height = 7;
    TReportBand detail;
    detail.Kind = TBandKind::MasterData;
    detail.Name = QStringLiteral("DetalleHistorial");
    detail.DataSet = kAlias;
    detail.Height = 4.5;
    detail.OnBeforePrint = kDetailHandler;
    double left = 0;
    for (qsizetype i = 0; i < listing.Headings.size(); ++i) {
        columns.Objects << text(QStringLiteral("Columna%1").arg(i), left, 1, widths.at(i) - 1, 4.5, listing.Headings.at(i), 8, true);
        detail.Objects << text(QStringLiteral("Celda%1").arg(i), left, 0, widths.at(i) - 1, 4.5, QString(), 8);
        left += widths.at(i);
    }
    columns.Objects << rule(QStringLiteral("LineaColumnas"), 6.2, width);
    layout.Bands << header << columns << detail;
    return layout;
}

} // namespace

void PreviewLogListing(const TLogListing& listing, QWidget* parent)
{
    TReport report;
    report.SetLayout(layoutOf(listing));
    report.SetDataSet(kAlias, listing.DataSet);
    report.SetHandler(kDetailHandler, [&](TReport* sender, const TReportBand&) {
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
