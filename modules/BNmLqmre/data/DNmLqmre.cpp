/*
 * Applies the rules of the NM_LQMRE records and feeds their printed listing. Dataset events drive
 * the first part: rows are stamped when created or edited, an insert is checked for duplicates
 * before it is posted, and descriptive names are looked up for display. The report drives the
 * second, asking for variables and announcing each row before it prints. Both work through
 * pointers that BindComponents fills, so nothing here can run before it. The current company comes
 * from Application->Tag(), and the FrmNmLqmre form is used only when it exists.
 */
#include "DNmLqmre.h"

#include "DBCtrls.h"
#include "Events.h"
#include "Fields.h"
#include "Forms.h"
#include "Report.h"
#include "SClientDataSet.h"
#include "UNmLqmre.h"
#include "Ugnlibre.h"
#include "Ugnnorma.h"

#include <QDateTime>

TDtmNmLqmre* DtmNmLqmre = nullptr;

namespace {
// A static object, so it is constructed while the library loads, before main reaches the module's
// load function. The names are plain strings the compiler does not tie to the methods: renaming a
// method does not rename its event handler. The report's OnGetValue is absent because the
// constructor connects it directly.
const TRegistration registration([] {
    THandlers<TDtmNmLqmre>()
        .add("QryNmLqmreNewRecord", &TDtmNmLqmre::QryNmLqmreNewRecord)
        .add("QryNmLqmreAfterEdit", &TDtmNmLqmre::QryNmLqmreAfterEdit)
        .add("QryNmLqmrePAG_APVAValidate", &TDtmNmLqmre::QryNmLqmrePAG_APVAValidate)
        .add("QryNmLqmreBeforePost", &TDtmNmLqmre::QryNmLqmreBeforePost)
        .add("QryNmLqmrePostError", &TDtmNmLqmre::QryNmLqmrePostError)
        .add("QryNmLqmreAfterPost", &TDtmNmLqmre::QryNmLqmreAfterPost)
        .add("QryNmLqmreCalcFields", &TDtmNmLqmre::QryNmLqmreCalcFields)
        .add("QryNmLqmreAfterScroll", &TDtmNmLqmre::QryNmLqmreAfterScroll)
        .add("MasterData1OnBeforePrint", &TDtmNmLqmre::MasterData1OnBeforePrint);
});
} // namespace

// The report is created in code, so it has no Bind call. Its datasets cannot be attached yet,
// because the query pointers are filled later, in BindComponents.
TDtmNmLqmre::TDtmNmLqmre(TComponent* AOwner)
    : TDataModule(AOwner)
    , frxRNmLqmre(new TReport(this))
{
    frxRNmLqmre->LoadLayout(QStringLiteral(":/BNmLqmre/listings/frxRNmLqmre.json"));
    frxRNmLqmre->OnGetValue = [this](const QString& VarName, QVariant& Value) { frxRNmLqmreGetValue(VarName, Value); };
}

void TDtmNmLqmre::BindComponents()
{
    Bind(QryNmLqmre, "QryNmLqmre");
    Bind(QryNmMdeja, "QryNmMdeja");
    Bind(QryNitEmpresa, "QryNitEmpresa");
    Bind(QryNmGprot, "QryNmGprot");
    Bind(QryGnEmpre, "QryGnEmpre");
    Bind(QryNmLqmreACT_USUA, "QryNmLqmreACT_USUA");
    Bind(QryNmLqmreACT_HORA, "QryNmLqmreACT_HORA");
    Bind(QryNmLqmreACT_ESTA, "QryNmLqmreACT_ESTA");
    Bind(QryNmLqmreCOD_EMPR, "QryNmLqmreCOD_EMPR");
    Bind(QryNmLqmreCOD_MDEJ, "QryNmLqmreCOD_MDEJ");
    Bind(QryNmLqmreLIQ_INDE, "QryNmLqmreLIQ_INDE");
    Bind(QryNmLqmreTIP_LIQU, "QryNmLqmreTIP_LIQU");
    Bind(QryNmLqmreOTR_INDE, "QryNmLqmreOTR_INDE");
    Bind(QryNmLqmreINH_COVA, "QryNmLqmreINH_COVA");
    Bind(QryNmLqmreOTR_GPRO, "QryNmLqmreOTR_GPRO");
    Bind(QryNmLqmreCOD_GPRO, "QryNmLqmreCOD_GPRO");
    Bind(StringField13, "StringField13");
    Bind(QryNmLqmreDtfNomMdej, "QryNmLqmreDtfNomMdej");
    Bind(QryNmLqmreDtfNmbGpro, "QryNmLqmreDtfNmbGpro");
    Bind(QryNmLqmrePAG_APVA, "QryNmLqmrePAG_APVA");
    // Has to follow the Bind calls, which give both query pointers their datasets.
    frxRNmLqmre->SetDataSet(QStringLiteral("QryNmLqmre"), QryNmLqmre);
    frxRNmLqmre->SetDataSet(QStringLiteral("QryGnEmpre"), QryGnEmpre);
}

