/*
 * Turns the command line and the INI file it names into one TServiceConfig, and tells how two such
 * readings differ. FromArguments takes an option before the file and the file before the default,
 * and throws EServerError at the first value it cannot accept, so a caller gets a complete
 * configuration or none. For a reload, Compare sorts the differences by the table in settings(),
 * and WithLive builds the configuration the service goes on with. The live flags of that table and
 * the fields WithLive copies must be kept in step.
 */
#include "ServiceConfig.h"

#include "RemoteClient.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QSettings>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <vector>
#include <thread>

namespace {

// Takes fractions and cuts them to whole milliseconds: "0.5" gives 500 ms and "1.2345" gives 1234
// ms. A missing or blank key gives the fallback; zero is accepted, a negative number is not.
std::chrono::milliseconds seconds(const QSettings& file, const QString& key, std::chrono::milliseconds fallback)
{
    const QString text = file.value(key).toString().trimmed();
    if (text.isEmpty())
        return fallback;
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || value < 0)
        throw EServerError(QStringLiteral("%1 debe ser un número de segundos, no \"%2\".").arg(key, text));
    return std::chrono::milliseconds(qint64(value * 1000));
}

// Both least and the text are in MiB, but the fallback and the result are in bytes: "64" gives
// 67108864, while the fallback is returned as it is.
qint64 mebibytes(const QSettings& file, const QString& key, qint64 fallback, qint64 least)
{
    const QString text = file.value(key).toString().trimmed();
    if (text.isEmpty())
        return fallback;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    // The upper bound of 2^20 MiB is one TiB, which keeps the shift below far from overflowing.
    if (!ok || value < least || value > (1LL << 20))
        throw EServerError(QStringLiteral("%1 debe ser un número entero de MiB, al menos %2, no \"%3\".").arg(key).arg(least).arg(text));
    return value << 20;
}

// The database settings the server's own code reads from the environment.
void exportSetting(const QSettings& file, const QString& key, const char* variable)
{
    // An empty or missing key leaves the variable as the process inherited it, so a login given
    // through the environment still works; a value in the file replaces it.
    const QString value = file.value(key).toString();
    if (!value.isEmpty())
        qputenv(variable, value.toUtf8());
}

} // namespace

int TServiceConfig::DefaultPoolSize()
{
    // Two per processor keeps the processors busy while some calls wait on the database;
    // sixteen at most leaves a default PostgreSQL (100 connections) room for a few
    // instances, each holding a writer and a reader per worker.
    const int processors = int(std::max(1u, std::thread::hardware_concurrency()));
    // One processor gives 2, raised to 4; six give 12; thirty-two give 64, cut to 16. An unknown
    // processor count is reported as 0 and is taken as one above.
    return std::clamp(2 * processors, 4, 16);
}

