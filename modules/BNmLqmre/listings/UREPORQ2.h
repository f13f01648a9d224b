#pragma once
// The suite's master banded listing: page set-up, company header, title, page number,
// date and time, row count and footer, on a hidden form.
#include "Forms.h"

#include <QPageLayout>

// The banded report's page set-up, as far as the listing commands touch it.
struct TBandedReportPage {
    QPageLayout::Orientation Orientation = QPageLayout::Portrait;
};

struct TBandedReport {
    TBandedReportPage Page;
};

class TRptReporteMaestro : public TForm {
    Q_OBJECT

public:
    explicit TRptReporteMaestro(TComponent* AOwner = nullptr);

    void FormCreate(TObject* Sender);
    // The system's printer set-up dialog (printer, paper, orientation); modal, and its
    // answer is not kept.
    void PrinterSetupDialog1Execute();

    TBandedReport QCKReporte;

protected:
    QString DesignFile() const override { return QStringLiteral(":/BNmLqmre/forms/RptReporteMaestro.json"); }
};
