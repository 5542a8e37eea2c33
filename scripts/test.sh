#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
ctest --test-dir build --output-on-failure -j "$(nproc)"
if compgen -G "tests/e2e/test_*.py" >/dev/null; then
  QUERN_PROVIDER_BINARY="$PWD/build/terraform-provider-quern" /usr/bin/python3 -m pytest -q tests/e2e
fi
