#!/usr/bin/env bash
# Builds the Terraform CLI that the tests drive, from the Go module proxy,
# into build/tools/bin. Reused when the pinned version is already there.
set -euo pipefail
cd "$(dirname "$0")/.."
TERRAFORM_VERSION=1.5.7
tools="${QUERN_TOOLS_DIR:-$PWD/build/tools}"
bin="$tools/bin/terraform"
if [ -x "$bin" ] && "$bin" version 2>/dev/null | head -n1 | grep -qx "Terraform v$TERRAFORM_VERSION"; then
  exit 0
fi
mkdir -p "$tools/bin" "$tools/gopath"
# The newest Go refuses some of this release's dependencies at link time
# unless the linkname check is off.
GOBIN="$tools/bin" GOPATH="$tools/gopath" GOFLAGS=-mod=mod GOTOOLCHAIN=local \
  go install -ldflags=-checklinkname=0 "github.com/hashicorp/terraform@v$TERRAFORM_VERSION"
chmod -R u+w "$tools/gopath" 2>/dev/null || true
