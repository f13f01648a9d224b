#include "AdminTools.h"

#include "DemoData.h"
#include "ServerDatabase.h"
#include "UserStore.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <termios.h>
#include <unistd.h>

QByteArray MakeLogo()
{
    QFile file(QStringLiteral(":/borvan-tools/demo-logo.png"));
    if (!file.open(QIODevice::ReadOnly))
        throw EServerError(QStringLiteral("Falta el logotipo de demostración en el programa."));
    return file.readAll();
}

QCommandLineOption VersionOption()
{
    return QCommandLineOption(QStringLiteral("version"), QStringLiteral("Muestra la versión del programa."));
}

int PrintVersion()
{
    QTextStream(stdout) << QCoreApplication::applicationName() << ' ' << BORVAN_VERSION << '\n';
    return 0;
}

QString ReadLineWithoutEcho(const QString& prompt)
{
    // Echo goes off before the prompt shows, so nothing typed after the prompt reaches the
    // screen; TCSANOW keeps a line typed ahead (a pasted repeat) instead of discarding it.
    termios saved{};
    const bool terminal = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios silent = saved;
        silent.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &silent);
    }
    QTextStream err(stderr);
    err << prompt;
    err.flush();
    // Byte by byte from the descriptor: a buffered reader would swallow the next line,
    // which the next prompt must read.
    QByteArray line;
    char c = 0;
    while (::read(STDIN_FILENO, &c, 1) == 1 && c != '\n')
        line.append(c);
    if (line.endsWith('\r'))
        line.chop(1);
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        err << '\n';
    }
    return QString::fromUtf8(line);
}

QString NewPassword(const QString& whose, const QString& nothingDone)
{
    QString password = qEnvironmentVariable("BORVAN_ADMIN_PASSWORD");
    if (password.isEmpty()) {
        if (!isatty(STDIN_FILENO))
            throw EServerError(QStringLiteral("No hay una terminal donde pedir la contraseña %1: "
                                              "indíquela en la variable BORVAN_ADMIN_PASSWORD. %2")
                                   .arg(whose, nothingDone));
        password = ReadLineWithoutEcho(QStringLiteral("Contraseña %1: ").arg(whose));
        const QString again = ReadLineWithoutEcho(QStringLiteral("Repita la contraseña: "));
        if (password != again)
            throw EServerError(QStringLiteral("Las contraseñas no coinciden. %1").arg(nothingDone));
    }
    TUserStore::CheckPassword(password);
    return password;
}

QString AdministratorPassword(const QString& code)
{
    return NewPassword(QStringLiteral("del administrador %1").arg(code), QStringLiteral("No se creó nada."));
}

QString DefaultSqliteFile()
{
    // The same file the shell opens when it is given no alias.
    const QString program = QCoreApplication::applicationName();
    QCoreApplication::setOrganizationName(QStringLiteral("Borvan"));
    QCoreApplication::setApplicationName(QStringLiteral("borvan-shell"));
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QCoreApplication::setApplicationName(program);
    return QDir(folder).filePath(QStringLiteral("borvan.db"));
}

bool CanAskForPassword()
{
    return !qEnvironmentVariableIsEmpty("BORVAN_ADMIN_PASSWORD") || isatty(STDIN_FILENO);
}

namespace {

// A SQLite database and the files SQLite keeps beside it while it is open.
void removeSqliteFiles(const QString& file)
{
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(file + QLatin1String(suffix));
}

class TDemoRun {
public:
    TDemoRun(const TServerLogin& login, const QString& administrator) : m_login(login), m_code(administrator) {}

    // Creates or completes the database; raises EServerError when it cannot.
    void Run()
    {
        if (TDbSettings::FromLogin(m_login).Dialect == TSqlDialect::SQLite)
            runSqlite();
        else
            // With no way to ask for a password, a database without tables is not given
            // any: it would be left without its administrator.
            complete(m_login.Alias, false, CanAskForPassword());
    }

    int Added() const { return m_added; }
    bool AdministratorCreated() const { return m_created; }

private:
    TDbSettings settings(const QString& alias, bool create) const
    {
        TServerLogin login = m_login;
        login.Alias = alias;
        TDbSettings result = TDbSettings::FromLogin(login);
        result.Create = create;
        return result;
    }

    void runSqlite()
    {
        const QString file = QFileInfo(m_login.Alias).absoluteFilePath();
        const QString users = file + QStringLiteral(".users");
        // A file of no bytes is what an interrupted copy or a touch leaves: no database yet.
        const bool data = QFileInfo(file).size() > 0;
        const bool credentials = QFileInfo::exists(users);
        if (!data && credentials)
            throw EServerError(QStringLiteral("Existe el archivo de usuarios %1 pero no su base de datos %2. Para empezar "
                                              "de nuevo, borre %1.")
                                   .arg(users, file));
        if (!data)
            createSqlite(file);
        else
            complete(file, !credentials, true);
    }

