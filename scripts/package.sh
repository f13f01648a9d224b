#!/usr/bin/env bash
# Builds the Debian packages (borvan-common, borvan-client, borvan-appserver) from a
# configured and built folder with cpack, checks what each carries with dpkg-deb -c, and
# runs the programs unpacked into a scratch root: the service answers a desktop over TLS.
# Usage: scripts/package.sh [BUILD_DIR (build/default)] [OUT_DIR (BUILD_DIR/packages)]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build/default}" && pwd)
out=${2:-$build/packages}
for tool in cpack dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || { echo "Falta $tool (paquetes cmake y dpkg-dev)." >&2; exit 1; }
done
mkdir -p "$out"
rm -f "$out"/borvan-*.deb
(cd "$build" && cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1) || { cat "$out/cpack.log" >&2; exit 1; }
has_service=0
[ -x "$build/bin/borvan-appserver" ] && has_service=1

failures=0
fail() { echo "FALLO: $*" >&2; failures=$((failures + 1)); }
contents() { dpkg-deb -c "$1" | awk '{print $6}' | sed 's|^\./|/|'; }
expect() {   # package, paths that must be in it
  local deb=$1; shift
  local list
  list=$(contents "$deb")
  for path in "$@"; do
    grep -qx -- "$path" <<<"$list" || fail "$(basename "$deb") no lleva $path"
  done
  if grep -E '/tst_|Fixture|/bench_|/fuzz_|\.a$' <<<"$list"; then
    fail "$(basename "$deb") lleva archivos de pruebas"
  fi
}

version=$(dpkg-deb -f "$out"/borvan-common_*.deb Version)
common=$out/borvan-common_${version}_amd64.deb
client=$out/borvan-client_${version}_amd64.deb
server=$out/borvan-appserver_${version}_amd64.deb
lib=/usr/lib/borvan/lib
expect "$common" $lib/libborvan-rtl.so $lib/libborvan-remote.so $lib/libborvan-remotetransport.so \
  $lib/libborvan-appserver.so $lib/libBNmLqmreDmr.so $lib/borvan-servers.idx
expect "$client" /usr/bin/borvan /usr/bin/borvan-shell /usr/bin/borvan-demo /usr/lib/borvan/bin/borvan-shell \
  $lib/libBNmLqmre.so $lib/libborvan-vcl.so $lib/libborvan-db.so /usr/share/applications/borvan.desktop \
  /usr/share/icons/hicolor/scalable/apps/borvan.svg /etc/borvan/client.conf
server_paths=(/usr/bin/borvan-admin /usr/lib/borvan/bin/borvan-admin /usr/lib/systemd/system/borvan-appserver.service
  /etc/borvan/appserver.conf /usr/share/doc/borvan-appserver/README.md)
[ "$has_service" = 1 ] && server_paths+=(/usr/bin/borvan-appserver /usr/lib/borvan/bin/borvan-appserver)
expect "$server" "${server_paths[@]}"
# Whole outputs first: grep -q would stop reading and break dpkg-deb's pipe.
listing=$(dpkg-deb -c "$server")
grep -q -- '-rw------- root/root .* \./etc/borvan/appserver.conf$' <<<"$listing" || fail "appserver.conf no va con modo 0600"
grep -qx /etc/borvan/appserver.conf <<<"$(dpkg-deb -I "$server" conffiles)" || fail "appserver.conf no es un conffile"
grep -q 'useradd --system' <<<"$(dpkg-deb -I "$server" postinst)" || fail "el postinst no crea el usuario borvan"
for script in postinst prerm postrm; do
  sh -n <(dpkg-deb -I "$server" "$script") || fail "el $script de borvan-appserver no es un guion válido"
done
dpkg-deb -f "$client" Depends | grep -q "borvan-common (= $version)" || fail "borvan-client no depende de borvan-common"
dpkg-deb -f "$server" Depends | grep -q "borvan-common (= $version)" || fail "borvan-appserver no depende de borvan-common"
# The server side needs no display: neither the service's package nor the libraries it
# shares with the desktop pull in Qt's graphical parts.
for deb in "$server" "$common"; do
  gui=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | grep -iE 'libqt6(gui|widgets|printsupport|opengl|svg)|libgl|libx' || true)
  [ -z "$gui" ] || fail "$(basename "$deb") depende de la pila gráfica: $(echo $gui)"
done

