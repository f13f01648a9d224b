#include "UREPORQ2.h"

#include "DB.h"
#include "Dialogs.h"
#include "Events.h"
#include "Report.h"
#include "ReportPreview.h"
#include "SClientDataSet.h"

#include <QApplication>
#include <QPageSetupDialog>
#include <QPrinter>

namespace {
const TRegistration registration([] {
    THandlers<TRptReporteMaestro>().add("FormCreate", &TRptReporteMaestro::FormCreate);
});

const QString kTitleVariable = QStringLiteral("ReportTitle");
} // namespace

TRptReporteMaestro::TRptReporteMaestro(TComponent* AOwner)
    : TForm(AOwner)
    , QRTextFilter1{QStringLiteral("QRTextFilter1"), QStringLiteral("txt"), QStringLiteral("Texto (*.txt)"), QChar()}
    , QRHTMLFilter1{QStringLiteral("QRHTMLFilter1"), QStringLiteral("html"), QStringLiteral("HTML (*.html)"), QChar()}
    , QRCSVFilter1{QStringLiteral("QRCSVFilter1"), QStringLiteral("csv"), QStringLiteral("CSV (*.csv)"), QLatin1Char(',')}
    , m_layout(TReportLayout::Load(QStringLiteral(":/BNmLqmre/listings/UREPORQ2.json")))
{
    // The engine looks the bands' handler names up in this form's handler table, the
    // derived listing's first.
    QCKReporte.Engine = new TReport(this);
    QCKReporte.Engine->OnGetValue = [this](const QString& VarName, QVariant& Value) {
        if (VarName == kTitleVariable)
            Value = QCKReporte.ReportTitle;
    };
    QCKReporte.BeforePrint = [this](TObject* Sender, bool& PrintReport) { QCKReporteBeforePrint(Sender, PrintReport); };
}

TRptReporteMaestro::~TRptReporteMaestro() = default;

void TRptReporteMaestro::BindComponents()
{
    Bind(QryEmpresa, "QryEmpresa");
    Bind(QryTemp, "QryTemp");
}

void TRptReporteMaestro::AddLayout(const QString& path)
{
    const TReportLayout added = TReportLayout::Load(path);
    m_layout.Variables += added.Variables;
    m_layout.Bands += added.Bands;
}

void TRptReporteMaestro::FormCreate(TObject*)
{
}

void TRptReporteMaestro::QCKReporteBeforePrint(TObject*, bool&)
{
}

void TRptReporteMaestro::PrinterSetupDialog1Execute()
{
    QPrinter printer;
    // On the heap and watched: the form may go while the dialog runs.
    TModalDialog<QPageSetupDialog> dialog(&printer, Widget());
    dialog.exec();
}

const TReportLayout& TRptReporteMaestro::Layout() const
{
    return m_layout;
}

void TRptReporteMaestro::SetObjectText(const QString& objectName, const QString& text)
{
    for (TReportBand& band : m_run.Bands)
        for (TReportObject& o : band.Objects)
            if (o.Name == objectName) {
                o.Text = text;
                return;
            }
    throw EReportError(QStringLiteral("El listado no tiene el objeto \"%1\"").arg(objectName));
}

QList<TBandedExportFilter> TRptReporteMaestro::ExportFilters() const
{
    return {QRTextFilter1, QRHTMLFilter1, QRCSVFilter1};
}

// The header's company: the current one, read through the connection the derived
// listing gives QryEmpresa (the master has none of its own).
void TRptReporteMaestro::OpenCompany()
{
    if (!QryEmpresa->RemoteServer())
        return;
    QryEmpresa->Close();
    QryEmpresa->Params().ParamByName(QStringLiteral("CODEMPR"))->SetAsInteger(Application->Tag());
    QryEmpresa->Open();
}

bool TRptReporteMaestro::Prepare()
{
    m_listing = false;
    OpenCompany();
    m_run = m_layout;
    bool printReport = true;
    if (QCKReporte.BeforePrint)
        QCKReporte.BeforePrint(this, printReport);
    TDataSet* data = QCKReporte.DataSet;
    if (!printReport || !data)
        return false;
    if (!data->Active())
        data->Open();
    if (data->IsEmpty())
        return false;

    m_run.Page.Landscape = QCKReporte.Page.Orientation == QPageLayout::Landscape;
    TReport* engine = QCKReporte.Engine;
    engine->SetLayout(m_run);
    engine->SetDataSet(data->Name(), data);
    engine->SetDataSet(QryEmpresa->Name(), QryEmpresa);
    engine->Prepare();
    m_listing = true;
    return true;
}

const TPreparedReport& TRptReporteMaestro::Prepared() const
{
    static const TPreparedReport none;
    return m_listing ? QCKReporte.Engine->Prepared() : none;
}

void TRptReporteMaestro::Preview()
{
    // The report's own form stays hidden: the preview shows over the window in use, with
    // the first pages while the rest are laid out.
    PreviewWhilePreparing(
        *QCKReporte.Engine, [this] { return Prepare(); }, QApplication::activeWindow(),
        [this](QWidget& window, TReportPreview& preview) {
            window.setWindowTitle(QCKReporte.ReportTitle);
            window.resize(900, 1000);
            preview.SetTitle(QCKReporte.ReportTitle);
            // The banded listing exports through its own filters only.
            QStringList formats;
            for (const TBandedExportFilter& filter : ExportFilters())
                formats << filter.Extension;
            preview.SetExportFormats(formats);
            preview.ZoomToPage();
        });
}
