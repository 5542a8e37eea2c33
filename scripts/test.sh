#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: unit tests, the
# protocol-level end-to-end tests and the tests under real Terraform.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
scripts/check-docs.sh
scripts/install-terraform.sh
ctest --test-dir build --output-on-failure -j "$(nproc)"
export QUERN_PROVIDER_BINARY="$PWD/build/terraform-provider-quern"
# Separate runs: the two suites name their modules alike.
/usr/bin/python3 -m pytest -q -p no:cacheprovider tests/e2e
/usr/bin/python3 -m pytest -q -p no:cacheprovider tests/terraform
