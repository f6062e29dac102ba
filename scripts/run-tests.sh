#!/usr/bin/env bash
# Runs every test: the folder layers of src/ (in the documented order, no include cycle) and
# of ui/src (no import cycle, none upwards), the C++ suites (CTest), the
# tool-server protocol's conformance suite, the concurrency tests under ThreadSanitizer (built in "<build>-tsan"), the keyring test against a
# real Secret Service in a private D-Bus session, the interface's unit tests, the end-to-end
# tests in headless Chromium against the test entry point (the same program, with facilities
# for fakes), the window smoke test under Xvfb, and the installed program and its Debian package.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)
status=0

step() { printf '\n=== %s ===\n' "$1"; }

step "Folder layers of src/ (documented order, no include cycle)"
python3 scripts/check-layers.py || status=1

step "Folder layers of ui/src (no import cycle, none upwards)"
python3 scripts/check-ui-layers.py || status=1

step "C++ tests"
# The window and keyring suites run in their own steps below.
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 300 -E '^KeyringReal' || status=1

step "Tool-server protocol conformance suite (client scenarios)"
bash scripts/run-conformance.sh "$build" || status=1

step "Concurrency tests under ThreadSanitizer"
JOBS=$jobs bash scripts/tsan-suite.sh "${build%/}-tsan" || status=1

if command -v clang++-14 >/dev/null; then
  step "Fuzz targets (libFuzzer, a few seconds each)"
  bash scripts/fuzz.sh "${ORLO_FUZZ_SECONDS:-$([[ -n ${ORLO_LONG_TESTS:-} ]] && echo 30 || echo 5)}" "${build%/}-fuzz" || status=1
fi

if [[ -x tests/db/keyring_test.sh ]]; then
  step "Credential store against a real keyring daemon"
  bash tests/db/keyring_test.sh "$build" || status=1
fi

if [[ -f ui/package.json ]]; then
  step "Interface unit tests"
  (cd ui && npm test --silent) || status=1

  step "End-to-end tests (headless Chromium, loopback host of the test entry point)"
  (cd ui && ORLO_TESTHOST="$root/$build/orlo-desktop-testhost" npm run e2e --silent) || status=1
fi

if [[ -x tests/e2e/window_smoke.sh ]]; then
  step "Window smoke test (Xvfb)"
  bash tests/e2e/window_smoke.sh "$root/$build/orlo-desktop" || status=1
fi

if [[ -x tests/packaging/install_test.sh ]]; then
  step "Installed program and Debian package"
  bash tests/packaging/install_test.sh "$build" || status=1
fi

exit $status
