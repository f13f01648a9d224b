/*
 * Gives each test a database of its own and the logins that reach it. The constructor settles the
 * engine, creates the database, fills it through a direct connection and, for "remoto", starts a
 * service on top and publishes its certificate fingerprint in the environment. From then on
 * Login() and Connect() go through that service if there is one, while DatabaseLogin(), Settings()
 * and Query() go straight to the database. The PostgreSQL server comes from environment variables,
 * and one named administrative connection, shared by all instances, creates and drops the
 * databases on it.
 */
#include "TestDatabases.h"

#include "DemoData.h"
#include "ServiceProcess.h"
#include "ServerRegistry.h"
#include "UserStore.h"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace TestDatabases {

namespace {

bool postgresConfigured()
{
    return !qEnvironmentVariableIsEmpty("BORVAN_TEST_PG_HOST");
}

// A variable that is set but empty counts as missing and gives the fallback, itself empty unless
// the caller names one.
QString pgEnv(const char* name, const char* fallback = "")
{
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? QString::fromLatin1(fallback) : value;
}

// Runs administrative statements (creating and dropping the per-test databases) on the
// database the test script created.
void pgAdmin(const QString& sql)
{
    const QString name = QStringLiteral("borvan-test-admin");
    {
        // The named connection outlives this call and is reused by the next one. Passing false
        // fetches it without opening it, which is left to the check below.
        QSqlDatabase db = QSqlDatabase::contains(name) ? QSqlDatabase::database(name, false) : QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(pgEnv("BORVAN_TEST_PG_HOST"));
        db.setPort(pgEnv("BORVAN_TEST_PG_PORT", "5432").toInt());
        db.setDatabaseName(pgEnv("BORVAN_TEST_PG_DB", "borvan_test"));
        db.setUserName(pgEnv("BORVAN_TEST_PG_USER"));
        if (!db.isOpen() && !db.open())
            QFAIL(qPrintable(QStringLiteral("No se pudo abrir la base de pruebas: %1").arg(db.lastError().text())));
        QSqlQuery query(db);
        if (!query.exec(sql))
            QFAIL(qPrintable(QStringLiteral("%1: %2").arg(sql, query.lastError().text())));
    }
}

} // namespace

QStringList Engines()
{
    // The remote setting wins over the others: "remoto" is then the sole engine even with
    // PostgreSQL configured, which merely decides what lies behind the service.
    if (!qEnvironmentVariableIsEmpty("BORVAN_TEST_REMOTE"))
        return {QStringLiteral("remoto")};
    QStringList engines{QStringLiteral("sqlite")};
    if (postgresConfigured())
        engines.append(QStringLiteral("postgresql"));
    return engines;
}

void AddEngineRows()
{
    QTest::addColumn<QString>("engine");
    for (const QString& engine : Engines())
        QTest::newRow(qPrintable(engine)) << engine;
}

