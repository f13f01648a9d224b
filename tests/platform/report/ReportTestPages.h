#pragma once
// Hand-made prepared pages for the exporters' and the preview's tests: what they read is
// the page model alone, so the pages say exactly which texts, values and places are met.
#include "PreparedReport.h"

#include <QImage>
#include <QProcess>
#include <QtTest>

namespace ReportTestPages {

// A text of one or more lines placed from (left, top) mm, 4 mm a line.
inline TPreparedText Text(const QString& object, TBandKind kind, int row, QPointF at, const QStringList& lines,
                          const QVariant& value = {}, bool bold = false, double width = 40)
{
    TPreparedText t;
    t.Object = object;
    t.Band = object.section(QLatin1Char('.'), 0, 0);
    t.BandKind = kind;
    t.Row = row;
    t.Text = lines.join(QLatin1Char('\n'));
    t.Value = value.isValid() ? value : QVariant(t.Text);
    t.Font.Size = 8;
    t.Font.Bold = bold;
    t.Frame = QRectF(at, QSizeF(width, 4.0 * lines.size()));
    for (int i = 0; i < lines.size(); ++i)
        t.Lines.append({at + QPointF(0, 3 + 4 * i), lines[i]});
    return t;
}

// Letter landscape, margins 5 and 10 mm; a header with a title over two lines, a page
// number and a logo, a rule, and detail rows of a name, a code kept as text and an amount.
inline TPreparedReport Listing(int pages, int rowsPerPage, const std::function<QString(int row)>& nameOf)
{
    TPreparedReport r;
    r.Page.Landscape = true;
    r.Page.Margins = {5, 10, 5, 10};
    QImage logo(40, 20, QImage::Format_RGB32);
    logo.fill(Qt::darkBlue);
    r.Images.append(logo);
    int row = 0;
    for (int p = 0; p < pages; ++p) {
        TPreparedPage page;
        page.Texts.append(Text(QStringLiteral("Header.Title"), TBandKind::PageHeader, 0, {5, 10},
                               {QStringLiteral("Compañía & Hijos"), QStringLiteral("Listado <de> prueba")}, {}, true, 120));
        page.Texts.append(Text(QStringLiteral("Header.SysPage"), TBandKind::PageHeader, 0, {200, 10},
                               {QStringLiteral("Página: %1").arg(p + 1)}, p + 1));
        page.Pictures.append({QStringLiteral("Header.Logo"), QRectF(245, 10, 20, 10), 0});
        page.Rules.append({QLineF(5, 30, 274, 30), 0.3});
        for (int i = 0; i < rowsPerPage; ++i) {
            ++row;
            const double top = 32 + 5 * i;
            page.Texts.append(Text(QStringLiteral("Detail.Name"), TBandKind::MasterData, row, {5, top}, {nameOf(row)}));
            page.Texts.append(Text(QStringLiteral("Detail.Code"), TBandKind::MasterData, row, {60, top},
                                   {QStringLiteral("%1").arg(row, 3, 10, QLatin1Char('0'))}));
            page.Texts.append(Text(QStringLiteral("Detail.Amount"), TBandKind::MasterData, row, {100, top},
                                   {QString::number(row * 1.5)}, row * 1.5));
        }
        r.Pages.append(page);
    }
    return r;
}

inline QString Run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        qFatal("%s failed: %s", qPrintable(program), p.readAllStandardError().constData());
    return QString::fromUtf8(p.readAllStandardOutput());
}

inline QString PdfInfo(const QString& file, const QString& key)
{
    for (const QString& line : Run(QStringLiteral("pdfinfo"), {file}).split(QLatin1Char('\n')))
        if (line.startsWith(key + QLatin1Char(':')))
            return line.mid(key.size() + 1).trimmed();
    return {};
}

} // namespace ReportTestPages
