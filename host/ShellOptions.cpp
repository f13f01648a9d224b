/*
 * Turns the command line into a ShellOptions value and supplies the password and company that may
 * come from elsewhere. Parsing comes first and needs the application's organization, name and
 * version already set, because the default database path, the settings and the client version are
 * built from them. Options are stored as they are checked, so after an Error result the structure
 * is only partly filled. The password lookup reads the filled options, and the company lookup has
 * to wait until the user is known, since the user is part of its settings key.
 */
#include "ShellOptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>

namespace {

// The folder is made here because SQLite creates a missing database file but not a missing folder.
// Repeated runs are fine, since mkpath also succeeds when the folder exists.
QString defaultSqliteAlias()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(folder);
    return QDir(folder).filePath(QStringLiteral("borvan.db"));
}

} // namespace

// The checks run in a fixed order and the first that applies decides the result: a parse error,
// then help, version, and the rules between options. So --help next to an unknown option reports
// the error, while --help next to a bad company still shows the help.
ShellOptionsResult parseShellOptions(const QStringList& arguments, ShellOptions& options)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Carga un módulo de Borvan y muestra su ventana."));
    // Declared and tested like any other option, since parse() takes no action of its own on a
    // help request.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Muestra esta ayuda."));
    const QCommandLineOption protocol(QStringLiteral("protocol"),
                                      QStringLiteral("Protocolo de la conexión: sqlite, postgresql o remoto (el servidor de "
                                                     "aplicaciones en --server). Por omisión: sqlite."),
                                      QStringLiteral("protocolo"), QStringLiteral("sqlite"));
    const QCommandLineOption alias(QStringLiteral("alias"),
                                   QStringLiteral("Alias de la conexión; con SQLite, el archivo de la base de datos. "
                                                  "Por omisión, con SQLite: borvan.db en la carpeta de datos del usuario."),
                                   QStringLiteral("alias"));
    const QCommandLineOption server(QStringLiteral("server"), QStringLiteral("Servidor de la base de datos, o con el protocolo remoto el "
                                                                              "de aplicaciones (host:puerto). Por omisión: ninguno."),
                                    QStringLiteral("servidor"));
    const QCommandLineOption user(QStringLiteral("user"),
                                  QStringLiteral("Usuario. Si falta, se toma de BORVAN_USER o se pregunta."),
                                  QStringLiteral("usuario"));
    const QCommandLineOption passwordFile(QStringLiteral("password-file"),
                                          QStringLiteral("Archivo cuya primera línea es la contraseña. Si falta, se toma "
                                                         "de BORVAN_PASSWORD o se pregunta."),
                                          QStringLiteral("archivo"));
    // The default "1" lets the number check below pass when the option is absent; main then
    // replaces it through lastCompany.
    const QCommandLineOption company(QStringLiteral("company"), QStringLiteral("Código de la empresa. Por omisión: la última con la que trabajó el usuario en el módulo, o 1."),
                                     QStringLiteral("empresa"), QStringLiteral("1"));
    const QCommandLineOption params(QStringLiteral("params"), QStringLiteral("Parámetros de la sesión. Por omisión: ninguno."),
                                    QStringLiteral("parámetros"));
    // Version, semicolon and today's date as year-month-day, a form that does not change with the
    // computer's locale. The same string serves as the default and as the text shown in the help.
    const QString defaultVersion = QCoreApplication::applicationVersion() + QLatin1Char(';')
                                   + QDate::currentDate().toString(Qt::ISODate);
    const QCommandLineOption clientVersion(QStringLiteral("client-version"),
                                           QStringLiteral("Versión y fecha del cliente que recibe el módulo, separadas "
                                                          "por \";\". Por omisión: %1.")
                                               .arg(defaultVersion),
                                           QStringLiteral("versión;fecha"), defaultVersion);
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Muestra la versión del programa."));
    const QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                        QStringLiteral("Guarda una captura de la ventana en el PNG indicado y termina."),
                                        QStringLiteral("archivo.png"));
    const QCommandLineOption key(QStringLiteral("key"),
                                 QStringLiteral("Registro con el que se abre el módulo, como nombre=valor (lo indica el "
                                                "programa que lo abre). Por omisión: ninguno."),
                                 QStringLiteral("nombre=valor"));
    const QCommandLineOption exportListing(
        QStringLiteral("export-listing"),
        QStringLiteral("Escribe el listado de la empresa en el archivo indicado, sin ventanas, y termina. El formato "
                       "lo da la extensión: .pdf, .xlsx, .rtf, .html, .csv o .txt."),
        QStringLiteral("archivo"));
    const QCommandLineOption listing(QStringLiteral("listing"),
                                     QStringLiteral("Con --export-listing, qué listado: designed (el diseñado) o banded "
                                                    "(por bandas). Por omisión: designed."),
                                     QStringLiteral("listado"), QStringLiteral("designed"));
    const QCommandLineOption checkCoverage(
        QStringLiteral("check-coverage"),
        QStringLiteral("Revisa, sin ventanas y en todas las empresas, que cada motivo de retiro tenga parámetros y que "
                       "cada parámetro tenga su motivo; escribe una línea por falta y termina con 1 si hay alguna."));
    parser.addOptions({help, version, protocol, alias, server, user, passwordFile, company, params, clientVersion,
                       screenshot, key, exportListing, listing, checkCoverage});
    // This only describes the argument in the help; the parser itself does not limit how many are
    // given.
    parser.addPositionalArgument(QStringLiteral("módulo"),
                                 QStringLiteral("Nombre del módulo (se busca lib<Nombre>.so) o ruta de su biblioteca. "
                                                "Por omisión: BNmLqmre."),
                                 QStringLiteral("[módulo]"));

    // parse() only reports a failure, whereas process() would print and exit by itself, leaving
    // main no choice of stream or exit code.
    if (!parser.parse(arguments))
        return {ShellOptionsResult::Error, parser.errorText()};
    if (parser.isSet(help))
        return {ShellOptionsResult::Help, parser.helpText()};
    if (parser.isSet(version))
        return {ShellOptionsResult::Version,
                QCoreApplication::applicationName() + QLatin1Char(' ') + QCoreApplication::applicationVersion()};
    const QStringList positional = parser.positionalArguments();
    // With "A B C" the module would be A, and the message names the surplus "B C".
    if (positional.size() > 1)
        return {ShellOptionsResult::Error,
                QStringLiteral("Sobran argumentos: %1").arg(positional.mid(1).join(QLatin1Char(' ')))};

    options.module = positional.value(0, QStringLiteral("BNmLqmre"));
    options.protocol = parser.value(protocol);
    options.server = parser.value(server);
    options.company = parser.value(company);
    // The value alone cannot tell a typed "1" from the default "1", and only the default may give
    // way to the last company used.
    options.companyGiven = parser.isSet(company);
    // The company code is a number; anything else would only come back from the server
    // as credentials that do not match.
    static const QRegularExpression number(QStringLiteral("^-?[0-9]{1,9}$"));
    // Nine digits at most keeps the value within a 32-bit integer: "999999999" and "-5" pass,
    // "1234567890" and an empty text do not.
    if (!number.match(options.company).hasMatch())
        return {ShellOptionsResult::Error, QStringLiteral("La empresa \"%1\" no es un número.").arg(options.company)};
    options.sessionParams = parser.value(params);
    options.versionAndDate = parser.value(clientVersion);
    options.passwordFile = parser.value(passwordFile);
    options.screenshot = parser.value(screenshot);
    options.key = parser.value(key);
    options.exportListing = parser.value(exportListing);
    options.checkCoverage = parser.isSet(checkCoverage);
    // Main handles the listing before the check and returns, so a combined run would silently skip
    // one of them.
    if (options.checkCoverage && (!options.exportListing.isEmpty() || !options.screenshot.isEmpty()))
        return {ShellOptionsResult::Error,
                QStringLiteral("--check-coverage no se combina con --export-listing ni con --screenshot.")};
    // Normalized before comparing, so " Banded " is accepted and passed on as "banded"; the error
    // message quotes the text as typed.
    options.listing = parser.value(listing).trimmed().toLower();
    if (options.listing != QLatin1String("designed") && options.listing != QLatin1String("banded"))
        return {ShellOptionsResult::Error,
                QStringLiteral("El listado de --listing debe ser designed o banded, no %1.").arg(parser.value(listing))};
    // isSet is needed because the value is "designed" even when the option is absent.
    if (parser.isSet(listing) && options.exportListing.isEmpty())
        return {ShellOptionsResult::Error, QStringLiteral("--listing solo tiene sentido con --export-listing.")};
    // Only the name before the first equals sign is examined: "COD=5" gives "COD", while "=5"
    // gives an empty name and is refused.
    if (parser.isSet(key) && options.key.section(QLatin1Char('='), 0, 0).trimmed().isEmpty())
        return {ShellOptionsResult::Error, QStringLiteral("La llave de --key debe escribirse nombre=valor.")};
    // An explicit empty --user= wins over BORVAN_USER, so main then treats the user as missing.
    options.user = parser.isSet(user) ? parser.value(user) : qEnvironmentVariable("BORVAN_USER");
    // An alias that was given is kept even if empty. The default is worked out only for SQLite, in
    // any letter case, so other protocols create no folder.
    if (parser.isSet(alias))
        options.alias = parser.value(alias);
    else if (options.protocol.compare(QLatin1String("sqlite"), Qt::CaseInsensitive) == 0)
        options.alias = defaultSqliteAlias();
    return {};
}

