#!/usr/bin/env bash
# Lays out the Debian 12 arm64 libraries the provider links into a sysroot
# for the cross build (default build-release/sysroot-arm64), without
# touching the machine's own packages: apt runs with a private state of its
# own for arm64 alone, and the -dev packages are only unpacked, not installed.
# The compiler's C and C++ runtime come from g++-aarch64-linux-gnu instead.
# Reused while the package list is unchanged.
set -euo pipefail
cd "$(dirname "$0")/.."
sysroot="$(realpath -m "${1:-build-release/sysroot-arm64}")"

# The libraries of scripts/setup.sh, and the -dev packages they pull in.
packages=(
  libgrpc++-dev libgrpc-dev libprotobuf-dev libabsl-dev libc-ares-dev
  libssl-dev zlib1g-dev libre2-dev libutf8proc-dev
  libmsgpack-cxx-dev libboost1.74-dev nlohmann-json3-dev
)
stamp="$sysroot/.packages"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "${packages[*]}" ]; then
  exit 0
fi

apt="$sysroot.apt"
rm -rf "$sysroot" "$apt"
mkdir -p "$apt/state/lists/partial" "$apt/cache/archives/partial" "$apt/debs"
: >"$apt/state/status"
cat >"$apt/apt.conf" <<END
Dir::State "$apt/state";
Dir::State::status "$apt/state/status";
Dir::Cache "$apt/cache";
APT::Architecture "arm64";
APT::Architectures { "arm64"; };
APT::Sandbox::User "$(id -un)";
Acquire::IndexTargets::deb::DEP-11::DefaultEnabled "false";
END
export APT_CONFIG="$apt/apt.conf"
apt-get update -qq
(cd "$apt/debs" && apt-get download -qq "${packages[@]}")
mkdir -p "$sysroot"
for deb in "$apt/debs"/*.deb; do
  dpkg-deb -x "$deb" "$sysroot"
done
# The shared libraries themselves are not unpacked: their links would dangle.
find "$sysroot" -xtype l -delete
rm -rf "$apt"
echo "${packages[*]}" >"$stamp"
