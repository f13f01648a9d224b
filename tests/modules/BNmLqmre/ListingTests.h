#pragma once
// What the listing tests read alike: a text of a prepared page, and the text a PDF of the
// pages holds (through poppler's pdftotext).
#include "PreparedReport.h"
#include "ReportOutput.h"

#include <QProcess>
#include <QTemporaryDir>

namespace ListingTests {

// The text object of that name printed for that row (0 outside master rows), or null.
inline const TPreparedText* TextOf(const TPreparedPage& page, const QString& object, int row = 0)
{
    for (const TPreparedText& t : page.Texts)
        if (t.Object == object && t.Row == row)
            return &t;
    return nullptr;
}

// The pages written as PDF and read back with their layout.
inline QString PdfText(const TPreparedReport& report)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("listado.pdf"));
    WritePdf(report, file);
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), file, QStringLiteral("-")});
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        qFatal("pdftotext failed: %s", p.readAllStandardError().constData());
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace ListingTests
