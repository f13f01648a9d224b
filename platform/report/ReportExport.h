#pragma once
// Exporters of prepared pages: one class per format behind TReportExporter, listed by
// ReportExporters() so that the preview, the headless export and the tests offer the
// same set. Every exporter reads the page model only; a file that cannot be written is
// an Exception "No se pudo escribir el archivo <name>: <reason>", and an existing file
// is replaced without asking.
#include "report_export.h"

#include "PreparedReport.h"

#include <vector>

class REPORT_EXPORT TReportExporter {
public:
    virtual ~TReportExporter() = default;

    // The format's name as the person reads it, e.g. "Documento PDF".
    virtual QString Name() const = 0;
    // The file name extension, lower case and without the dot, e.g. "pdf".
    virtual QString Extension() const = 0;
    // A file dialog's filter: "Documento PDF (*.pdf)".
    virtual QString FileFilter() const;
    // Title goes to the document's information where the format has one.
    virtual void Write(const TPreparedReport& Report, const QString& FileName,
                       const QString& Title = QString()) const = 0;
};

// PDF, XLSX, RTF, HTML, plain text and CSV, in that order.
REPORT_EXPORT const std::vector<const TReportExporter*>& ReportExporters();
// The exporter whose extension FileName ends with (case ignored); nullptr for none.
REPORT_EXPORT const TReportExporter* ExporterForFile(const QString& FileName);
// Every exporter's filter, joined for a file dialog.
REPORT_EXPORT QString ReportExportFilters();

// The pages as lines of text: a printed line for each baseline, its texts placed in
// columns of kTextColumnMm each; pages are separated by a form feed.
inline constexpr double kTextColumnMm = 2.0;
REPORT_EXPORT QString ExportText(const TPreparedReport& report);

// One record per band printed (a band on a page, or a master row), its texts from left
// to right; with dataOnly, the master rows alone. Records end in CRLF; fields holding the
// separator, a quote, a CR or an LF are quoted with their quotes doubled (RFC 4180).
REPORT_EXPORT QString ExportCsv(const TPreparedReport& report, QChar separator = QLatin1Char(','),
                                bool dataOnly = false);
