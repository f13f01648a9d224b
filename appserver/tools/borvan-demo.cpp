// Creates (or completes) a database with the schema and a small demo data set, and an
// administrator whose password the person sets.
#include "DemoData.h"
#include "ServerDatabase.h"
#include "UserStore.h"

#include <QBuffer>
#include <QCommandLineParser>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QStandardPaths>
#include <QTextStream>
#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace {

// A small company logo drawn at run time, as PNG.
QByteArray makeLogo()
{
    QImage image(160, 64, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 92, 151));
    p.drawEllipse(QRect(6, 6, 52, 52));
    p.setBrush(QColor(242, 169, 0));
    p.drawPolygon(QPolygon({QPoint(18, 46), QPoint(32, 16), QPoint(46, 46)}));
    p.setPen(QColor(0, 92, 151));
    QFont font = p.font();
    font.setBold(true);
    font.setPixelSize(20);
    p.setFont(font);
    p.drawText(QRect(64, 8, 94, 48), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Pacífico"));
    p.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

QString readLineWithoutEcho(const QString& prompt)
{
    QTextStream err(stderr);
    err << prompt;
    err.flush();
    termios saved{};
    const bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios silent = saved;
        silent.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
    }
    QTextStream in(stdin);
    const QString line = in.readLine();
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        err << '\n';
    }
    return line;
}

QString defaultSqliteFile()
{
    // The same file the shell opens when it is given no alias.
    QCoreApplication::setOrganizationName(QStringLiteral("Borvan"));
    QCoreApplication::setApplicationName(QStringLiteral("borvan-shell"));
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QCoreApplication::setApplicationName(QStringLiteral("borvan-demo"));
    return QDir(folder).filePath(QStringLiteral("borvan.db"));
}

} // namespace

int main(int argc, char* argv[])
{
    // Drawing the logo needs fonts but no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("borvan-demo"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Crea la base de datos con el esquema y datos de demostración, y un usuario administrador.\n"
        "La contraseña del administrador se pide en la terminal, o se toma de BORVAN_ADMIN_PASSWORD.\n"
        "Con PostgreSQL, los usuarios de la base vienen de BORVAN_PG_USER, BORVAN_PG_PASSWORD, "
        "BORVAN_PG_READER_USER y BORVAN_PG_READER_PASSWORD."));
    parser.addHelpOption();
    const QCommandLineOption protocol(QStringLiteral("protocol"), QStringLiteral("sqlite (por omisión) o postgresql."),
                                      QStringLiteral("protocolo"), QStringLiteral("sqlite"));
    const QCommandLineOption alias(QStringLiteral("alias"),
                                   QStringLiteral("Con SQLite, el archivo de la base; con PostgreSQL, el nombre de la base."),
                                   QStringLiteral("alias"));
    const QCommandLineOption server(QStringLiteral("server"),
                                    QStringLiteral("Con PostgreSQL: servidor:puerto, o la carpeta del socket."),
                                    QStringLiteral("servidor"));
    const QCommandLineOption admin(QStringLiteral("admin"), QStringLiteral("Código del administrador (por omisión ADMIN)."),
                                   QStringLiteral("codigo"), QStringLiteral("ADMIN"));
    parser.addOptions({protocol, alias, server, admin});
    parser.process(app);

    QTextStream out(stdout);
    QTextStream err(stderr);
    try {
        TServerLogin login;
        login.Protocol = parser.value(protocol);
        login.Alias = parser.value(alias);
        login.Server = parser.value(server);
        const bool sqlite = login.Protocol.isEmpty() || login.Protocol.compare(QLatin1String("sqlite"), Qt::CaseInsensitive) == 0;
        if (login.Alias.isEmpty()) {
            if (!sqlite) {
                err << "Indique con --alias el nombre de la base de datos de PostgreSQL.\n";
                return 2;
            }
            login.Alias = defaultSqliteFile();
        }

        TServerDatabase database(TDbSettings::FromLogin(login));
        const int added = InstallDemoData(database, makeLogo());
        out << "Base de datos " << login.Alias << ": " << added << " filas de demostración agregadas.\n";

        TUserStore users(database);
        const QString code = parser.value(admin).trimmed();
        if (users.Exists(code)) {
            out << "El usuario " << code << " ya existe; su contraseña no se cambia.\n";
            return 0;
        }
        QString password = qEnvironmentVariable("BORVAN_ADMIN_PASSWORD");
        if (password.isEmpty()) {
            password = readLineWithoutEcho(QStringLiteral("Contraseña para %1: ").arg(code));
            const QString again = readLineWithoutEcho(QStringLiteral("Repita la contraseña: "));
            if (password != again) {
                err << "Las contraseñas no coinciden.\n";
                return 1;
            }
        }
        users.CreateUser(code, password, QStringLiteral("A"));
        out << "Usuario " << code << " creado.\n";
        return 0;
    } catch (const Exception& e) {
        err << e.Message() << '\n';
        return 1;
    }
}
