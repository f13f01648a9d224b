#include "ShellServices.h"

namespace {

// Never destroyed: the opener's code lives in the shell, whose statics may go first.
TShellProgramOpener& opener()
{
    static auto* value = new TShellProgramOpener;
    return *value;
}

// Set and cleared by the module itself, at its load and unload.
TModuleListingExporter& listingExporter()
{
    static auto* value = new TModuleListingExporter;
    return *value;
}

TModuleCoverageCheck& coverageCheck()
{
    static auto* value = new TModuleCoverageCheck;
    return *value;
}

} // namespace

void SetShellProgramOpener(TShellProgramOpener value)
{
    opener() = std::move(value);
}

TShellProgramOpener ShellProgramOpener()
{
    return opener();
}

QString ProgramNotInstalledMessage(const QString& Program, const QString& Title)
{
    const QString title = Title.trimmed();
    if (title.isEmpty() || title.compare(Program, Qt::CaseInsensitive) == 0)
        return QStringLiteral("El programa %1 no está instalado en este equipo.").arg(Program);
    return QStringLiteral("El programa %1 (%2) no está instalado en este equipo.").arg(Program, title);
}

void SetModuleListingExporter(TModuleListingExporter exporter)
{
    listingExporter() = std::move(exporter);
}

TModuleListingExporter ModuleListingExporter()
{
    return listingExporter();
}

void SetModuleCoverageCheck(TModuleCoverageCheck check)
{
    coverageCheck() = std::move(check);
}

TModuleCoverageCheck ModuleCoverageCheck()
{
    return coverageCheck();
}
