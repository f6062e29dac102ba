#!/usr/bin/env bash
# Prints the sanitizer reports left in a folder (the log_path of the sanitizer options) and
# fails when there is any.
set -euo pipefail
reports=$1
shopt -s nullglob
files=("$reports"/*)
if ((${#files[@]})); then
  for f in "${files[@]}"; do
    printf '\n--- %s\n' "$f" >&2
    cat "$f" >&2
  done
  echo "FAIL: ${#files[@]} sanitizer report file(s) in $reports" >&2
  exit 1
fi
echo "no sanitizer reports"
