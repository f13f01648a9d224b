#!/usr/bin/env bash
# Installs the build into a scratch root (DESTDIR, prefix /usr) and checks what a machine
# would get: the commands and their links, the libraries found through the programs'
# RPATH alone, the remote transport beside the server registry and linked by no desktop
# program, the desktop entry, the service's unit and its settings file (0600), and
# nothing of the tests. Usage: check-install.sh BUILD_DIR HAS_SERVICE(0|1)
set -euo pipefail
build=$1
has_service=${2:-0}
root=$(mktemp -d "${TMPDIR:-/tmp}/borvan-install.XXXXXX")
trap 'rm -rf "$root"' EXIT
failures=0
fail() { echo "FALLO: $*" >&2; failures=$((failures + 1)); }

DESTDIR=$root cmake --install "$build" --prefix /usr >"$root.log" 2>&1 || { cat "$root.log" >&2; rm -f "$root.log"; exit 1; }
rm -f "$root.log"
usr=$root/usr
private=$usr/lib/borvan

programs=(borvan-shell borvan-demo borvan-admin)
[ "$has_service" = 1 ] && programs+=(borvan-appserver)
for program in "${programs[@]}"; do
  [ -x "$private/bin/$program" ] || fail "falta $private/bin/$program"
  [ "$(readlink "$usr/bin/$program")" = "../lib/borvan/bin/$program" ] || fail "el enlace $usr/bin/$program no apunta al programa"
  runpath=$(readelf -d "$private/bin/$program" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  [ "$runpath" = '$ORIGIN/../lib' ] || fail "$program tiene RUNPATH '$runpath'"
done
[ -x "$usr/bin/borvan" ] || fail "falta el lanzador $usr/bin/borvan"

# Every library of ours resolves inside the scratch root, with no help from the
# environment: the build tree must not be what ldd finds.
for file in "$private"/bin/* "$private"/lib/*.so; do
  missing=$(env -u LD_LIBRARY_PATH ldd "$file" | grep -E 'not found|/work/|'"$build" || true)
  [ -z "$missing" ] || fail "$(basename "$file"): $missing"
done
for library in libborvan-rtl.so libborvan-remote.so libborvan-remotetransport.so libborvan-appserver.so libBNmLqmre.so \
  libBNmLqmreDmr.so borvan-servers.idx; do
  [ -f "$private/lib/$library" ] || fail "falta $library"
done
# The desktop links nothing of gRPC: server activation loads the transport, which lies
# beside the server registry, only for the remote protocol.
for file in "$private/bin/borvan-shell" "$private/lib/libBNmLqmre.so" "$private/lib/libBNmLqmreDmr.so"; do
  rpc=$(env -u LD_LIBRARY_PATH ldd "$file" | grep -E 'lib(grpc|gpr|absl_|protobuf|borvan-remotetransport)' || true)
  [ -z "$rpc" ] || fail "$(basename "$file") enlaza la pila de gRPC: $rpc"
done

# Nothing of the tests, benchmarks or fuzzing, and no static archive.
stray=$(find "$root" \( -name 'tst_*' -o -name '*Fixture*' -o -name 'bench_*' -o -name 'fuzz_*' -o -name '*.a' -o -name '*testdb*' \) -print)
[ -z "$stray" ] || fail "se instalaron archivos de pruebas: $stray"

[ -f "$usr/share/applications/borvan.desktop" ] || fail "falta la entrada de escritorio"
grep -q '^Exec=borvan$' "$usr/share/applications/borvan.desktop" || fail "la entrada de escritorio no abre borvan"
grep -q '^Icon=borvan$' "$usr/share/applications/borvan.desktop" || fail "la entrada de escritorio no tiene icono"
[ -f "$usr/share/icons/hicolor/scalable/apps/borvan.svg" ] || fail "falta el icono"
[ -f "$root/etc/borvan/client.conf" ] || fail "falta /etc/borvan/client.conf"

unit=$usr/lib/systemd/system/borvan-appserver.service
if [ -f "$unit" ]; then
  grep -q '^User=borvan$' "$unit" || fail "la unidad no corre como borvan"
  grep -qx 'ExecStart=/usr/bin/borvan-appserver --config /etc/borvan/appserver.conf' "$unit" \
    || fail "la unidad no arranca /usr/bin/borvan-appserver con /etc/borvan/appserver.conf"
  # Ready, reloads and the watchdog as the service tells them; its documentation installed.
  for line in Type=notify NotifyAccess=main 'ExecReload=/bin/kill -HUP $MAINPID' MemoryDenyWriteExecute=yes; do
    grep -qxF "$line" "$unit" || fail "la unidad no tiene $line"
  done
  grep -qE '^WatchdogSec=[1-9][0-9]*$' "$unit" || fail "la unidad no tiene WatchdogSec="
  doc=$(sed -n 's|^Documentation=file:||p' "$unit")
  [ -n "$doc" ] && [ -f "$root$doc" ] || fail "la documentación que nombra la unidad ($doc) no se instala"
else
  fail "falta la unidad $unit"
fi
conf=$root/etc/borvan/appserver.conf
if [ -f "$conf" ]; then
  [ "$(stat -c %a "$conf")" = 600 ] || fail "appserver.conf tiene modo $(stat -c %a "$conf")"
  for key in listen certificate key protocol alias server user password reader_user reader_password; do
    grep -q "^$key=" "$conf" || fail "appserver.conf no tiene $key"
  done
  for section in service tls database; do
    grep -qx "\[$section\]" "$conf" || fail "appserver.conf no tiene la sección [$section]"
  done
else
  fail "falta $conf"
fi

# The installed programs start from the scratch root.
"$usr/bin/borvan-shell" --version >/dev/null || fail "borvan-shell --version no arranca"
"$usr/bin/borvan-admin" --help >/dev/null || fail "borvan-admin --help no arranca"
for program in "${programs[@]}"; do
  [ "$program" = borvan-shell ] && continue
  "$usr/bin/$program" --version | grep -qx "$program [0-9.]*" || fail "$program --version no dice su versión"
done

if [ "$failures" -gt 0 ]; then
  echo "$failures comprobaciones fallaron" >&2
  exit 1
fi
echo "Instalación correcta en $root"
