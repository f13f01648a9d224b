/*
 * Opens another program by starting a second shell process that inherits the session's connection
 * settings. childShellCommand checks the library and builds the command without starting anything;
 * the function from makeProgramOpener starts it and reports failure through its error text.
 * sessionParamsWithKey is independent of both and only edits a parameter string.
 */
#include "ProgramOpener.h"

#include "ModuleLibrary.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

std::optional<ChildShellCommand> childShellCommand(const ShellOptions& options, const QString& user,
                                                   const QString& password, const TShellProgramRequest& request,
                                                   const QString& executable, QString* error)
{
    // A location with a folder is the library itself; a bare one names the program.
    const bool isPath = request.Location.contains(QLatin1Char('/'));
    // No error text is requested from locate, because the block below writes its own message for
    // every refusal.
    const QString library = isPath ? request.Location : ModuleLibrary::locate(request.Program, nullptr);
    // A blank program name is refused even when the location is a valid path; isFile also rejects
    // a directory.
    if (request.Program.trimmed().isEmpty() || library.isEmpty() || !QFileInfo(library).isFile()) {
        if (error)
            *error = ProgramNotInstalledMessage(request.Program.trimmed().isEmpty() ? request.Location : request.Program,
                                                request.Title);
        return std::nullopt;
    }

    ChildShellCommand command;
    command.program = executable.isEmpty() ? QCoreApplication::applicationFilePath() : executable;
    command.arguments << QStringLiteral("--protocol") << options.protocol << QStringLiteral("--alias") << options.alias;
    if (!options.server.isEmpty())
        command.arguments << QStringLiteral("--server") << options.server;
    command.arguments << QStringLiteral("--user") << user << QStringLiteral("--company")
                      << (request.Company.isEmpty() ? options.company : request.Company);
    if (!options.versionAndDate.isEmpty())
        command.arguments << QStringLiteral("--client-version") << options.versionAndDate;
    // Key and value travel as one argument: key "ID" with value "7" becomes "ID=7". Arguments are
    // passed as a list, so spaces in the value need no quoting.
    if (!request.Key.isEmpty())
        command.arguments << QStringLiteral("--key") << request.Key + QLatin1Char('=') + request.Value;
    // An absolute path does not depend on the child's working directory.
    command.arguments << QFileInfo(library).absoluteFilePath();

    command.environment = QProcessEnvironment::systemEnvironment();
    // The user goes as an argument, so an inherited variable is dropped. The password goes through
    // the environment to stay out of the visible argument list, replacing any inherited value.
    command.environment.remove(QStringLiteral("BORVAN_USER"));
    command.environment.insert(QStringLiteral("BORVAN_PASSWORD"), password);
    return command;
}

TShellProgramOpener makeProgramOpener(const ShellOptions& options, const QString& user, const QString& password,
                                      const QString& executable)
{
    // Everything is captured by copy, so the opener can outlive the caller's variables; it keeps
    // the password for as long as it exists.
    return [options, user, password, executable](const TShellProgramRequest& request, QString* error) {
        const std::optional<ChildShellCommand> command =
            childShellCommand(options, user, password, request, executable, error);
        if (!command)
            return false;
        QProcess process;
        process.setProgram(command->program);
        process.setArguments(command->arguments);
        process.setProcessEnvironment(command->environment);
        // The child runs on after this QProcess is destroyed. Success means only that the process
        // started, not that its module loaded.
        if (!process.startDetached()) {
            if (error)
                *error = QStringLiteral("No se pudo abrir el programa %1: %2").arg(request.Program, process.errorString());
            return false;
        }
        return true;
    };
}

QString sessionParamsWithKey(const QString& sessionParams, const QString& key)
{
    QString token = key;
    // Inner quotes would end the token early, so they are removed: a"b becomes "ab" once quoted. A
    // key left blank adds nothing.
    token.remove(QLatin1Char('"'));
    if (token.trimmed().isEmpty())
        return sessionParams;
    const QString quoted = QLatin1Char('"') + token + QLatin1Char('"');
    return sessionParams.trimmed().isEmpty() ? quoted : sessionParams + QLatin1Char(' ') + quoted;
}
