#pragma once
// The shell's command line. The password is deliberately not an option: it comes from a
// file, the environment or the login dialog, so that it never shows in a process list.
#include <QString>
#include <QStringList>

struct ShellOptions {
    QString module;         // a bare module name or a library path
    QString protocol;
    QString alias;          // for SQLite the database file
    QString server;
    QString user;           // empty when neither --user nor BORVAN_USER gives one
    QString company;
    bool companyGiven = false;   // --company on the command line, else the default "1"
    QString sessionParams;
    QString versionAndDate; // "version;date" of --client-version
    QString passwordFile;
    QString screenshot;     // PNG to write instead of running interactively
    QString key;            // "name=value": the record another program opens this one on
    QString exportListing;  // a file to write the listing to, without any window; then exit
    bool checkCoverage = false;  // print the coverage gaps of every company, without any window; then exit
    QString listing = QStringLiteral("designed");   // which listing: "designed" or "banded"
};

// The company a run starts in when --company is not given: the one the user last worked
// in with that module (the framework keeps it in the shell's settings), else "1".
QString lastCompany(const QString& module, const QString& user);

struct ShellOptionsResult {
    enum Status { Ok, Help, Version, Error };
    Status status = Ok;
    QString text; // the help text, the program's name and version, or the error message
};

// Parses the arguments (argv[0] first). Needs no display, only the application's name and
// version; filling the SQLite default alias creates its folder.
ShellOptionsResult parseShellOptions(const QStringList& arguments, ShellOptions& options);

// The password from --password-file (its first line) or BORVAN_PASSWORD. Returns false
// when neither gives one; sets *error when the file cannot be read.
bool passwordFromFileOrEnvironment(const ShellOptions& options, QString* password, QString* error);