# Unpacked together into a scratch root, the programs start with their own libraries.
root=$(mktemp -d "${TMPDIR:-/tmp}/borvan-deb.XXXXXX")
trap 'rm -rf "$root"' EXIT
for deb in "$common" "$client" "$server"; do dpkg-deb -x "$deb" "$root"; done
# The unit as systemd reads it, pointed at the unpacked service.
if [ "$has_service" = 1 ] && command -v systemd-analyze >/dev/null; then
  sed "s|^ExecStart=/usr/bin/|ExecStart=$root/usr/bin/|" "$root/usr/lib/systemd/system/borvan-appserver.service" \
    >"$root/borvan-appserver.service"
  verdict=$(timeout 60 systemd-analyze verify "$root/borvan-appserver.service" 2>&1) || fail "systemd rechaza la unidad: $verdict"
  [ -z "$verdict" ] || fail "systemd objeta la unidad: $verdict"
  # The sandbox holds: systemd rates what the service could reach at 2.0 or less (0 to 10).
  rating=$(timeout 60 systemd-analyze security --offline=true --no-pager "$root/borvan-appserver.service" 2>&1 | tr -d '\r' || true)
  exposure=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' <<<"$rating")
  if [ -z "$exposure" ]; then
    fail "systemd-analyze security no valoró la unidad: $(tail -n 5 <<<"$rating")"
  elif ! awk -v e="$exposure" 'BEGIN { exit !(e <= 2.0) }'; then
    fail "la unidad expone demasiado ($exposure > 2.0): $(grep '✗' <<<"$rating")"
  fi
fi
QT_QPA_PLATFORM=offscreen "$root/usr/bin/borvan-shell" --version >/dev/null || fail "borvan-shell no arranca desde el paquete"
QT_QPA_PLATFORM=offscreen "$root/usr/bin/borvan-admin" --help >/dev/null || fail "borvan-admin no arranca desde el paquete"
# The server's commands start without Qt's graphical libraries anywhere in reach.
for program in borvan-admin borvan-appserver; do
  [ -x "$root/usr/bin/$program" ] || continue
  [ "$("$root/usr/bin/$program" --version)" = "$program $version" ] || fail "$program --version no dice $program $version"
  gui=$(env -u LD_LIBRARY_PATH ldd "$root/usr/lib/borvan/bin/$program" | grep -E 'libQt6(Gui|Widgets)|libGL[A-Z.]|libEGL|libxcb' || true)
  [ -z "$gui" ] || fail "$program enlaza la pila gráfica: $(echo $gui)"
done

# The unpacked service answers the unpacked desktop over TLS, as the README's shared
# deployment sets them up: the database made by the packaged borvan-demo (SQLite) or
# borvan-admin demo (PostgreSQL, when scripts/with-postgres.sh names a test server), a
# throwaway certificate, and a listing exported through the service by the borvan
# launcher, as a desktop with BORVAN_SERVER set runs it.
service=
pg_database=
cleanup() {
  if [ -n "$service" ]; then kill "$service" 2>/dev/null || true; wait "$service" 2>/dev/null || true; fi
  if [ -n "$pg_database" ]; then
    psql -X -q -h "$BORVAN_TEST_PG_HOST" -p "${BORVAN_TEST_PG_PORT:-5432}" -U "$BORVAN_TEST_PG_USER" \
      -d "${BORVAN_TEST_PG_DB:-borvan_test}" -c "DROP DATABASE IF EXISTS $pg_database WITH (FORCE)" || true
  fi
  rm -rf "$root"
}
trap cleanup EXIT

# serve CONF LOG: starts the unpacked service on CONF; its port in $port, or fails.
serve() {
  rm -f "$work/port"
  "$root/usr/bin/borvan-appserver" --config "$1" --port-file "$work/port" >"$2" 2>&1 &
  service=$!
  for _ in $(seq 150); do
    [ -s "$work/port" ] && break
    kill -0 "$service" 2>/dev/null || break
    sleep 0.1
  done
  port=$(cat "$work/port" 2>/dev/null || true)
}
stop_service() { kill "$service" 2>/dev/null || true; wait "$service" 2>/dev/null || true; service=; }

