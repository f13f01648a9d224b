#pragma once
// The shell's opener of sibling programs (ShellServices.h): another borvan-shell process
// for the program's library, logged in with this session's connection and user, on the
// key the module asked for. The password reaches the child in its environment only
// (BORVAN_PASSWORD), never on its command line.
#include "ShellOptions.h"

#include <ShellServices.h>

#include <QProcessEnvironment>
#include <optional>

struct ChildShellCommand {
    QString program;
    QStringList arguments;
    QProcessEnvironment environment;
};

// The command that opens the request's program from this session; nothing, with *error
// set to the message for the person, when this computer has no library for it.
std::optional<ChildShellCommand> childShellCommand(const ShellOptions& options, const QString& user,
                                                   const QString& password, const TShellProgramRequest& request,
                                                   const QString& executable, QString* error);

// An opener that starts childShellCommand's process on its own, with executable (this
// shell when empty).
TShellProgramOpener makeProgramOpener(const ShellOptions& options, const QString& user, const QString& password,
                                      const QString& executable = {});

// The session parameter string handed to the module of a shell started with --key: the
// key "name=value" becomes one more token, in double quotes (a double quote inside it,
// which no token can hold, is dropped).
QString sessionParamsWithKey(const QString& sessionParams, const QString& key);
