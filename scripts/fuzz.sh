#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/*_fuzz.cpp) with clang into build-fuzz
# and runs each for a bounded time, starting from its committed seeds in
# fuzz/corpus/<target> (which hold the inputs of every fault found so far).
# Fails on any crash, failed check, sanitizer report, leak or timeout; the
# input that did it is kept under build-fuzz/findings/<target>/.
#
#   scripts/fuzz.sh [seconds per target, default 60] [target ...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
build=build-fuzz

if [ "$#" -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for f in fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DQUERN_FUZZ=ON -DQUERN_TESTS=OFF >/dev/null
# Only the fuzz targets: the other programs are not linked with the fuzzing runtime.
cmake --build "$build" --target "${targets[@]}"

# Half the cores, since each target runs on one and the machine may be shared.
parallel=$(( $(nproc) / 2 ))
[ "$parallel" -ge 1 ] || parallel=1
findings="$build/findings"
rm -rf "$findings"
mkdir -p "$findings"

run() {
  local t="$1" out="$findings/$1"
  mkdir -p "$out/corpus" "fuzz/corpus/${t%_fuzz}"
  local start=$SECONDS status=0
  # New inputs go to the scratch corpus, never into the committed seeds.
  "$build/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$out/" "$out/corpus" "fuzz/corpus/${t%_fuzz}" \
    >"$out/log" 2>&1 || status=$?
  local runs
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out/log" | grep -o '[0-9]*$' || echo "?")
  if [ "$status" -ne 0 ]; then
    echo "FAIL $t after $((SECONDS - start)) s (exit $status); log and input in $out"
    grep -E 'fuzz check failed|ERROR|SUMMARY|runtime error|Test unit written' "$out/log" | head -n 8 || true
    return 1
  fi
  echo "ok   $t: $runs runs in $((SECONDS - start)) s"
}

failed=0
pids=()
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do sleep 1; done
  run "$t" &
  pids+=($!)
done
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || failed=1
done
if [ "$failed" -ne 0 ]; then
  echo "fuzzing found faults"
  exit 1
fi
echo "fuzzing: ${#targets[@]} targets, ${seconds} s each, no fault"
