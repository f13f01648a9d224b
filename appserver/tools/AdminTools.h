#pragma once
// What the database commands (borvan-demo, borvan-admin) share: the connection options,
// asking for a new password without echo, and creating or completing a demonstration
// database with its administrator.
#include "AppServer.h"

#include <QByteArray>
#include <QCommandLineOption>
#include <QString>

class QCommandLineParser;

// Call first in main, before any thread exists: the local zone named once (else the C
// library reads its file again for every local time it converts).
void PrepareToolProcess();

// The demonstration company's logo, a PNG of 160 x 64 pixels. It is kept as a file, drawn
// once, so that the database commands need Qt Core and SQL only: the server's package
// brings no display stack.
QByteArray MakeLogo();

// --version, as every database command takes it: PrintVersion writes the program's name
// and the suite's version on standard output and returns the exit status, 0.
QCommandLineOption VersionOption();
int PrintVersion();

// Reads a line from standard input with the terminal's echo off, after the prompt.
QString ReadLineWithoutEcho(const QString& prompt);

// A new password, from BORVAN_ADMIN_PASSWORD or typed twice at the terminal. `whose`
// completes "la contraseña ..." ("del administrador ADMIN"); `nothingDone` ends the
// messages ("No se creó nada."). Raises EServerError when there is no way to ask, the two
// differ or TUserStore::CheckPassword refuses it.
QString NewPassword(const QString& whose, const QString& nothingDone);
// NewPassword for the administrator of a new database, before anything is created.
QString AdministratorPassword(const QString& code);
// Whether a password could be had without writing anything first.
bool CanAskForPassword();

// The SQLite file the shell opens when it is given no alias.
QString DefaultSqliteFile();

// A command line that does not say enough (exit status 2, as for unknown options).
class EUsageError : public EServerError {
public:
    using EServerError::EServerError;
};

// --protocol, --alias and --server, as every database command reads them.
struct TConnectionOptions {
    QCommandLineOption Protocol;
    QCommandLineOption Alias;
    QCommandLineOption Server;

    TConnectionOptions();
    void AddTo(QCommandLineParser& parser) const;
    // The login the options name; what they leave out comes from `defaults`, and a SQLite
    // login without an alias gets DefaultSqliteFile(). Raises EServerError for PostgreSQL
    // without a database name.
    TServerLogin Login(const QCommandLineParser& parser, const TServerLogin& defaults = {}) const;
};

struct TDemoResult {
    int Added = 0;
    bool AdministratorCreated = false;
};

// Creates (or completes) the database with the schema, the demo data set and the
// administrator, whose password is asked for before anything is written; a new SQLite
// database appears whole or not at all. Raises EServerError when it cannot.
TDemoResult RunDemo(const TServerLogin& login, const QString& administrator);
