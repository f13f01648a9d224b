// The administration command of a shared deployment: schema migrations, the service's
// database role and the users who log in, run with the login that owns the tables. The
// service itself runs with a role that cannot change the schema and refuses any other.
#include "AdminTools.h"
#include "HistoryLog.h"
#include "Migrations.h"
#include "ServerDatabase.h"
#include "ServiceRole.h"
#include "UserStore.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QCoreApplication>
#include <QSettings>
#include <QTextStream>
#include <pwd.h>
#include <unistd.h>

namespace {

// Shown in two places: inside the --help description, and alone on standard error when the
// positional arguments form no known command. A new command has to be added here, to the checks in
// main that accept it and to the dispatch below them.
const char* const Usage =
    "Órdenes:\n"
    "  migrate                  crea o pone al día el esquema y prepara el rol del servicio\n"
    "  user add CODIGO          crea un usuario (--type: A administrador, E editor, el de omisión, L lector)\n"
    "  user password CODIGO     cambia la contraseña de un usuario\n"
    "  user disable CODIGO      impide que el usuario vuelva a entrar\n"
    "  user grant CODIGO        le da acceso a una empresa (--company N o todas, --access read o write)\n"
    "  user revoke CODIGO       le quita el acceso a una empresa (--company N o todas)\n"
    "  user show CODIGO         muestra su tipo y las empresas a las que tiene acceso\n"
    "  verify-history           recorre los sellos del historial; 1 si alguna fila no cuadra\n"
    "  demo                     migrate, datos de demostración y el administrador (--admin)\n";

// The service's settings file (INI, as borvan-appserver reads it): its [database] section
// names the database, the read-only login and the service's own role, which `migrate`
// prepares. The owner's login comes from this command's environment or options, never
// from that file.
struct TServiceConfig {
    // Fallbacks for TConnectionOptions::Login: each one counts only when its option is absent from
    // the command line.
    TServerLogin Defaults;
    QString ServiceUser;
    QString ServicePassword;
};

// Besides returning the values, this sets the reader's variables in the process environment, so it
// has to run before a database is opened.
TServiceConfig readConfig(const QString& path)
{
    // QSettings reports no error for a file that does not exist. Without this check a mistyped
    // path would read as an empty configuration and the command would go on with the default
    // database.
    if (!QFileInfo(path).isReadable())
        throw EServerError(QStringLiteral("No se puede leer la configuración %1.").arg(path));
    QSettings file(path, QSettings::IniFormat);
    if (file.status() != QSettings::NoError)
        throw EServerError(QStringLiteral("La configuración %1 no es un archivo INI válido.").arg(path));
    // A missing key gives an empty string, which the code further on treats as "not set".
    const auto value = [&file](const char* key) { return file.value(QLatin1String(key)).toString().trimmed(); };
    TServiceConfig config;
    config.Defaults.Protocol = value("database/protocol");
    config.Defaults.Alias = value("database/alias");
    config.Defaults.Server = value("database/server");
    config.ServiceUser = value("database/user");
    // Not trimmed, unlike the other values: blanks at either end may belong to the password.
    config.ServicePassword = file.value(QStringLiteral("database/password")).toString();
    // The environment wins over the file, and each variable is decided separately: with only
    // BORVAN_PG_READER_USER set, the user stays as it is and the password still comes from the
    // file. A variable that is set but empty counts as absent.
    for (const auto& [key, variable] : {std::pair{"database/reader_user", "BORVAN_PG_READER_USER"},
                                        std::pair{"database/reader_password", "BORVAN_PG_READER_PASSWORD"}}) {
        const QString setting = file.value(QLatin1String(key)).toString();
        if (!setting.isEmpty() && qEnvironmentVariableIsEmpty(variable))
            qputenv(variable, setting.toUtf8());
    }
    return config;
}

// Runs one command per call. Each method opens its own connection for as long as it runs and
// writes its result to the stream; failures leave as exceptions, which main turns into an exit
// status.
class TAdmin {
public:
    // The stream is kept by reference and must outlive this object.
    TAdmin(const TServerLogin& login, QTextStream& out) : m_login(login), m_out(out) {}

