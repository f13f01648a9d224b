#pragma once
// The module's banded listing of the parameter table: the master's listing bound to
// QryNmLqmre, with the parameter columns filled row by row.
#include "UREPORQ2.h"

class TReport;
struct TReportBand;

class TRptNmLqmre : public TRptReporteMaestro {
    Q_OBJECT

public:
    explicit TRptNmLqmre(TComponent* AOwner = nullptr);

    // Runs the master's handler, then sets the report's title and its description.
    void QCKReporteBeforePrint(TObject* Sender, bool& PrintReport);
    // The seven parameter cells of the row being printed, and its audit time.
    void DetailBand1BeforePrint(TReport* Sender, const TReportBand& Band);

protected:
    QString DesignFile() const override { return QStringLiteral(":/BNmLqmre/forms/RptNmLqmre.json"); }
    void BindComponents() override;
};

extern TRptNmLqmre* RptNmLqmre;
