#!/usr/bin/env bash
# Builds the release into build-release/dist/: the provider linked
# statically except for glibc, stripped, zipped as Terraform registries
# expect, with the registry manifest and a SHA256SUMS file.
# The version is the one of project() in CMakeLists.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
version="$(sed -n 's/^project(terraform-provider-quern VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)"
if [ -z "$version" ]; then
  echo "release.sh: no project VERSION in CMakeLists.txt" >&2
  exit 1
fi
case "$(uname -m)" in
  x86_64) target=linux_amd64 ;;
  aarch64) target=linux_arm64 ;;
  *) echo "release.sh: no release target for $(uname -m)" >&2; exit 1 ;;
esac
build_dir="${QUERN_RELEASE_BUILD_DIR:-build-release}"

# Sections nothing reaches are dropped at link time: about a mebibyte less.
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUERN_STATIC=ON -DQUERN_TESTS=OFF \
  "-DCMAKE_CXX_FLAGS_RELEASE=-O3 -DNDEBUG -ffunction-sections -fdata-sections" \
  "-DCMAKE_EXE_LINKER_FLAGS_RELEASE=-Wl,--gc-sections" >/dev/null
cmake --build "$build_dir" --target terraform-provider-quern

dist="$build_dir/dist"
rm -rf "$dist"
mkdir -p "$dist/stage"
prefix="terraform-provider-quern_${version}"
binary="terraform-provider-quern_v${version}"
strip --strip-all -o "$dist/stage/$binary" "$build_dir/terraform-provider-quern"
cp terraform-registry-manifest.json "$dist/${prefix}_manifest.json"
# The same sources give the same archive: times from the last commit.
stamp="$(git log -1 --format=%ct 2>/dev/null || true)"
# zip stores no time before 1980.
[ "${stamp:-0}" -ge 315532800 ] || stamp=315532800
touch -d "@$stamp" "$dist/stage/$binary"
(cd "$dist/stage" && TZ=UTC zip -q -X "../${prefix}_${target}.zip" "$binary")
rm -rf "$dist/stage"
(cd "$dist" && sha256sum "${prefix}_${target}.zip" "${prefix}_manifest.json" >"${prefix}_SHA256SUMS")
ls -l "$dist"
