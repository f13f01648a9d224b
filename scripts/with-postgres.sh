#!/usr/bin/env bash
# Runs a command with a throwaway PostgreSQL 15 server for the database tests: a fresh
# cluster in a temporary folder, listening only on a Unix socket in that folder, run as
# an unprivileged user and stopped (and deleted) when the command ends. The command finds
# the server through BORVAN_TEST_PG_HOST (the socket folder), BORVAN_TEST_PG_PORT,
# BORVAN_TEST_PG_DB, BORVAN_TEST_PG_USER (owner of the tables, may create databases),
# BORVAN_TEST_PG_READER (a separate read-only login) and BORVAN_TEST_PG_SERVICE (a login with
# no rights, for the service's role). Its exit status is the command's.
# Usage: scripts/with-postgres.sh CMD [ARGS...]
set -euo pipefail

if [ $# -eq 0 ]; then
  echo "Uso: $0 ORDEN [ARGUMENTOS...]" >&2
  exit 2
fi
pgbin=${BORVAN_PG_BIN:-/usr/lib/postgresql/15/bin}
if [ ! -x "$pgbin/postgres" ]; then
  echo "No se encontró PostgreSQL 15 en $pgbin (scripts/install-deps.sh test lo instala)." >&2
  exit 1
fi

# The server refuses to run as root: as root it runs as the postgres user.
as_server=()
if [ "$(id -u)" -eq 0 ]; then
  if ! id -u postgres >/dev/null 2>&1; then
    echo "Como root se necesita el usuario del sistema postgres para el servidor de pruebas." >&2
    exit 1
  fi
  as_server=(runuser -u postgres --)
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/borvan-pg.XXXXXX")
chmod 700 "$dir"
[ ${#as_server[@]} -eq 0 ] || chown postgres: "$dir"
port=5432   # only names the socket file; nothing listens on TCP

stop_server() {
  if [ -f "$dir/data/postmaster.pid" ]; then
    "${as_server[@]}" "$pgbin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$dir"
}
trap stop_server EXIT
trap 'exit 130' INT TERM

# Trust is safe here only because the socket folder is private to the server's user
# (and root): no other account can reach the socket, and nothing listens on TCP.
"${as_server[@]}" "$pgbin/initdb" -D "$dir/data" -U postgres --auth=trust -E UTF8 --locale=C >"$dir/initdb.log" 2>&1 \
  || { cat "$dir/initdb.log" >&2; exit 1; }
"${as_server[@]}" "$pgbin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -o \
  "-c listen_addresses='' -c unix_socket_directories='$dir' -c port=$port -c fsync=off -c full_page_writes=off -c max_connections=200" \
  start >/dev/null || { cat "$dir/server.log" >&2; exit 1; }

psql_admin() {
  "${as_server[@]}" "$pgbin/psql" -X -q -v ON_ERROR_STOP=1 -h "$dir" -p "$port" -U postgres -d postgres "$@"
}
psql_admin <<'SQL'
CREATE ROLE borvan_test_owner LOGIN CREATEDB;
-- Dropping a test database ends the reader's sessions on it, which belong to another role.
GRANT pg_signal_backend TO borvan_test_owner;
CREATE ROLE borvan_test_reader LOGIN;
ALTER ROLE borvan_test_reader SET default_transaction_read_only = on;
-- The service's role: no rights of its own; borvan-admin migrate grants it what it needs.
CREATE ROLE borvan_test_service LOGIN;
-- Any login may cancel or end its own role's sessions, so the readers could end each
-- other's: the server refuses a reader that can. Closed to PUBLIC in template1, which the
-- test databases are copied from; the owner keeps them for its tests of lost sessions.
\connect template1
REVOKE EXECUTE ON FUNCTION pg_catalog.pg_cancel_backend(integer), pg_catalog.pg_terminate_backend(integer, bigint) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION pg_catalog.pg_cancel_backend(integer), pg_catalog.pg_terminate_backend(integer, bigint) TO borvan_test_owner;
\connect postgres
CREATE DATABASE borvan_test OWNER borvan_test_owner;
SQL

export BORVAN_TEST_PG_HOST="$dir"
export BORVAN_TEST_PG_PORT="$port"
export BORVAN_TEST_PG_DB=borvan_test
export BORVAN_TEST_PG_USER=borvan_test_owner
export BORVAN_TEST_PG_READER=borvan_test_reader
export BORVAN_TEST_PG_SERVICE=borvan_test_service

set +e
"$@"
status=$?
set -e
exit $status
