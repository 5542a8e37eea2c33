#!/usr/bin/env bash
# Builds the peer providers and the Go client of the side-by-side bench into
# build-bench/ (or $QUERN_BENCH_DIR): Go modules come from the module proxy,
# the Rust crate from crates.io, both pinned by the files committed here.
# Not part of the default build: it needs Go, Cargo and the network once.
set -euo pipefail
cd "$(dirname "$0")/../.."
out="$(realpath -m "${QUERN_BENCH_DIR:-build-bench}")"
mkdir -p "$out"
for peer in framework sdkv2; do
  (cd "bench/peers/$peer" && go build -mod=readonly -trimpath -o "$out/peer-$peer" .)
done
(cd bench/client && go build -mod=readonly -trimpath -o "$out/quern-bench" .)
CARGO_TARGET_DIR="$out/rust" cargo build --quiet --locked --release --manifest-path bench/peers/rust/Cargo.toml
cp "$out/rust/release/peer-tf-provider" "$out/peer-rust"
ls -l "$out"/peer-* "$out/quern-bench"
