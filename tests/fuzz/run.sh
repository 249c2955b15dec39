#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and UBSan) in their
# own build folder and runs each one for a bounded time, side by side, on its
# seed corpus (tests/fuzz/corpus/TARGET) plus what earlier runs found (kept
# in BUILD_DIR/corpus/TARGET, outside the repository). A crash, a leak, a
# sanitizer report or a time-out fails the run and leaves the input in
# BUILD_DIR/artifacts/; reproduce with BUILD_DIR/fuzz/TARGET FILE and add it
# as a regression case to the unit tests.
#   tests/fuzz/run.sh [BUILD_DIR]        (default: build-fuzz/ in the repository)
# Environment: ZK_FUZZ_SECONDS (per target, default 20), ZK_FUZZ_TARGETS
# (names, default all).
set -euo pipefail
REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$REPO/build-fuzz}
seconds=${ZK_FUZZ_SECONDS:-20}

CC=clang CXX=clang++ cmake -S "$REPO" -B "$build" -G Ninja -DZK_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
nice -n 5 cmake --build "$build" -j"$(( $(nproc) < 8 ? $(nproc) : 8 ))" --target fuzzers

read -r -a targets <<<"${ZK_FUZZ_TARGETS:-$(cd "$REPO/tests/fuzz/corpus" && echo *)}"
mkdir -p "$build/artifacts" "$build/logs"
pids=()
for t in "${targets[@]}"; do
  [[ -x "$build/fuzz/$t" ]] || { echo "fuzz: no target $t" >&2; exit 1; }
  mkdir -p "$build/corpus/$t"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    nice -n 5 "$build/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$t-" "$build/corpus/$t" "$REPO/tests/fuzz/corpus/$t" \
    >"$build/logs/$t.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/logs/$t.log" | grep -o '[0-9]*$' || echo '?')
    echo "fuzz: $t: $runs inputs in ${seconds} s, no fault"
  else
    failed=1
    echo "fuzz: $t FAILED (log $build/logs/$t.log):" >&2
    grep -E 'ERROR|SUMMARY|runtime error|Test unit written' "$build/logs/$t.log" | head -n 8 >&2 || tail -n 20 "$build/logs/$t.log" >&2
  fi
done
exit $failed
