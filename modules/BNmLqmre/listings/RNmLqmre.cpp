/*
 * Fills the banded listing of the parameter table: one row of QryNmLqmre per detail band, with
 * flags and type letters turned into words. The master's Prepare copies the layout, runs the
 * before-print handler, opens the dataset if needed and starts the engine, which then calls the
 * detail handler by name. Rows and names come from the shared DtmNmLqmre, which must exist before
 * the components are bound.
 */
#include "RNmLqmre.h"

#include "DNmLqmre.h"
#include "Events.h"
#include "Fields.h"
#include "Report.h"
#include "SClientDataSet.h"

TRptNmLqmre* RptNmLqmre = nullptr;

namespace {
const TRegistration registration([] {
    // The detail band's handler, which the report engine looks up by the layout's name.
    THandlers<TRptNmLqmre>().add("DetailBand1BeforePrint", &TRptNmLqmre::DetailBand1BeforePrint);
});

QString yesNo(const TField* field)
{
    // Only an exact "S" gives "SI"; "N", "s" or an empty value all print "NO".
    return field->AsString() == QLatin1String("S") ? QStringLiteral("SI") : QStringLiteral("NO");
}

const QString kThreeBlanks = QStringLiteral("   ");
} // namespace

TRptNmLqmre::TRptNmLqmre(TComponent* AOwner)
    : TRptReporteMaestro(AOwner)
{
    AddLayout(QStringLiteral(":/BNmLqmre/listings/RNmLqmre.json"));
    // This assignment replaces the handler the master's constructor installed, so the method
    // itself has to call the master's.
    QCKReporte.BeforePrint = [this](TObject* Sender, bool& PrintReport) { QCKReporteBeforePrint(Sender, PrintReport); };
}

void TRptNmLqmre::BindComponents()
{
    TRptReporteMaestro::BindComponents();
    QCKReporte.DataSet = DtmNmLqmre->QryNmLqmre;
}

void TRptNmLqmre::QCKReporteBeforePrint(TObject* Sender, bool& PrintReport)
{
    TRptReporteMaestro::QCKReporteBeforePrint(Sender, PrintReport);
    // The run shows the names the rows' codes have now.
    DtmNmLqmre->GatherNames();
    QCKReporte.ReportTitle = QStringLiteral("Parametros Liquidación Definitiva por Motivos de Retiro");
    // Writes into this run's copy of the layout, which Prepare has already made; an object name
    // missing from the layout raises EReportError.
    SetObjectText(QStringLiteral("QRLblDescripcion"),
                  QStringLiteral("Nómina - Parametros Liquidación Definitiva por Motivos de Retiro"));
}

void TRptNmLqmre::DetailBand1BeforePrint(TReport* Sender, const TReportBand&)
{
    TDtmNmLqmre* dtm = DtmNmLqmre;
    Sender->SetObjectText(QStringLiteral("QRLblCodMdej"),
                          dtm->QryNmLqmreCOD_MDEJ->AsString() + kThreeBlanks + dtm->QryNmLqmreDtfNomMdej->AsString());
    Sender->SetObjectText(QStringLiteral("QRLblLiqInde"), yesNo(dtm->QryNmLqmreLIQ_INDE));
    Sender->SetObjectText(QStringLiteral("QRLblSegInde"), yesNo(dtm->QryNmLqmreOTR_INDE));
    Sender->SetObjectText(QStringLiteral("QRLblInhConv"), yesNo(dtm->QryNmLqmreINH_COVA));
    // A settlement type of no known letter gets no text of its own: the cell stays empty.
    const QString tipo = dtm->QryNmLqmreTIP_LIQU->AsString().left(1);
    // Only the first letter counts, and its case matters: "D" and "DX" both give "Indefinido",
    // while "d" gives an empty text.
    QString tipoTexto;
    if (tipo == QLatin1String("D"))
        tipoTexto = QStringLiteral("Indefinido");
    else if (tipo == QLatin1String("I"))
        tipoTexto = QStringLiteral("Integral");
    else if (tipo == QLatin1String("J"))
        tipoTexto = QStringLiteral("Jubilación");
    else if (tipo == QLatin1String("N"))
        tipoTexto = QStringLiteral("Normal");
    Sender->SetObjectText(QStringLiteral("QRLblTipLiqu"), tipoTexto);
    Sender->SetObjectText(QStringLiteral("QRLblOtrGpro"), yesNo(dtm->QryNmLqmreOTR_GPRO));
    Sender->SetObjectText(QStringLiteral("QRLblCodGpro"),
                          dtm->QryNmLqmreCOD_GPRO->AsString() + kThreeBlanks + dtm->QryNmLqmreDtfNmbGpro->AsString());

    // The audit cells print the row's stamp; under "Hora" only the time of day fits.
    const TField* hora = dtm->QryNmLqmreACT_HORA;
    // A null stamp prints as an empty text rather than being formatted as a time.
    Sender->SetObjectText(QStringLiteral("QRDBTxtACT_HORA"),
                          hora->IsNull() ? QString()
                                         : FormatDateTime(FormatSettings().ShortTimeFormat, hora->AsDateTime()));
}