QString RandomPassword()
{
    QByteArray bytes(18, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    return QString::fromLatin1(bytes.toBase64());
}

// "remoto" is resolved to the real engine here, so m_engine never holds it; the body has to ask
// the parameter to know whether a service is wanted.
TTestDatabase::TTestDatabase(const QString& engine)
    : m_engine(engine == QLatin1String("remoto") ? (postgresConfigured() ? QStringLiteral("postgresql") : QStringLiteral("sqlite"))
                                                 : engine)
    , m_password(RandomPassword() + QStringLiteral(" ñ"))   // a blank and a non-ASCII letter
{
    if (m_engine == QLatin1String("postgresql")) {
        // The process id keeps parallel test processes apart and the counter separates databases
        // within one: process 4711 creates borvan_t4711_0, then borvan_t4711_1. The name needs no
        // quoting in the SQL, where an identifier cannot be bound as a value.
        static QAtomicInteger<int> counter;
        m_pgDatabase = QStringLiteral("borvan_t%1_%2").arg(QCoreApplication::applicationPid()).arg(counter.fetchAndAddRelaxed(1));
        qputenv("BORVAN_PG_USER", pgEnv("BORVAN_TEST_PG_USER").toUtf8());
        qputenv("BORVAN_PG_READER_USER", pgEnv("BORVAN_TEST_PG_READER").toUtf8());
        pgAdmin(QStringLiteral("CREATE DATABASE %1").arg(m_pgDatabase));
    }
    TDbSettings settings = Settings();
    settings.Create = true;
    TServerDatabase database(settings);
    InstallDemoData(database, QByteArray("\x89PNG logo", 9));
    TUserStore(database).CreateUser(User(), m_password, QStringLiteral("A"));
    // The service starts last, when schema, demo data and user are already in place.
    if (engine == QLatin1String("remoto")) {
        m_service = std::make_unique<TServiceProcess>(m_engine, DatabaseLogin());
        m_service->Start();
        qunsetenv("BORVAN_SERVER_CA");
        qputenv("BORVAN_SERVER_FINGERPRINT", SharedTestCertificate().Fingerprint.toLatin1());
    }
}

TTestDatabase::~TTestDatabase()
{
    // The service must end before its database is dropped. FORCE then disconnects whatever
    // sessions remain, which would otherwise make PostgreSQL refuse the drop. For SQLite
    // m_pgDatabase is empty and the file goes with m_folder.
    m_service.reset();
    if (!m_pgDatabase.isEmpty())
        pgAdmin(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_pgDatabase));
}

TServerLogin TTestDatabase::Login(const QString& user, const QString& password) const
{
    if (m_service) {
        TServerLogin login;
        login.Protocol = QStringLiteral("remoto");
        login.Server = m_service->Address();
        login.User = user;
        login.Password = password;
        return login;
    }
    return DatabaseLogin(user, password);
}

TServerLogin TTestDatabase::DatabaseLogin(const QString& user, const QString& password) const
{
    TServerLogin login;
    login.User = user;
    login.Password = password;
    if (m_engine == QLatin1String("postgresql")) {
        login.Protocol = QStringLiteral("postgresql");
        login.Alias = m_pgDatabase;
        // Server carries host and port together, so host "db" without a port variable gives
        // "db:5432".
        login.Server = pgEnv("BORVAN_TEST_PG_HOST") + QLatin1Char(':') + pgEnv("BORVAN_TEST_PG_PORT", "5432");
    } else {
        login.Protocol = QStringLiteral("sqlite");
        login.Alias = m_folder.filePath(QStringLiteral("borvan.db"));
    }
    return login;
}

TDbSettings TTestDatabase::Settings() const
{
    // Built from DatabaseLogin(), not Login(), so it bypasses the service even for "remoto".
    return TDbSettings::FromLogin(DatabaseLogin());
}

std::unique_ptr<IAppServer> TTestDatabase::Connect() const
{
    return CreateRemoteServer(QStringLiteral("{8F3C2A71-5B4E-4D19-A6C2-3E7B9D0F1A54}"), Login());
}

// Values are bound by position, the first to placeholder 0. A statement that yields no rows
// returns an empty list, and so does a failed one, since qFail records the failure without leaving
// the calling test.
QVariantList TTestDatabase::Query(const QString& sql, const QVariantList& values) const
{
    TServerDatabase database(Settings());
    QSqlQuery query(database.Writer().Database());
    QVariantList result;
    if (!query.prepare(sql)) {
        QTest::qFail(qPrintable(QStringLiteral("%1: %2").arg(sql, query.lastError().text())), __FILE__, __LINE__);
        return result;
    }
    for (int i = 0; i < values.size(); ++i)
        query.bindValue(i, values.at(i));
    if (!query.exec()) {
        QTest::qFail(qPrintable(QStringLiteral("%1: %2").arg(sql, query.lastError().text())), __FILE__, __LINE__);
        return result;
    }
    while (query.next())
        result.append(query.value(0));
    return result;
}

} // namespace TestDatabases
