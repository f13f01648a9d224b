#pragma once
// Outputs of a prepared report that paint it: PDF and a printer, both through
// PaintPreparedPage. The other formats are exporters (ReportExport.h).
#include "report_export.h"

#include "PreparedReport.h"
#include "ReportExport.h"

class QPrinter;

// Page size, orientation and margins come from the report's page; fonts are embedded.
// A file that cannot be written is an Exception naming it and why.
REPORT_EXPORT void WritePdf(const TPreparedReport& report, const QString& fileName,
                            const QString& title = QString());

// Prints on printer as it is set up (no dialog is opened here): the pages of its print
// range (all, a range, or currentPage, from 0, for the current page) and as many copies
// as it asks for, collated when it says so. The job's name is the printer's docName().
REPORT_EXPORT void Print(const TPreparedReport& report, QPrinter& printer, int currentPage = -1);

// The pages, from 0, that printer's range picks out of the report's, in order.
REPORT_EXPORT QList<int> PagesToPrint(const TPreparedReport& report, const QPrinter& printer, int currentPage = -1);
