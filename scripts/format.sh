#!/usr/bin/env bash
# Formats every tracked C++ file with the tree's .clang-format.
# --check: change nothing, list the files that drift and fail if any does.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--check" ]; then
  drift=()
  for f in "${files[@]}"; do
    clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || drift+=("$f")
  done
  if [ "${#drift[@]}" -gt 0 ]; then
    printf 'not formatted: %s\n' "${drift[@]}" >&2
    echo "run scripts/format.sh" >&2
    exit 1
  fi
  exit 0
fi
clang-format -i "${files[@]}"
