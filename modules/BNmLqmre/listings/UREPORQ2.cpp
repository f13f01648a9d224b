#include "UREPORQ2.h"

#include "Events.h"

namespace {
const TRegistration registration([] {
    THandlers<TRptReporteMaestro>().add("FormCreate", &TRptReporteMaestro::FormCreate);
});
} // namespace

TRptReporteMaestro::TRptReporteMaestro(TComponent* AOwner)
    : TForm(AOwner)
{
}

void TRptReporteMaestro::FormCreate(TObject*)
{
}
