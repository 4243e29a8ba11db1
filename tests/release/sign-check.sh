#!/usr/bin/env bash
# The signing step with a certificate made for this test: without
# OMBREL_SIGN_PFX it leaves the program as it was; with the certificate and
# its password it signs it so that `osslsigncode verify` passes against that
# certificate; the password reaches osslsigncode on no command line and is
# printed nowhere; a wrong password fails and leaves the program unsigned.
#
#   sign-check.sh SIGN_SCRIPT PROGRAM.exe WORK_DIR
set -euo pipefail
sign=$1
program=$2
work=$3
fail() { echo "sign-check: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/bin"
exe="$work/program.exe"
cp "$program" "$exe"
password="test-$RANDOM$RANDOM-secret"

# A code-signing certificate of the test's own, with its key, as PKCS#12.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Ombrel Link test signer" \
  -addext "extendedKeyUsage=codeSigning" -addext "keyUsage=digitalSignature" \
  -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1 || fail "openssl could not make a certificate"
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -out "$work/cert.pfx" \
  -passout "file:"<(printf '%s' "$password") >/dev/null 2>&1 || fail "openssl could not write the PKCS#12 file"

# No certificate: nothing changes.
out="$(env -u OMBREL_SIGN_PFX -u OMBREL_SIGN_PASSWORD bash "$sign" "$exe" 2>&1)" || fail "without a certificate it failed: $out"
cmp -s "$program" "$exe" || fail "without a certificate the program was changed"
grep -q 'unsigned' <<<"$out" || fail "without a certificate it does not say the program stays unsigned: $out"
if osslsigncode verify -in "$exe" >/dev/null 2>&1; then fail "an unsigned program verifies"; fi

# A wrong password: fails, and the program stays as it was.
if out="$(OMBREL_SIGN_PFX="$work/cert.pfx" OMBREL_SIGN_PASSWORD=wrong bash "$sign" "$exe" 2>&1)"; then
  fail "a wrong password signed: $out"
fi
cmp -s "$program" "$exe" || fail "a failed signing changed the program"
[[ ! -e "$exe.signed" ]] || fail "a failed signing left $exe.signed"

# A stand-in osslsigncode first on PATH records its command line: the
# password must not be on it.
cat >"$work/bin/osslsigncode" <<'STANDIN'
#!/bin/sh
printf '%s\n' "$@" >"$SIGN_CHECK_ARGS"
exit 1
STANDIN
chmod +x "$work/bin/osslsigncode"
SIGN_CHECK_ARGS="$work/args" PATH="$work/bin:$PATH" OMBREL_SIGN_PFX="$work/cert.pfx" OMBREL_SIGN_PASSWORD="$password" \
  bash "$sign" "$exe" >/dev/null 2>&1 || true
[[ -s "$work/args" ]] || fail "the stand-in osslsigncode was not run"
if grep -qF -- "$password" "$work/args"; then fail "the password was on osslsigncode's command line"; fi

# The certificate: the program is signed, verifies against it, and nothing
# printed shows the password.
out="$(OMBREL_SIGN_PFX="$work/cert.pfx" OMBREL_SIGN_PASSWORD="$password" bash "$sign" "$exe" 2>&1)" ||
  fail "signing failed: $out"
if grep -qF -- "$password" <<<"$out"; then fail "the signing step printed the password"; fi
verified="$(osslsigncode verify -in "$exe" -CAfile "$work/cert.pem" 2>&1)" || fail "osslsigncode verify fails: $verified"
grep -q 'Ombrel Link test signer' <<<"$verified" || fail "the signature is not the test certificate's: $verified"
echo "sign-check: unsigned without a certificate, refused with a wrong password, signed and verified with the test's"
rm -rf "$work"
