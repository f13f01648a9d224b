#!/usr/bin/env bash
# Builds the benchmarks (optimised) and runs them on SQLite and on a throwaway PostgreSQL
# server; each program prints the ratios against its raw baselines at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
dpkg-query -W -f='${Status}' libbenchmark-dev 2>/dev/null | grep -q "install ok installed" || {
  as_root=(); [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  "${as_root[@]}" apt-get install -y -qq libbenchmark-dev
}
scripts/build.sh bench
# Arguments (a --benchmark_filter, say) go to every benchmark program.
exec scripts/with-postgres.sh bash -c 'build/bench/bin/bench_datasets "$@" && build/bench/bin/bench_entry "$@" && build/bench/bin/bench_listing "$@" && build/bench/bin/bench_service "$@" && build/bench/bin/bench_attack "$@" && build/bench/bin/bench_history "$@" && build/bench/bin/bench_import "$@"' bench "$@"
