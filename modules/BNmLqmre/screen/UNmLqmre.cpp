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
#include "Menus.h"
#include "TBDatasetLog.h"
#include "TBInfoAyuda.h"
#include "UCobertura.h"
#include "UImportar.h"
#include "UCopiaEmpresa.h"
#include "Ugnlibre.h"
#include "Ugnnorma.h"
#include "RNmLqmre.h"
#include "Report.h"
#include "ReportPreview.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>

TFrmNmLqmre* FrmNmLqmre = nullptr;

namespace {
const TRegistration registration([] {
    THandlers<TFrmNmLqmre>()
        .add("FormCreate", &TFrmNmLqmre::FormCreate)
        .add("Refrescar1Click", &TFrmNmLqmre::Refrescar1Click)
        .add("cmbEmpresaChange", &TFrmNmLqmre::cmbEmpresaChange)
        .add("DBChkLiqIndeClick", &TFrmNmLqmre::DBChkLiqIndeClick)
        .add("BPField1Click", &TFrmNmLqmre::BPField1Click)
        .add("BPFCOD_GPROClick", &TFrmNmLqmre::BPFCOD_GPROClick)
        .add("DBChkOTR_GPROClick", &TFrmNmLqmre::DBChkOTR_GPROClick)
        .add("BtnReporteClick", &TFrmNmLqmre::BtnReporteClick)
        .add("PrepararPgina1Click", &TFrmNmLqmre::PrepararPgina1Click)
        .add("ListadoBandas1Click", &TFrmNmLqmre::ListadoBandas1Click)
        .add("MotivosSinParametros1Click", &TFrmNmLqmre::MotivosSinParametros1Click)
        .add("ExportarParametros1Click", &TFrmNmLqmre::ExportarParametros1Click)
        .add("ImportarParametros1Click", &TFrmNmLqmre::ImportarParametros1Click)
        .add("CopiarParametros1Click", &TFrmNmLqmre::CopiarParametros1Click)
        .add("RestaurarParametros1Click", &TFrmNmLqmre::RestaurarParametros1Click)
        .add("SpdBttnReportesClick", &TFrmNmLqmre::SpdBttnReportesClick);
});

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
    // The design file adds the banded listing's item at the end of Archivo1; it belongs
    // with the other listing commands, after the page set-up.
    auto* archivo = Find<TMenuItem>(QStringLiteral("Archivo1"));
    auto* bandas = Find<TMenuItem>(QStringLiteral("ListadoBandas1"));
    auto* pagina = Find<TMenuItem>(QStringLiteral("PrepararPgina1"));
    for (int i = 0; i < archivo->Count(); ++i)
        if (archivo->Items(i) == pagina) {
            archivo->Insert(i + 1, bandas);
            break;
        }
    // The parameter export and import follow the base form's exports.
    auto* exportar = Find<TMenuItem>(QStringLiteral("ExportarXLSX1"));
    for (int i = 0; i < archivo->Count(); ++i)
        if (archivo->Items(i) == exportar) {
            archivo->Insert(i + 1, Find<TMenuItem>(QStringLiteral("ImportarParametros1")));
            archivo->Insert(i + 1, Find<TMenuItem>(QStringLiteral("ExportarParametros1")));
            break;
        }
    // The copy from another company goes with the data commands, before the separator
    // above Salir.
    auto* copiar = Find<TMenuItem>(QStringLiteral("CopiarParametros1"));
    auto* restaurar = Find<TMenuItem>(QStringLiteral("RestaurarParametros1"));
    auto* separador = Find<TMenuItem>(QStringLiteral("N2"));
    for (int i = 0; i < archivo->Count(); ++i)
        if (archivo->Items(i) == separador) {
            archivo->Insert(i, restaurar);
            archivo->Insert(i, copiar);
            break;
        }
}

void TFrmNmLqmre::CompanyAccessChanged(bool Writable)
{
    for (const char* command : {"ImportarParametros1", "CopiarParametros1", "RestaurarParametros1"})
        if (auto* item = Find<TMenuItem>(QLatin1String(command)))
            item->SetEnabled(Writable);
}

void TFrmNmLqmre::FormCreate(TObject* Sender)
{
    dtsFrm->SetDataSet(DtmNmLqmre->QryNmLqmre);
    DBQbe1->SetDataset(DtmNmLqmre->QryNmLqmre);
    gStNombProg = QStringLiteral("BNmLqmre");
    TfrmFormaMaestro::FormCreate(Sender);
}

