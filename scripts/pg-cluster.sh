#!/usr/bin/env bash
# A PostgreSQL 15 cluster for the database tests, kept in a folder of its own: the data in
# DIR/data, the server's log in DIR/server.log, and the only way in a Unix socket in DIR
# (nothing listens on TCP). As root the server runs as the postgres user, which then owns
# DIR. The cluster has the test logins: the owner of the tables (may create databases and
# end other roles' sessions), a read-only reader, a service role with no rights of its own,
# and the database borvan_test.
#
#   init DIR               creates the cluster in DIR (made if missing, must be empty) and
#                          starts it
#   start DIR              starts a stopped cluster
#   stop DIR               stops it (fast: sessions are ended, nothing is lost); nothing to
#                          do when it is not running
#   restart-immediate DIR  ends the server at once, as a crash would (no checkpoint; the
#                          next start recovers from the log), and starts it again
#   env DIR                prints the variables the tests read (BORVAN_TEST_PG_HOST, ...),
#                          one NAME=VALUE a line
#   stop-after PID DIR     waits until process PID has ended, then stops the cluster and
#                          deletes DIR: a cluster outlives no test that was killed
#   check                  says whether a cluster can be made here (exit status 0 or 1)
#
# BORVAN_PG_BIN names the server's programs (/usr/lib/postgresql/15/bin);
# BORVAN_PG_MAX_CONNECTIONS, the sessions a cluster made by init accepts (200: the test
# programs share one server; scripts/load-test.sh gives a smaller one, as a shared
# deployment's server would have).
set -euo pipefail

usage() {
  echo "Uso: $0 init|start|stop|restart-immediate|env CARPETA" >&2
  echo "     $0 stop-after PID CARPETA" >&2
  echo "     $0 check" >&2
  exit 2
}

pgbin=${BORVAN_PG_BIN:-/usr/lib/postgresql/15/bin}
max_connections=${BORVAN_PG_MAX_CONNECTIONS:-200}
port=5432   # only names the socket file; nothing listens on TCP

# The server refuses to run as root: as root it runs as the postgres user.
as_server=()
check_server() {
  if [ ! -x "$pgbin/postgres" ]; then
    echo "No se encontró PostgreSQL 15 en $pgbin (scripts/install-deps.sh test lo instala)." >&2
    return 1
  fi
  if [ "$(id -u)" -eq 0 ]; then
    if ! id -u postgres >/dev/null 2>&1; then
      echo "Como root se necesita el usuario del sistema postgres para el servidor de pruebas." >&2
      return 1
    fi
    as_server=(runuser -u postgres --)
  fi
}

pg_ctl() {
  "${as_server[@]}" "$pgbin/pg_ctl" -D "$dir/data" -l "$dir/server.log" "$@"
}

running() {
  [ -f "$dir/data/postmaster.pid" ]
}

# The server's log says why it did not start.
show_log_and_fail() {
  [ ! -f "$dir/server.log" ] || tail -n 30 "$dir/server.log" >&2
  exit 1
}

init_cluster() {
  case "$max_connections" in
    ''|*[!0-9]*) echo "BORVAN_PG_MAX_CONNECTIONS debe ser un número de sesiones, no \"$max_connections\"." >&2; exit 2 ;;
  esac
  mkdir -p "$dir"
  if [ -n "$(ls -A "$dir")" ]; then
    echo "La carpeta $dir no está vacía: el servidor de pruebas necesita una carpeta nueva." >&2
    exit 1
  fi
  chmod 700 "$dir"
  [ ${#as_server[@]} -eq 0 ] || chown postgres: "$dir"
  # Trust is safe here only because the socket folder is private to the server's user
  # (and root): no other account can reach the socket, and nothing listens on TCP.
  "${as_server[@]}" "$pgbin/initdb" -D "$dir/data" -U postgres --auth=trust -E UTF8 --locale=C >"$dir/initdb.log" 2>&1 \
    || { cat "$dir/initdb.log" >&2; exit 1; }
  # In the cluster's own settings, so that a restart keeps them. Durability is not tested
  # against the machine's crashes: the operating system's cache outlives the server's.
  "${as_server[@]}" tee -a "$dir/data/postgresql.conf" >/dev/null <<CONF
listen_addresses = ''
unix_socket_directories = '$dir'
port = $port
fsync = off
full_page_writes = off
max_connections = $max_connections
# The statements each database was sent, counted by the server for the benchmarks
# (bench_listing); the view is in the postgres database only, the test databases hold
# nothing of it.
shared_preload_libraries = 'pg_stat_statements'
CONF
  pg_ctl -w start >/dev/null || show_log_and_fail
  "${as_server[@]}" "$pgbin/psql" -X -q -v ON_ERROR_STOP=1 -h "$dir" -p "$port" -U postgres -d postgres <<'SQL'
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
CREATE EXTENSION pg_stat_statements;
CREATE DATABASE borvan_test OWNER borvan_test_owner;
SQL
}

stop_cluster() {
  if running; then
    pg_ctl -m fast -w stop >/dev/null 2>&1 || true
  fi
}

[ $# -ge 1 ] || usage
command=$1
shift
case "$command" in
  check)
    [ $# -eq 0 ] || usage
    check_server
    exit 0
    ;;
  stop-after)
    [ $# -eq 2 ] || usage
    watched=$1
    dir=$2
    ;;
  init|start|stop|restart-immediate|env)
    [ $# -eq 1 ] || usage
    dir=$1
    ;;
  *)
    usage
    ;;
esac
case "$dir" in
  /*) ;;
  *) dir="$(pwd)/$dir" ;;
esac

if [ "$command" = env ]; then
  echo "BORVAN_TEST_PG_HOST=$dir"
  echo "BORVAN_TEST_PG_PORT=$port"
  echo "BORVAN_TEST_PG_DB=borvan_test"
  echo "BORVAN_TEST_PG_USER=borvan_test_owner"
  echo "BORVAN_TEST_PG_READER=borvan_test_reader"
  echo "BORVAN_TEST_PG_SERVICE=borvan_test_service"
  exit 0
fi

check_server || exit 1
case "$command" in
  init)
    init_cluster
    ;;
  start)
    if running; then
      echo "El servidor de pruebas de $dir ya está en marcha." >&2
      exit 1
    fi
    pg_ctl -w start >/dev/null || show_log_and_fail
    ;;
  stop)
    stop_cluster
    ;;
  restart-immediate)
    if ! running; then
      echo "El servidor de pruebas de $dir no está en marcha." >&2
      exit 1
    fi
    pg_ctl -m immediate -w restart >/dev/null || show_log_and_fail
    ;;
  stop-after)
    while kill -0 "$watched" 2>/dev/null; do
      sleep 1
    done
    stop_cluster
    rm -rf "$dir"
    ;;
esac
