#!/usr/bin/env bash
# Signs Windows programs (Authenticode, SHA-256) when a certificate is given,
# and leaves them as they are otherwise:
#
#   OMBREL_SIGN_PFX=cert.pfx OMBREL_SIGN_PASSWORD=... scripts/sign-windows.sh FILE...
#
# OMBREL_SIGN_PFX is a PKCS#12 file with the certificate and its key;
# OMBREL_SIGN_PASSWORD, its password, is read from the environment and handed
# to osslsigncode through a pipe (-readpass): never on a command line, where
# any user's `ps` and the build's log would show it, never in a file, never
# printed. A file is replaced only once it is signed.
set -euo pipefail
fail() { echo "sign-windows: $*" >&2; exit 1; }

if [[ -z "${OMBREL_SIGN_PFX:-}" ]]; then
  echo "sign-windows: no certificate given (OMBREL_SIGN_PFX), so these stay unsigned: ${*##*/}"
  exit 0
fi
[[ -r "$OMBREL_SIGN_PFX" ]] || fail "cannot read the certificate $OMBREL_SIGN_PFX"
command -v osslsigncode >/dev/null || fail "osslsigncode is missing (Debian package osslsigncode)"
for file in "$@"; do
  signed="$file.signed"
  rm -f "$signed"
  if ! osslsigncode sign -pkcs12 "$OMBREL_SIGN_PFX" -readpass <(printf '%s' "${OMBREL_SIGN_PASSWORD-}") \
       -h sha256 -n "Ombrel Link" -in "$file" -out "$signed" >"$signed.log" 2>&1; then
    cat "$signed.log" >&2
    rm -f "$signed" "$signed.log"
    fail "could not sign $file (is the password in OMBREL_SIGN_PASSWORD the certificate's?)"
  fi
  rm -f "$signed.log"
  mv -f "$signed" "$file"
  echo "sign-windows: signed ${file##*/}"
done
