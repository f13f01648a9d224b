// Design files: any text given as a design file either applies to its root or fails with
// an EDesignError naming the file and the path inside it. The root is an instance of the
// class the file names when the module has that class, so the module's own files (and
// their mutations) reach its components, references and handlers.
#include "DLLUFORM.h"
#include "DNmLqmre.h"
#include "DataModule.h"
#include "DesignLoader.h"
#include "FuzzSupport.h"
#include "RNmLqmre.h"
#include "UNmLqmre.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdlib>
#include <functional>
#include <map>

namespace {

QTemporaryDir* folder = nullptr;

TComponent* createRoot(const QString& className)
{
    static const std::map<QString, std::function<TComponent*()>> roots{
        {QStringLiteral("TfrmFormaMaestro"), [] { return new TfrmFormaMaestro(Application); }},
        {QStringLiteral("TDtmNmLqmre"), [] { return new TDtmNmLqmre(Application); }},
        {QStringLiteral("TFrmNmLqmre"), [] { return new TFrmNmLqmre(Application); }},
        {QStringLiteral("TRptReporteMaestro"), [] { return new TRptReporteMaestro(Application); }},
        {QStringLiteral("TRptNmLqmre"), [] { return new TRptNmLqmre(Application); }},
        {QStringLiteral("TCaptura"), [] { return new TCaptura(Application); }},
        {QStringLiteral("TDataModule"), [] { return new TDataModule(Application); }},
    };
    auto it = roots.find(className);
    return it != roots.end() ? it->second() : new TForm(Application);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    Fuzz::StartQt(argc, argv);
    folder = new QTemporaryDir();
    std::atexit([] { delete folder; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString path = folder->filePath(QStringLiteral("design.json"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            Fuzz::Fail(__FILE__, __LINE__, "open", path);
        file.write(bytes);
    }
    const QJsonObject top = QJsonDocument::fromJson(bytes).object();
    // Bases come from the compiled-in files; a path on disk could name a device that
    // never ends (the loader reads design files from resources, or from tests' folders).
    const QString base = top.value(QLatin1String("inherits")).toString();
    if (!base.isEmpty() && !base.startsWith(QLatin1String(":/")))
        return 0;
    const QString className = top.value(QLatin1String("class")).toString();
    std::unique_ptr<TComponent> root(createRoot(className));
    try {
        LoadDesign(root.get(), path);
    } catch (const EDesignError& e) {
        // The message names the file (this one, or a base file it names) and the path.
        FUZZ_CHECK(e.Message().contains(QLatin1String(": ")), e.Message());
    }
    return 0;
}
