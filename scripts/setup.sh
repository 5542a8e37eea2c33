#!/usr/bin/env bash
# Installs the Debian 12 packages that the build and the tests need.
# Idempotent: apt-get runs only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libgrpc++-dev libgrpc-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler
  libssl-dev zlib1g-dev libmsgpack-cxx-dev nlohmann-json3-dev libre2-dev libutf8proc-dev
  libboost-dev libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-pytest python3-pytest-xdist python3-grpcio python3-grpc-tools python3-msgpack python3-cryptography
  clang clang-format clang-tidy libclang-rt-14-dev tzdata zip unzip curl ca-certificates golang-go
  g++-aarch64-linux-gnu qemu-user-static gnupg
  # Builds Terraform 0.13, whose dependencies predate today's Go.
  golang-1.19-go
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# A Go toolchain already on PATH serves as well as Debian's.
if command -v go >/dev/null 2>&1; then
  missing=("${missing[@]/golang-go}")
fi
missing=($(printf '%s\n' "${missing[@]}" | grep -v '^$' || true))

if [ "${#missing[@]}" -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
