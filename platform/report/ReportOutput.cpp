/*
 * Paints a prepared report's pages onto a PDF file or a printer. Both routes build the same page
 * layout, begin a painter and run a list of page indices from 0 through paintPages, which may hold
 * a page more than once. They differ in where the device puts its origin: the PDF starts at the
 * margins and the printer at the paper's corner, and the origin argument evens this out.
 */
#include "ReportOutput.h"

#include "ReportExport_p.h"

#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QSaveFile>
#include <numeric>

namespace {

// The size goes in unrotated; QPageLayout turns it according to the orientation, as PrintedSize
// does for the layout.
QPageLayout pageLayout(const TReportPage& page)
{
    return QPageLayout(QPageSize(page.Size, QPageSize::Millimeter), page.Landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                       page.Margins, QPageLayout::Millimeter);
}

// Paints the given pages on a device whose painter starts at the margins' corner.
void paintPages(QPainter& painter, QPagedPaintDevice& device, const TPreparedReport& report, const QList<int>& pages,
                const QMarginsF& origin)
{
    // An inch is 25.4 mm, so a device of 254 dpi has 10 pixels per mm.
    const double pxPerMmX = device.logicalDpiX() / 25.4, pxPerMmY = device.logicalDpiY() / 25.4;
    for (qsizetype i = 0; i < pages.size(); ++i) {
        // Beginning the painter already opened the first page, so a new one is asked for only
        // between pages.
        if (i > 0)
            device.newPage();
        painter.save();
        // Moves the origin back from the margins to the paper's corner. The save and restore
        // around it keep the shift from adding up page after page.
        painter.translate(-origin.left() * pxPerMmX, -origin.top() * pxPerMmY);
        PaintPreparedPage(painter, report, pages[i]);
        painter.restore();
    }
}

} // namespace

void WritePdf(const TPreparedReport& report, const QString& fileName, const QString& title)
{
    ReportExportPrivate::CheckFolder(fileName);
    // QSaveFile writes to a temporary file and replaces the target at commit, so an error before
    // that leaves an earlier file as it was.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        ReportExportPrivate::WriteError(fileName, file.errorString());
    {
        // The inner scope ends the writer before the commit, so the whole document has reached the
        // file by then.
        QPdfWriter writer(&file);
        writer.setResolution(int(kReportDpi));
        writer.setTitle(title);
        writer.setCreator(QStringLiteral("Borvan"));
        writer.setPageLayout(pageLayout(report.Page));
        QPainter painter;
        if (!painter.begin(&writer))
            ReportExportPrivate::WriteError(fileName, QStringLiteral("no se pudo empezar el documento"));
        QList<int> all(report.Pages.size());
        std::iota(all.begin(), all.end(), 0);
        paintPages(painter, writer, report, all, report.Page.Margins);
        painter.end();
    }
    if (!file.commit())
        ReportExportPrivate::WriteError(fileName, file.errorString());
}

QList<int> PagesToPrint(const TPreparedReport& report, const QPrinter& printer, int currentPage)
{
    const int count = int(report.Pages.size());
    QList<int> pages;
    switch (printer.printRange()) {
    case QPrinter::CurrentPage:
        // A current page outside the report, such as the default -1, falls through to printing all
        // the pages.
        if (currentPage >= 0 && currentPage < count) {
            pages.append(currentPage);
            return pages;
        }
        break;
    case QPrinter::PageRange: {
        // The printer counts pages from 1 and the report from 0: the range 2-3 gives indices 1 and
        // 2. Pages past the end are left out, so the result may be empty.
        const QPageRanges ranges = printer.pageRanges();
        if (!ranges.isEmpty()) {
            for (int p = 0; p < count; ++p)
                if (ranges.contains(p + 1))
                    pages.append(p);
            return pages;
        }
        // The older from/to pair is used when no ranges are set. From 2 to 4 in a report of three
        // pages gives 1 and 2.
        if (printer.fromPage() > 0) {
            for (int p = printer.fromPage() - 1; p < std::min(count, printer.toPage()); ++p)
                pages.append(p);
            return pages;
        }
        break;
    }
    case QPrinter::AllPages:
    case QPrinter::Selection:
        break;
    }
    for (int p = 0; p < count; ++p)
        pages.append(p);
    return pages;
}

void Print(const TPreparedReport& report, QPrinter& printer, int currentPage)
{
    const QList<int> chosen = PagesToPrint(report, printer, currentPage);
    if (chosen.isEmpty())
        throw Exception(QStringLiteral("No hay páginas que imprimir en el intervalo elegido."));
    // A printer that makes copies itself gets each page once; for the others (a PDF file
    // among them) the copies are painted here.
    const int copies = printer.supportsMultipleCopies() ? 1 : std::max(1, printer.copyCount());
    QList<int> pages;
    // For pages 0 and 1 in two copies, collated gives 0, 1, 0, 1 and uncollated gives 0, 0, 1, 1.
    if (printer.collateCopies() || copies == 1) {
        for (int c = 0; c < copies; ++c)
            pages += chosen;
    } else {
        for (int p : chosen)
            for (int c = 0; c < copies; ++c)
                pages.append(p);
    }
    printer.setPageLayout(pageLayout(report.Page));
    // Full page puts the painter's origin at the paper's corner, which is why paintPages gets
    // empty margins below.
    printer.setFullPage(true);
    QPainter painter;
    if (!painter.begin(&printer))
        throw Exception(QStringLiteral("No se pudo imprimir en %1.").arg(printer.printerName().isEmpty() ? printer.outputFileName()
                                                                                                            : printer.printerName()));
    paintPages(painter, printer, report, pages, {});
    painter.end();
}