TServiceConfig TServiceConfig::FromArguments(const QStringList& arguments, TLogins logins)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Servidor de aplicaciones Borvan: atiende a los escritorios por gRPC con TLS."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Muestra esta ayuda."));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Muestra la versión del programa."));
    const QCommandLineOption config(QStringLiteral("config"), QStringLiteral("Archivo de configuración."), QStringLiteral("archivo"),
                                    QStringLiteral("/etc/borvan/appserver.conf"));
    const QCommandLineOption listen(QStringLiteral("listen"), QStringLiteral("Dirección y puerto de escucha."), QStringLiteral("host:puerto"));
    const QCommandLineOption certificate(QStringLiteral("certificate"), QStringLiteral("Certificado TLS (PEM)."), QStringLiteral("archivo"));
    const QCommandLineOption key(QStringLiteral("key"), QStringLiteral("Clave privada TLS (PEM)."), QStringLiteral("archivo"));
    const QCommandLineOption portFile(QStringLiteral("port-file"), QStringLiteral("Escribe aquí el puerto de escucha."), QStringLiteral("archivo"));
    parser.addOptions({help, version, config, listen, certificate, key, portFile});
    // parse, unlike process, neither prints nor exits on a bad option, so the error can reach the
    // caller as an exception like the others.
    if (!parser.parse(arguments))
        throw EServerError(parser.errorText());
    // Answered before the file is opened, so help and version work without a readable
    // configuration.
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        std::exit(0);
    }
    if (parser.isSet(version)) {
        std::printf("borvan-appserver %s\n", BORVAN_VERSION);
        std::exit(0);
    }

    const QString path = parser.value(config);
    // QSettings treats a missing file as an empty one without an error, so without this test a
    // mistyped path would go on with the defaults.
    if (!QFileInfo(path).isReadable())
        throw EServerError(QStringLiteral("No se puede leer la configuración %1.").arg(path));
    QSettings file(path, QSettings::IniFormat);
    if (file.status() != QSettings::NoError)
        throw EServerError(QStringLiteral("La configuración %1 no es un archivo INI válido.").arg(path));

    TServiceConfig result;
    // The second argument of value is the member's own default, used when the file lacks the key.
    result.Listen = parser.isSet(listen) ? parser.value(listen) : file.value(QStringLiteral("service/listen"), result.Listen).toString();
    result.CertificateFile = parser.isSet(certificate) ? parser.value(certificate) : file.value(QStringLiteral("tls/certificate")).toString();
    result.KeyFile = parser.isSet(key) ? parser.value(key) : file.value(QStringLiteral("tls/key")).toString();
    result.PortFile = parser.value(portFile);
    result.CallTimeout = seconds(file, QStringLiteral("service/call_timeout"), result.CallTimeout);
    // The idle limit is kept in whole seconds, so a fraction is cut: 90.7 becomes 90.
    result.SessionIdleLimit = std::chrono::duration_cast<std::chrono::seconds>(
        seconds(file, QStringLiteral("service/session_idle_timeout"), result.SessionIdleLimit));
    result.ServerIndex = file.value(QStringLiteral("service/server_index")).toString();
    result.MaxMessageBytes = mebibytes(file, QStringLiteral("service/max_message_mb"), result.MaxMessageBytes, 1);
    // At least what one login's password check takes, with room for a call beside it.
    result.MemoryBudgetBytes = mebibytes(file, QStringLiteral("service/memory_budget_mb"), result.MemoryBudgetBytes, 128);
    result.HandshakeTimeout = seconds(file, QStringLiteral("service/handshake_timeout"), result.HandshakeTimeout);
    result.ConnectionIdleTimeout = seconds(file, QStringLiteral("service/connection_idle_timeout"), result.ConnectionIdleTimeout);
    const QString allowance = file.value(QStringLiteral("login/address_allowance")).toString().trimmed();
    if (!allowance.isEmpty()) {
        bool ok = false;
        // toInt stores 0 when the text is no number; the throw below discards result, so that 0 is
        // never used.
        result.Login.AddressAllowance = allowance.toInt(&ok);
        if (!ok || result.Login.AddressAllowance < 1)
            throw EServerError(QStringLiteral("login/address_allowance debe ser un número entero mayor que cero, no \"%1\".").arg(allowance));
    }
    result.Login.FirstWait = seconds(file, QStringLiteral("login/first_wait"), result.Login.FirstWait);
    result.Login.MaxWait = seconds(file, QStringLiteral("login/max_wait"), result.Login.MaxWait);
    result.Login.ForgetAfter = seconds(file, QStringLiteral("login/forget_after"), result.Login.ForgetAfter);
    const QString level = file.value(QStringLiteral("log/level")).toString().trimmed();
    if (!level.isEmpty()) {
        // An unknown name stops the reading instead of falling back to the default level, so a
        // misspelling does not go unnoticed.
        const auto priority = ServiceLog::PriorityNamed(level);
        if (!priority)
            throw EServerError(QStringLiteral("log/level debe ser error, warning, info o debug, no \"%1\".").arg(level));
        result.LogLevel = *priority;
    }

    const QString poolSize = file.value(QStringLiteral("database/pool_size")).toString().trimmed();
    if (!poolSize.isEmpty()) {
        bool ok = false;
        result.PoolSize = poolSize.toInt(&ok);
        // Each worker holds two database connections, a writer and a reader, so a size of 1000
        // already means up to 2000 of them.
        if (!ok || result.PoolSize < 1 || result.PoolSize > 1000)
            throw EServerError(QStringLiteral("database/pool_size debe ser un número entero entre 1 y 1000, no \"%1\".").arg(poolSize));
    }

    result.Database.Protocol = file.value(QStringLiteral("database/protocol"), QStringLiteral("postgresql")).toString();
    result.Database.Alias = file.value(QStringLiteral("database/alias")).toString();
    result.Database.Server = file.value(QStringLiteral("database/server")).toString();
    if (IsRemoteProtocol(result.Database.Protocol))
        throw EServerError(QStringLiteral("El protocolo de la base de datos del servicio debe ser sqlite o postgresql."));
    // Keeps the whole group as text, including keys not read here, so that Compare notices a
    // change in any of them, such as a password or pool_size.
    file.beginGroup(QStringLiteral("database"));
    for (const QString& name : file.childKeys())
        result.DatabaseSection[name] = file.value(name).toString();
    // Without this the full keys below would be looked up inside the group, as
    // database/database/user, and found empty.
    file.endGroup();
    // The environment belongs to the whole process, so a reload passes Leave: connections opened
    // later must not get a new login for a database the service still uses with its old settings.
    if (logins == TLogins::Export) {
        exportSetting(file, QStringLiteral("database/user"), "BORVAN_PG_USER");
        exportSetting(file, QStringLiteral("database/password"), "BORVAN_PG_PASSWORD");
        exportSetting(file, QStringLiteral("database/reader_user"), "BORVAN_PG_READER_USER");
        exportSetting(file, QStringLiteral("database/reader_password"), "BORVAN_PG_READER_PASSWORD");
        exportSetting(file, QStringLiteral("database/lock_timeout"), "BORVAN_DB_LOCK_TIMEOUT");
        exportSetting(file, QStringLiteral("database/statement_timeout"), "BORVAN_DB_STATEMENT_TIMEOUT");
    }

    // Tested on the merged result, so one path may come from the file and the other from an
    // option. The files themselves are read later, by TServiceCertificate.
    if (result.CertificateFile.isEmpty() || result.KeyFile.isEmpty())
        throw EServerError(QStringLiteral("Faltan el certificado y la clave TLS del servicio ([tls] certificate y key, o "
                                          "--certificate y --key)."));
    return result;
}

