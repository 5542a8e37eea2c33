#!/usr/bin/env bash
# Regenerates docs/ from the schemas the provider serves, the hand-written
# parts in templates/ and the examples in examples/.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${QUERN_BUILD_DIR:-build}"
[ -f "$build_dir/build.ninja" ] || cmake -S . -B "$build_dir" -G Ninja >/dev/null
cmake --build "$build_dir" --target quern-docgen >/dev/null
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
"$build_dir/tools/docgen/quern-docgen" --root . --out "$out"
rm -rf docs
cp -r "$out" docs
