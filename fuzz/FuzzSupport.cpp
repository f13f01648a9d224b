/*
 * Prepares the process for fuzzing and builds the database the targets run against. StartQt has to
 * run first, while constructing TFuzzDatabase creates the file, the demonstration rows and the
 * user. Connect then opens servers with the same Login that created them, and Fail ends the run.
 */
#include "FuzzSupport.h"

#include "DemoData.h"
#include "ServerDatabase.h"
#include "ServerRegistry.h"
#include "UserStore.h"

#include <QApplication>
#include <QRandomGenerator>
#include <cstdio>
#include <cstdlib>

namespace Fuzz {

void StartQt(int* argc, char*** argv)
{
    // Set before QApplication exists, because Qt picks its platform plugin and locale while
    // constructing it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("LC_ALL", "C.UTF-8");
    // The server logs every refused row; millions of such lines would only slow the run.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    // Qt keeps the references; libFuzzer's argc and argv live for the whole run.
    static QApplication* app = new QApplication(*argc, *argv);
    (void)app;
}

QString Text(const uint8_t* data, std::size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
}

TFuzzDatabase::TFuzzDatabase()
{
    QByteArray bytes(18, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    m_password = QString::fromLatin1(bytes.toBase64());
    try {
        // Login() already reads m_password, so the password must be generated before this line.
        // Create is set on this local copy only.
        TDbSettings settings = TDbSettings::FromLogin(Login());
        settings.Create = true;
        TServerDatabase database(settings);
        // The length counts the escape as one byte: 1 + 8 = 9, without the terminating null.
        InstallDemoData(database, QByteArray("\x89PNG logo", 9));
        TUserStore(database).CreateUser(QStringLiteral("FUZZ"), m_password, QStringLiteral("A"));
    } catch (const Exception& e) {
        std::fprintf(stderr, "No se pudo crear la base de prueba: %s\n", qPrintable(e.Message()));
        std::abort();
    }
}

TServerLogin TFuzzDatabase::Login() const
{
    TServerLogin login;
    login.Protocol = QStringLiteral("sqlite");
    login.Alias = File();
    login.User = QStringLiteral("FUZZ");
    login.Password = m_password;
    return login;
}

std::unique_ptr<IAppServer> TFuzzDatabase::Connect() const
{
    return CreateRemoteServer(QStringLiteral("{8F3C2A71-5B4E-4D19-A6C2-3E7B9D0F1A54}"), Login());
}

void Fail(const char* file, int line, const char* condition, const QString& what)
{
    // Written before abort(), whose signal libFuzzer reports as a crash, keeping the input.
    std::fprintf(stderr, "%s:%d: check failed: %s\n  %s\n", file, line, condition, qPrintable(what));
    std::abort();
}

} // namespace Fuzz
