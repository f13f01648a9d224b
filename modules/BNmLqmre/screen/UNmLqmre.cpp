#include "UNmLqmre.h"

#include "DB.h"
#include "DBCtrls.h"
#include "DLLUFORM.h"
#include "DNmLqmre.h"
#include "TBSDBQbe.h"
#include "Events.h"
#include "SClientDataSet.h"
#include "SDCOMConnection.h"
#include "StdCtrls.h"
#include "TBPField.h"
#include "ExtCtrls.h"
#include "TBInfoAyuda.h"
#include "Ugnlibre.h"
#include "Ugnnorma.h"
#include "RNmLqmre.h"
#include "Report.h"
#include "ReportPreview.h"

#include <QDialog>
#include <QVBoxLayout>

TFrmNmLqmre* FrmNmLqmre = nullptr;

namespace {
const TRegistration registration([] {
    THandlers<TFrmNmLqmre>()
        .add("FormCreate", &TFrmNmLqmre::FormCreate)
        .add("cmbEmpresaChange", &TFrmNmLqmre::cmbEmpresaChange)
        .add("DBChkLiqIndeClick", &TFrmNmLqmre::DBChkLiqIndeClick)
        .add("BPField1Click", &TFrmNmLqmre::BPField1Click)
        .add("BPFCOD_GPROClick", &TFrmNmLqmre::BPFCOD_GPROClick)
        .add("DBChkOTR_GPROClick", &TFrmNmLqmre::DBChkOTR_GPROClick)
        .add("BtnReporteClick", &TFrmNmLqmre::BtnReporteClick)
        .add("PrepararPgina1Click", &TFrmNmLqmre::PrepararPgina1Click)
        .add("SpdBttnReportesClick", &TFrmNmLqmre::SpdBttnReportesClick);
});

// The preview window holds the pages at their real size; it returns when closed.
void showPreview(const TPreparedReport& report, QWidget* parent)
{
    QDialog window(parent);
    window.setWindowTitle(QStringLiteral("Vista preliminar"));
    window.resize(1100, 800);
    auto* preview = new TReportPreview(&window);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(preview);
    preview->SetReport(report);
    preview->SetZoom(1.0);
    window.exec();
}
} // namespace

TFrmNmLqmre::TFrmNmLqmre(TComponent* AOwner)
    : TfrmFormaMaestro(AOwner)
{
}

void TFrmNmLqmre::BindComponents()
{
    TfrmFormaMaestro::BindComponents();
    Bind(BInfoAyuda1, "BInfoAyuda1");
    Bind(Panel1, "Panel1");
    Bind(LblCodMdej, "LblCodMdej");
    Bind(DBEdtCodMdej, "DBEdtCodMdej");
    Bind(DBEdtDtfNomMdej, "DBEdtDtfNomMdej");
    Bind(DBChkLiqInde, "DBChkLiqInde");
    Bind(DBRgrTipLiqu, "DBRgrTipLiqu");
    Bind(BPField1, "BPField1");
    Bind(DBChkOTR_INDE, "DBChkOTR_INDE");
    Bind(DBChkINH_COVA, "DBChkINH_COVA");
    Bind(GroupBox1, "GroupBox1");
    Bind(LblCodGpro, "LblCodGpro");
    Bind(DBCheckBox1, "DBCheckBox1");
    Bind(DBChkOTR_GPRO, "DBChkOTR_GPRO");
    Bind(DBECOD_GPRO, "DBECOD_GPRO");
    Bind(DBEDtfNmbGpro, "DBEDtfNmbGpro");
    Bind(BPFCOD_GPRO, "BPFCOD_GPRO");
}

void TFrmNmLqmre::FormCreate(TObject* Sender)
{
    dtsFrm->SetDataSet(DtmNmLqmre->QryNmLqmre);
    DBQbe1->SetDataset(DtmNmLqmre->QryNmLqmre);
    gStNombProg = QStringLiteral("BNmLqmre");
    TfrmFormaMaestro::FormCreate(Sender);
}

