#pragma once
// The module's banded listing of the parameter table.
#include "UREPORQ2.h"

class TRptNmLqmre : public TRptReporteMaestro {
    Q_OBJECT

public:
    explicit TRptNmLqmre(TComponent* AOwner = nullptr);

protected:
    QString DesignFile() const override { return QStringLiteral(":/BNmLqmre/forms/RptNmLqmre.json"); }
};

extern TRptNmLqmre* RptNmLqmre;