# export_through NAME: the launcher exports the listing through the service on $port. The
# dynamic loader's trace shows where the desktop took the remote transport from: the
# unpacked tree, beside the server registry.
export_through() {
  printf 'BORVAN_SERVER=127.0.0.1:%s\nBORVAN_SERVER_CA=%s\n' "$port" "$work/servicio.crt" >"$work/client.conf"
  mkdir -p "$work/$1-ld"
  BORVAN_CLIENT_CONF=$work/client.conf BORVAN_USER=ADMIN BORVAN_PASSWORD=$password \
    LD_DEBUG=files LD_DEBUG_OUTPUT=$work/$1-ld/ld \
    timeout 120 "$root/usr/bin/borvan" --export-listing "$work/$1.csv" >"$work/$1-cliente.log" 2>&1 \
    || fail "$1: el escritorio no obtuvo el listado del servicio: $(cat "$work/$1-cliente.log")"
  [ -s "$work/$1.csv" ] || fail "$1: el listado obtenido del servicio está vacío"
  grep -hq "file=$root/usr/lib/borvan/.*libborvan-remotetransport\.so \[0\];  dynamically loaded" "$work/$1-ld"/ld.* \
    || fail "$1: el escritorio no cargó el protocolo remoto desde $root/usr/lib/borvan/lib"
}

if [ "$has_service" = 1 ] && command -v openssl >/dev/null; then
  work=$root/prueba
  mkdir -p "$work"
  password=$(head -c 18 /dev/urandom | base64)
  export QT_QPA_PLATFORM=offscreen
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=localhost \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" -keyout "$work/servicio.key" -out "$work/servicio.crt" 2>/dev/null
  tls=$(printf '[service]\nlisten=127.0.0.1:0\n[tls]\ncertificate=%s\nkey=%s\n' "$work/servicio.crt" "$work/servicio.key")

  BORVAN_ADMIN_PASSWORD=$password "$root/usr/bin/borvan-demo" --alias "$work/borvan.db" >/dev/null \
    || fail "borvan-demo no creó la base de prueba"
  printf '%s\n[database]\nprotocol=sqlite\nalias=%s\n' "$tls" "$work/borvan.db" >"$work/sqlite.conf"
  serve "$work/sqlite.conf" "$work/sqlite-servicio.log"
  if [ -n "$port" ]; then export_through sqlite; else fail "borvan-appserver no arrancó: $(cat "$work/sqlite-servicio.log")"; fi
  stop_service

  if [ -n "${BORVAN_TEST_PG_HOST:-}" ] && [ -n "${BORVAN_TEST_PG_SERVICE:-}" ] && command -v psql >/dev/null; then
    pg_database=borvan_pkg_$$
    psql -X -q -h "$BORVAN_TEST_PG_HOST" -p "${BORVAN_TEST_PG_PORT:-5432}" -U "$BORVAN_TEST_PG_USER" \
      -d "${BORVAN_TEST_PG_DB:-borvan_test}" -c "CREATE DATABASE $pg_database"
    database=$(printf '[database]\nprotocol=postgresql\nalias=%s\nserver=%s:%s\nreader_user=%s\n' "$pg_database" \
      "$BORVAN_TEST_PG_HOST" "${BORVAN_TEST_PG_PORT:-5432}" "$BORVAN_TEST_PG_READER")
    printf '%s\n%s\nuser=%s\n' "$tls" "$database" "$BORVAN_TEST_PG_SERVICE" >"$work/pg.conf"
    printf '%s\n%s\nuser=%s\n' "$tls" "$database" "$BORVAN_TEST_PG_USER" >"$work/pg-dueno.conf"
    # The server's one command, then the service on its own role.
    env -u BORVAN_PG_USER -u BORVAN_PG_READER_USER -u BORVAN_PG_SERVICE_USER BORVAN_ADMIN_PASSWORD=$password \
      "$root/usr/bin/borvan-admin" --config "$work/pg.conf" --db-user "$BORVAN_TEST_PG_USER" demo >"$work/admin.log" 2>&1 \
      || fail "borvan-admin demo falló: $(cat "$work/admin.log")"
    serve "$work/pg.conf" "$work/pg-servicio.log"
    if [ -n "$port" ]; then export_through postgresql; else fail "borvan-appserver no arrancó: $(cat "$work/pg-servicio.log")"; fi
    stop_service
    # With the owner's login the service does not start.
    serve "$work/pg-dueno.conf" "$work/pg-dueno.log"
    [ -z "$port" ] || fail "borvan-appserver arrancó con el dueño de las tablas"
    grep -q "no arranca con el usuario $BORVAN_TEST_PG_USER" "$work/pg-dueno.log" \
      || fail "borvan-appserver no explicó por qué no arranca: $(cat "$work/pg-dueno.log")"
    stop_service
  fi
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures comprobaciones fallaron" >&2
  exit 1
fi
echo "Paquetes en $out:"
ls -1 "$out"/borvan-*.deb
