#!/usr/bin/env bash
# Signs a release's SHA256SUMS file as registries want it: a detached binary
# signature beside it (..._SHA256SUMS.sig) and the public key to check it
# with (..._signing_key.asc). The key comes from the environment:
#   QUERN_GPG_KEY_ID          a key of the keyring in GNUPGHOME (or ~/.gnupg), or
#   QUERN_GPG_PRIVATE_KEY     an armoured secret key, used from a keyring of its own
#                             (QUERN_GPG_KEY_ID then picks one of its keys);
#   QUERN_GPG_PASSPHRASE      the key's passphrase, if it has one, or
#   QUERN_GPG_PASSPHRASE_FILE a file that holds it.
# gpg reads the passphrase from a file descriptor, never from its arguments.
# Without a key it says so and signs nothing.
set -euo pipefail
sums="${1:?usage: sign-release.sh DIST/NAME_SHA256SUMS}"
base="${sums%_SHA256SUMS}"
if [ "$base" = "$sums" ] || [ ! -f "$sums" ]; then
  echo "sign-release.sh: $sums is no SHA256SUMS file" >&2
  exit 1
fi
signature="$sums.sig"
public_key="${base}_signing_key.asc"
rm -f "$signature" "$public_key"

key_id="${QUERN_GPG_KEY_ID:-}"
private_key="${QUERN_GPG_PRIVATE_KEY:-}"
passphrase="${QUERN_GPG_PASSPHRASE:-}"
passphrase_file="${QUERN_GPG_PASSPHRASE_FILE:-}"
unset QUERN_GPG_PRIVATE_KEY QUERN_GPG_PASSPHRASE
if [ -z "$key_id" ] && [ -z "$private_key" ]; then
  echo "sign-release.sh: no GPG key given (QUERN_GPG_KEY_ID or QUERN_GPG_PRIVATE_KEY): $(basename "$sums") stays unsigned"
  exit 0
fi
if [ -n "$passphrase_file" ] && [ ! -r "$passphrase_file" ]; then
  echo "sign-release.sh: cannot read QUERN_GPG_PASSPHRASE_FILE $passphrase_file" >&2
  exit 1
fi

gpg=(gpg --batch --no-tty --quiet)
home=""
cleanup() {
  if [ -n "$home" ]; then
    GNUPGHOME="$home" gpgconf --kill all 2>/dev/null || true
    rm -rf "$home"
  fi
}
trap cleanup EXIT
if [ -n "$private_key" ]; then
  home="$(mktemp -d "${TMPDIR:-/tmp}/quern-sign.XXXXXX")"
  export GNUPGHOME="$home"
  printf '%s\n' "$private_key" | "${gpg[@]}" --import 2>/dev/null || {
    echo "sign-release.sh: QUERN_GPG_PRIVATE_KEY is no armoured GPG secret key" >&2
    exit 1
  }
  if [ -z "$key_id" ]; then
    key_id="$("${gpg[@]}" --with-colons --list-secret-keys | awk -F: '$1 == "fpr" { print $10; exit }')"
  fi
fi

# The passphrase goes to gpg on descriptor 3: a pipe from a shell builtin.
if [ -n "$passphrase_file" ]; then
  exec 3<"$passphrase_file"
elif [ -n "$passphrase" ]; then
  exec 3< <(printf '%s\n' "$passphrase")
else
  exec 3</dev/null
fi
unset passphrase
if ! "${gpg[@]}" --pinentry-mode loopback --passphrase-fd 3 --local-user "$key_id" \
  --detach-sign --output "$signature" "$sums"; then
  rm -f "$signature"
  echo "sign-release.sh: signing with key $key_id failed" >&2
  exit 1
fi
exec 3<&-
"${gpg[@]}" --armor --export-options export-minimal --export "$key_id" >"$public_key"
fingerprint="$("${gpg[@]}" --with-colons --fingerprint "$key_id" | awk -F: '$1 == "fpr" { print $10; exit }')"
echo "sign-release.sh: signed $(basename "$sums") with key $fingerprint"
