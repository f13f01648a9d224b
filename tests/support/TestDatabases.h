#pragma once
// Database tests run on every configured engine: SQLite in a temporary folder always,
// PostgreSQL whenever the environment names a test server (scripts/with-postgres.sh sets
// BORVAN_TEST_PG_HOST, _PORT, _DB, _USER and _READER). Each test gets a database of its
// own, with the schema, the demo data and one user with a password made at run time.
#include "AppServer.h"
#include "ServerDatabase.h"

#include <QTemporaryDir>
#include <QTest>
#include <memory>

class TServiceProcess;

namespace TestDatabases {

// "sqlite", and "postgresql" when configured. With BORVAN_TEST_REMOTE set, "remoto"
// alone: each database is reached through a borvan-appserver of its own (on PostgreSQL
// when configured, else on SQLite), the way the shared deployment's desktops reach it.
QStringList Engines();

// Adds a "engine" column and one row per engine; for tests with no other columns.
void AddEngineRows();

// Adds one row per engine and case, named "<engine>: <case>", starting with the engine.
template <class Fill>
void AddEngineCaseRows(const char* caseName, Fill fill)
{
    for (const QString& engine : Engines())
        fill(QTest::addRow("%s: %s", qPrintable(engine), caseName) << engine);
}

class TTestDatabase {
public:
    // engine: "sqlite", "postgresql" or "remoto" (see Engines()).
    // Creates an empty database on the engine, brings its schema up and fills it with the
    // demo data and the user User() with the password Password().
    explicit TTestDatabase(const QString& engine);
    ~TTestDatabase();

    // The database's engine, "sqlite" or "postgresql", also behind the service.
    QString Engine() const { return m_engine; }
    bool Remote() const { return m_service != nullptr; }
    TDbSettings Settings() const;
    // The login a desktop uses: through the service for "remoto".
    TServerLogin Login() const { return Login(User(), Password()); }
    TServerLogin Login(const QString& user, const QString& password) const;
    // The login of the database itself, whatever reaches it.
    TServerLogin DatabaseLogin() const { return DatabaseLogin(User(), Password()); }
    TServerLogin DatabaseLogin(const QString& user, const QString& password) const;
    QString User() const { return QStringLiteral("PRUEBA"); }
    const QString& Password() const { return m_password; }

    // The module's server object, activated by its class identifier.
    std::unique_ptr<IAppServer> Connect() const;

    // Runs a statement of the test's own on the write connection of a fresh
    // TServerDatabase and returns the first column of its rows; fails the test with the
    // driver's message when it cannot run.
    QVariantList Query(const QString& sql, const QVariantList& values = {}) const;

private:
    QString m_engine;
    QString m_password;
    QTemporaryDir m_folder;
    QString m_pgDatabase;
    std::unique_ptr<TServiceProcess> m_service;
};

// A random password, so that none is written in the tests.
QString RandomPassword();

} // namespace TestDatabases

// Runs a server call; an Exception fails the test with its message (the driver's error
// for a failing statement).
#define SERVER_CALL(expr)                                                                     \
    [&]() -> decltype(auto) {                                                                 \
        try {                                                                                 \
            return (expr);                                                                    \
        } catch (const Exception& e) {                                                        \
            QTest::qFail(qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(#expr), e.Message())), __FILE__, __LINE__); \
            throw;                                                                            \
        }                                                                                     \
    }()

// Expects the call to raise EServerError and yields its message.
#define SERVER_ERROR(expr)                                                                    \
    [&]() -> QString {                                                                        \
        try {                                                                                 \
            (void)(expr);                                                                     \
        } catch (const EServerError& e) {                                                     \
            return e.Message();                                                               \
        }                                                                                     \
        return QStringLiteral("<no error>");                                                  \
    }()
