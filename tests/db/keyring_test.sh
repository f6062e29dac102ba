#!/usr/bin/env bash
# Runs the credential-store tests against a real gnome-keyring daemon in a private D-Bus
# session. The daemon keeps its keyring (and its control folder) in a throw-away folder, unlocked
# with a throw-away password, so a developer's own login keyring is never touched: the folder is
# also in the environment the bus starts a daemon with on demand, and the tests that stop the
# daemon start it again on it (ORLO_KEYRING_DATA). They run twice: on a bus with Debian's session
# configuration, and on one with dbus-daemon's built-in limits.
set -euo pipefail
build=${1:-build}
tests=$(cd "$build" && pwd)/orlo_tests
here=$(cd "$(dirname "$0")" && pwd)
run() {
  local d status=0
  d=$(mktemp -d)
  XDG_DATA_HOME=$d XDG_RUNTIME_DIR=$d ORLO_KEYRING_DATA=$d dbus-run-session "$@" -- bash -c '
    echo -n throwaway | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
    ORLO_KEYRING_TEST=1 "$0" --gtest_filter="KeyringReal*"
  ' "$tests" || status=1
  rm -rf "$d"
  return $status
}
run || status=1
run --config-file="$here/builtin_limits_session.conf" || status=1
exit ${status:-0}
