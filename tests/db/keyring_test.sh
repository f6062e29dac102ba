#!/usr/bin/env bash
# Runs the credential-store tests against a real gnome-keyring daemon in a private D-Bus
# session. The daemon keeps its keyring in a throw-away folder, unlocked with a throw-away
# password, so a developer's own login keyring is never touched.
set -euo pipefail
build=${1:-build}
tests=$(cd "$build" && pwd)/orlo_tests
exec dbus-run-session -- bash -c '
  d=$(mktemp -d); trap "rm -rf $d" EXIT
  echo -n throwaway | XDG_DATA_HOME=$d gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
  ORLO_KEYRING_TEST=1 "$0" --gtest_filter="KeyringReal*"
' "$tests"
