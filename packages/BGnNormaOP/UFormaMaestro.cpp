#include "UFormaMaestro.h"

#include "Buttons.h"
#include "DB.h"
#include "Events.h"
#include "ExtCtrls.h"
#include "SClientDataSet.h"
#include "SDCOMConnection.h"
#include "StdCtrls.h"
#include "TBSDBQbe.h"
#include "TBorvanDBgrid.h"
#include "TBsCmbCodigo.h"
#include "Ugnlibre.h"
#include "Ugnnorma.h"

namespace {
const TRegistration registration([] {
    THandlers<TfrmFormaMaestro>()
        .add("FormCreate", &TfrmFormaMaestro::FormCreate)
        .add("FormClose", &TfrmFormaMaestro::FormClose)
        .add("cmbEmpresaChange", &TfrmFormaMaestro::cmbEmpresaChange)
        .add("SpdBttnReportesClick", &TfrmFormaMaestro::SpdBttnReportesClick)
        .add("spbVistaClick", &TfrmFormaMaestro::spbVistaClick);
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
    Bind(DBGFrm, "DBGFrm");
    Bind(DBQbe1, "DBQbe1");
    Bind(spbReporte, "spbReporte");
    Bind(spbPreview, "spbPreview");
    Bind(spbVista, "spbVista");
    Bind(cmbEmpresa, "cmbEmpresa");
    Bind(dtsFrm, "dtsFrm");
    Bind(DCOMCnction, "DCOMCnction");
    Bind(CdsGnEmpre, "CdsGnEmpre");
    Bind(CdsTemporal, "CdsTemporal");
}

SClientDataSet* TfrmFormaMaestro::MainDataSet() const
{
    return dtsFrm ? qobject_cast<SClientDataSet*>(dtsFrm->DataSet()) : nullptr;
}

void TfrmFormaMaestro::FormCreate(TObject*)
{
    EnsureDtmGnLibre();
    // The login texts of the session: the shell's user, password and company.
    gStCodiUsua = gStParUsu;
    gStPassUsua = gStParPas;
    gStCodiEmpr = gStParEmp;
    DCOMCnction->Open();

    if (SClientDataSet* main = MainDataSet()) {
        // Saved rows go to the provider after the module's own after-post and
        // after-delete handling.
        TDataSetNotifyEvent afterPost = main->AfterPost;
        main->AfterPost = [this, afterPost](TDataSet* DataSet) {
            if (afterPost)
                afterPost(DataSet);
            applyMainUpdates();
        };
        TDataSetNotifyEvent afterDelete = main->AfterDelete;
        main->AfterDelete = [this, afterDelete](TDataSet* DataSet) {
            if (afterDelete)
                afterDelete(DataSet);
            applyMainUpdates();
        };
    }

    fillCompanies();
    // The company the shell passed, else the first one the user may see.
    int index = cmbEmpresa->Codigos().IndexOf(Trim(gStParEmp));
    if (index < 0 && cmbEmpresa->Codigos().Count() > 0)
        index = 0;
    cmbEmpresa->SetItemIndex(index);
    if (cmbEmpresa->OnChange)
        cmbEmpresa->OnChange(cmbEmpresa);
    else
        cmbEmpresaChange(cmbEmpresa);
}

void TfrmFormaMaestro::FormClose(TObject*, TCloseAction& Action)
{
    // An edit still pending when the form closes is saved, not dropped; a refusal is
    // shown to the person.
    if (SClientDataSet* main = MainDataSet(); main && main->Active())
        RunGuarded(this, [main] { main->CheckBrowseMode(); });
    Action = caHide;
}

void TfrmFormaMaestro::fillCompanies()
{
    CdsGnEmpre->Close();
    CdsGnEmpre->Open();
    QStringList items;
    QStringList codes;
    for (CdsGnEmpre->First(); !CdsGnEmpre->Eof(); CdsGnEmpre->Next()) {
        codes << CdsGnEmpre->FieldByName(QStringLiteral("COD_EMPR"))->AsString();
        items << QStringLiteral("%1 - %2").arg(codes.last(), Trim(CdsGnEmpre->FieldByName(QStringLiteral("NOM_EMPR"))->AsString()));
    }
    CdsGnEmpre->First();
    cmbEmpresa->SetItems(items);
    cmbEmpresa->Codigos() = TStringList(codes);
}

void TfrmFormaMaestro::cmbEmpresaChange(TObject*)
{
    const QString code = cmbEmpresa->CodigoActual();
    if (code.isEmpty())
        return;
    // A pending edit is saved (or refused) under the company it was made in.
    if (SClientDataSet* main = MainDataSet(); main && main->Active())
        main->CheckBrowseMode();
    Application->SetTag(StrToInt(code));
    openMainDataSet();
}

void TfrmFormaMaestro::openMainDataSet()
{
    SClientDataSet* main = MainDataSet();
    if (!main)
        return;
    main->Close();
    main->NarrowToCompany(Application->Tag());
    main->Open();
}

void TfrmFormaMaestro::applyMainUpdates()
{
    SClientDataSet* main = MainDataSet();
    if (!main || main->ChangeCount() == 0)
        return;
    if (main->ApplyUpdates(0) > 0) {
        const QString message = main->UpdateErrorMessage();
        throw EDatabaseError(message.isEmpty() ? QStringLiteral("El servidor no aceptó los cambios.") : message);
    }
}

void TfrmFormaMaestro::SpdBttnReportesClick(TObject*)
{
}

void TfrmFormaMaestro::spbVistaClick(TObject*)
{
    const bool showGrid = !DBGFrm->Visible();
    DBGFrm->SetVisible(showGrid);
    ScBFrm->SetVisible(!showGrid);
    spbVista->SetCaption(showGrid ? QStringLiteral("Ficha") : QStringLiteral("Tabla"));
}

void TfrmFormaMaestro::CambiarTamano(int Width, int Height)
{
    SetBounds(Left(), Top(), Width, Height);
}

void TfrmFormaMaestro::CambiarAltura(int Height)
{
    SetHeight(Height);
}
