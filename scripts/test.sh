#!/usr/bin/env bash
# Installs what is missing, checks the format, builds, runs clang-tidy, and
# runs every test: unit tests, the protocol-level end-to-end tests (the
# release package's too), the tests under real Terraform and OpenTofu (every
# version the provider is tested with), and whether docs/ is up to date.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/format.sh --check
scripts/build.sh
scripts/tidy.sh
scripts/release-signed.sh
scripts/install-terraform.sh
ctest --test-dir build --output-on-failure -j "$(nproc)"
export QUERN_PROVIDER_BINARY="$PWD/build/terraform-provider-quern"
# The release tests also check the signature and build the release again.
export QUERN_RELEASE_DIST="$PWD/build-release/dist" QUERN_RELEASE_SIGNED=1 QUERN_RELEASE_REBUILD=1
# Separate runs: the two suites name their modules alike.
/usr/bin/python3 -m pytest -q -p no:cacheprovider tests/e2e
# The TLS cases again on the release binary: with OpenSSL linked in, TLS is
# served by a provider of only the algorithms it needs (plugin/tls.h).
QUERN_PROVIDER_BINARY="$PWD/build-release/linux_amd64/terraform-provider-quern" \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/e2e/test_serving.py -k "tls or client"
# On every CLI of the matrix, in parallel: each case runs its own Terraform.
/usr/bin/python3 -m pytest -q -p no:cacheprovider -n "$(nproc)" tests/terraform
scripts/check-docs.sh
# Hardening: the suites again under ASan+UBSan and TSan, then each fuzz target for a minute.
scripts/sanitize.sh
scripts/fuzz.sh 60