    // These three are set after construction and read only by prepareRole, so they must be in
    // place before Migrate or Demo is called. An empty ServiceUser selects ServiceRoleName().
    bool PrepareRole = true;
    QString ServiceUser;
    QString ServicePassword;

    void Migrate()
    {
        // The only connection in this class opened with Create on; the other commands expect a
        // database that already has its tables.
        TServerDatabase database(settings(true));
        // Tested before the version is reported and before the role is touched, so a login without
        // rights over the schema ends in an error and not in a message of success.
        if (!database.Migrates())
            throw EServerError(QStringLiteral("El usuario %1 no puede cambiar el esquema de \"%2\": use el dueño de las tablas "
                                              "(BORVAN_PG_USER o --db-user).")
                                   .arg(database.Settings().User, m_login.Alias));
        m_out << "Base de datos " << m_login.Alias << ": esquema en la versión " << database.SchemaVersion() << ".\n";
        prepareRole(database);
    }

    void Demo(const QString& administrator)
    {
        const TDemoResult run = RunDemo(m_login, administrator);
        m_out << "Base de datos " << m_login.Alias << ": " << run.Added << " filas de demostración agregadas.\n";
        if (run.AdministratorCreated)
            m_out << "Usuario " << administrator << " creado.\n";
        else
            m_out << "El usuario " << administrator << " ya existe; su contraseña no se cambia.\n";
        // Opened only after RunDemo has returned: a new SQLite database gets its final name at the
        // end of that call. The tables exist by then, so Create stays off.
        TServerDatabase database(settings(false));
        prepareRole(database);
    }

    void AddUser(const QString& code, const QString& type)
    {
        TServerDatabase database(settings(false));
        TUserStore users(database);
        // Checked before the password is asked for, so that nobody types one twice for a code that
        // is already taken. NewPassword throws when it gets no acceptable password, and then
        // CreateUser is not reached.
        if (users.Exists(code))
            throw EServerError(QStringLiteral("El usuario %1 ya existe. No se creó nada.").arg(code));
        users.CreateUser(code, NewPassword(QStringLiteral("de %1").arg(code), QStringLiteral("No se creó nada.")), type);
        m_out << "Usuario " << code << " creado.\n";
    }

    void SetPassword(const QString& code)
    {
        TServerDatabase database(settings(false));
        TUserStore users(database);
        // Same order as in AddUser: an unknown code is reported before any prompt appears.
        if (!users.Exists(code))
            throw EServerError(QStringLiteral("El usuario %1 no existe.").arg(code));
        users.SetPassword(code, NewPassword(QStringLiteral("nueva de %1").arg(code), QStringLiteral("No se cambió nada.")));
        m_out << "Contraseña de " << code << " cambiada.\n";
    }

    // Grants (or, with None, revokes) the access, kept in the history under the name of
    // whoever runs this command on the machine.
    void SetAccess(const QString& code, int company, TAccess access)
    {
        TServerDatabase database(settings(false));
        TUserStore users(database);
        const QString which = company == TUserRights::kEveryCompany ? QStringLiteral("todas las empresas")
                                                                    : QStringLiteral("la empresa %1").arg(company);
        // A false result means the user already had that access. TAccess::None is the request to
        // revoke, which is why the messages tell it apart from a level that was granted.
        if (!users.SetAccess(code, company, access, actorName()))
            m_out << "El usuario " << code << " ya tenía ese acceso a " << which << "; no se cambió nada.\n";
        else if (access == TAccess::None)
            m_out << "Acceso de " << code << " a " << which << " retirado.\n";
        else
            m_out << "Acceso de " << code << " a " << which << ": " << AccessName(access) << ".\n";
    }