namespace {

// A setting as Compare sees it: its name in the file, whether the running service takes a
// change, and whether two readings differ in it.
struct TSetting {
    const char* Name;
    bool Live;
    std::function<bool(const TServiceConfig&, const TServiceConfig&)> Differs;
};

template <class Member>
TSetting setting(const char* name, bool live, Member member)
{
    // Compares parsed values and not the text: a call_timeout of "30" and one of "30.0" are both
    // 30000 ms, hence no change.
    return {name, live, [member](const TServiceConfig& a, const TServiceConfig& b) { return a.*member != b.*member; }};
}

// Its order is the order in which changes are reported. A new setting needs a row here, and one
// marked live also needs its copy in WithLive. The pool size has no row of its own because the
// database row compares it as text; the port file comes from the command line alone.
const std::vector<TSetting>& settings()
{
    using C = TServiceConfig;
    static const std::vector<TSetting> all = {
        setting("log/level", true, &C::LogLevel),
        setting("service/call_timeout", true, &C::CallTimeout),
        setting("service/session_idle_timeout", true, &C::SessionIdleLimit),
        {"login", true, [](const C& a, const C& b) {
             // The four back-off fields share one name, so changing several of them is reported
             // once, as "login".
             return a.Login.FirstWait != b.Login.FirstWait || a.Login.MaxWait != b.Login.MaxWait
                 || a.Login.ForgetAfter != b.Login.ForgetAfter || a.Login.AddressAllowance != b.Login.AddressAllowance;
         }},
        setting("tls/certificate", true, &C::CertificateFile),
        setting("tls/key", true, &C::KeyFile),
        setting("service/listen", false, &C::Listen),
        setting("service/server_index", false, &C::ServerIndex),
        setting("service/max_message_mb", false, &C::MaxMessageBytes),
        setting("service/memory_budget_mb", false, &C::MemoryBudgetBytes),
        setting("service/handshake_timeout", false, &C::HandshakeTimeout),
        setting("service/connection_idle_timeout", false, &C::ConnectionIdleTimeout),
        setting("database", false, &C::DatabaseSection),
    };
    return all;
}

} // namespace

// If call_timeout goes from 30 to 60 and listen changes too, Live holds "service/call_timeout" and
// Later "service/listen". Names alone are returned, so a changed database password is reported as
// "database" without its value. The TLS rows compare paths: a certificate renewed under the same
// path is no difference here.
TServiceConfig::TChanges TServiceConfig::Compare(const TServiceConfig& running, const TServiceConfig& read)
{
    TChanges changes;
    for (const TSetting& s : settings())
        if (s.Differs(running, read))
            (s.Live ? changes.Live : changes.Later).append(QLatin1String(s.Name));
    return changes;
}

TServiceConfig TServiceConfig::WithLive(const TServiceConfig& read) const
{
    // Starting from the running settings keeps the Later ones at what the service really uses, so
    // a changed listen address is reported again at each reload until the restart.
    TServiceConfig result = *this;
    result.LogLevel = read.LogLevel;
    result.CallTimeout = read.CallTimeout;
    result.SessionIdleLimit = read.SessionIdleLimit;
    result.Login = read.Login;
    result.CertificateFile = read.CertificateFile;
    result.KeyFile = read.KeyFile;
    return result;
}
