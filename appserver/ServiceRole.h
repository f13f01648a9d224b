#pragma once
// Least privilege on PostgreSQL. The administration command (borvan-admin migrate) runs
// the migrations with the owner of the tables and gives the service's own role what
// serving needs and nothing more; the service (borvan-appserver) checks at start that the
// login it was given cannot change the schema, and refuses to start otherwise. The
// embedded protocols keep migrating at every start with the owner's login: there one
// person on one machine is both the administrator and the user.
#include "appserver_export.h"

#include "AppServer.h"

class TServerDatabase;
class TSqlConnection;
struct TDbSettings;

// What a PostgreSQL login could do to the schema.
struct APPSERVER_EXPORT TSchemaPowers {
    bool Superuser = false;
    bool CreatesRoles = false;      // CREATEROLE: it could make itself a member of the owner
    bool OwnsTables = false;        // owns, or may act as the owner of, one of the program's tables
    bool CreatesInSchema = false;   // CREATE on the data schema or the credential schema
    bool CreatesSchemas = false;    // CREATE on the database

    bool Any() const { return Superuser || CreatesRoles || OwnsTables || CreatesInSchema || CreatesSchemas; }
    // The powers found, as the messages say them ("es superusuario, es dueño de tablas").
    QString Describe() const;
};

// The powers of the role the connection's session runs as (PostgreSQL).
TSchemaPowers ReadSchemaPowers(TSqlConnection& connection);

// The service's PostgreSQL role: BORVAN_PG_SERVICE_USER, by default borvan_service.
APPSERVER_EXPORT QString ServiceRoleName();

// ---- For borvan-appserver: call once at start, before listening ----
// Raises EServerError, with a Spanish message naming the login and what is wrong, when the
// database login the service runs with (TDbSettings::FromLogin(login), so BORVAN_PG_USER /
// BORVAN_PG_PASSWORD) could change the schema (superuser, CREATEROLE, owner of a table,
// CREATE on the schema or the database), lacks what serving needs (reading and writing
// the data tables, reading the credential table), or finds the schema behind this build.
// It opens one connection of its own and closes it; it migrates and grants nothing. On
// SQLite it does nothing: there the files' permissions are the protection.
APPSERVER_EXPORT void RequireServiceRole(const TServerLogin& login);
APPSERVER_EXPORT void RequireServiceRole(const TDbSettings& settings);

// ---- For borvan-admin migrate ----
// On a PostgreSQL database opened with the owner of the tables: creates the role when it
// is missing (LOGIN; the owner needs CREATEROLE for that, otherwise the message says what
// to ask the database's administrator for), sets its password when one is given (sent as
// a SCRAM verifier, never as the password itself), and grants it SELECT, INSERT, UPDATE
// and DELETE on the data tables, SELECT and INSERT (never UPDATE or DELETE) on the history,
// and SELECT on the credential and version tables. Raises
// EServerError when the role is the owner or the read-only login. Returns whether the
// role was created.
APPSERVER_EXPORT bool PrepareServiceRole(TServerDatabase& database, const QString& role, const QString& password);
