#!/usr/bin/env bash
# Builds the fuzz targets (the fuzz preset: clang with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each one over its seeds in fuzz/corpus/<target>/
# and then on new inputs for BORVAN_FUZZ_SECONDS seconds (5 by default). Fails on the
# first crash, sanitizer report, leak, hang or broken check; the input that did it is
# left in build/fuzz/findings/<target>/ to replay with build/fuzz/bin/fuzz_<target> FILE.
# Usage: scripts/fuzz.sh [TARGET...]   (default: every target)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

seconds=${BORVAN_FUZZ_SECONDS:-5}
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(separarparametros commatext strtoint sqltext designloader qbe resolver rowcodec sheetreader wirebounds)
fi
export QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-16/bin/llvm-symbolizer
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/fuzz/lsan-suppressions.txt:print_suppressions=0}

failed=()
for t in "${targets[@]}"; do
  bin=build/fuzz/bin/fuzz_$t
  seeds=fuzz/corpus/$t
  findings=build/fuzz/findings/$t
  scratch=$(mktemp -d)   # new inputs go here, so the seeds in the tree stay as they are
  mkdir -p "$findings"
  log=build/fuzz/findings/$t.log
  echo "== $t: $(find "$seeds" -type f | wc -l) semillas, luego ${seconds} s"
  if "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
       -artifact_prefix="$findings/" "$scratch" "$seeds" >"$log" 2>&1; then
    awk '/^stat::number_of_executed_units/ {runs = $2} /^stat::new_units_added/ {added = $2}
         END {printf "   %s ejecuciones, %s entradas nuevas, sin fallos\n", runs, added}' "$log"
  else
    failed+=("$t")
    echo "   FALLO: $t (registro en $log)"
    grep -E -m1 -A25 'ERROR: |runtime error|check failed|==ERROR|deadly signal|timeout' "$log" | sed 's/^/   /' || tail -40 "$log"
  fi
  rm -rf "$scratch"
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "Objetivos con fallos: ${failed[*]}" >&2
  exit 1
fi
echo "Sin fallos en: ${targets[*]}"
