#!/usr/bin/env bash
# Builds the release into build-release/dist/, for linux_amd64 (native) and
# linux_arm64 (cross-compiled against Debian's arm64 libraries, see
# scripts/arm64-sysroot.sh): each a stripped provider linked statically
# except for glibc, zipped as Terraform registries expect, with the registry
# manifest, a SHA256SUMS file over all of them and, given a GPG key in the
# environment, its detached signature (scripts/sign-release.sh).
# The version is the one of project() in CMakeLists.txt. Two builds of the
# same commit give the same bytes, wherever the tree lies.
set -euo pipefail
cd "$(dirname "$0")/.."
version="$(sed -n 's/^project(terraform-provider-quern VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)"
if [ -z "$version" ]; then
  echo "release.sh: no project VERSION in CMakeLists.txt" >&2
  exit 1
fi
if [ "$(uname -m)" != x86_64 ]; then
  echo "release.sh: builds on x86_64 hosts only (linux_arm64 is cross-compiled from there)" >&2
  exit 1
fi
for tool in aarch64-linux-gnu-g++ aarch64-linux-gnu-strip zip; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "release.sh: $tool is missing: scripts/setup.sh installs it" >&2
    exit 1
  fi
done
# The signing key reaches scripts/sign-release.sh alone, not the build's
# processes (export is a builtin: the values never stand in an argv).
declare -A signing=()
for name in QUERN_GPG_KEY_ID QUERN_GPG_PRIVATE_KEY QUERN_GPG_PASSPHRASE QUERN_GPG_PASSPHRASE_FILE; do
  if [ -n "${!name+set}" ]; then
    signing[$name]="${!name}"
    unset "$name"
  fi
done
root="${QUERN_RELEASE_BUILD_DIR:-build-release}"
sysroot="${QUERN_ARM64_SYSROOT:-$root/sysroot-arm64}"

# Times from the last commit: for the compiler's __DATE__ and the zip entries.
stamp="$(git log -1 --format=%ct 2>/dev/null || true)"
# zip stores no time before 1980.
[ "${stamp:-0}" -ge 315532800 ] || stamp=315532800
export SOURCE_DATE_EPOCH="$stamp"

dist="$root/dist"
rm -rf "$dist"
mkdir -p "$dist/stage"
prefix="terraform-provider-quern_${version}"
binary="terraform-provider-quern_v${version}"
for target in linux_amd64 linux_arm64; do
  cross=()
  strip=strip
  if [ "$target" = linux_arm64 ]; then
    scripts/arm64-sysroot.sh "$sysroot"
    cross=("-DCMAKE_TOOLCHAIN_FILE=$PWD/cmake/linux-arm64.cmake" "-DQUERN_SYSROOT=$(realpath "$sysroot")")
    strip=aarch64-linux-gnu-strip
  fi
  cmake -S . -B "$root/$target" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUERN_STATIC=ON -DQUERN_TESTS=OFF \
    "${cross[@]}" >/dev/null
  cmake --build "$root/$target" --target terraform-provider-quern
  "$strip" --strip-all -o "$dist/stage/$binary" "$root/$target/terraform-provider-quern"
  chmod 0755 "$dist/stage/$binary"
  touch -d "@$stamp" "$dist/stage/$binary"
  rm -f "$dist/${prefix}_${target}.zip"
  (cd "$dist/stage" && TZ=UTC zip -q -X "../${prefix}_${target}.zip" "$binary")
  rm -f "$dist/stage/$binary"
done
rm -rf "$dist/stage"
cp terraform-registry-manifest.json "$dist/${prefix}_manifest.json"
(cd "$dist" && sha256sum "${prefix}"_linux_*.zip "${prefix}_manifest.json" >"${prefix}_SHA256SUMS")
(
  for name in "${!signing[@]}"; do
    export "$name=${signing[$name]}"
  done
  scripts/sign-release.sh "$dist/${prefix}_SHA256SUMS"
)
ls -l "$dist"