    void Show(const QString& code)
    {
        TServerDatabase database(settings(false));
        const TUserRights rights = TUserStore(database).Rights(code);
        m_out << "Usuario " << code << ": " << TUserRole::Name(rights.Role) << ".\n";
        // An administrator writes in every company whatever grants are stored, so those are not
        // listed.
        if (rights.Role == QLatin1String("A")) {
            m_out << "  Todas las empresas: escritura (administrador).\n";
            return;
        }
        // The stored grant decides whether a line appears, but the level printed is the one Of
        // returns. The loop below does the same for single companies and leaves its own `access`
        // unused.
        if (rights.EveryCompany != TAccess::None)
            m_out << "  Todas las empresas: " << AccessName(rights.Of(TUserRights::kEveryCompany)) << ".\n";
        for (const auto& [company, access] : rights.Companies)
            m_out << "  Empresa " << company << ": " << AccessName(rights.Of(company)) << ".\n";
        if (rights.EveryCompany == TAccess::None && rights.Companies.empty())
            m_out << "  Sin acceso a ninguna empresa.\n";
    }

    // Walks every table's chain of seals. Prints, per table, its rows and last seal (for an
    // auditor to write down and compare next time), or the first row that does not match;
    // false when one does not.
    bool VerifyHistory()
    {
        TServerDatabase database(settings(false));
        bool sound = true;
        // The leading :: is required: inside this method the plain name finds the member, which
        // takes no arguments.
        const std::vector<THistoryCheck> checks = ::VerifyHistory(database);
        for (const THistoryCheck& check : checks) {
            if (check.Sound) {
                m_out << "Historial de " << check.Table << ": " << check.Rows << (check.Rows == 1 ? " fila" : " filas")
                      << " en orden; último sello " << check.LastSeal << ".\n";
                continue;
            }
            // One bad table does not stop the walk: the remaining ones are still reported, and the
            // result stays false to the end.
            sound = false;
            m_out << "Historial de " << check.Table << ": la fila " << check.Id << " (registro " << check.Key << ", "
                  << check.Time << ") no cuadra: " << check.Problem << ".";
            // For a chain that fails, Rows counts the good rows before the bad one. With 4 the
            // message adds "Las 4 filas anteriores están en orden.", with 1 it uses the singular,
            // and with 0 it adds nothing.
            if (check.Rows > 0)
                m_out << (check.Rows == 1 ? " La fila anterior está en orden." : " Las " + QString::number(check.Rows) + " filas anteriores están en orden.");
            m_out << "\n";
        }
        // An empty history counts as sound, so the command ends with status 0.
        if (checks.empty())
            m_out << "El historial está vacío.\n";
        return sound;
    }

    void Disable(const QString& code)
    {
        TServerDatabase database(settings(false));
        // The user is marked inactive, not deleted. No method of this class sets the mark back.
        TUserStore(database).SetActive(code, false);
        m_out << "Usuario " << code << " desactivado.\n";
    }

private:
    static QString actorName()
    {
        // The effective user counts, so under sudo the name is normally root. getpwuid returns
        // storage that a later call may overwrite, hence the immediate copy; it returns null for a
        // user id without an account, and then "admin" is recorded.
        const passwd* account = getpwuid(geteuid());
        return account ? QString::fromLocal8Bit(account->pw_name) : QStringLiteral("admin");
    }

    TDbSettings settings(bool create) const
    {
        TDbSettings result = TDbSettings::FromLogin(m_login);
        result.Create = create;
        return result;
    }

    void prepareRole(TServerDatabase& database)
    {
        // With SQLite there is no role to prepare, so Migrate and Demo can call this for either
        // dialect.
        if (!PrepareRole || database.Dialect() != TSqlDialect::PostgreSQL)
            return;
        const QString role = ServiceUser.isEmpty() ? ServiceRoleName() : ServiceUser;
        const bool created = PrepareServiceRole(database, role, ServicePassword);
        // Says whether a password was passed along, without printing it.
        m_out << "Rol del servicio " << role << (created ? " creado" : " al día")
              << (ServicePassword.isEmpty() ? "" : ", con su contraseña") << ".\n";
    }

    TServerLogin m_login;
    QTextStream& m_out;
};

} // namespace

