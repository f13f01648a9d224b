#pragma once
// The suite's master banded listing: page set-up, company header, title, page number,
// date and time, row count and footer, on a hidden form. A derived listing adds its
// bands (a layout of its own, appended to the master's), binds the report to its dataset
// and fills its cells in band handlers of its class. The layout is
// listings/UREPORQ2.json; the footer's "Formato Fecha" label is disabled in the design,
// so it prints nothing and has no place in it.
#include "Forms.h"
#include "ReportLayout.h"

#include <QPageLayout>
#include <functional>
#include <memory>

class SClientDataSet;
class TDataSet;
class TReport;
struct TPreparedReport;

// The banded report's page set-up, as far as the listing commands touch it.
struct TBandedReportPage {
    QPageLayout::Orientation Orientation = QPageLayout::Portrait;
};

// Sender is the form that holds the report; a handler that clears PrintReport stops the
// listing before anything is prepared.
using TBandedBeforePrintEvent = std::function<void(TObject* Sender, bool& PrintReport)>;

// The report component of a banded listing: its page set-up, title and dataset, the
// handler that runs before the report is generated, and the engine that prepares the
// bands of the listing's layout.
struct TBandedReport {
    TBandedReportPage Page;
    QString ReportTitle;
    TDataSet* DataSet = nullptr;
    TBandedBeforePrintEvent BeforePrint;
    TReport* Engine = nullptr;
};

// An export filter the listing's preview offers: a format of the report engine's
// exporters, by the extension of the files it writes.
struct TBandedExportFilter {
    QString Name;
    QString Extension;          // "txt", "html", "csv"
    QString Description;        // as the save dialog lists it
    QChar Separator;            // CSV only
};

class TRptReporteMaestro : public TForm {
    Q_OBJECT

public:
    explicit TRptReporteMaestro(TComponent* AOwner = nullptr);
    ~TRptReporteMaestro() override;

    void FormCreate(TObject* Sender);
    void QCKReporteBeforePrint(TObject* Sender, bool& PrintReport);
    // The system's printer set-up dialog (printer, paper, orientation); modal, and its
    // answer is not kept.
    void PrinterSetupDialog1Execute();

    // Generates the listing: opens QryEmpresa for the current company when it has a
    // server, runs the report's before-print handler, then prepares the bands over the
    // report's dataset from its first row to its last. An empty dataset produces no
    // listing: the answer is false and Prepared() holds no page.
    bool Prepare();
    const TPreparedReport& Prepared() const;
    // Generates the listing and shows it in a preview window zoomed to fit the page,
    // until the window is closed; nothing is shown when there is no listing.
    void Preview();

    // The layout as designed: the master's bands followed by the derived listing's.
    const TReportLayout& Layout() const;
    // For the before-print handler: the text an object prints in the coming run (each
    // run starts from the layout as designed).
    void SetObjectText(const QString& objectName, const QString& text);

    // The formats the preview exports this listing to, in the order it offers them.
    QList<TBandedExportFilter> ExportFilters() const;

    TBandedReport QCKReporte;
    SClientDataSet* QryEmpresa = nullptr;
    SClientDataSet* QryTemp = nullptr;
    // Plain text and CSV in the system's text encoding (UTF-8 here); HTML with all pages
    // in one file and no links between them.
    TBandedExportFilter QRTextFilter1;
    TBandedExportFilter QRHTMLFilter1;
    TBandedExportFilter QRCSVFilter1;

protected:
    QString DesignFile() const override { return QStringLiteral(":/BNmLqmre/forms/RptReporteMaestro.json"); }
    void BindComponents() override;
    // Appends a derived listing's bands (and variables) to the master's layout.
    void AddLayout(const QString& path);

private:
    void OpenCompany();

    TReportLayout m_layout;
    TReportLayout m_run;      // the layout of the coming run
    bool m_listing = false;   // whether the last run produced a listing
};
