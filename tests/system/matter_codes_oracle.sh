#!/usr/bin/env bash
# A new simulator state directory is a provisioned device: `matter commission` prints its pairing codes,
# and matter.js (an independent implementation, installed from the lock file into the build tree) decodes
# them to the test identity, for on-network discovery only.
# usage: matter_codes_oracle.sh SIM ORACLE_SOURCE_DIR WORK_DIR
set -euo pipefail
sim=$1 oracle_src=$2 work=$3
mkdir -p "$work"
oracle=$work/oracle
if [ ! -f "$oracle/node_modules/@matter/types/package.json" ] ||
    ! cmp -s "$oracle_src/package-lock.json" "$oracle/package-lock.json"; then
    mkdir -p "$oracle"
    cp "$oracle_src/package.json" "$oracle_src/package-lock.json" "$oracle/"
    (cd "$oracle" && npm ci --no-audit --no-fund --silent)
fi
cp "$oracle_src/decode_codes.mjs" "$oracle/"

state=$work/state
rm -rf "$state"
out=$("$sim" --state "$state" --do sync --do "matter commission" 2>"$work/stderr") || {
    cat "$work/stderr" >&2
    exit 1
}
qr=$(sed -n 's/^matter: QR code //p' <<<"$out")
manual=$(sed -n 's/^matter: manual code //p' <<<"$out")
echo "codes: $qr $manual"
[ "$manual" = "3497-011-2332" ] || { echo "manual code $manual, not 3497-011-2332" >&2; exit 1; }
decoded=$(node "$oracle/decode_codes.mjs" "$qr" "$manual")
echo "$decoded"
expected="qr.version 0
qr.vendorId 65521
qr.productId 32768
qr.flowType 0
qr.discoveryCapabilities 4
qr.discriminator 3840
qr.passcode 20202021
manual.shortDiscriminator 15
manual.passcode 20202021"
[ "$decoded" = "$expected" ] || { echo "matter.js decodes other values" >&2; exit 1; }
