#!/usr/bin/env bash
# Runs the credential-store tests against a real gnome-keyring daemon in a private D-Bus
# session. The daemon keeps its keyring in a throw-away folder, unlocked with a throw-away
# password, so a developer's own login keyring is never touched. They run twice: on a bus with
# Debian's session configuration, and on one with dbus-daemon's built-in limits.
set -euo pipefail
build=${1:-build}
tests=$(cd "$build" && pwd)/orlo_tests
here=$(cd "$(dirname "$0")" && pwd)
run() {
  dbus-run-session "$@" -- bash -c '
    d=$(mktemp -d); trap "rm -rf $d" EXIT
    echo -n throwaway | XDG_DATA_HOME=$d gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
    ORLO_KEYRING_TEST=1 "$0" --gtest_filter="KeyringReal*"
  ' "$tests"
}
run || status=1
run --config-file="$here/builtin_limits_session.conf" || status=1
exit ${status:-0}
