/*
 * Writes one of the module's two listings to a file without showing a window. The exporter is
 * chosen from the file's extension first, so an unsupported name fails before any listing is
 * prepared; then the named listing is prepared and its result handed to that exporter. It works on
 * the data module and the banded listing that CrearPrograma creates, so it can run only between
 * the load and the unload of the module.
 */
#include "UExportarListado.h"

#include "DNmLqmre.h"
#include "Forms.h"
#include "RNmLqmre.h"
#include "Report.h"
#include "ReportExport.h"
#include "SysUtils.h"

#include <QFileInfo>
#include <QStringList>

namespace {

const QString kTitle = QStringLiteral("Parametros Liq. Definitiva por Motivos de Retiro");

// Known before anything is prepared.
const TReportExporter* exporterFor(const QString& fileName)
{
    if (const TReportExporter* exporter = ExporterForFile(fileName))
        return exporter;
    // The refusal names the extensions on offer, collected from ReportExporters(), so the message
    // follows that list without a change here.
    QStringList known;
    for (const TReportExporter* exporter : ReportExporters())
        known << QLatin1Char('.') + exporter->Extension();
    const QString extension = QFileInfo(fileName).suffix().toLower();
    throw Exception(QStringLiteral("No se sabe escribir un listado en un archivo %1; use %2.")
                        .arg(extension.isEmpty() ? QStringLiteral("sin extensión") : QLatin1Char('.') + extension,
                             known.join(QStringLiteral(", "))));
}

} // namespace

void ExportarListado(const QString& Listing, const QString& FileName)
{
    const TReportExporter* exporter = exporterFor(FileName);
    if (Listing == QLatin1String("banded")) {
        // An empty dataset produces no listing, and so no file.
        if (!RptNmLqmre->Prepare())
            throw Exception(QStringLiteral("La empresa %1 no tiene parámetros que listar.").arg(Application->Tag()));
        exporter->Write(RptNmLqmre->Prepared(), FileName, RptNmLqmre->QCKReporte.ReportTitle);
        return;
    }
    if (Listing != QLatin1String("designed"))
        throw Exception(QStringLiteral("No hay un listado llamado %1.").arg(Listing));
    DtmNmLqmre->frxRNmLqmre->Prepare();
    exporter->Write(DtmNmLqmre->frxRNmLqmre->Prepared(), FileName, kTitle);
}
