// Creates (or completes) a database with the schema and a small demo data set, and an
// administrator whose password the person sets. The password is asked for before
// anything is written, and a new database appears whole or not at all.
#include "AdminTools.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char* argv[])
{
    PrepareToolProcess();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("borvan-demo"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Crea la base de datos con el esquema y datos de demostración, y un usuario administrador.\n"
        "La contraseña del administrador se pide en la terminal, o se toma de BORVAN_ADMIN_PASSWORD.\n"
        "Con PostgreSQL, los usuarios de la base vienen de BORVAN_PG_USER, BORVAN_PG_PASSWORD, "
        "BORVAN_PG_READER_USER y BORVAN_PG_READER_PASSWORD."));
    parser.addHelpOption();
    const QCommandLineOption version = VersionOption();
    parser.addOption(version);
    const TConnectionOptions connection;
    connection.AddTo(parser);
    const QCommandLineOption admin(QStringLiteral("admin"), QStringLiteral("Código del administrador (por omisión ADMIN)."),
                                   QStringLiteral("codigo"), QStringLiteral("ADMIN"));
    parser.addOption(admin);
    parser.process(app);
    if (parser.isSet(version))
        return PrintVersion();

    QTextStream out(stdout);
    QTextStream err(stderr);
    try {
        const TServerLogin login = connection.Login(parser);
        const QString code = parser.value(admin).trimmed();
        const TDemoResult run = RunDemo(login, code);
        out << "Base de datos " << login.Alias << ": " << run.Added << " filas de demostración agregadas.\n";
        if (run.AdministratorCreated)
            out << "Usuario " << code << " creado.\n";
        else
            out << "El usuario " << code << " ya existe; su contraseña no se cambia.\n";
        return 0;
    } catch (const EUsageError& e) {
        err << e.Message() << '\n';
        return 2;
    } catch (const Exception& e) {
        err << e.Message() << '\n';
        return 1;
    }
}
