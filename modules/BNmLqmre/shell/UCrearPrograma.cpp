#include "UCrearPrograma.h"

#include "DLLUFORM.h"
#include "DNmLqmre.h"
#include "RNmLqmre.h"
#include "ShellServices.h"
#include "UCobertura.h"
#include "UExportarListado.h"
#include "UNmLqmre.h"

#include <QPointer>

namespace {
QPointer<TfrmFormaMaestro> hostedForm;
}

void CrearPrograma()
{
    Application->CreateForm(DtmNmLqmre);
    Application->CreateForm(FrmNmLqmre);
    Application->CreateForm(RptNmLqmre);
    Application->CreateForm(Captura);
    hostedForm = FrmNmLqmre;
    // The shell may ask for a listing without showing any window.
    SetModuleListingExporter(ExportarListado);
    SetModuleCoverageCheck(RevisarCobertura);
}

void LiberarPrograma()
{
    SetModuleListingExporter({});
    SetModuleCoverageCheck({});
    if (Captura)
        FreeAndNil(Captura);
    if (RptNmLqmre)
        FreeAndNil(RptNmLqmre);
    if (FrmNmLqmre) {
        // An unload cannot be refused: the form's close handling runs (it saves an edit
        // still pending), but nobody is asked whether to stay.
        FrmNmLqmre->OnCloseQuery = nullptr;
        FrmNmLqmre->Close();
        FreeAndNil(FrmNmLqmre);
    }
    if (DtmNmLqmre)
        FreeAndNil(DtmNmLqmre);
}

TfrmFormaMaestro* HostedForm()
{
    return hostedForm;
}
