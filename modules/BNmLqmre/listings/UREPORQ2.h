#pragma once
// The suite's master banded listing: page set-up, company header, title, page number,
// date and time, row count and footer, on a hidden form.
#include "Forms.h"

class TRptReporteMaestro : public TForm {
    Q_OBJECT

public:
    explicit TRptReporteMaestro(TComponent* AOwner = nullptr);

    void FormCreate(TObject* Sender);

protected:
    QString DesignFile() const override { return QStringLiteral(":/BNmLqmre/forms/RptReporteMaestro.json"); }
};
