#!/usr/bin/env bash
# Configures and builds into build/ (extra CMake arguments are passed on).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${QUERN_BUILD_DIR:-build}"
cmake -S . -B "$build_dir" -G Ninja "$@" >/dev/null
cmake --build "$build_dir"
