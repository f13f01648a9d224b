#pragma once
// What the fuzz targets share: Qt started once per run, and a SQLite database with the
// schema, the demonstration rows and one user, in a folder removed at exit.
#include "AppServer.h"

#include <QString>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>

namespace Fuzz {

// Creates the application object on the offscreen platform (no display needed); call
// from LLVMFuzzerInitialize.
void StartQt(int* argc, char*** argv);

// The input as text: UTF-8, with invalid sequences as replacement characters.
QString Text(const uint8_t* data, std::size_t size);

class TFuzzDatabase {
public:
    TFuzzDatabase();
    // The login of the one user, as a session would give it.
    TServerLogin Login() const;
    QString File() const { return m_folder.filePath(QStringLiteral("borvan.db")); }
    // The module's server object, activated by class identifier as the module does.
    std::unique_ptr<IAppServer> Connect() const;

private:
    QTemporaryDir m_folder;
    QString m_password;
};

} // namespace Fuzz

// A target stops the run on a broken property it checks, like a sanitizer report.
#define FUZZ_CHECK(condition, what)                                                         \
    do {                                                                                   \
        if (!(condition))                                                                  \
            ::Fuzz::Fail(__FILE__, __LINE__, #condition, what);                            \
    } while (false)

namespace Fuzz {
[[noreturn]] void Fail(const char* file, int line, const char* condition, const QString& what);
}
