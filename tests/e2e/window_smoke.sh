#!/usr/bin/env bash
# Window smoke test: starts the real program under a virtual X server, waits until the
# window reports its page as loaded and its first screen is drawn (a screenshot that is not
# blank), then ends the program with SIGTERM and requires exit status 0. Afterwards it runs the GUI tests of the
# test binary (the bridge driven from a real page) under the same kind of server.
#
# usage: tests/e2e/window_smoke.sh [path/to/orlo-desktop]
# The screenshot goes to $ORLO_SMOKE_OUT (default: a temporary folder, path printed).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)

if [[ "${1:-}" == "--inside-x" ]]; then
  exe=$2 work=$3
  log="$work/program.log"
  # Per-run data folders: nothing is read from or written to the user's own.
  export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
  export NO_AT_BRIDGE=1  # no accessibility bus in the virtual display
  "$exe" >"$log" 2>&1 &
  pid=$!
  # Ends the program as the desktop does (SIGTERM) unless it has ended already, and gives its
  # exit status; one that does not end within 5 s is killed and counts as a failure. A sanitizer
  # build gets ORLO_SMOKE_QUIT_SECONDS: its leak check runs after the program's own quit.
  quit_s=${ORLO_SMOKE_QUIT_SECONDS:-5}
  finish() {
    if kill -0 "$pid" 2>/dev/null; then
      kill -TERM "$pid" 2>/dev/null || true
      for _ in $(seq 1 $((quit_s * 10))); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      if kill -0 "$pid" 2>/dev/null; then
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        echo "FAIL: the program did not end within $quit_s s of SIGTERM" >&2
        return 1
      fi
    fi
    local rc=0
    wait "$pid" || rc=$?
    pid=
    if ((rc != 0)); then
      echo "FAIL: the program exited with status $rc" >&2
      return 1
    fi
  }
  trap 'if [[ -n "$pid" ]]; then kill -KILL "$pid" 2>/dev/null || true; fi' EXIT

  loaded=0
  for _ in $(seq 1 600); do
    if grep -q "window: page loaded" "$log"; then loaded=1; break; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if ((!loaded)); then
    echo "FAIL: the window did not report a loaded page" >&2
    cat "$log" >&2
    finish || true
    exit 1
  fi
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "FAIL: the program ended after loading" >&2
    finish || true
    cat "$log" >&2
    exit 1
  fi

  # The page's first screen: screenshots of the virtual screen through GDK until one shows a
  # drawn page (the login page's text and images give many colours; an empty or plain grey
  # window gives a handful), for at most 30 s. A screen that never gets drawn fails.
  if /usr/bin/python3 -c 'import gi; gi.require_version("Gdk", "3.0")' 2>/dev/null; then
    if ! /usr/bin/python3 - "$work/window.png" <<'PY'; then
import sys, time
import gi
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk

MIN_COLOURS = 64  # a drawn screen of text has hundreds; a blank or one-colour frame a few

def colours(shot):
    data, stride, n = shot.get_pixels(), shot.get_rowstride(), shot.get_n_channels()
    seen = set()
    for y in range(0, shot.get_height(), 2):
        row = data[y * stride : y * stride + shot.get_width() * n]
        for x in range(0, len(row), n * 2):
            seen.add(row[x : x + 3])
        if len(seen) >= MIN_COLOURS:
            break
    return len(seen)

deadline = time.monotonic() + 30
while True:
    root = Gdk.get_default_root_window()
    shot = Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())
    found = colours(shot) if shot is not None else 0
    if found >= MIN_COLOURS or time.monotonic() > deadline:
        if shot is not None:
            shot.savev(sys.argv[1], "png", [], [])
        break
    time.sleep(0.2)
if found < MIN_COLOURS:
    print(f"FAIL: the window stayed blank ({found} colours on screen)", file=sys.stderr)
    sys.exit(1)
PY
      echo "screenshot: $work/window.png" >&2
      finish || true
      exit 1
    fi
    echo "screenshot: $work/window.png"
  else
    echo "FAIL: python3-gi with GDK is needed to see the window drawn" >&2
    finish || true
    exit 1
  fi
  grep -q "window: opened orlo://localhost/index.html" "$log" || { echo "FAIL: no window start line" >&2; exit 1; }
  # A second start on the same data folder brings this window to the front and ends with 0.
  second_rc=0
  timeout 30 "$exe" >"$work/second.log" 2>&1 || second_rc=$?
  if ((second_rc != 0)) || ! grep -q "already running" "$work/second.log"; then
    echo "FAIL: a second start ended with status $second_rc" >&2
    cat "$work/second.log" >&2
    finish || true
    exit 1
  fi
  for _ in $(seq 1 50); do grep -q "window: brought to the front" "$log" && break; sleep 0.1; done
  grep -q "window: brought to the front" "$log" || { echo "FAIL: the window was not brought to the front" >&2; finish || true; exit 1; }
  finish || { cat "$log" >&2; exit 1; }
  echo "PASS: window opened, loaded its page and closed with status 0"
  exit 0
fi

exe=${1:-$root/build/orlo-desktop}
[[ -x "$exe" ]] || { echo "no executable at $exe" >&2; exit 2; }
work=${ORLO_SMOKE_OUT:-$(mktemp -d /tmp/orlo-window-smoke-XXXXXX)}
mkdir -p "$work"

xvfb-run -a -s "-screen 0 1600x1200x24" bash "$0" --inside-x "$exe" "$work"

tests="$(dirname "$exe")/orlo_tests"
if [[ -x "$tests" ]]; then
  # Each GUI test in a process of its own, as they open the one window of the process.
  for t in $("$tests" --gtest_list_tests --gtest_filter='WindowGui*' | awk '/^[^ ]/{s=$1} /^  /{print s $1}'); do
    XDG_DATA_HOME="$work/gui-data" NO_AT_BRIDGE=1 xvfb-run -a "$tests" --gtest_filter="$t"
  done
fi