// Gives the new row its company, its "A" state and a PAG_APVA of "S", one of the two values the
// validation accepts.
void TDtmNmLqmre::QryNmLqmreNewRecord(TDataSet*)
{
    QryNmLqmreACT_USUA->SetAsString(gStCodiUsua);
    QryNmLqmreACT_HORA->SetAsDateTime(QDateTime::currentDateTime());
    QryNmLqmreACT_ESTA->SetAsString(QStringLiteral("A"));
    QryNmLqmreCOD_EMPR->SetAsInteger(Application->Tag());
    QryNmLqmrePAG_APVA->SetAsString(QStringLiteral("S"));
}

// Stamps the row when editing begins, so ACT_HORA holds the start of the change and not the moment
// it is posted. The company is left as it was.
void TDtmNmLqmre::QryNmLqmreAfterEdit(TDataSet*)
{
    QryNmLqmreACT_USUA->SetAsString(gStCodiUsua);
    QryNmLqmreACT_HORA->SetAsDateTime(QDateTime::currentDateTime());
    QryNmLqmreACT_ESTA->SetAsString(QStringLiteral("M"));
}

// The comparison is exact, so "s" or an empty text is refused; the exception is what rejects the
// value.
void TDtmNmLqmre::QryNmLqmrePAG_APVAValidate(TField* Sender)
{
    const QString value = Sender->AsString();
    if (value == QLatin1String("S"))
        return;
    if (value == QLatin1String("N"))
        return;
    throw EDatabaseError(QStringLiteral("Los valores permitidos son S o  N"));
}

void TDtmNmLqmre::QryNmLqmreBeforePost(TDataSet* DataSet)
{
    // An edited row is already in the table and would be found as its own duplicate.
    if (DataSet->State() != dsInsert)
        return;
    // The check asks through the maintenance form's scratch dataset. Without the form (the
    // module being unloaded) it cannot ask; the table's key still refuses a duplicate
    // when the row reaches the server.
    if (!FrmNmLqmre || !FrmNmLqmre->CdsTemporal)
        return;
    SClientDataSet* temporal = FrmNmLqmre->CdsTemporal;
    // The scratch dataset is shared and this check leaves it open, so it may still hold an earlier
    // result.
    temporal->Close();
    temporal->SetCommandText(QString());
    temporal->SetCommandText(QStringLiteral("SELECT * FROM NM_LQMRE WHERE COD_EMPR = :COD_EMPR AND COD_MDEJ = :COD_MDEJ "));
    temporal->Params().ParamByName(QStringLiteral("COD_EMPR"))->SetAsInteger(Application->Tag());
    temporal->Params().ParamByName(QStringLiteral("COD_MDEJ"))->SetAsString(QryNmLqmreCOD_MDEJ->AsString());
    temporal->Open();
    // Any row found means the company already has this reason, and the exception stops the post
    // before the row is sent.
    if (!temporal->IsEmpty())
        throw EDatabaseError(
            QStringLiteral("No se puede insertar un registro duplicado. Verifique el Motivo de Retiro e intente de nuevo."));
}

void TDtmNmLqmre::QryNmLqmrePostError(TDataSet*, EDatabaseError*, TDataAction& Action)
{
    Action = daAbort;
}

void TDtmNmLqmre::QryNmLqmreAfterPost(TDataSet*)
{
}

