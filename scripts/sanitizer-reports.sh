#!/usr/bin/env bash
# Prints the sanitizer reports left in a folder (the log_path of the sanitizer options) and
# fails when there is any. One kind of report is set apart, not counted: a leak whose stack has
# no frame of ours (no source file of the project, no binary built from it), which only threads
# that system libraries start for themselves produce, when the window run scans without
# thread-local storage. Every other report fails, leaks with a frame of ours included.
#
# usage: scripts/sanitizer-reports.sh <reports-folder>
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
reports=$1
shopt -s nullglob
files=("$reports"/*)
((${#files[@]})) || { echo "no sanitizer reports"; exit 0; }
python3 - "$root" "${files[@]}" <<'PY'
import re, sys

root, files = sys.argv[1], sys.argv[2:]
# A source path of the project (relative to a build folder, or absolute), or a binary built in it.
ours = re.compile(r"(?:\s|\()(?:\.\./(?:src|tests|generated)/|" + re.escape(root) + "/)")
frame = re.compile(r"^\s*#\d+ ")
failing, set_apart = [], 0

def is_ours(line):
    return ours.search(line) is not None

for path in files:
    text = open(path, errors="replace").read()
    if "LeakSanitizer: detected memory leaks" not in text:
        failing.append((path, text))
        continue
    head, _, rest = text.partition("LeakSanitizer: detected memory leaks")
    blocks = re.split(r"\n(?=(?:Direct|Indirect) leak of )", rest)
    kept = []
    for b in blocks:
        if not re.match(r"(?:Direct|Indirect) leak of ", b.lstrip("\n")):
            continue
        frames = [l for l in b.splitlines() if frame.match(l)]
        if any(is_ours(l) for l in frames):
            kept.append(b.strip("\n"))
        else:
            set_apart += 1
    # The head holds only the banner line and "==pid==ERROR: " unless something else was reported.
    if kept or re.sub(r"=+\n|==\d+==ERROR: ", "", head).strip():
        failing.append((path, head + "\n\n".join(kept)))

if set_apart:
    print(f"{set_apart} leak(s) with no frame of ours set apart (system libraries' own threads)")
for path, text in failing:
    print(f"\n--- {path}", file=sys.stderr)
    print(text, file=sys.stderr)
if failing:
    print(f"FAIL: {len(failing)} sanitizer report file(s) in {sys.argv[2].rsplit('/', 1)[0]}", file=sys.stderr)
    sys.exit(1)
print("no sanitizer reports")
PY
