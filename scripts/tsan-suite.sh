#!/usr/bin/env bash
# The ThreadSanitizer suite: the library, the executable and the concurrency tests (dispatch,
# settings store, run time, asynchronous mutex, loopback host) built with -fsanitize=thread in
# a folder of their own, then run. Any report, from the tests or from the executable they
# start, fails the suite.
#
# usage: scripts/tsan-suite.sh [build-folder]   (default build-tsan; JOBS sets the parallelism)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
dir=${1:-build-tsan}
jobs=${JOBS:-$(nproc)}

cmake -S . -B "$dir" -G Ninja -DORLO_SANITIZE=thread -DORLO_CONCURRENCY_TESTS_ONLY=ON >/dev/null
# Only what the suite runs: its tests and the program they start.
cmake --build "$dir" -j "$jobs" --target orlo_tests

reports="$(cd "$dir" && pwd)/sanitizer-reports"
rm -rf "$reports" && mkdir -p "$reports"
export TSAN_OPTIONS="log_path=$reports/tsan second_deadlock_stack=1"
# Three loopback tests push tens of MiB through the host to check its size bounds; under
# ThreadSanitizer each takes minutes. The plain run and make check-sanitize cover them.
heavy='LargeBodiesAreAcceptedUpToTheLimit|OneLargeEventIsDeliveredNotTakenForABacklog|SlowEventClientIsDroppedWithoutStallingEmit'
status=0
ctest --test-dir "$dir" -j "$jobs" --output-on-failure -E "$heavy" || status=1
bash "$root/scripts/sanitizer-reports.sh" "$reports" || status=1
exit $status
