#!/usr/bin/env bash
# scripts/check-layers.sh over one-file trees: each case is a file, the
# include it holds, and whether the check lets it pass.
set -euo pipefail
check="$(cd "$(dirname "$0")/../.." && pwd)/scripts/check-layers.sh"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

cases=(
  "pass src/framework/a.cpp #include \"framework/value.h\""
  "pass src/framework/a.cpp #include \"plugin/provider_service.h\""
  "pass src/framework/a.cpp #include <vector>"
  "fail src/framework/a.cpp #include \"plugin/serve.h\""
  "fail src/framework/a.cpp #include \"provider/provider.h\""
  "fail src/framework/a.cpp #include \"../plugin/serve.h\""
  "fail src/framework/a.cpp #include \"tfplugin5.pb.h\""
  "fail src/framework/a.h   #  include <google/protobuf/message.h>"
  "pass src/provider/a.cpp  #include \"framework/resource.h\""
  "pass src/provider/a.cpp  #include \"logging/log.h\""
  "fail src/provider/a.cpp  #include \"plugin/log.h\""
  "fail src/provider/a.cpp  #include <grpcpp/grpcpp.h>"
  "fail src/support/a.cpp   #include \"framework/value.h\""
  "fail src/support/a.cpp   #include \"logging/log.h\""
  "fail src/logging/a.cpp   #include \"plugin/log.h\""
  "pass src/plugin/a.cpp    #include \"tfplugin5.grpc.pb.h\""
  "pass src/plugin/a.cpp    #include \"logging/log.h\""
  "fail src/plugin/a.cpp    #include \"framework/value.h\""
  "fail src/profiling/a.cpp #include \"plugin/log.h\""
  "fail src/extra/a.cpp     #include <vector>"
  "pass src/main.cpp        #include \"provider/provider.h\""
  "fail tests/framework/a_test.cpp #include \"plugin/serve.h\""
  "pass tests/plugin/a_test.cpp    #include \"logging/log_test_support.h\""
  "pass tests/plugin/a_test.cpp    #include \"beside.h\""
  "fail tests/plugin/a_test.cpp    #include \"elsewhere.h\""
)

failed=0
for c in "${cases[@]}"; do
  read -r expect file line <<<"$c"
  tree="$scratch/tree"
  rm -rf "$tree"
  mkdir -p "$tree/src" "$tree/tests" "$tree/$(dirname "$file")"
  printf '%s\n' "$line" >"$tree/$file"
  [[ "$line" != *beside.h* ]] || touch "$tree/$(dirname "$file")/beside.h"
  if "$check" "$tree" >/dev/null 2>&1; then got=pass; else got=fail; fi
  if [ "$got" != "$expect" ]; then
    echo "expected $expect, got $got: $file: $line" >&2
    failed=1
  fi
done
exit "$failed"
