#include "UREPORQ2.h"

#include "Events.h"

#include <QPageSetupDialog>
#include <QPrinter>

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

void TRptReporteMaestro::PrinterSetupDialog1Execute()
{
    QPrinter printer;
    QPageSetupDialog dialog(&printer, Widget());
    dialog.exec();
}
