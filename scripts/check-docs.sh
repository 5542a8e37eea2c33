#!/usr/bin/env bash
# Fails when docs/ differs from what scripts/docs.sh would write now.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${QUERN_BUILD_DIR:-build}"
[ -f "$build_dir/build.ninja" ] || cmake -S . -B "$build_dir" -G Ninja >/dev/null
cmake --build "$build_dir" --target quern-docgen >/dev/null
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
"$build_dir/tools/docgen/quern-docgen" --root . --out "$out"
if ! diff -ruN docs "$out" >"$out.diff"; then
  cat "$out.diff"
  rm -f "$out.diff"
  echo "docs/ is out of date: run scripts/docs.sh and commit the result" >&2
  exit 1
fi
rm -f "$out.diff"