// Parses the options, checks the shape of the command, completes the environment and only then
// runs it. Exit status: 0 for success, 1 for a failure or a history that does not match, 2 for a
// command line that is wrong or incomplete.
int main(int argc, char* argv[])
{
    PrepareToolProcess();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("borvan-admin"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Administra la base de datos del servidor de aplicaciones con el dueño de las tablas.\n"
        "%1\n"
        "El dueño de las tablas viene de BORVAN_PG_USER y BORVAN_PG_PASSWORD (o --db-user y --db-password); el rol del "
        "servicio, de BORVAN_PG_SERVICE_USER (por omisión borvan_service) y BORVAN_PG_SERVICE_PASSWORD, o de "
        "user y password en la sección [database] del archivo de --config. Las contraseñas de los usuarios se piden en la "
        "terminal o se toman de BORVAN_ADMIN_PASSWORD.")
                                         .arg(QString::fromUtf8(Usage)));
    parser.addHelpOption();
    const QCommandLineOption version = VersionOption();
    parser.addOption(version);
    const TConnectionOptions connection;
    connection.AddTo(parser);
    const QCommandLineOption config(QStringLiteral("config"),
                                    QStringLiteral("Configuración del servicio (/etc/borvan/appserver.conf): la base, el lector y el rol del servicio."),
                                    QStringLiteral("archivo"));
    const QCommandLineOption dbUser(QStringLiteral("db-user"), QStringLiteral("Usuario de PostgreSQL dueño de las tablas."),
                                    QStringLiteral("usuario"));
    // Takes no value: it is a switch that brings up a prompt, so the password does not appear in
    // the process list or the shell's history.
    const QCommandLineOption dbPassword(QStringLiteral("db-password"),
                                        QStringLiteral("Pide en la terminal la contraseña del dueño de las tablas."));
    const QCommandLineOption type(QStringLiteral("type"),
                                  QStringLiteral("Tipo del usuario nuevo: A administrador, E editor (el de omisión), L lector."),
                                  QStringLiteral("tipo"));
    const QCommandLineOption company(QStringLiteral("company"), QStringLiteral("grant y revoke: la empresa, o todas."),
                                     QStringLiteral("empresa"));
    const QCommandLineOption access(QStringLiteral("access"), QStringLiteral("grant: read (lectura) o write (escritura)."),
                                    QStringLiteral("acceso"));
    const QCommandLineOption admin(QStringLiteral("admin"), QStringLiteral("demo: código del administrador (ADMIN)."),
                                   QStringLiteral("codigo"), QStringLiteral("ADMIN"));
    const QCommandLineOption noRole(QStringLiteral("no-service-role"),
                                    QStringLiteral("No prepara el rol del servicio (PostgreSQL sin borvan-appserver)."));
    parser.addOptions({config, dbUser, dbPassword, type, company, access, admin, noRole});
    parser.addPositionalArgument(QStringLiteral("orden"),
                                 QStringLiteral("migrate, user add|password|disable|grant|revoke|show CODIGO, verify-history o demo."));
    // Answers --help and unknown options by itself and ends the program there. --version is an
    // ordinary option here, so it is tested by hand, ahead of the check that demands a command.
    parser.process(app);
    if (parser.isSet(version))
        return PrintVersion();

    QTextStream out(stdout);
    QTextStream err(stderr);
    const QStringList args = parser.positionalArguments();
    // value(0) gives an empty string when there are no arguments, where at(0) would be out of
    // range.
    const QString command = args.value(0);
    // The size is tested first, which makes at(1) valid here and at(2) valid in the dispatch.
    // "user show" without a code fails this test and gets the usage text.
    const bool userCommand = command == QLatin1String("user") && args.size() == 3
        && QStringList({QStringLiteral("add"), QStringLiteral("password"), QStringLiteral("disable"), QStringLiteral("grant"),
                        QStringLiteral("revoke"), QStringLiteral("show")})
               .contains(args.at(1));
    const bool plainCommand = command == QLatin1String("migrate") || command == QLatin1String("demo")
                              || command == QLatin1String("verify-history");
    // Surplus arguments are refused too: "migrate x" prints the usage and touches nothing.
    if (!(plainCommand && args.size() == 1) && !userCommand) {
        err << Usage;
        return 2;
    }
    try {
        TServiceConfig service;
        if (parser.isSet(config))
            service = readConfig(parser.value(config));
        // Unlike the reader's settings from the file, this option replaces a variable that is
        // already set.
        if (parser.isSet(dbUser))
            qputenv("BORVAN_PG_USER", parser.value(dbUser).toUtf8());
        if (parser.isSet(dbPassword)) {
            if (!isatty(STDIN_FILENO))
                throw EUsageError(QStringLiteral("--db-password necesita una terminal; use BORVAN_PG_PASSWORD."));
            // This prompt comes before the command runs, so "user add" with --db-password asks for
            // the owner's password first and for the new user's afterwards.
            qputenv("BORVAN_PG_PASSWORD", ReadLineWithoutEcho(QStringLiteral("Contraseña de PostgreSQL: ")).toUtf8());
        }
        TAdmin run(connection.Login(parser, service.Defaults), out);
        run.PrepareRole = !parser.isSet(noRole);
        // The value from the file is used only when the variable is not set at all. A variable set
        // to an empty string overrides it, and the role name then falls back to ServiceRoleName().
        run.ServiceUser = qEnvironmentVariable("BORVAN_PG_SERVICE_USER", service.ServiceUser).trimmed();
        run.ServicePassword = qEnvironmentVariable("BORVAN_PG_SERVICE_PASSWORD", service.ServicePassword);
        if (command == QLatin1String("migrate")) {
            run.Migrate();
        } else if (command == QLatin1String("demo")) {
            run.Demo(parser.value(admin).trimmed());
        } else if (command == QLatin1String("verify-history")) {
            return run.VerifyHistory() ? 0 : 1;
        } else {
            const QString code = args.at(2).trimmed();
            // The company of grant and revoke: a number, or every company.
            const auto companyOf = [&parser, &company] {
                // Evaluated only by grant and revoke, so the other commands ignore --company.
                const QString text = parser.value(company).trimmed();
                if (text.compare(QLatin1String("todas"), Qt::CaseInsensitive) == 0)
                    return int(TUserRights::kEveryCompany);
                bool ok = false;
                const int number = text.toInt(&ok);
                // A missing --company is an empty text, which toInt rejects, so leaving the option
                // out never means every company; that takes the word "todas". Accepted numbers run
                // from 0 to 32767, the non-negative range of a signed 16-bit integer: -1 and 32768
                // are refused.
                if (!ok || number < 0 || number > 32767)
                    throw EUsageError(QStringLiteral("--company necesita el código de una empresa o \"todas\"."));
                return number;
            };
            if (args.at(1) == QLatin1String("add")) {
                run.AddUser(code, parser.value(type).trimmed());
            } else if (args.at(1) == QLatin1String("grant")) {
                const QString level = parser.value(access).trimmed().toLower();
                const TAccess wanted = (level == QLatin1String("read") || level == QLatin1String("lectura")) ? TAccess::Read
                                       : (level == QLatin1String("write") || level == QLatin1String("escritura"))
                                           ? TAccess::Write
                                           : TAccess::None;
                // An absent or misspelt level ends up as None, which SetAccess would carry out as
                // a revocation. It has to be stopped here, so that "grant" cannot take access
                // away.
                if (wanted == TAccess::None)
                    throw EUsageError(QStringLiteral("--access necesita read o write."));
                // companyOf runs while the arguments are evaluated, so a bad company is reported
                // before the database is opened.
                run.SetAccess(code, companyOf(), wanted);
            } else if (args.at(1) == QLatin1String("revoke")) {
                run.SetAccess(code, companyOf(), TAccess::None);
            } else if (args.at(1) == QLatin1String("show")) {
                run.Show(code);
            } else if (args.at(1) == QLatin1String("password")) {
                run.SetPassword(code);
            } else {
                // Reached only by "disable", the one word left from the list in userCommand. A
                // word added to that list without a branch of its own would land here and disable
                // the user.
                run.Disable(code);
            }
        }
        return 0;
    } catch (const EUsageError& e) {
        // This handler stands before the general one so that usage errors keep their own status,
        // 2.
        err << e.Message() << '\n';
        return 2;
    } catch (const Exception& e) {
        err << e.Message() << '\n';
        return 1;
    }
}
