#!/usr/bin/env bash
# The ThreadSanitizer suite: the library, the executable and the concurrency tests (dispatch,
# settings store, run time, asynchronous mutex, loopback host, credential store) built with
# -fsanitize=thread in a folder of their own, then run. Any report, from the tests or from the
# executable they start, fails the suite. The credential store's tests against a real keyring
# daemon skip here; `tests/db/keyring_test.sh build-tsan` runs them with this build. With --all (make check-sanitize), every C++ test is built and run so,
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
# Only what the suite runs: its tests and the program they start (and, with --all, the probe of
# the suppressions below).
targets=(orlo_tests)
[[ $only == OFF ]] && targets+=(orlo_idle_race)
cmake --build "$dir" -j "$jobs" --target "${targets[@]}"

reports="$(cd "$dir" && pwd)/sanitizer-reports"
rm -rf "$reports" && mkdir -p "$reports"
# GLib's own slice allocator hands memory between threads in ways ThreadSanitizer cannot see;
# with plain malloc every hand-off goes through its allocator. What GLib and the libraries built
# on it do for themselves is ignored by tests/sanitizers/tsan.supp.
export G_SLICE=always-malloc
supp="suppressions=$root/tests/sanitizers/tsan.supp print_suppressions=0"
export TSAN_OPTIONS="log_path=$reports/tsan second_deadlock_stack=1 $supp"
# Three loopback tests push tens of MiB through the host to check its size bounds; under
# ThreadSanitizer each takes minutes. The plain run and make check-sanitize cover them.
heavy='LargeBodiesAreAcceptedUpToTheLimit|OneLargeEventIsDeliveredNotTakenForABacklog|SlowEventClientIsDroppedWithoutStallingEmit'
# A fourth reads 25 MiB from each of 40 sockets one after the other: beside the whole suite it
# takes six minutes, and the sockets it reads last wait long enough to be dropped as stalled.
[[ $only == OFF ]] && heavy+='|EventsAreHeldOnceForAllSocketsAndTheSlowestIsDropped'
status=0
# The real keyring and the window's GUI tests need a session bus and a display: the plain and
# the AddressSanitizer runs cover them.
ctest --test-dir "$dir" -j "$jobs" --output-on-failure -E "$heavy|^KeyringReal|^WindowGui" || status=1
bash "$root/scripts/sanitizer-reports.sh" "$reports" || status=1

if [[ $only == OFF ]]; then
  echo "The suppressions hide no data race of ours inside a GLib callback:"
  probe=$(mktemp -d)
  TSAN_OPTIONS="log_path=$probe/tsan $supp" "$dir/orlo_idle_race" >/dev/null 2>&1 || true
  if grep -qs "race_in_idle_callback" "$probe"/tsan.*; then
    echo "reported, as it must be"
  else
    echo "FAIL: a data race inside a GLib idle callback was not reported" >&2
    status=1
  fi
  rm -rf "$probe"
fi
exit $status
