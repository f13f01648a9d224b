#include "Migrations.h"

#include "ServerDatabase.h"

#include <QSqlError>

namespace {

using TSteps = std::vector<QStringList>;   // step k (version k + 1): its statements

const TSteps& sqliteData()
{
    static const TSteps steps = {
        {
            QStringLiteral("CREATE TABLE GN_EMPRE (COD_EMPR smallint NOT NULL PRIMARY KEY, "
                           "INI_EMPR char(10) NOT NULL, NOM_EMPR char(80) NOT NULL, BMP_REPO blob, "
                           "NIT_EMPR double precision NOT NULL, PAI_EMPR smallint)"),
            QStringLiteral("CREATE TABLE NM_MDEJA (COD_EMPR smallint NOT NULL REFERENCES GN_EMPRE (COD_EMPR), "
                           "COD_MDEJ varchar(5) NOT NULL, NOM_MDEJ varchar(40), PRIMARY KEY (COD_EMPR, COD_MDEJ))"),
            QStringLiteral("CREATE TABLE NM_GPROT (COD_EMPR smallint NOT NULL REFERENCES GN_EMPRE (COD_EMPR), "
                           "COD_GPRO smallint NOT NULL, NOM_GPRO varchar(60), PRIMARY KEY (COD_EMPR, COD_GPRO))"),
            QStringLiteral("CREATE TABLE NM_LQMRE (ACT_USUA varchar(8), ACT_HORA timestamp, ACT_ESTA char(1), "
                           "COD_EMPR smallint NOT NULL, COD_MDEJ varchar(5) NOT NULL, LIQ_INDE char(1), "
                           "TIP_LIQU char(1), OTR_INDE char(1), INH_COVA char(1), OTR_GPRO char(1), "
                           "COD_GPRO smallint, PAG_APVA varchar(1), PRIMARY KEY (COD_EMPR, COD_MDEJ))"),
            QStringLiteral("CREATE TABLE GN_PROGR (NOM_PROG varchar(20) NOT NULL PRIMARY KEY, "
                           "UBI_PROG varchar(255) NOT NULL)"),
        },
    };
    return steps;
}

const TSteps& pgData()
{
    static const TSteps steps = {
        {
            QStringLiteral("CREATE TABLE GN_EMPRE (COD_EMPR smallint NOT NULL PRIMARY KEY, "
                           "INI_EMPR char(10) NOT NULL, NOM_EMPR char(80) NOT NULL, BMP_REPO bytea, "
                           "NIT_EMPR double precision NOT NULL, PAI_EMPR smallint)"),
            QStringLiteral("CREATE TABLE NM_MDEJA (COD_EMPR smallint NOT NULL REFERENCES GN_EMPRE (COD_EMPR), "
                           "COD_MDEJ varchar(5) NOT NULL, NOM_MDEJ varchar(40), PRIMARY KEY (COD_EMPR, COD_MDEJ))"),
            QStringLiteral("CREATE TABLE NM_GPROT (COD_EMPR smallint NOT NULL REFERENCES GN_EMPRE (COD_EMPR), "
                           "COD_GPRO smallint NOT NULL, NOM_GPRO varchar(60), PRIMARY KEY (COD_EMPR, COD_GPRO))"),
            QStringLiteral("CREATE TABLE NM_LQMRE (ACT_USUA varchar(8), ACT_HORA timestamp(3), ACT_ESTA char(1), "
                           "COD_EMPR smallint NOT NULL, COD_MDEJ varchar(5) NOT NULL, LIQ_INDE char(1), "
                           "TIP_LIQU char(1), OTR_INDE char(1), INH_COVA char(1), OTR_GPRO char(1), "
                           "COD_GPRO smallint, PAG_APVA varchar(1), PRIMARY KEY (COD_EMPR, COD_MDEJ))"),
            QStringLiteral("CREATE TABLE GN_PROGR (NOM_PROG varchar(20) NOT NULL PRIMARY KEY, "
                           "UBI_PROG varchar(255) NOT NULL)"),
        },
    };
    return steps;
}

const TSteps& sqliteAccounts()
{
    static const TSteps steps = {
        {
            QStringLiteral("CREATE TABLE BORVAN_USERS (USER_CODE varchar(8) NOT NULL PRIMARY KEY, "
                           "PASSWORD_HASH text NOT NULL, USER_TYPE varchar(4) NOT NULL DEFAULT '', "
                           "ACTIVE smallint NOT NULL DEFAULT 1)"),
        },
    };
    return steps;
}

const TSteps& pgAccounts()
{
    // The schema itself is created before the version table that lives in it.
    static const TSteps steps = {
        {
            QStringLiteral("REVOKE ALL ON SCHEMA borvan_auth FROM PUBLIC"),
            QStringLiteral("CREATE TABLE borvan_auth.BORVAN_USERS (USER_CODE varchar(8) NOT NULL PRIMARY KEY, "
                           "PASSWORD_HASH text NOT NULL, USER_TYPE varchar(4) NOT NULL DEFAULT '', "
                           "ACTIVE smallint NOT NULL DEFAULT 1)"),
        },
    };
    return steps;
}

QString versionTable(TSqlDialect dialect, const QString& part)
{
    if (dialect == TSqlDialect::PostgreSQL && part == QLatin1String("accounts"))
        return QStringLiteral("borvan_auth.BORVAN_SCHEMA_VERSION");
    return QStringLiteral("BORVAN_SCHEMA_VERSION");
}

void migrate(TSqlConnection& connection, TSqlDialect dialect, const QString& part, const TSteps& steps)
{
    const QString table = versionTable(dialect, part);
    const bool sqlite = dialect == TSqlDialect::SQLite;
    // IMMEDIATE takes SQLite's write lock at once, so two servers migrating the same file
    // queue up instead of failing halfway; on PostgreSQL the table lock does the same.
    connection.Exec(sqlite ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN"));
    try {
        if (!sqlite && part == QLatin1String("accounts"))
            connection.Exec(QStringLiteral("CREATE SCHEMA IF NOT EXISTS borvan_auth"));
        connection.Exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (PART varchar(20) NOT NULL PRIMARY KEY, "
                                       "VERSION integer NOT NULL)").arg(table));
        if (!sqlite)
            connection.Exec(QStringLiteral("LOCK TABLE %1 IN EXCLUSIVE MODE").arg(table));
        const int current = RecordedVersion(connection, dialect, part);
        for (int version = current + 1; version <= int(steps.size()); ++version) {
            for (const QString& statement : steps.at(version - 1))
                connection.Exec(statement);
        }
        if (current < int(steps.size())) {
            QSqlQuery& remove = connection.Prepared(QStringLiteral("DELETE FROM %1 WHERE PART = ?").arg(table));
            connection.Run(remove, {part});
            QSqlQuery& record = connection.Prepared(QStringLiteral("INSERT INTO %1 (PART, VERSION) VALUES (?, ?)").arg(table));
            connection.Run(record, {part, int(steps.size())});
        }
        connection.Exec(QStringLiteral("COMMIT"));
    } catch (...) {
        connection.Exec(QStringLiteral("ROLLBACK"));
        throw;
    }
}

} // namespace

int RecordedVersion(TSqlConnection& connection, TSqlDialect dialect, const QString& part)
{
    QSqlQuery& query = connection.Prepared(QStringLiteral("SELECT VERSION FROM %1 WHERE PART = ?").arg(versionTable(dialect, part)));
    connection.Run(query, {part});
    const int version = query.next() ? query.value(0).toInt() : 0;
    query.finish();
    return version;
}

void MigrateData(TSqlConnection& connection, TSqlDialect dialect)
{
    migrate(connection, dialect, QStringLiteral("data"), dialect == TSqlDialect::SQLite ? sqliteData() : pgData());
}

void MigrateAccounts(TSqlConnection& connection, TSqlDialect dialect)
{
    migrate(connection, dialect, QStringLiteral("accounts"), dialect == TSqlDialect::SQLite ? sqliteAccounts() : pgAccounts());
}

int LatestDataVersion()
{
    return int(sqliteData().size());
}

int LatestAccountsVersion()
{
    return int(sqliteAccounts().size());
}
