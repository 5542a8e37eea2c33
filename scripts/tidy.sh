#!/usr/bin/env bash
# Runs clang-tidy with the tree's .clang-tidy over every source file under
# src/, in parallel, from the compile commands of a configured build
# (scripts/build.sh writes build/compile_commands.json). Fails on any finding.
#
#   scripts/tidy.sh [build dir, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${1:-${QUERN_BUILD_DIR:-build}}"
if [ ! -f "$build_dir/compile_commands.json" ]; then
  echo "no $build_dir/compile_commands.json: run scripts/build.sh first" >&2
  exit 1
fi
jobs="${QUERN_TIDY_JOBS:-$(nproc)}"
# Only the files of src/; generated protobuf code lives in the build dir.
run-clang-tidy -p "$build_dir" -j "$jobs" -quiet "$PWD/src/" >"$build_dir/tidy.log" 2>&1 || status=$?
if grep -qE '(warning|error): ' "$build_dir/tidy.log" || [ "${status:-0}" -ne 0 ]; then
  sed 's/\x1b\[[0-9;]*m//g' "$build_dir/tidy.log" | grep -E -A3 '(warning|error): ' >&2 || cat "$build_dir/tidy.log" >&2
  echo "clang-tidy found problems (full log: $build_dir/tidy.log)" >&2
  exit 1
fi
echo "clang-tidy: no findings"