    // Everything is made under a temporary name in the same folder and renamed into place
    // at the end, the credentials last, so that a run that fails or is stopped leaves no
    // database behind, and none without its administrator.
    void createSqlite(const QString& file)
    {
        const QString password = AdministratorPassword(m_code);
        const QString folder = QFileInfo(file).absolutePath();
        if (!QDir().mkpath(folder))
            throw EServerError(QStringLiteral("No se pudo crear la carpeta %1.").arg(folder));
        QTemporaryDir work(QDir(folder).filePath(QStringLiteral(".borvan-demo-XXXXXX")));
        if (!work.isValid())
            throw EServerError(QStringLiteral("No se pudo escribir en la carpeta %1: %2").arg(folder, work.errorString()));
        const QString made = work.filePath(QFileInfo(file).fileName());
        {
            TServerDatabase database(settings(made, true));
            m_added = InstallDemoDataWithAdministrator(database, MakeLogo(), m_code, password);
        }
        // Closing the last connection folds the write-ahead logs into the files.
        for (const QString& part : {made, made + QStringLiteral(".users")})
            if (QFileInfo::exists(part + QStringLiteral("-wal")))
                throw EServerError(QStringLiteral("SQLite no terminó de escribir %1; no se creó nada.").arg(part));
        moveInto(made, file);
        try {
            moveInto(made + QStringLiteral(".users"), file + QStringLiteral(".users"));
        } catch (...) {
            QFile::remove(file);
            throw;
        }
        m_created = true;
    }

    // An existing database gets the demo rows it lacks and, when it has no administrator,
    // one. `credentialsMissing`: the SQLite credential file does not exist yet, so the
    // password is asked for first and the file goes again if the run fails.
    void complete(const QString& alias, bool credentialsMissing, bool create)
    {
        std::optional<QString> password;
        if (credentialsMissing)
            password = AdministratorPassword(m_code);
        try {
            TServerDatabase database(settings(alias, create));
            if (!credentialsMissing && TUserStore(database).Exists(m_code)) {
                m_added = InstallDemoData(database, MakeLogo());
                return;
            }
            if (!password)
                password = AdministratorPassword(m_code);
            m_added = InstallDemoDataWithAdministrator(database, MakeLogo(), m_code, *password);
            m_created = true;
        } catch (...) {
            if (credentialsMissing)
                removeSqliteFiles(alias + QStringLiteral(".users"));
            throw;
        }
    }

    static void moveInto(const QString& from, const QString& to)
    {
        if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
            throw EServerError(QStringLiteral("No se pudo poner la base de datos en %1: %2")
                                   .arg(to, QString::fromLocal8Bit(std::strerror(errno))));
    }

    TServerLogin m_login;
    QString m_code;
    int m_added = 0;
    bool m_created = false;
};

} // namespace

TDemoResult RunDemo(const TServerLogin& login, const QString& administrator)
{
    TDemoRun run(login, administrator);
    run.Run();
    return {run.Added(), run.AdministratorCreated()};
}

TConnectionOptions::TConnectionOptions()
    : Protocol(QStringLiteral("protocol"), QStringLiteral("sqlite (por omisión) o postgresql."), QStringLiteral("protocolo"),
               QStringLiteral("sqlite"))
    , Alias(QStringLiteral("alias"), QStringLiteral("Con SQLite, el archivo de la base; con PostgreSQL, el nombre de la base."),
            QStringLiteral("alias"))
    , Server(QStringLiteral("server"), QStringLiteral("Con PostgreSQL: servidor:puerto, o la carpeta del socket."),
             QStringLiteral("servidor"))
{
}

void TConnectionOptions::AddTo(QCommandLineParser& parser) const
{
    parser.addOptions({Protocol, Alias, Server});
}

TServerLogin TConnectionOptions::Login(const QCommandLineParser& parser, const TServerLogin& defaults) const
{
    TServerLogin login;
    login.Protocol = parser.isSet(Protocol) || defaults.Protocol.isEmpty() ? parser.value(Protocol) : defaults.Protocol;
    login.Alias = parser.isSet(Alias) ? parser.value(Alias) : defaults.Alias;
    login.Server = parser.isSet(Server) ? parser.value(Server) : defaults.Server;
    const bool sqlite = login.Protocol.isEmpty() || login.Protocol.compare(QLatin1String("sqlite"), Qt::CaseInsensitive) == 0;
    if (login.Alias.isEmpty()) {
        if (!sqlite)
            throw EUsageError(QStringLiteral("Indique con --alias el nombre de la base de datos de PostgreSQL."));
        login.Alias = DefaultSqliteFile();
    }
    return login;
}

void PrepareToolProcess()
{
    if (!qEnvironmentVariableIsSet("TZ"))
        qputenv("TZ", ":/etc/localtime");
}
