#!/usr/bin/env bash
# The ThreadSanitizer suite: the library, the executable and the concurrency tests (dispatch,
# settings store, run time, asynchronous mutex, loopback host) built with -fsanitize=thread in
# a folder of their own, then run. Any report, from the tests or from the executable they
# start, fails the suite. With --all (make check-sanitize), every C++ test is built and run so,
# in build-tsan-full: the relay, tool servers, tasks, jobs, webhooks, sync, speech and model
# downloads start threads of their own.
#
# usage: scripts/tsan-suite.sh [--all] [build-folder]   (JOBS sets the parallelism)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
only=ON default_dir=build-tsan
if [[ "${1:-}" == "--all" ]]; then
  only=OFF default_dir=build-tsan-full
  shift
fi
dir=${1:-$default_dir}
jobs=${JOBS:-$(nproc)}

cmake -S . -B "$dir" -G Ninja -DORLO_SANITIZE=thread -DORLO_CONCURRENCY_TESTS_ONLY=$only >/dev/null
# Only what the suite runs: its tests and the program they start.
cmake --build "$dir" -j "$jobs" --target orlo_tests

reports="$(cd "$dir" && pwd)/sanitizer-reports"
rm -rf "$reports" && mkdir -p "$reports"
export TSAN_OPTIONS="log_path=$reports/tsan second_deadlock_stack=1"
# Three loopback tests push tens of MiB through the host to check its size bounds; under
# ThreadSanitizer each takes minutes. The plain run and make check-sanitize cover them.
heavy='LargeBodiesAreAcceptedUpToTheLimit|OneLargeEventIsDeliveredNotTakenForABacklog|SlowEventClientIsDroppedWithoutStallingEmit'
status=0
# The real keyring and the window's GUI tests need a session bus and a display: the plain and
# the AddressSanitizer runs cover them.
ctest --test-dir "$dir" -j "$jobs" --output-on-failure -E "$heavy|^KeyringReal|^WindowGui" || status=1
bash "$root/scripts/sanitizer-reports.sh" "$reports" || status=1
exit $status