// Fills the two display names, which are looked up again from the codes each time this runs.
void TDtmNmLqmre::QryNmLqmreCalcFields(TDataSet*)
{
    const QString motivo = QryNmLqmreCOD_MDEJ->AsString();
    // "0" and an empty code both count as no reason chosen, which saves a query.
    if (motivo == QLatin1String("0") || motivo.isEmpty()) {
        QryNmLqmreDtfNomMdej->Clear();
    } else {
        DtmGnLibre->ReConsultar(QryNmMdeja, {Application->Tag(), motivo});
        if (QryNmMdeja->IsEmpty())
            QryNmLqmreDtfNomMdej->Clear();
        else
            QryNmLqmreDtfNomMdej->SetAsString(QryNmMdeja->FieldByName(QStringLiteral("NOM_MDEJ"))->AsString());
    }

    // The checkbox counts as well, since it can already be ticked while the field does not yet
    // hold "S".
    const bool usaGrupo = QryNmLqmreOTR_GPRO->AsString() == QLatin1String("S")
        || (FrmNmLqmre && FrmNmLqmre->DBChkOTR_GPRO && FrmNmLqmre->DBChkOTR_GPRO->Checked());
    if (usaGrupo) {
        // A null code is looked up as group 0, and the name is cleared if that finds nothing.
        const int grupo = QryNmLqmreCOD_GPRO->IsNull() ? 0 : QryNmLqmreCOD_GPRO->AsInteger();
        DtmGnLibre->ReConsultar(QryNmGprot, {Application->Tag(), grupo});
        if (QryNmGprot->IsEmpty())
            QryNmLqmreDtfNmbGpro->Clear();
        else
            QryNmLqmreDtfNmbGpro->SetAsString(QryNmGprot->FieldByName(QStringLiteral("NOM_GPRO"))->AsString());
    }
}

// Keeps the form's group controls in step with the row just reached.
void TDtmNmLqmre::QryNmLqmreAfterScroll(TDataSet*)
{
    if (FrmNmLqmre)
        FrmNmLqmre->SetGroupControls(QryNmLqmreOTR_GPRO->AsString() == QLatin1String("S"));
}

// At most one of the names matches; for any other, Value stays as the report passed it.
void TDtmNmLqmre::frxRNmLqmreGetValue(const QString& VarName, QVariant& Value)
{
    if (VarName == QLatin1String("gStDateFormat"))
        Value = FormatSettings().ShortDateFormat;
    if (VarName == QLatin1String("gSmCodEmpr"))
        Value = int(Application->Tag());
    if (VarName == QLatin1String("gStCodUsua"))
        Value = FrmNmLqmre ? FrmNmLqmre->CodiUsua() : gStCodiUsua;
    if (VarName == QLatin1String("gStNomProg"))
        Value = QStringLiteral("BNmLqmre");
}

namespace {
// Everything except an exact "S" prints as "NO", including an empty field.
QString yesNo(const TField* field)
{
    return field->AsString() == QLatin1String("S") ? QStringLiteral("SI") : QStringLiteral("NO");
}
} // namespace

// Report variables keep their values from row to row, so they are set again before each band
// prints, from the dataset's current record.
void TDtmNmLqmre::MasterData1OnBeforePrint(TReport* Sender, const TReportBand&)
{
    // The run's texts start empty; a settlement type of no known letter keeps the text of
    // the row before, so the first row needs one to keep.
    if (Sender->Line() == 1)
        Sender->SetVariable(QStringLiteral("gStTIP_LIQU"), QString());

    Sender->SetVariable(QStringLiteral("gStLIQ_INDE"), yesNo(QryNmLqmreLIQ_INDE));
    Sender->SetVariable(QStringLiteral("gStOTR_INDE"), yesNo(QryNmLqmreOTR_INDE));
    Sender->SetVariable(QStringLiteral("gStINH_COVA"), yesNo(QryNmLqmreINH_COVA));
    const QString tipo = QryNmLqmreTIP_LIQU->AsString();
    if (tipo == QLatin1String("N"))
        Sender->SetVariable(QStringLiteral("gStTIP_LIQU"), QStringLiteral("Normal"));
    else if (tipo == QLatin1String("I"))
        Sender->SetVariable(QStringLiteral("gStTIP_LIQU"), QStringLiteral("Integral"));
    else if (tipo == QLatin1String("J"))
        Sender->SetVariable(QStringLiteral("gStTIP_LIQU"), QStringLiteral("Jubilación"));
    else if (tipo == QLatin1String("D"))
        Sender->SetVariable(QStringLiteral("gStTIP_LIQU"), QStringLiteral("Indefinido"));
    Sender->SetVariable(QStringLiteral("gStOTR_GPRO"), yesNo(QryNmLqmreOTR_GPRO));
    // This text goes straight into the layout object of that name instead of through a variable,
    // so the object's name in the layout must stay the same.
    Sender->SetObjectText(QStringLiteral("MemPagApla"), yesNo(QryNmLqmrePAG_APVA));
}
