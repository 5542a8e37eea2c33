#!/usr/bin/env bash
# Fails when a layer includes what it may not use. Each directory of src/
# (and its mirror under tests/) is a layer; it may include its own headers,
# those of the layers listed for it below, and system headers. Generated
# protocol code and the gRPC and protobuf headers belong to the serving layer
# alone; no include climbs out of its directory with "..". src/main.cpp, the
# process entry, may use every layer. The libraries' include directories
# (see quern_headers in CMakeLists.txt) make a layer that includes a library
# it does not link fail to build; this table says which links may exist.
#
#   scripts/check-layers.sh [tree to check, default this repository]
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"

declare -A uses=(
  [support]=""
  [logging]="support"
  [framework]="support plugin/provider_service.h"
  [provider]="framework logging support plugin/provider_service.h"
  [plugin]="logging support"
  [profiling]="support"
)
wire_layer=plugin

include='^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^>"]*)[>"]'
failures=0
fail() {
  echo "$1: $2" >&2
  failures=$((failures + 1))
}

allowed() {
  local layer="$1" header="$2" use
  [ "${header%%/*}" = "$layer" ] && return 0
  for use in ${uses[$layer]}; do
    if [ "$use" = "$header" ] || [ "$use" = "${header%%/*}" ]; then return 0; fi
  done
  return 1
}

cd "$root"
while IFS= read -r file; do
  layer="${file#*/}"
  layer="${layer%%/*}"
  [ "$file" = src/main.cpp ] && continue
  if [ -z "${uses[$layer]+set}" ]; then
    fail "$file" "$layer is no known layer: add it to scripts/check-layers.sh"
    continue
  fi
  while IFS= read -r line; do
    [[ "$line" =~ $include ]] || continue
    header="${BASH_REMATCH[1]}"
    case "$header" in
      *..*) fail "$file" "includes $header, climbing out of its directory" ;;
      *.pb.h | grpcpp/* | grpc/* | google/protobuf/*)
        [ "$layer" = "$wire_layer" ] || fail "$file" "includes $header: only the serving layer sees the wire" ;;
      */*)
        if [[ "$line" == *'"'* ]]; then
          allowed "$layer" "$header" || fail "$file" "includes $header: $layer may use only ${uses[$layer]:-itself}"
        fi
        ;;
      *)
        # A quoted name without a directory is a header beside the file.
        if [[ "$line" == *'"'* ]] && [ ! -f "$(dirname "$file")/$header" ]; then
          fail "$file" "includes $header, which is not beside it"
        fi
        ;;
    esac
  done < <(grep -E '^[[:space:]]*#[[:space:]]*include' "$file" || true)
done < <(find src tests -type f \( -name '*.h' -o -name '*.cpp' \) | sort)

if [ "$failures" -gt 0 ]; then
  echo "$failures include(s) cross the layers" >&2
  exit 1
fi
echo "layers: every include is allowed"
