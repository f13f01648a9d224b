#include "ReportOutput.h"

#include <QMap>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <algorithm>
#include <cmath>

namespace {

QPageLayout pageLayout(const TReportPage& page)
{
    return QPageLayout(QPageSize(page.Size, QPageSize::Millimeter), page.Landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                       page.Margins, QPageLayout::Millimeter);
}

// Paints the pages on a device whose painter starts at the margins' corner.
void paintAll(QPainter& painter, QPagedPaintDevice& device, const TPreparedReport& report, const QMarginsF& origin)
{
    const double pxPerMmX = device.logicalDpiX() / 25.4, pxPerMmY = device.logicalDpiY() / 25.4;
    for (int i = 0; i < report.Pages.size(); ++i) {
        if (i > 0)
            device.newPage();
        painter.save();
        painter.translate(-origin.left() * pxPerMmX, -origin.top() * pxPerMmY);
        PaintPreparedPage(painter, report, i);
        painter.restore();
    }
}

QString csvField(const QString& text, QChar separator)
{
    if (!text.contains(separator) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace

void WritePdf(const TPreparedReport& report, const QString& fileName, const QString& title)
{
    QPdfWriter writer(fileName);
    writer.setResolution(int(kReportDpi));
    writer.setTitle(title);
    writer.setCreator(QStringLiteral("Borvan"));
    writer.setPageLayout(pageLayout(report.Page));
    QPainter painter;
    if (!painter.begin(&writer))
        throw EReportError(QStringLiteral("No se puede escribir el PDF \"%1\"").arg(fileName));
    paintAll(painter, writer, report, report.Page.Margins);
    painter.end();
}

void Print(const TPreparedReport& report, QPrinter& printer)
{
    printer.setPageLayout(pageLayout(report.Page));
    printer.setFullPage(true);
    QPainter painter;
    if (!painter.begin(&printer))
        throw EReportError(QStringLiteral("No se puede imprimir en \"%1\"").arg(printer.printerName()));
    paintAll(painter, printer, report, {});
    painter.end();
}

QString ExportText(const TPreparedReport& report)
{
    QStringList pages;
    for (const TPreparedPage& page : report.Pages) {
        // Baselines within half a millimetre print on one line.
        QMap<int, QList<const TPreparedLine*>> rows;
        for (const TPreparedText& t : page.Texts)
            for (const TPreparedLine& l : t.Lines)
                if (!l.Text.isEmpty())
                    rows[int(std::lround(l.Baseline.y() * 2))].append(&l);
        QStringList lines;
        for (auto& row : rows) {
            std::sort(row.begin(), row.end(), [](auto* a, auto* b) { return a->Baseline.x() < b->Baseline.x(); });
            QString out;
            for (const TPreparedLine* l : row) {
                const qsizetype column = qsizetype(std::lround((l->Baseline.x() - report.Page.Margins.left()) / kTextColumnMm));
                if (!out.isEmpty() && out.size() >= column)
                    out += QLatin1Char(' ');
                else
                    out += QString(std::max<qsizetype>(0, column - out.size()), QLatin1Char(' '));
                out += l->Text;
            }
            lines.append(out);
        }
        pages.append(lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    }
    return pages.join(QLatin1Char('\f'));
}

QString ExportCsv(const TPreparedReport& report, QChar separator, bool dataOnly)
{
    QString out;
    for (const TPreparedPage& page : report.Pages) {
        // Texts of one band print together, so a change of band or row starts a record.
        qsizetype i = 0;
        while (i < page.Texts.size()) {
            qsizetype j = i;
            while (j < page.Texts.size() && page.Texts[j].Band == page.Texts[i].Band && page.Texts[j].Row == page.Texts[i].Row)
                ++j;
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
