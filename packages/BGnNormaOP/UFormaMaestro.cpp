#include "UFormaMaestro.h"

#include "Buttons.h"
#include "Events.h"
#include "ExtCtrls.h"
#include "StdCtrls.h"
#include "Ugnlibre.h"

namespace {
const TRegistration registration([] {
    THandlers<TfrmFormaMaestro>()
        .add("FormCreate", &TfrmFormaMaestro::FormCreate)
        .add("FormClose", &TfrmFormaMaestro::FormClose)
        .add("cmbEmpresaChange", &TfrmFormaMaestro::cmbEmpresaChange)
        .add("SpdBttnReportesClick", &TfrmFormaMaestro::SpdBttnReportesClick);
});
} // namespace

TfrmFormaMaestro::TfrmFormaMaestro(TComponent* AOwner)
    : TForm(AOwner)
{
}

QString TfrmFormaMaestro::DesignFile() const
{
    return QStringLiteral(":/BGnNormaOP/forms/FrmFormaMaestro.json");
}

void TfrmFormaMaestro::BindComponents()
{
    Bind(PnlFrmPrncpal, "PnlFrmPrncpal");
    Bind(PnlGrdFrm, "PnlGrdFrm");
    Bind(ScBFrm, "ScBFrm");
    Bind(spbReporte, "spbReporte");
    Bind(spbPreview, "spbPreview");
}

void TfrmFormaMaestro::FormCreate(TObject*)
{
    EnsureDtmGnLibre();
}

void TfrmFormaMaestro::FormClose(TObject*, TCloseAction& Action)
{
    Action = caHide;
}

void TfrmFormaMaestro::cmbEmpresaChange(TObject*)
{
}

void TfrmFormaMaestro::SpdBttnReportesClick(TObject*)
{
}

void TfrmFormaMaestro::CambiarTamano(int Width, int Height)
{
    SetBounds(Left(), Top(), Width, Height);
}

void TfrmFormaMaestro::CambiarAltura(int Height)
{
    SetHeight(Height);
}
