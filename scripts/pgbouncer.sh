#!/usr/bin/env bash
# PgBouncer in front of a PostgreSQL cluster of the tests (scripts/pg-cluster.sh), kept in a
# folder of its own: its settings in DIR/pgbouncer.ini, its log in DIR/pgbouncer.log, and
# the only way in a Unix socket in DIR (nothing listens on TCP). As root it runs as the
# postgres user, which then owns DIR. Every database of the cluster is reached through it
# with the login the client gives; the settings are PgBouncer's defaults but for the pool
# mode.
#
#   start DIR MODE UPSTREAM   starts PgBouncer in DIR (made if missing, must be empty) with
#                             pool_mode MODE (session or transaction), in front of the
#                             cluster whose socket is in the folder UPSTREAM
#   stop DIR                  stops it; nothing to do when it is not running
#   env DIR                   prints where clients find it: BORVAN_PGBOUNCER_HOST (the
#                             socket folder) and BORVAN_PGBOUNCER_PORT, one NAME=VALUE a line
#   stop-after PID DIR        waits until process PID has ended, then stops PgBouncer and
#                             deletes DIR
#   check                     says whether PgBouncer can run here (exit status 0 or 1)
#
# BORVAN_PG_BIN names PostgreSQL's programs (/usr/lib/postgresql/15/bin): psql reads the
# cluster's logins.
set -euo pipefail

usage() {
  echo "Uso: $0 start CARPETA session|transaction CARPETA_DEL_SERVIDOR" >&2
  echo "     $0 stop|env CARPETA" >&2
  echo "     $0 stop-after PID CARPETA" >&2
  echo "     $0 check" >&2
  exit 2
}

pgbin=${BORVAN_PG_BIN:-/usr/lib/postgresql/15/bin}
port=6432            # names the socket file; nothing listens on TCP
upstream_port=5432   # as scripts/pg-cluster.sh names its socket

# PgBouncer refuses to run as root: as root it runs as the postgres user.
as_bouncer=()
check_bouncer() {
  if ! command -v pgbouncer >/dev/null; then
    echo "No se encontró pgbouncer (scripts/install-deps.sh test lo instala)." >&2
    return 1
  fi
  if [ "$(id -u)" -eq 0 ]; then
    if ! id -u postgres >/dev/null 2>&1; then
      echo "Como root se necesita el usuario del sistema postgres para PgBouncer." >&2
      return 1
    fi
    as_bouncer=(runuser -u postgres --)
  fi
}

running() {
  [ -f "$dir/pgbouncer.pid" ] && kill -0 "$(cat "$dir/pgbouncer.pid")" 2>/dev/null
}

start_bouncer() {
  local mode=$1 upstream=$2
  case "$mode" in
    session|transaction) ;;
    *) usage ;;
  esac
  mkdir -p "$dir"
  if [ -n "$(ls -A "$dir")" ]; then
    echo "La carpeta $dir no está vacía: PgBouncer necesita una carpeta nueva." >&2
    exit 1
  fi
  chmod 700 "$dir"
  [ ${#as_bouncer[@]} -eq 0 ] || chown postgres: "$dir"
  # With trust PgBouncer still wants every user name in its file: the cluster's logins,
  # without passwords. Trust is safe for the same reason as in the cluster: only the
  # server's user (and root) can reach either socket.
  "${as_bouncer[@]}" "$pgbin/psql" -X -q -A -t -v ON_ERROR_STOP=1 -h "$upstream" -p "$upstream_port" -U postgres -d postgres \
    -c "SELECT '\"' || rolname || '\" \"\"' FROM pg_roles WHERE rolcanlogin" \
    | "${as_bouncer[@]}" tee "$dir/users.txt" >/dev/null
  "${as_bouncer[@]}" tee "$dir/pgbouncer.ini" >/dev/null <<INI
[databases]
* = host=$upstream port=$upstream_port

[pgbouncer]
listen_addr =
listen_port = $port
unix_socket_dir = $dir
auth_type = trust
auth_file = $dir/users.txt
pool_mode = $mode
logfile = $dir/pgbouncer.log
pidfile = $dir/pgbouncer.pid
INI
  "${as_bouncer[@]}" pgbouncer -q -d "$dir/pgbouncer.ini" || { cat "$dir/pgbouncer.log" >&2 2>/dev/null; exit 1; }
  for _ in $(seq 100); do
    [ -S "$dir/.s.PGSQL.$port" ] && return 0
    sleep 0.1
  done
  echo "PgBouncer no empezó a escuchar en $dir:" >&2
  tail -n 30 "$dir/pgbouncer.log" >&2 2>/dev/null || true
  exit 1
}

stop_bouncer() {
  running || return 0
  local pid
  pid=$(cat "$dir/pgbouncer.pid")
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
}

[ $# -ge 1 ] || usage
command=$1
shift
case "$command" in
  check)
    [ $# -eq 0 ] || usage
    check_bouncer
    exit 0
    ;;
  start) [ $# -eq 3 ] || usage; dir=$1 ;;
  stop|env) [ $# -eq 1 ] || usage; dir=$1 ;;
  stop-after) [ $# -eq 2 ] || usage; watched=$1; dir=$2 ;;
  *) usage ;;
esac
case "$dir" in
  /*) ;;
  *) dir="$(pwd)/$dir" ;;
esac

case "$command" in
  env)
    echo "BORVAN_PGBOUNCER_HOST=$dir"
    echo "BORVAN_PGBOUNCER_PORT=$port"
    ;;
  start)
    check_bouncer || exit 1
    start_bouncer "$2" "$3"
    ;;
  stop)
    stop_bouncer
    ;;
  stop-after)
    while kill -0 "$watched" 2>/dev/null; do
      sleep 1
    done
    stop_bouncer
    rm -rf "$dir"
    ;;
esac
