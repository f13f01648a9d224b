#pragma once
// borvan-appserver's settings: an INI file given by --config (by default
// /etc/borvan/appserver.conf), with command-line options over it. SIGHUP reads them again:
// what Compare calls live takes effect at once, the rest at the next start.
//
//   [service]
//   listen=0.0.0.0:7443           address and port to listen on (port 0: any free one)
//   call_timeout=30               seconds a call may run before the client is told so
//   session_idle_timeout=28800    seconds an unused session lives
//   server_index=                 the server index (default: the one beside the libraries)
//   max_message_mb=64             the largest request the transport takes, in MiB
//   memory_budget_mb=512          MiB the requests being served may take at once, by
//                                 estimate before they are decoded; a login counts 64
//   handshake_timeout=5           seconds a new connection has to finish its TLS handshake
//   connection_idle_timeout=900   seconds a connection with no call stays open
//   [tls]
//   certificate=/etc/borvan/appserver.crt   PEM, presented to the desktops
//   key=/etc/borvan/appserver.key           PEM, readable by the service alone
//   [database]
//   protocol=postgresql           or sqlite
//   alias=borvan                  database name, or the SQLite file
//   server=localhost:5432         PostgreSQL host (or socket folder) and port
//   user=borvan_service           the service's role (else BORVAN_PG_USER)
//   password=                     (else BORVAN_PG_PASSWORD)
//   reader_user=, reader_password= the read-only login (else BORVAN_PG_READER_*)
//   lock_timeout=5, statement_timeout=30   seconds (else BORVAN_DB_LOCK_TIMEOUT, ...)
//   pool_size=                    the workers serving calls, each with one writer and one
//                                 reader connection (default: twice the processors, 4 to 16)
//   [login]
//   first_wait=1, max_wait=60, forget_after=900   seconds of the login back-off
//   address_allowance=10          attempts one address may have refused before all its
//                                 attempts wait
//   [log]
//   level=info                    error, warning, info or debug: the least urgent lines kept
#include "AppServer.h"
#include "LoginThrottle.h"
#include "ServiceLog.h"

#include <QStringList>
#include <chrono>
#include <map>

struct TServiceConfig {
    QString Listen = QStringLiteral("0.0.0.0:7443");
    QString CertificateFile;
    QString KeyFile;
    QString PortFile;   // where the port listened on is written, for whoever started the service
    std::chrono::milliseconds CallTimeout{30000};
    std::chrono::seconds SessionIdleLimit{8 * 3600};
    QString ServerIndex;
    qint64 MaxMessageBytes = 64LL << 20;
    qint64 MemoryBudgetBytes = 512LL << 20;
    std::chrono::milliseconds HandshakeTimeout{5000};
    std::chrono::milliseconds ConnectionIdleTimeout{900000};
    TServerLogin Database;   // protocol, alias, server; no user: each session brings its own
    std::map<QString, QString> DatabaseSection;   // every key of [database] as written, to tell a change
    TLoginThrottle::TSettings Login;
    ServiceLog::TPriority LogLevel = ServiceLog::TPriority::Info;
    int PoolSize = DefaultPoolSize();

    static int DefaultPoolSize();

    // Whether reading the settings puts the database logins where the server's database
    // settings read them (the environment): at the start, not when a reload reads them again
    // for a database the service keeps until it is started again.
    enum class TLogins { Export, Leave };
    // Reads the command line (and the file it names); raises EServerError with what is
    // wrong. --help and --version are answered on standard output, and the process ends.
    static TServiceConfig FromArguments(const QStringList& arguments, TLogins logins = TLogins::Export);

    // What differs between the settings the service runs with and those read again, by
    // their names in the file ("service/call_timeout", "tls/certificate"): Live those the
    // running service takes (the log, the time limits of calls and sessions, the login
    // back-off, the certificate files), Later those that wait for the next start (the
    // address, the transport's limits, the database).
    struct TChanges {
        QStringList Live;
        QStringList Later;
    };
    static TChanges Compare(const TServiceConfig& running, const TServiceConfig& read);
    // The running settings with the live ones of read.
    TServiceConfig WithLive(const TServiceConfig& read) const;
};