void TFrmNmLqmre::Refrescar1Click(TObject* Sender)
{
    TfrmFormaMaestro::Refrescar1Click(Sender);
    if (DtmNmLqmre->QryNmLqmre->Active())
        DtmNmLqmre->GatherNames();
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
    const int company = Application->Tag();
    Button->SQL().Add(QStringLiteral(" WHERE COD_EMPR = ") + QString::number(company));
    // The listed rows' names serve the calculated name of the one picked.
    const bool motives = Button == BPField1;
    TCaptura* captura = CrearCaptura();
    captura->OnListed = [company, motives](TDataSet* rows) {
        if (motives)
            DtmNmLqmre->KeepListedMotives(company, rows);
        else
            DtmNmLqmre->KeepListedGroups(company, rows);
    };
    const auto forget = qScopeGuard([captura] { captura->OnListed = nullptr; });
    captura->MostrarCapturaPField(Button);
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
    TReport* report = DtmNmLqmre->frxRNmLqmre;
    // The preview opens with the first pages, at their real size, while the rest are laid
    // out; it returns when closed.
    PreviewWhilePreparing(
        *report,
        [report] {
            report->Prepare();
            return true;
        },
        Widget(),
        [](QWidget&, TReportPreview& preview) {
            // The print job and the files saved are named after the listing.
            preview.SetTitle(QStringLiteral("Parametros Liq. Definitiva por Motivos de Retiro"));
            preview.SetZoom(1.0);
        });
}

void TFrmNmLqmre::PrepararPgina1Click(TObject*)
{
    RptNmLqmre->PrinterSetupDialog1Execute();
}

void TFrmNmLqmre::ListadoBandas1Click(TObject*)
{
    RptNmLqmre->Preview();
}

namespace {

// Commands that change many rows at once start from a saved form: a row being edited
// with something typed, or a change the server has not taken, stops them with the message given.
// A new row nobody has written in is no change to keep, and is dropped; the text still
// in a control counts as a change.
void requireNothingUnsaved(const QString& message)
{
    SClientDataSet* qry = DtmNmLqmre->QryNmLqmre;
    if (qry->State() == dsEdit || qry->State() == dsInsert) {
        qry->UpdateRecord();
        if (!qry->Modified())
            qry->Cancel();
    }
    if (qry->State() == dsEdit || qry->State() == dsInsert || qry->ChangeCount() > 0)
        throw EDatabaseError(message);
}

} // namespace

void TFrmNmLqmre::ExportarParametros1Click(TObject*)
{
    SClientDataSet* qry = DtmNmLqmre->QryNmLqmre;
    if (qry->Active())
        qry->CheckBrowseMode();
    const QString filter = QStringLiteral("Libros de Excel (*.xlsx);;Archivos CSV (*.csv)");
    const QString suggested = QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
                                  .filePath(QStringLiteral("Parametros empresa %1.xlsx").arg(Application->Tag()));
    const QString fileName = ChooseSaveFile ? ChooseSaveFile(filter, suggested)
                                            : QFileDialog::getSaveFileName(Widget(), QStringLiteral("Exportar parámetros"),
                                                                           suggested, filter);
    if (!fileName.isEmpty())
        ExportarParametros(this, fileName);
}

void TFrmNmLqmre::ImportarParametros1Click(TObject*)
{
    requireNothingUnsaved(QStringLiteral("Hay cambios sin guardar en el formulario. Guárdelos o cancélelos antes de importar."));
    const QString filter = QStringLiteral("Hojas de cálculo (*.xlsx *.csv);;Libros de Excel (*.xlsx);;Archivos CSV (*.csv)");
    const QString fileName = ChooseOpenFile ? ChooseOpenFile(filter)
                                            : QFileDialog::getOpenFileName(Widget(), QStringLiteral("Importar parámetros"),
                                                                           QStandardPaths::writableLocation(
                                                                               QStandardPaths::DocumentsLocation),
                                                                           filter);
    if (fileName.isEmpty())
        return;
    // The status line says what the import saved, and nothing after one that saved nothing.
    const int saved = ImportarParametros(this, fileName);
    const QString file = QFileInfo(fileName).fileName();
    ShowStatusMessage(saved == 0   ? QString()
                      : saved == 1 ? QStringLiteral("Importado 1 registro de %1.").arg(file)
                                   : QStringLiteral("Importados %1 registros de %2.").arg(saved).arg(file));
}

