#pragma once
// Outputs of a prepared report: PDF, a printer, plain text and CSV. PDF and printer
// paint with PaintPreparedPage; the exporters read the page model's texts.
#include "report_export.h"

#include "PreparedReport.h"

class QPrinter;

// Page size, orientation and margins come from the report's page; fonts are embedded.
REPORT_EXPORT void WritePdf(const TPreparedReport& report, const QString& fileName,
                            const QString& title = QString());
// Prints every page on printer as it is set up; no dialog is opened here.
REPORT_EXPORT void Print(const TPreparedReport& report, QPrinter& printer);

// The pages as lines of text: a printed line for each baseline, its texts placed in
// columns of kTextColumnMm each; pages are separated by a form feed.
inline constexpr double kTextColumnMm = 2.0;
REPORT_EXPORT QString ExportText(const TPreparedReport& report);

// One record per band printed (a band on a page, or a master row), its texts from left
// to right; with dataOnly, the master rows alone. Fields holding the separator, a quote
// or a line break are quoted.
REPORT_EXPORT QString ExportCsv(const TPreparedReport& report, QChar separator = QLatin1Char(','),
                                bool dataOnly = false);
