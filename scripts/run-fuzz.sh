#!/bin/bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for a bounded
# time on its seed corpus. Usage: scripts/run-fuzz.sh [seconds-per-target] [target...]
# FUZZ_WORKERS=N runs N fuzzing processes per target (libFuzzer's fork mode); the first
# crash still ends the target's run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-60}
shift || true
targets=${*:-"gedcom_lines columns comparator whole_run index_reader"}
sh scripts/install-deps.sh fuzz
CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLACEDATE_FUZZ=ON \
  -DPLACEDATE_TESTS=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)" >/dev/null
workers=${FUZZ_WORKERS:-1}
parallel=""
if [ "$workers" -gt 1 ]; then parallel="-fork=$workers"; fi
status=0
for t in $targets; do
  # Absolute paths: the whole-run targets work in a scratch directory of their own.
  seeds=$root/fuzz/corpus/$t
  work=$root/build-fuzz/corpus-$t
  mkdir -p "$work"
  echo "== fuzz_$t for ${seconds}s"
  if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      "$root/build-fuzz/fuzz/fuzz_$t" $parallel -max_total_time="$seconds" -max_len=200000 -timeout=10 \
      -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$root/build-fuzz/crash-$t-" \
      "$work" "$seeds" \
      >build-fuzz/fuzz-$t.log 2>&1; then
    echo "fuzz_$t FAILED; see build-fuzz/fuzz-$t.log"
    tail -40 build-fuzz/fuzz-$t.log
    status=1
  else
    grep -E "stat::number_of_executed_units|stat::peak_rss_mb" build-fuzz/fuzz-$t.log || true
    grep -E "^#[0-9]+ +DONE|^#[0-9]+: cov" build-fuzz/fuzz-$t.log | tail -1 || true
  fi
done
exit $status
