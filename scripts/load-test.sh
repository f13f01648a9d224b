#!/usr/bin/env bash
# The shared deployment under a thousand desks, on this machine alone (long: the tests do
# not run it). Sets up a PostgreSQL cluster of its own with max_connections = 100
# (scripts/pg-cluster.sh), the schema, demonstration data and the desks' users, two
# borvan-appserver instances on one database with the same certificate, and HAProxy in
# front of them (TCP, TLS passed through to the instances, each checked with the standard
# gRPC health call), run as an unprivileged user in the foreground. Then
# build/bench/bin/load_desks logs the desks in through HAProxy, has them read and save
# shared rows, kills the first instance with SIGKILL midway and checks that no save it
# was told of is lost; it prints the figures, and this script adds how HAProxy spread the
# connections. Everything is stopped and deleted at the end. The exit status is the
# program's: 0 when every goal was met.
#
# BORVAN_LOAD_DESKS (1000), BORVAN_LOAD_SECONDS (60), BORVAN_LOAD_THREADS (100),
# BORVAN_LOAD_USERS (50): the desks, how long the load runs, the threads that serve the
# desks and the users they log in as. BORVAN_LOAD_POOL_SIZE (20): each instance's
# [database] pool_size. BORVAN_LOAD_MAX_CONNECTIONS (100): PostgreSQL's, for comparisons.
# BORVAN_LOAD_KEEP=1 keeps the folders, logs included.
# Arguments go to load_desks (--help lists them).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
desks=${BORVAN_LOAD_DESKS:-1000}
seconds=${BORVAN_LOAD_SECONDS:-60}
threads=${BORVAN_LOAD_THREADS:-100}
users=${BORVAN_LOAD_USERS:-50}
pool_size=${BORVAN_LOAD_POOL_SIZE:-20}
max_connections=${BORVAN_LOAD_MAX_CONNECTIONS:-100}

scripts/install-deps.sh load
scripts/build.sh bench
bin=$root/build/bench/bin
export QT_QPA_PLATFORM=offscreen

# Each desk is a connection to HAProxy and from it to an instance.
hard=$(ulimit -Hn)
if [ "$hard" = unlimited ] || [ "$hard" -ge 65536 ]; then ulimit -n 65536; else ulimit -n "$hard"; fi

# Three folders: the cluster's and HAProxy's belong to their unprivileged users.
tmp=${TMPDIR:-/tmp}
work=$(mktemp -d "$tmp/borvan-load.XXXXXX")
pgdir=$(mktemp -d "$tmp/borvan-load-pg.XXXXXX")
hadir=$(mktemp -d "$tmp/borvan-load-haproxy.XXXXXX")
pids=()
# The instances and HAProxy are disowned once started, so that the shell does not report
# the instance killed on purpose; they are ended here.
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
  done
  scripts/pg-cluster.sh stop "$pgdir" || true
  if [ "${BORVAN_LOAD_KEEP:-}" = 1 ]; then
    echo "Carpetas conservadas: $work $pgdir $hadir"
  else
    rm -rf "$work" "$pgdir" "$hadir"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM
fail() {
  echo "$*" >&2
  exit 1
}

# PostgreSQL, as a shared deployment's server of modest size would be set up.
BORVAN_PG_MAX_CONNECTIONS=$max_connections scripts/pg-cluster.sh init "$pgdir"
while IFS='=' read -r name value; do
  export "$name=$value"
done < <(scripts/pg-cluster.sh env "$pgdir")

# One certificate for both instances: a desk reaches whichever HAProxy picks.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=localhost \
  -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" -keyout "$work/appserver.key" -out "$work/appserver.crt" 2>/dev/null
fingerprint=$(openssl x509 -in "$work/appserver.crt" -noout -fingerprint -sha256 | cut -d= -f2)
cat >"$work/appserver.conf" <<CONF
[service]
listen=127.0.0.1:0
[tls]
certificate=$work/appserver.crt
key=$work/appserver.key
[database]
protocol=postgresql
alias=$BORVAN_TEST_PG_DB
server=$BORVAN_TEST_PG_HOST:$BORVAN_TEST_PG_PORT
user=$BORVAN_TEST_PG_SERVICE
reader_user=$BORVAN_TEST_PG_READER
; Writer connections of each instance, and as many readers: 2 x 2 x $pool_size of the $max_connections.
pool_size=$pool_size
CONF

# The schema, the service's role, demonstration data and the desks' users, all with one
# password that only this run knows.
password=$(head -c 18 /dev/urandom | base64)
admin() {
  env -u BORVAN_PG_USER -u BORVAN_PG_READER_USER -u BORVAN_PG_SERVICE_USER BORVAN_ADMIN_PASSWORD=$password \
    "$bin/borvan-admin" --config "$work/appserver.conf" --db-user "$BORVAN_TEST_PG_USER" "$@" >>"$work/admin.log" 2>&1 \
    || fail "borvan-admin $*: $(tail -n 5 "$work/admin.log")"
}
admin demo
for i in $(seq 1 "$users"); do
  admin user add "$(printf 'CARGA%03d' "$i")" --type A
