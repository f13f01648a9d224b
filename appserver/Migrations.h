#pragma once
// Schema migrations, one list per dialect and part of the schema. Each part records the
// steps it has taken in its version table (BORVAN_SCHEMA_VERSION, one row per part); the
// steps not yet taken run in one transaction, so that a half-migrated schema never stays
// behind and two servers starting at once do not both migrate.
#include "appserver_export.h"

#include "SqlText.h"

class TSqlConnection;

// The data tables, on the write connection. A database whose part records no version
// (one without the program's tables) gets them only when create is set; one whose part
// is of a version newer than this build knows is refused. database names it in messages.
void MigrateData(TSqlConnection& connection, TSqlDialect dialect, bool create, const QString& database);
// The credential table: on SQLite in the users file, on PostgreSQL in its own schema.
void MigrateAccounts(TSqlConnection& connection, TSqlDialect dialect, bool create, const QString& database);
// For a login that may not change the schema (the service's): raises EServerError unless
// both parts are readable and at the version this build knows, telling the person to run
// the administration command's migrate when they are behind. Changes nothing.
void RequireMigrated(TSqlConnection& connection, TSqlDialect dialect, const QString& database, const QString& user);
// The highest version recorded for a part ("data" or "accounts"); 0 when none.
int RecordedVersion(TSqlConnection& connection, TSqlDialect dialect, const QString& part);

// The latest version of each part this build knows.
APPSERVER_EXPORT int LatestDataVersion();
APPSERVER_EXPORT int LatestAccountsVersion();

// The schema that holds the credential table on PostgreSQL; the reader login has no
// privilege on it.
inline constexpr const char* PgAccountsSchema = "borvan_auth";
