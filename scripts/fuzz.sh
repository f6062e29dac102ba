#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) in their own build folder and runs each
# for a fixed time from the seed corpus in tests/fuzz/corpus/<target>. New inputs go to a scratch
# folder (the seed corpus stays as committed); a crash leaves its input in <build>/crashes and
# fails the run: keep that input in tests/fuzz/corpus/<target> with the fix.
#   scripts/fuzz.sh [seconds per target, default 60] [build folder, default build-fuzz]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-60}
dir=${2:-build-fuzz}
cxx=${FUZZ_CXX:-clang++-14}
cc=${FUZZ_CC:-clang-14}
if ! command -v "$cxx" >/dev/null; then
  echo "fuzz: $cxx is missing (apt-get install clang-14 libclang-rt-14-dev)" >&2
  exit 1
fi
cmake -S tests/fuzz -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" >/dev/null
cmake --build "$dir" -j "${JOBS:-$(nproc)}"

status=0
mkdir -p "$dir/crashes"
for target in json_reader record_readers loopback_request webhook_request stream_lines; do
  scratch="$dir/corpus/$target"
  mkdir -p "$scratch"
  printf 'fuzz %s for %ss: ' "$target" "$seconds"
  log="$dir/$target.log"
  if ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$dir/fuzz_$target" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=10 \
      -print_final_stats=1 -artifact_prefix="$dir/crashes/$target-" \
      "$scratch" "tests/fuzz/corpus/$target" >"$log" 2>&1; then
    grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | sed 's/.*: *//;s/$/ runs, no crash/'
  else
    echo "FAILED"
    tail -40 "$log"
    status=1
  fi
done
exit $status
