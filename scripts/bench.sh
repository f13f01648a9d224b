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
# Arguments (a --benchmark_filter, say) go to every benchmark program. Every program runs;
# the run fails when any of them does, a ratio regressed against bench/reference-ratios.txt
# among the reasons (BORVAN_BENCH_RECORD=1 records this run's ratios as the references).
exec scripts/with-postgres.sh bash -c '
  failed=0
  for program in bench_datasets bench_entry bench_listing bench_service bench_desks bench_attack bench_history bench_import bench_start; do
    build/bench/bin/$program "$@" || { echo "$program failed"; failed=1; }
  done
  exit $failed' bench "$@"