void TFrmNmLqmre::MotivosSinParametros1Click(TObject*)
{
    TCoberturaDialog dialog(CoverageGaps(DCOMCnction, Application->Tag()), Widget());
    if (dialog.exec() != QDialog::Accepted || dialog.ChosenMotive().isEmpty())
        return;
    // The new row goes through the normal record rules when the person saves it.
    SClientDataSet* qry = DtmNmLqmre->QryNmLqmre;
    if (!qry->Active())
        qry->Open();
    qry->Append();
    qry->FieldByName(QStringLiteral("COD_MDEJ"))->SetAsString(dialog.ChosenMotive());
}

void TFrmNmLqmre::CopiarParametros1Click(TObject*)
{
    requireNothingUnsaved(QStringLiteral("Hay cambios sin guardar en los parámetros. Guárdelos o cancélelos antes de "
                                         "copiar de otra empresa."));
    SClientDataSet* qry = DtmNmLqmre->QryNmLqmre;
    // The copy compares and changes all of the company's rows, not only those a query by
    // example picked.
    if (!qry->Active())
        qry->Open();
    else if (!DBQbe1->BaseQuery().isEmpty() && qry->CommandText() != DBQbe1->BaseQuery())
        DBQbe1->Kquery(QString());
    TCopiaEmpresaDialog dialog(*this, Widget());
    dialog.exec();
}

void TFrmNmLqmre::RestaurarParametros1Click(TObject*)
{
    requireNothingUnsaved(QStringLiteral("Hay cambios sin guardar en los parámetros. Guárdelos o cancélelos antes de "
                                         "restaurarlos."));
    const std::optional<QDateTime> moment =
        AskMoment(Widget(), QStringLiteral("Restaurar parámetros al"), QStringLiteral("&Restaurar al (fecha y hora):"));
    if (!moment)
        return;
    SClientDataSet* qry = DtmNmLqmre->QryNmLqmre;
    // The restore compares and changes all of the company's rows.
    if (!qry->Active())
        qry->Open();
    else if (!DBQbe1->BaseQuery().isEmpty() && qry->CommandText() != DBQbe1->BaseQuery())
        DBQbe1->Kquery(QString());
    TCopiaEmpresaDialog dialog(*this, *moment, Widget());
    dialog.exec();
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

// Where a marker stands in a command text: without regard to case, and only as a whole
// name, as the data layer reads markers (":P_COD_EMPR" is no part of ":P_COD_EMPRESA",
// and "::P_COD_EMPR" is a cast, not a marker).
QRegularExpression markerPattern(const char* marker)
{
    return QRegularExpression(
        QStringLiteral("(?<![:\\w])%1(?!\\w)").arg(QRegularExpression::escape(QLatin1String(marker))),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
}

bool holdsMarker(const QString& text, const char* marker)
{
    return markerPattern(marker).match(text).hasMatch();
}

// Every occurrence of the marker replaced by value, taken as it is.
QString replaceMarker(const QString& text, const char* marker, const QString& value)
{
    QString out;
    qsizetype from = 0;
    for (QRegularExpressionMatchIterator it = markerPattern(marker).globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        out += QStringView(text).mid(from, match.capturedStart() - from);
        out += value;
        from = match.capturedEnd();
    }
    out += QStringView(text).mid(from);
    return out;
}

} // namespace

void TFrmNmLqmre::SpdBttnReportesClick(TObject* Sender)
{
    SClientDataSet* qry = DtmNmLqmre->QryNmLqmre;
    const auto holds = [qry](const char* marker) { return holdsMarker(qry->CommandText(), marker); };
    const auto replaceAll = [qry](const char* marker, const QString& value) {
        qry->SetCommandText(replaceMarker(qry->CommandText(), marker, value));
    };
    // Setting the command text rebuilds the parameters empty: the dates are read from
    // the parameters as they were before the first replacement.
    const TParams before = qry->Params();

    if (holds(":P_FEC_INIC"))
        replaceAll(":P_COD_EMPR", QString::number(Application->Tag()));
    QString inicio;
    QString fin;
    if (holds(":P_FEC_INIC") && holds(":P_FEC_FINA")) {
        // A parameter that does not exist raises the data layer's error and stops here.
        inicio = parameterText(before.ParamByName(QStringLiteral("P_FEC_INIC")));
        fin = parameterText(before.ParamByName(QStringLiteral("P_FEC_FINA")));
    }
    if (holds(":P_FEC_INIC"))
        replaceAll(":P_FEC_INIC", quoted(inicio));
    if (holds(":P_FEC_FINA"))
        replaceAll(":P_FEC_FINA", quoted(fin));
    TfrmFormaMaestro::SpdBttnReportesClick(Sender);
    qry->Open();
}
