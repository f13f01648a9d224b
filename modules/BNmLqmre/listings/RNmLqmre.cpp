#include "RNmLqmre.h"

TRptNmLqmre* RptNmLqmre = nullptr;

TRptNmLqmre::TRptNmLqmre(TComponent* AOwner)
    : TRptReporteMaestro(AOwner)
{
}