void TFrmNmLqmre::cmbEmpresaChange(TObject* Sender)
{
    TfrmFormaMaestro::cmbEmpresaChange(Sender);
    const int empresa = Application->Tag();

    DtmNmLqmre->QryGnEmpre->Close();
    DtmNmLqmre->QryGnEmpre->Params().ParamByName(QStringLiteral("PSM_COD_EMPR"))->SetAsSmallInt(empresa);
    DtmNmLqmre->QryGnEmpre->Open();

    DtmGnLibre->ReConsultar(DtmNmLqmre->QryNitEmpresa, {empresa});
    TField* pais = DtmNmLqmre->QryNitEmpresa->FieldByName(QStringLiteral("PAI_EMPR"));
    DBChkOTR_INDE->SetVisible((pais->IsNull() ? 0 : pais->AsInteger()) == 2);

    QVariantList args{QVariant(QVariantList{QStringLiteral("\"BNmMdeja\",\"BNmGprot\"")}),
                      gStCodiUsua + QLatin1Char(' ') + gStPassUsua + QLatin1Char(' ') + gStCodiEmpr + gStTipoUsuario,
                      gStTipoUsuario, gStCodiUsua, QVariant()};
    DCOMCnction->AppServer()->Invoke(QStringLiteral("BuscarPathProgramaArreglo"), args);
    gStTipoUsuario = args.at(2).toString();
    gStCodiUsua = args.at(3).toString();

    const QVariantList answer = args.at(4).toList();
    if (answer.isEmpty())
        throw Exception(QStringLiteral("La respuesta del servidor no tiene el elemento 0."));
    TStringList locations;
    locations.SetCommaText(answer.at(0).toString());
    QVariantList programs;
    for (const QString& location : locations)
        programs.append(location);

    BInfoAyuda1->AsignarEventosMouseDown({LblCodMdej, LblCodGpro}, programs);
    BInfoAyuda1->CrearLlavesInformacion(QStringLiteral("cod_mdej"), QStringLiteral("COD_MDEJ"), LblCodMdej);
    BInfoAyuda1->CrearLlavesInformacion(QStringLiteral("cod_gpro"), QStringLiteral("COD_GPRO"), LblCodGpro);
}

void TFrmNmLqmre::DBChkLiqIndeClick(TObject*)
{
    if (DBChkLiqInde->Checked()) {
        DBChkOTR_INDE->SetEnabled(true);
    } else {
        DBChkOTR_INDE->SetEnabled(false);
        DBChkOTR_INDE->SetChecked(false);
    }
}

void TFrmNmLqmre::BPField1Click(TObject*)
{
    RunLookup(BPField1, QStringLiteral(" SELECT COD_MDEJ, NOM_MDEJ AS DtfNomMdej"), QStringLiteral("  FROM NM_MDEJA  "));
}

void TFrmNmLqmre::BPFCOD_GPROClick(TObject*)
{
    RunLookup(BPFCOD_GPRO, QStringLiteral(" SELECT COD_GPRO, NOM_GPRO AS DtfNmbGpro"), QStringLiteral("  FROM NM_GPROT  "));
}

void TFrmNmLqmre::RunLookup(TBPField* Button, const QString& Select, const QString& From)
{
    Button->SQL().Clear();
    Button->SQL().Add(Select);
    Button->SQL().Add(From);
    Button->SQL().Add(QStringLiteral(" WHERE COD_EMPR = ") + QString::number(Application->Tag()));
    Captura->MostrarCapturaPField(Button);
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

void TFrmNmLqmre::BtnReporteClick(TObject*)
{
    RptNmLqmre->QCKReporte.Page.Orientation = QPageLayout::Portrait;
    DtmNmLqmre->frxRNmLqmre->Prepare();
    showPreview(DtmNmLqmre->frxRNmLqmre->Prepared(), Widget());
}

void TFrmNmLqmre::PrepararPgina1Click(TObject*)
{
    RptNmLqmre->PrinterSetupDialog1Execute();
}

namespace {

// A parameter's value as the data layer writes it: dates in the short date format, an
// empty value as empty text.
QString parameterText(const TParam* param)
{
    if (!param || param->IsNull())
        return {};
    const QVariant value = param->Value();
    if (value.typeId() == QMetaType::QDate)
        return DateToStr(value.toDate());
    if (value.typeId() == QMetaType::QDateTime)
        return DateToStr(value.toDateTime().date());
    return value.toString();
}

// A text as an SQL string literal: between single quotes, a quote inside doubled, so
// that a value can never end the literal and become part of the statement.
QString quoted(const QString& text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

} // namespace

void TFrmNmLqmre::SpdBttnReportesClick(TObject* Sender)
{
    SClientDataSet* qry = DtmNmLqmre->QryNmLqmre;
    const auto holds = [qry](const char* marker) { return qry->CommandText().toUpper().contains(QLatin1String(marker)); };
    const auto replaceAll = [qry](const char* marker, const QString& value) {
        qry->SetCommandText(qry->CommandText().replace(QLatin1String(marker), value));
    };
    // Setting the command text rebuilds the parameters empty: the dates' values are
    // taken before the first replacement.
    const QString inicioAntes = parameterText(qry->Params().FindParam(QStringLiteral("P_FEC_INIC")));
    const QString finAntes = parameterText(qry->Params().FindParam(QStringLiteral("P_FEC_FINA")));

    if (holds(":P_FEC_INIC"))
        replaceAll(":P_COD_EMPR", QString::number(Application->Tag()));
    QString inicio;
    QString fin;
    if (holds(":P_FEC_INIC") && holds(":P_FEC_FINA")) {
        inicio = inicioAntes;
        fin = finAntes;
    }
    if (holds(":P_FEC_INIC"))
        replaceAll(":P_FEC_INIC", quoted(inicio));
    if (holds(":P_FEC_FINA"))
        replaceAll(":P_FEC_FINA", quoted(fin));
    TfrmFormaMaestro::SpdBttnReportesClick(Sender);
    qry->Open();
}
