#!/usr/bin/env bash
# Builds the Terraform and OpenTofu CLIs that the tests drive, from the Go
# module proxy, into $QUERN_TOOLS_DIR/bin (default build/tools/bin), at the
# versions pinned in scripts/terraform-versions:
#   terraform-$TERRAFORM_LEGACY_VERSION, terraform, tofu.
# Each is reused when the pinned version is already there. Arguments
# (legacy, terraform, tofu) pick some of them; none means all.
set -euo pipefail
cd "$(dirname "$0")/.."

# shellcheck source=terraform-versions
. scripts/terraform-versions

tools="${QUERN_TOOLS_DIR:-$PWD/build/tools}"
mkdir -p "$tools/bin" "$tools/gopath" "$tools/src"
export GOPATH="$tools/gopath" GOTOOLCHAIN=local

wanted() {
  [ "${#selected[@]}" -eq 0 ] || [[ " ${selected[*]} " == *" $1 "* ]]
}
selected=("$@")

# installed BINARY "FIRST LINE OF ITS version OUTPUT"
installed() {
  [ -x "$1" ] && "$1" version 2>/dev/null | head -n1 | grep -qx "$2"
}

# source MODULE VERSION: a writable copy of the module's source, printed.
source_copy() {
  local go="$1" module="$2" version="$3" dir copy
  dir=$(GOFLAGS=-mod=mod "$go" mod download -json "$module@v$version" |
    sed -n 's/^[[:space:]]*"Dir": "\(.*\)",\{0,1\}$/\1/p')
  [ -n "$dir" ] || { echo "go mod download named no directory for $module@v$version" >&2; exit 1; }
  copy="$tools/src/$(basename "$module")-$version"
  rm -rf "$copy"
  cp -r "$dir" "$copy"
  chmod -R u+w "$copy"
  echo "$copy"
}

# Its go.mod has a replace directive, so `go install` refuses it, and its
# dependencies predate today's Go: Debian's Go 1.19 builds it.
legacy_go=/usr/lib/go-1.19/bin/go
legacy_bin="$tools/bin/terraform-$TERRAFORM_LEGACY_VERSION"
if wanted legacy && ! installed "$legacy_bin" "Terraform v$TERRAFORM_LEGACY_VERSION"; then
  [ -x "$legacy_go" ] || { echo "$legacy_go is missing: run scripts/setup.sh" >&2; exit 1; }
  src=$(source_copy "$legacy_go" github.com/hashicorp/terraform "$TERRAFORM_LEGACY_VERSION")
  (cd "$src" && GOFLAGS=-mod=mod CGO_ENABLED=0 "$legacy_go" build -o "$legacy_bin" .)
  rm -rf "$src"
fi

bin="$tools/bin/terraform"
if wanted terraform && ! installed "$bin" "Terraform v$TERRAFORM_VERSION"; then
  # The newest Go refuses some of this release's dependencies at link time
  # unless the linkname check is off.
  GOBIN="$tools/bin" GOFLAGS=-mod=mod \
    go install -ldflags=-checklinkname=0 "github.com/hashicorp/terraform@v$TERRAFORM_VERSION"
fi

tofu_bin="$tools/bin/tofu"
if wanted tofu && ! installed "$tofu_bin" "OpenTofu v$OPENTOFU_VERSION"; then
  src=$(source_copy go github.com/opentofu/opentofu "$OPENTOFU_VERSION")
  # As its release build does: without it the binary calls itself a dev build.
  (cd "$src" && GOFLAGS=-mod=mod go build -ldflags="-X github.com/opentofu/opentofu/version.dev=no" \
    -o "$tofu_bin" ./cmd/tofu)
  rm -rf "$src"
fi

chmod -R u+w "$tools/gopath" 2>/dev/null || true