done

ports=()
for i in 1 2; do
  "$bin/borvan-appserver" --config "$work/appserver.conf" --port-file "$work/port$i" >"$work/appserver$i.log" 2>&1 &
  pids+=($!)
  disown
  for _ in $(seq 300); do
    [ -s "$work/port$i" ] && break
    kill -0 "${pids[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  [ -s "$work/port$i" ] || fail "borvan-appserver $i no arrancó: $(tail -n 20 "$work/appserver$i.log")"
  ports+=("$(cat "$work/port$i")")
done
killed=${pids[0]}

# A port nothing listens on, for HAProxy.
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
port=
for _ in $(seq 50); do
  candidate=$((20000 + RANDOM % 40000))
  listening "$candidate" || { port=$candidate; break; }
done
[ -n "$port" ] || fail "No se encontró un puerto libre para HAProxy."

cp "$work/appserver.crt" "$hadir/appserver.crt"
cat >"$hadir/haproxy.cfg" <<CFG
global
    # Without maxconn HAProxy takes as many connections as its descriptor limit allows.
    log stdout format raw local0 info

defaults
    mode tcp
    log global
    option tcplog
    timeout connect 2s
    timeout client 1h
    timeout server 1h
    timeout check 2s
    # A connection an instance refused goes to the other.
    retries 2
    option redispatch

frontend desks
    bind 127.0.0.1:$port
    default_backend appservers

backend appservers
    balance leastconn
    # The standard gRPC health call over TLS, by hand; an instance is up while it answers
    # SERVING (the message 08 01 after its length, 00 00000002).
    option tcp-check
    tcp-check connect ssl alpn h2
    # HTTP/2's preface and empty settings
    tcp-check send-binary 505249202a20485454502f322e300d0a0d0a534d0d0a0d0a000000040000000000
    # the call's headers (HPACK, no compression): POST, https,
    # :path /grpc.health.v1.Health/Check, :authority localhost,
    # content-type application/grpc, te trailers
    tcp-check send-binary 00004b010400000001838704
    tcp-check send-binary 1c2f677270632e6865616c74682e76312e4865616c74682f436865636b
    tcp-check send-binary 01096c6f63616c686f7374
    tcp-check send-binary 0f10106170706c69636174696f6e2f67727063
    tcp-check send-binary 0002746508747261696c657273
    # an empty request, and the end of the call
    tcp-check send-binary 0000050001000000010000000000
    tcp-check expect binary 00000000020801
    default-server check inter 1s fall 2 rise 2 check-sni localhost ca-file $hadir/appserver.crt verify required verifyhost localhost
    server app1 127.0.0.1:${ports[0]}
    server app2 127.0.0.1:${ports[1]}
CFG
# As root, HAProxy runs as nobody; setpriv (unlike runuser) keeps the descriptor limit.
as_proxy=()
if [ "$(id -u)" -eq 0 ]; then
  chown -R nobody: "$hadir"
  as_proxy=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups --)
fi
"${as_proxy[@]}" haproxy -db -f "$hadir/haproxy.cfg" >"$hadir/haproxy.log" 2>&1 &
pids+=($!)
disown
for _ in $(seq 100); do
  listening "$port" && break
  kill -0 "${pids[-1]}" 2>/dev/null || fail "HAProxy no arrancó: $(cat "$hadir/haproxy.log")"
  sleep 0.1
done
listening "$port" || fail "HAProxy no escucha en el puerto $port: $(cat "$hadir/haproxy.log")"
echo "PostgreSQL en $pgdir (max_connections = $max_connections); borvan-appserver en los puertos ${ports[*]}; HAProxy en el $port"

set +e
BORVAN_LOAD_PASSWORD=$password BORVAN_SERVER_FINGERPRINT=$fingerprint BORVAN_SERVER_CA= \
  "$bin/load_desks" --server "127.0.0.1:$port" --desks "$desks" --threads "$threads" --seconds "$seconds" \
  --users "$users" --user-prefix CARGA --kill "$killed" --pg-host "$BORVAN_TEST_PG_HOST" --pg-port "$BORVAN_TEST_PG_PORT" \
  --pg-database "$BORVAN_TEST_PG_DB" "$@"
status=$?
set -e

# HAProxy logs each connection as it ends, with the instance it went to.
echo "HAProxy: conexiones por instancia: app1 $(grep -c ' appservers/app1 ' "$hadir/haproxy.log"), app2 $(grep -c ' appservers/app2 ' "$hadir/haproxy.log")"
grep -h '^Server .* is \(DOWN\|UP\)' "$hadir/haproxy.log" | sed 's/^/HAProxy: /' || true
exit $status
