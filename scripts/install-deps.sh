#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing.
# Usage: scripts/install-deps.sh [run|test|load|fuzz]
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  qt6-svg-dev libqt6svg6 qt6-translations-l10n
  libqt6sql6-sqlite libqt6sql6-psql libsqlite3-dev libpq-dev
  libsodium-dev libxlsxwriter-dev libminizip-dev fonts-liberation2
  libgrpc++-dev libprotobuf-dev protobuf-compiler protobuf-compiler-grpc
  libsystemd-dev libssl-dev libseccomp-dev
)
# systemd for systemd-analyze: the service's unit is verified and its exposure rated, and
# the tests run the service under the unit's system call filter.
# postgresql-client-15 for pgbench, the raw side of bench_desks.
test_packages=(postgresql postgresql-client-15 pgbouncer poppler-utils xvfb xauth binutils unzip openssl systemd)
case "${1:-run}" in
  test) packages+=("${test_packages[@]}") ;;
  # scripts/load-test.sh: the benchmarks' library and the load balancer in front of two
  # services, besides what the tests need.
  load) packages+=("${test_packages[@]}" libbenchmark-dev haproxy) ;;
  # clang 16 with its libFuzzer and sanitizer runtimes, and llvm-symbolizer for the reports
  # (scripts/fuzz.sh); Debian's default clang 14 cannot compile lambdas that capture
  # structured bindings, which the code has.
  fuzz) packages+=(clang-16 libclang-rt-16-dev llvm-16) ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Instalando: ${missing[*]}"
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
