#!/usr/bin/env bash
# The provisioning script and the simulator's key actions as a person runs them: keys made with openssl are
# put into both slots, used for signatures the host checks, copied out, wiped and written back.
# usage: provision_and_use_keys.sh TAVIBOX_SIM PROVISION_SCRIPT
set -euo pipefail
sim=$1 provision=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
state=$work/state

fail() {
    echo "FAILED: $*" >&2
    exit 1
}
# Runs the simulator's actions on the device; prints what the host received.
device() {
    "$sim" --state "$state" --log "$work/log.txt" "$@"
}

"$provision" --sim "$sim" "$state" 0 "/CN=Self-signed client"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/ca.key" \
    -out "$work/ca.pem" -subj "/CN=Test authority" -days 2 2>/dev/null
"$provision" --sim "$sim" --ca "$work/ca.pem" "$work/ca.key" "$state" 1 "/CN=Issued client"

out=$(device --do 'tls sign 0 "hello TLS"' --do 'tls sign 1 "hello TLS"' --do "tls cert 1 $work/cert1.der" \
    --do "backup read $work/image.bin") || fail "signing and backup: $out"
echo "$out"
[ "$(grep -c 'verifies against the certificate' <<<"$out")" = 2 ] || fail "both signatures verify"
grep -q 'CN = Issued client\|CN=Issued client' <<<"$out" || fail "slot 1 holds the issued certificate"
cmp -s "$work/cert1.der" "$state/tls_slot1.der" || fail "the certificate comes back as stored"
openssl verify -CAfile "$work/ca.pem" <(openssl x509 -inform DER -in "$work/cert1.der") >/dev/null ||
    fail "slot 1's certificate chains to the authority"
[ "$(stat -c %s "$work/image.bin")" = 20480 ] || fail "the image is the whole key area"
cmp -s "$work/image.bin" "$state/nwp_common_flash.bin" || fail "the image is the key area as stored"

device --do 'backup wipe' >/dev/null || fail "wipe"
if device --do 'tls sign 0 "after the wipe"' >"$work/out" 2>&1; then fail "a wiped device signs"; fi
grep -q 'answered Error' "$work/out" || fail "the wiped device answers Error: $(cat "$work/out")"

out=$(device --do "backup write $work/image.bin" --do 'tls sign 0 "restored"' --do 'tls sign 1 "restored"') ||
    fail "restore: $out"
echo "$out"
[ "$(grep -c 'verifies against the certificate' <<<"$out")" = 2 ] || fail "both keys sign after the restore"

# Bad requests fail with their reason, and the device lives on.
if device --do 'tls sign 2 data' >"$work/out" 2>&1; then fail "slot 2 signs"; fi
if device --do "backup write $work/cert1.der" >"$work/out" 2>&1; then fail "a short image is written"; fi
grep -q '20480 bytes' "$work/out" || fail "a short image is refused: $(cat "$work/out")"
