// borvan-shell: loads one module library and hosts the window it returns.
#include "FirstPaintProbe.h"
#include "LoginDialog.h"
#include "ModuleLibrary.h"
#include "ProgramOpener.h"
#include "ShellOptions.h"
#include "ShellWindow.h"

#include <ShellServices.h>
#include <SysUtils.h>

#include <QApplication>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPixmap>
#include <QTimer>
#include <QTranslator>
#include <cstdio>
#include <functional>

namespace {

void printTo(FILE* stream, const QString& text)
{
    std::fputs(text.toUtf8().constData(), stream);
    if (!text.endsWith(QLatin1Char('\n')))
        std::fputc('\n', stream);
    std::fflush(stream);
}

// Nobody is there to close a message box in a screenshot run, on CI or without a display.
bool interactive(const ShellOptions& options)
{
    return options.screenshot.isEmpty() && options.exportListing.isEmpty() && !options.checkCoverage
           && qEnvironmentVariableIsEmpty("CI")
           && QGuiApplication::platformName() != QLatin1String("offscreen");
}

// Qt's own texts in Spanish (the headings of --help, standard buttons) for as long as the
// translator lives.
void installSpanishQtTexts(QTranslator& translator)
{
    if (translator.load(QLocale(QLocale::Spanish), QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&translator);
}

} // namespace

// Writes the loaded module's listing to the file; a failure is reported and gives 1.
int exportListing(const ShellOptions& options, const std::function<void(const QString&)>& report)
{
    const TModuleListingExporter exporter = ModuleListingExporter();
    if (!exporter) {
        report(QStringLiteral("El módulo %1 no ofrece listados para exportar.").arg(options.module));
        return 1;
    }
    try {
        exporter(options.listing, options.exportListing);
    } catch (const Exception& e) {
        report(QStringLiteral("No se pudo exportar el listado a %1: %2").arg(options.exportListing, e.Message()));
        return 1;
    } catch (const std::exception& e) {
        report(QStringLiteral("No se pudo exportar el listado a %1: %2")
                   .arg(options.exportListing, QString::fromUtf8(e.what())));
        return 1;
    }
    return 0;
}

// Runs the loaded module's coverage check; a module without one, or a failure, gives 2 so
// that a gap (1) is told apart from a check that could not run.
int checkCoverage(const ShellOptions& options, const std::function<void(const QString&)>& report)
{
    const TModuleCoverageCheck check = ModuleCoverageCheck();
    if (!check) {
        report(QStringLiteral("El módulo %1 no ofrece la revisión de motivos sin parámetros.").arg(options.module));
        return 2;
    }
    try {
        return check();
    } catch (const Exception& e) {
        report(QStringLiteral("No se pudo revisar los motivos sin parámetros: %1").arg(e.Message()));
    } catch (const std::exception& e) {
        report(QStringLiteral("No se pudo revisar los motivos sin parámetros: %1").arg(QString::fromUtf8(e.what())));
    }
    return 2;
}

int main(int argc, char* argv[])
{
    // Without TZ the C library reads the local zone's file again for every local time it
    // converts; naming that same zone lets it keep what it read. Set before any thread
    // exists, since changing the environment is not safe while another reads it.
    if (!qEnvironmentVariableIsSet("TZ"))
        qputenv("TZ", ":/etc/localtime");
    QCoreApplication::setOrganizationName(QStringLiteral("Borvan"));
    QCoreApplication::setApplicationName(QStringLiteral("borvan-shell"));
    QCoreApplication::setApplicationVersion(QStringLiteral(BORVAN_SHELL_VERSION));

    // The options are read before the display is opened, under an application object
    // that needs none (it carries the Spanish texts of the parser): --help, --version and
    // a wrong option need no display, and a listing written without windows chooses a
    // platform that needs none.
    ShellOptions options;
    ShellOptionsResult parsed;
    {
        QCoreApplication reader(argc, argv);
        QTranslator qtTranslator;
        installSpanishQtTexts(qtTranslator);
        parsed = parseShellOptions(QCoreApplication::arguments(), options);
    }
    if (parsed.status == ShellOptionsResult::Help || parsed.status == ShellOptionsResult::Version) {
        printTo(stdout, parsed.text);
        return 0;
    }
    if (parsed.status == ShellOptionsResult::Error) {
        printTo(stderr, parsed.text);
        return 1;
    }
    if ((!options.exportListing.isEmpty() || options.checkCoverage) && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    QTranslator qtTranslator;
    installSpanishQtTexts(qtTranslator);

    const bool withBoxes = interactive(options);
    const auto report = [withBoxes](const QString& message) {
        if (withBoxes)
            QMessageBox::critical(nullptr, QStringLiteral("Borvan"), message);
        else
            printTo(stderr, message);
    };

    QString user = options.user;
    QString password;
    QString error;
    if (!passwordFromFileOrEnvironment(options, &password, &error) || user.isEmpty()) {
        if (!error.isEmpty()) {
            report(error);
            return 1;
        }
        if (!withBoxes) {
            report(QStringLiteral("Faltan el usuario o la contraseña: indíquelos con --user o BORVAN_USER y con "
                                  "--password-file o BORVAN_PASSWORD."));
            return 1;
        }
        LoginDialog login(user);
        if (login.exec() != QDialog::Accepted)
            return 1;
        user = login.user();
        password = login.password();
    }

    if (!options.companyGiven)
        options.company = lastCompany(options.module, user);

    const auto loadFailed = [&](const QString& why) {
        report(QStringLiteral("No se pudo cargar el módulo %1: %2").arg(options.module, why));
        return 1;
    };
    const QString fileName = ModuleLibrary::locate(options.module, &error);
    if (fileName.isEmpty())
        return loadFailed(error);
    ModuleLibrary library;
    if (!library.load(fileName))
        return loadFailed(library.errorString());

    // The module opens sibling programs through the shell, as this session.
    SetShellProgramOpener(makeProgramOpener(options, user, password));
    options.sessionParams = sessionParamsWithKey(options.sessionParams, options.key);

    int status = 0;
    {
        ShellWindow window(library.exports(), report);
        QString loadError;
        try {
            window.loadModule(options, user, password);
        } catch (const Exception& e) {
            loadError = e.Message();
        } catch (const std::exception& e) {
            loadError = QString::fromUtf8(e.what());
        } catch (...) {
            loadError = QStringLiteral("error desconocido");
        }
        password.fill(QLatin1Char(' '));
        if (!loadError.isEmpty()) {
            window.releaseModule();
            return loadFailed(loadError);
        }

        if (!options.exportListing.isEmpty()) {
            status = exportListing(options, report);
            window.releaseModule();
            if (status == 0 && window.moduleFailed())
                status = 1;
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            library.unload();
            return status;
        }

        if (options.checkCoverage) {
            status = checkCoverage(options, report);
            window.releaseModule();
            if (status == 0 && window.moduleFailed())
                status = 1;
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            library.unload();
            return status;
        }

        FirstPaintProbe::watch(&window);
        window.show();
        if (!options.screenshot.isEmpty()) {
            // Let the first layout, paint and any resize the module posted settle first.
            QTimer::singleShot(200, &window, [&] {
                QCoreApplication::processEvents();
                if (!window.grab().save(options.screenshot, "PNG")) {
                    report(QStringLiteral("No se pudo guardar la captura en %1").arg(options.screenshot));
                    status = 1;
                }
                window.close();
            });
        }
        const int loopStatus = app.exec();
        window.releaseModule();
        if (status == 0)
            status = loopStatus;
        if (status == 0 && window.moduleFailed())
            status = 1;
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    SetShellProgramOpener({});
    library.unload();
    return status;
}
