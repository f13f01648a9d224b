#include "UNmLqmre.h"

#include "DB.h"
#include "DBCtrls.h"
#include "DNmLqmre.h"
#include "Events.h"
#include "SClientDataSet.h"
#include "StdCtrls.h"
#include "TBPField.h"
#include "Ugnnorma.h"

TFrmNmLqmre* FrmNmLqmre = nullptr;

namespace {
const TRegistration registration([] {
    THandlers<TFrmNmLqmre>()
        .add("FormCreate", &TFrmNmLqmre::FormCreate)
        .add("DBChkOTR_GPROClick", &TFrmNmLqmre::DBChkOTR_GPROClick);
});
} // namespace

TFrmNmLqmre::TFrmNmLqmre(TComponent* AOwner)
    : TfrmFormaMaestro(AOwner)
{
}

void TFrmNmLqmre::BindComponents()
{
    TfrmFormaMaestro::BindComponents();
    Bind(GroupBox1, "GroupBox1");
    Bind(DBChkOTR_GPRO, "DBChkOTR_GPRO");
    Bind(DBECOD_GPRO, "DBECOD_GPRO");
    Bind(DBEDtfNmbGpro, "DBEDtfNmbGpro");
    Bind(BPFCOD_GPRO, "BPFCOD_GPRO");
}

void TFrmNmLqmre::FormCreate(TObject* Sender)
{
    dtsFrm->SetDataSet(DtmNmLqmre->QryNmLqmre);
    gStNombProg = QStringLiteral("BNmLqmre");
    TfrmFormaMaestro::FormCreate(Sender);
}

void TFrmNmLqmre::DBChkOTR_GPROClick(TObject*)
{
    SetGroupControls(DBChkOTR_GPRO->Checked());
}

void TFrmNmLqmre::SetGroupControls(bool enabled)
{
    DBECOD_GPRO->SetEnabled(enabled);
    DBEDtfNmbGpro->SetEnabled(enabled);
    BPFCOD_GPRO->SetEnabled(enabled);
    const TColor color = enabled ? Colors::clWindow : Colors::clSilver;
    DBECOD_GPRO->SetColor(color);
    DBEDtfNmbGpro->SetColor(color);
}

QString TFrmNmLqmre::CodiUsua() const
{
    return gStCodiUsua;
}