// There are three outcomes: true with a password, false with *error set, and false with *error
// untouched when no source exists. The caller tells the last two apart by the text, so *error must
// be empty on entry. A file that cannot be read ends the search instead of falling back to the
// environment.
bool passwordFromFileOrEnvironment(const ShellOptions& options, QString* password, QString* error)
{
    if (!options.passwordFile.isEmpty()) {
        QFile file(options.passwordFile);
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("No se pudo leer el archivo de la contraseña %1: %2")
                         .arg(options.passwordFile, file.errorString());
            return false;
        }
        QByteArray line = file.readLine();
        // readLine keeps the line ending, so "abc\r\n" becomes "abc"; spaces are left, as they may
        // belong to the password. An empty file gives an empty password and still counts as given.
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        *password = QString::fromUtf8(line);
        return true;
    }
    // Tests for presence, not content: a variable set to nothing is an empty password, not a
    // missing one.
    if (qEnvironmentVariableIsSet("BORVAN_PASSWORD")) {
        *password = qEnvironmentVariable("BORVAN_PASSWORD");
        return true;
    }
    return false;
}

QString lastCompany(const QString& module, const QString& user)
{
    // A library path and a bare name must lead to the same settings: "/x/libBNmLqmre.so" and
    // "BNmLqmre" both give "BNmLqmre". The pattern is anchored, so a "lib" further inside a name
    // stays.
    const QString program = QFileInfo(module).completeBaseName().remove(QRegularExpression(QStringLiteral("^lib")));
    // The user " ana " in module BNmLqmre reads "BNmLqmre/ANA/empresa". This form has to match the
    // key the framework writes, or the saved company is not found.
    const QString saved = QSettings().value(QStringLiteral("%1/%2/empresa").arg(program, user.trimmed().toUpper())).toString();
    return saved.isEmpty() ? QStringLiteral("1") : saved;
}
