#!/usr/bin/env bash
# Installs what is missing, builds, and starts the provider in debug mode:
# it prints the TF_REATTACH_PROVIDERS line to paste into the shell that runs
# Terraform, and serves until interrupted (Ctrl-C).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
exec build/terraform-provider-quern -debug
