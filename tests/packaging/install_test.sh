#!/usr/bin/env bash
# The installed program: install the build into a throw-away prefix, move the tree elsewhere and
# start it from /; make the Debian package, check it and its launcher and AppStream files, unpack
# it and start that copy too. Each start must serve the page and load the speech libraries from
# its own tree, never from the build machine's folders.
#   tests/packaging/install_test.sh <build folder>
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
work=$(mktemp -d)
pid=""
cleanup() {
  [[ -n "$pid" ]] && kill -9 "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Starts <prefix>/bin/orlo-desktop --serve from / with a fresh data folder, calls a command that
# loads the speech libraries, and checks where they were loaded from.
check_start() {
  local prefix=$1 name=$2
  local data="$work/data-$name"
  # Empty stand-ins of the speech model: enough for the program to load the speech libraries.
  local kokoro="$data/ca.vantel.orlo-desktop/models/kokoro-multi-lang-v1_0"
  mkdir -p "$kokoro"
  : >"$kokoro/model.onnx" && : >"$kokoro/voices.bin" && : >"$kokoro/tokens.txt"
  local out="$work/out-$name"
  # exec: the background job is the program itself, so the kill below reaches it.
  (cd / && exec env -i HOME="$work" PATH=/usr/bin:/bin XDG_DATA_HOME="$data" \
    DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent "$prefix/bin/orlo-desktop" --serve >"$out" 2>&1) &
  pid=$!
  local url=""
  for _ in $(seq 1 150); do
    url=$(sed -n 's/^ORLO Desktop: \(http:[^ ]*\)$/\1/p' "$out" | head -n1)
    [[ -n "$url" ]] && break
    kill -0 "$pid" 2>/dev/null || fail "$name: the program ended before serving: $(cat "$out")"
    sleep 0.1
  done
  [[ -n "$url" ]] || fail "$name: no address line within 15 s"
  local origin=${url%%/\?token=*} token=${url##*token=}
  curl -sf "$origin/?token=$token" -o /dev/null || fail "$name: the page is not served"
  local caps
  caps=$(curl -sf -X POST -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
    -d '{}' "$origin/ipc/get_speech_capabilities") || fail "$name: get_speech_capabilities failed"
  [[ "$caps" == *'"available":true'* ]] || fail "$name: unexpected capabilities $caps"
  # Loading the speech engine maps the library; the empty model is then refused.
  curl -s -X POST -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
    -d '{"text":"hello"}' "$origin/ipc/kokoro_speak" >/dev/null || true
  local expected="$prefix/lib/orlo-desktop/sherpa-onnx/libsherpa-onnx-c-api.so"
  grep -rqF "loaded from $prefix/lib/orlo-desktop/sherpa-onnx" "$data/ca.vantel.orlo-desktop/logs" ||
    fail "$name: the speech library was not loaded from $expected; log: $(cat "$data"/ca.vantel.orlo-desktop/logs/* 2>/dev/null | grep -i sherpa)"
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""
  echo "ok: $name starts from / and loads $expected"
  # Shell tool commands, agents and tool servers run under the keeper beside the libraries. It
  # watches the program through descriptor 4 and ends its command once that closes: a FIFO held
  # open here for reading and writing stands in for the program's pipe.
  local said watch="$work/keeper-watch"
  mkfifo "$watch"
  exec {watch_fd}<>"$watch"
  said=$("$prefix/lib/orlo-desktop/orlo-keeper" --orlo-child-keeper 100 /bin/echo contained 4<&"$watch_fd" 2>&1) ||
    fail "$name: the command keeper does not run: $said"
  exec {watch_fd}>&-
  rm -f "$watch"
  [[ "$said" == contained ]] || fail "$name: the command keeper printed $said"
  echo "ok: $name runs a command under $prefix/lib/orlo-desktop/orlo-keeper"
}

# 1. Install into a throw-away prefix, then move the whole tree.
DESTDIR="$work/stage" cmake --install "$build" --prefix /usr >/dev/null
mv "$work/stage/usr" "$work/moved"
check_start "$work/moved" installed

desktop-file-validate "$work/moved/share/applications/ca.vantel.orlo-desktop.desktop" ||
  fail "desktop-file-validate"
appstreamcli validate --no-net --pedantic "$work/moved/share/metainfo/ca.vantel.orlo-desktop.metainfo.xml" ||
  fail "appstreamcli validate"
for size in 16x16 32x32 128x128 256x256; do
  [[ -f "$work/moved/share/icons/hicolor/$size/apps/ca.vantel.orlo-desktop.png" ]] || fail "icon $size missing"
done
echo "ok: launcher entry, AppStream file and icons validate"

# 2. The Debian package: lintian errors fail the test; warnings are listed.
(cd "$build" && cpack -G DEB -B "$work/pkg" >/dev/null) || fail "cpack"
deb=$(ls "$work"/pkg/*.deb)
lint=$(lintian --no-tag-display-limit "$deb" 2>&1 || true)
echo "$lint" | grep -E '^[WI]:' || true
if echo "$lint" | grep -q '^E:'; then
  echo "$lint" | grep '^E:' >&2
  fail "lintian reports errors"
fi
depends=$(dpkg-deb -f "$deb" Depends)
for need in libc6 libgtk-3-0 libwebkit2gtk-4.1-0 git xdg-utils nodejs; do
  [[ "$depends" == *"$need"* ]] || fail "the package does not depend on $need: $depends"
done
echo "ok: lintian shows no error; Depends: $depends"

# 3. Unpack the package and start that copy.
dpkg-deb -x "$deb" "$work/unpacked"
check_start "$work/unpacked/usr" unpacked
