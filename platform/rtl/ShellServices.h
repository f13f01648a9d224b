#pragma once
// What the shell hosting a module offers it. The shell links this library and Qt, never
// a module, so it hands its services over here once at start; a module asks for them
// when a person needs one. Without a shell (a module loaded by a test harness) there are
// none.
#include "rtl_export.h"

#include <QString>
#include <functional>

// A sibling program to be opened on one key of the record the person is looking at.
struct TShellProgramRequest {
    QString Program;    // its name, as the suite knows it: "BNmMdeja"
    QString Title;      // what the person calls it: "Motivos de Retiro"
    QString Location;   // where the application server says it is: "libBNmMdeja.so"
    QString Key;        // the key's name: "cod_mdej"
    QString Value;      // the key's value in the current record: "01"
    QString Company;    // the current company's code
};

// Opens the program, normally in a window of its own. Returns false when it cannot, with
// the reason for the person in *Error (Spanish).
using TShellProgramOpener = std::function<bool(const TShellProgramRequest& Request, QString* Error)>;

RTL_EXPORT void SetShellProgramOpener(TShellProgramOpener opener);
// The shell's opener; empty when no shell set one.
RTL_EXPORT TShellProgramOpener ShellProgramOpener();

// The message for a program that this computer does not have: "El programa BNmMdeja
// (Motivos de Retiro) no está instalado en este equipo."; without a title, the program's
// name alone.
RTL_EXPORT QString ProgramNotInstalledMessage(const QString& Program, const QString& Title);

// What a module offers the shell for a listing written without any window: prepares the
// listing named ("designed", "banded") for the session's company and writes it to the
// file in the format its extension names. A failure is an exception whose message says
// why, for the person.
using TModuleListingExporter = std::function<void(const QString& Listing, const QString& FileName)>;

RTL_EXPORT void SetModuleListingExporter(TModuleListingExporter exporter);
// The loaded module's exporter; empty when the module offers none.
RTL_EXPORT TModuleListingExporter ModuleListingExporter();

// What a module offers the shell for its coverage check without any window: prints one
// line per gap found in every company and returns the process's exit status (1 when there
// is any gap, 0 when none). A failure is an exception whose message says why.
using TModuleCoverageCheck = std::function<int()>;

RTL_EXPORT void SetModuleCoverageCheck(TModuleCoverageCheck check);
// The loaded module's check; empty when the module offers none.
RTL_EXPORT TModuleCoverageCheck ModuleCoverageCheck();
