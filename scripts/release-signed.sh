#!/usr/bin/env bash
# scripts/release.sh signed with a throwaway GPG key made here, as a
# registry's key would sign it: the armoured key and its passphrase reach
# release.sh through the environment, as a real key would in a release job.
set -euo pipefail
cd "$(dirname "$0")/.."
maker="$(mktemp -d "${TMPDIR:-/tmp}/quern-throwaway.XXXXXX")"
trap 'GNUPGHOME="$maker" gpgconf --kill all 2>/dev/null || true; rm -rf "$maker"' EXIT
passphrase="$(head -c 24 /dev/urandom | base64)"
gpg=(gpg --batch --no-tty --quiet --pinentry-mode loopback --passphrase-fd 3)
GNUPGHOME="$maker" "${gpg[@]}" --quick-gen-key "Quern release check <release-check@quern.invalid>" \
  rsa3072 sign 1d 3< <(printf '%s\n' "$passphrase")
QUERN_GPG_PRIVATE_KEY="$(GNUPGHOME="$maker" "${gpg[@]}" --armor --export-secret-keys 3< <(printf '%s\n' "$passphrase"))"
QUERN_GPG_PASSPHRASE="$passphrase"
export QUERN_GPG_PRIVATE_KEY QUERN_GPG_PASSPHRASE
unset QUERN_GPG_KEY_ID
scripts/release.sh
