#!/usr/bin/env bash
# The test suites once more under the sanitizers; any report fails.
#
# build-asan: AddressSanitizer with UndefinedBehaviorSanitizer (no recovery),
#   runs every unit test and the protocol end-to-end tests against that binary.
# build-tsan: ThreadSanitizer, runs the concurrency tests: 64 threads straight
#   into the provider service, and 64 clients through gRPC to the binary.
#
# Reports go to files under build-*/sanitizer-reports, so that a provider
# process that dies of one is noticed even where its test does not look at
# its exit or its stderr.
set -euo pipefail
cd "$(dirname "$0")/.."
supp="$PWD/scripts/sanitizers"

fail_on_reports() {
  local dir="$1"
  if compgen -G "$dir/*" >/dev/null; then
    echo "sanitizer reports in $dir:"
    for f in "$dir"/*; do
      echo "--- $f"
      head -n 60 "$f"
    done
    exit 1
  fi
}

step() { echo "== $1 ($(date +%T))"; }

# ---- AddressSanitizer + UndefinedBehaviorSanitizer ----
step "ASan+UBSan build"
cmake -S . -B build-asan -G Ninja -DQUERN_SANITIZE=address,undefined \
  -DCMAKE_C_FLAGS=-fno-sanitize-recover=all -DCMAKE_CXX_FLAGS=-fno-sanitize-recover=all >/dev/null
cmake --build build-asan

reports="$PWD/build-asan/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:log_path=$reports/asan"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan"

step "ASan+UBSan unit tests"
ctest --test-dir build-asan --output-on-failure -j "$(nproc)"
fail_on_reports "$reports"

step "ASan+UBSan end-to-end tests"
QUERN_PROVIDER_BINARY="$PWD/build-asan/terraform-provider-quern" \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/e2e
fail_on_reports "$reports"
unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS

# ---- ThreadSanitizer ----
step "TSan build"
cmake -S . -B build-tsan -G Ninja -DQUERN_SANITIZE=thread >/dev/null
cmake --build build-tsan --target terraform-provider-quern provider_tests

reports="$PWD/build-tsan/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
step "TSan: threads into the provider service"
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:log_path=$reports/tsan" \
  build-tsan/tests/provider_tests --gtest_filter='ProviderConcurrency.*'
fail_on_reports "$reports"

# Debian's gRPC, protobuf and OpenSSL are not built for the sanitizer, so it
# cannot see how they hand memory from one thread to the next and reports
# every such handover. ignore_noninstrumented_modules drops what happens
# inside those libraries; our code stays watched (see scripts/sanitizers/README).
step "TSan: clients through gRPC"
TSAN_OPTIONS="halt_on_error=1:ignore_noninstrumented_modules=1:log_path=$reports/tsan" \
  QUERN_PROVIDER_BINARY="$PWD/build-tsan/terraform-provider-quern" \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/e2e/test_stress.py
fail_on_reports "$reports"
step "sanitizers: no report"
