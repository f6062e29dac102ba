#!/usr/bin/env bash
# Dispatch fuzzing under ASan + UBSan: every command of the table through the loopback host of
# the sanitized test entry point, 8 runs x 12,500 calls (100,000) from six clients each, the
# runs side by side (each its own program); then any sanitizer report fails the run. Builds
# build-asan as check-sanitize does.
#   scripts/dispatch-fuzz.sh [calls per run, default 12500] [build folder, default build-asan]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
calls=${1:-12500}
dir=${2:-build-asan}
cmake -S . -B "$dir" -G Ninja -DORLO_SANITIZE=address >/dev/null
cmake --build "$dir" -j "${JOBS:-$(nproc)}" --target orlo_tests orlo-desktop-testhost
reports="$root/$dir/sanitizer-reports-dispatch-fuzz"
rm -rf "$reports" && mkdir -p "$reports"
export ASAN_OPTIONS="log_path=$reports/asan detect_leaks=1"
export LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp print_suppressions=0"
export UBSAN_OPTIONS="log_path=$reports/ubsan print_stacktrace=1"
status=0
logs="$root/$dir/dispatch-fuzz-logs"
rm -rf "$logs" && mkdir -p "$logs"
pids=()
for run in 0 1 2 3 4 5 6 7; do
  ORLO_DISPATCH_FUZZ_CALLS=$calls "$dir/orlo_tests" --gtest_filter="Runs/DispatchFuzz.*/$run" \
    >"$logs/run-$run.log" 2>&1 &
  pids+=($!)
done
for run in 0 1 2 3 4 5 6 7; do
  if wait "${pids[$run]}"; then
    grep -h '^dispatch fuzz:' "$logs/run-$run.log" || true
  else
    echo "run $run FAILED:" >&2
    cat "$logs/run-$run.log" >&2
    status=1
  fi
done
bash scripts/sanitizer-reports.sh "$reports" || status=1
exit $status
