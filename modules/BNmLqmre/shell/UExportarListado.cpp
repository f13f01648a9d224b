#include "UExportarListado.h"

#include "DNmLqmre.h"
#include "Report.h"
#include "ReportOutput.h"
#include "SysUtils.h"

#include <QFileInfo>
#include <QSaveFile>

namespace {

const QString kTitle = QStringLiteral("Parametros Liq. Definitiva por Motivos de Retiro");

void writeText(const QString& text, const QString& fileName)
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit())
        throw Exception(QStringLiteral("No se pudo escribir el archivo %1: %2").arg(fileName, file.errorString()));
}

QString extensionOf(const QString& fileName)
{
    return QFileInfo(fileName).suffix().toLower();
}

// Known before anything is prepared.
void checkFormat(const QString& fileName)
{
    const QString extension = extensionOf(fileName);
    if (extension != QLatin1String("pdf") && extension != QLatin1String("txt") && extension != QLatin1String("csv"))
        throw Exception(QStringLiteral("No se sabe escribir un listado en un archivo .%1; use .pdf, .txt o .csv.")
                            .arg(extension.isEmpty() ? QStringLiteral("sin extensión") : extension));
}

void write(const TPreparedReport& report, const QString& fileName)
{
    const QString extension = extensionOf(fileName);
    if (extension == QLatin1String("pdf"))
        WritePdf(report, fileName, kTitle);
    else if (extension == QLatin1String("txt"))
        writeText(ExportText(report), fileName);
    else
        writeText(ExportCsv(report), fileName);
}

} // namespace

void ExportarListado(const QString& Listing, const QString& FileName)
{
    if (Listing != QLatin1String("designed"))
        throw Exception(QStringLiteral("El listado %1 no se puede exportar sin ventana.").arg(Listing));
    checkFormat(FileName);
    DtmNmLqmre->frxRNmLqmre->Prepare();
    write(DtmNmLqmre->frxRNmLqmre->Prepared(), FileName);
}
