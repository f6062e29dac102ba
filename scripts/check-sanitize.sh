#!/usr/bin/env bash
# make check-sanitize: every C++ suite built with AddressSanitizer and UndefinedBehaviorSanitizer
# in build-asan (the keyring test in a private D-Bus session, the window smoke test and the GUI
# tests under Xvfb), then every C++ test built with ThreadSanitizer in build-tsan-full. What
# system libraries keep until exit is suppressed by tests/sanitizers/lsan.supp, and a deliberate
# leak inside a GLib callback must still be reported; any other report fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
dir=${1:-build-asan}
jobs=${JOBS:-$(nproc)}
status=0

step() { printf '\n=== %s ===\n' "$1"; }

step "AddressSanitizer + UndefinedBehaviorSanitizer build"
cmake -S . -B "$dir" -G Ninja -DORLO_SANITIZE=address >/dev/null
cmake --build "$dir" -j "$jobs"

reports="$root/$dir/sanitizer-reports"
rm -rf "$reports" && mkdir -p "$reports"
asan="log_path=$reports/asan detect_leaks=1"
lsan="suppressions=$root/tests/sanitizers/lsan.supp print_suppressions=0"
export UBSAN_OPTIONS="log_path=$reports/ubsan print_stacktrace=1"

step "C++ tests (ASan + UBSan)"
ASAN_OPTIONS=$asan LSAN_OPTIONS=$lsan \
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure -E '^KeyringReal|^WindowGui' || status=1
step "Credential store against a real keyring daemon (ASan + UBSan)"
ASAN_OPTIONS=$asan LSAN_OPTIONS=$lsan bash tests/db/keyring_test.sh "$dir" || status=1
step "Window smoke test and GUI tests (ASan + UBSan)"
# WebKit's threads crash LeakSanitizer's scan of dynamic thread-local storage, so that scan is
# off here; full allocation stacks let the suppressions see the system library that leaked.
# Leaks do not change the exit status here: what library threads keep reads as leaked without
# the thread-local scan, so scripts/sanitizer-reports.sh judges the leak reports instead.
window_asan="$asan fast_unwind_on_malloc=0 malloc_context_size=64"
ASAN_OPTIONS=$window_asan LSAN_OPTIONS="$lsan use_tls=0 exitcode=0" ORLO_SMOKE_QUIT_SECONDS=60 \
  bash tests/e2e/window_smoke.sh "$root/$dir/orlo-desktop" || status=1
bash scripts/sanitizer-reports.sh "$reports" || status=1

step "The leak suppressions hide no leak of ours inside a GLib callback"
probe=$(mktemp -d)
ASAN_OPTIONS="log_path=$probe/asan detect_leaks=1 fast_unwind_on_malloc=0" LSAN_OPTIONS="$lsan use_tls=0" \
  "$dir/orlo_idle_leak" >/dev/null 2>&1 || true
if grep -qs "leak_in_idle_callback" "$probe"/asan.*; then
  echo "reported, as it must be"
else
  echo "FAIL: a leak inside a GLib idle callback was not reported" >&2
  status=1
fi
rm -rf "$probe"

step "ThreadSanitizer, every C++ test"
bash scripts/tsan-suite.sh --all || status=1
exit $status
