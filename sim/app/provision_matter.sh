#!/usr/bin/env bash
# Puts a Matter test identity into a simulated device, as a factory would: setup passcode and discriminator,
# SPAKE2+ salt, iteration count and verifier, a test attestation chain made here with OpenSSL (a PAA, a PAI
# issued by it, a DAC issued by the PAI, with the DAC's private key stored wrapped) and a test certification
# declaration, and the identity texts of Basic Information. The device's shell stores every record with the
# `crypto write` command of the key storage's Main partition.
#
# usage: provision_matter.sh [--sim PROGRAM] [--passcode N] [--discriminator N] [--vendor ID] [--product ID]
#                            [--serial TEXT] STATE_DIR
#
# Defaults: passcode 20202021, discriminator 3840, vendor 0xFFF1 and product 0x8000 (the test ids the
# standard sets aside). The PAA certificate is left in STATE_DIR/matter_paa.der for a controller to trust;
# the private keys exist only inside the device (made in a private temporary directory).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
sim=${TAVIBOX_SIM:-$here/../../build/sim/app/tavibox-sim}
passcode=20202021 discriminator=3840 vendor=65521 product=32768 serial=TAVI-TEST-0001
while [ $# -gt 1 ]; do
    case "$1" in
    --sim) sim=$2 ;;
    --passcode) passcode=$2 ;;
    --discriminator) discriminator=$2 ;;
    --vendor) vendor=$(($2)) ;;
    --product) product=$(($2)) ;;
    --serial) serial=$2 ;;
    *) break ;;
    esac
    shift 2
done
if [ $# -ne 1 ] || ! [[ "$passcode" =~ ^[0-9]+$ && "$discriminator" =~ ^[0-9]+$ ]] ||
    [ "$discriminator" -gt 4095 ]; then
    sed -n '8,9p' "$0" >&2
    exit 2
fi
state=$1
[ -x "$sim" ] || { echo "no simulator at $sim (build first, or give --sim)" >&2; exit 2; }

umask 077
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

hex() { od -An -v -tx1 "$1" | tr -d ' \n'; }
text_hex() { printf '%s' "$1" | od -An -v -tx1 | tr -d ' \n'; }
le16() { printf '%02x%02x' $(($1 & 255)) $(($1 >> 8 & 255)); }
le32() { printf '%02x%02x%02x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
vid_hex=$(printf '%04X' "$vendor") pid_hex=$(printf '%04X' "$product")

# The attestation chain. Matter carries the vendor and product ids in the subject (OIDs 1.3.6.1.4.1.37244.2.1
# and .2.2).
cat >"$work/ext.cnf" <<CNF
[ca]
basicConstraints = critical, CA:TRUE, pathlen:1
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[pai]
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[dac]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
CNF
oid_vid=1.3.6.1.4.1.37244.2.1 oid_pid=1.3.6.1.4.1.37244.2.2
for name in paa pai dac cd; do
    openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$work/$name.key" 2>/dev/null
done
openssl req -new -x509 -key "$work/paa.key" -subj "/CN=Tavibox Test PAA/$oid_vid=$vid_hex" -days 3650 \
    -sha256 -extensions ca -config "$work/ext.cnf" -out "$work/paa.pem" 2>/dev/null
issue() { # NAME SUBJECT ISSUER EXTENSIONS
    openssl req -new -key "$work/$1.key" -subj "$2" -out "$work/$1.csr" 2>/dev/null
    openssl x509 -req -in "$work/$1.csr" -CA "$work/$3.pem" -CAkey "$work/$3.key" -CAcreateserial \
        -days 3650 -sha256 -extfile "$work/ext.cnf" -extensions "$4" -out "$work/$1.pem" 2>/dev/null
    openssl x509 -in "$work/$1.pem" -outform DER -out "$work/$1.der"
}
issue pai "/CN=Tavibox Test PAI/$oid_vid=$vid_hex" paa pai
issue dac "/CN=Tavibox Test DAC/$oid_vid=$vid_hex/$oid_pid=$pid_hex" pai dac
openssl x509 -in "$work/paa.pem" -outform DER -out "$work/paa.der"

# The certification declaration: its TLV content (format version 1, vendor id, product ids, device type
# 0x010A, certificate id, security level and information 0, version number, certification type 0 for
# development and test) signed in a CMS envelope with a test signing key.
printf '%s' "1524000125 01$(le16 "$vendor") 3602 05$(le16 "$product") 18 2503 0a01 2c04 13$(text_hex ZIG20141ZB330001-24) \
2405 00 2406 00 2507 9426 2408 00 18" | tr -d ' ' | sed 's/../\\x&/g' | xargs -0 printf >"$work/cd.tlv"
openssl req -new -x509 -key "$work/cd.key" -subj "/CN=Tavibox Test CD Signer" -days 3650 -sha256 \
    -out "$work/cd_signer.pem" 2>/dev/null
openssl cms -sign -in "$work/cd.tlv" -binary -nodetach -nocerts -noattr -md sha256 -outform DER \
    -signer "$work/cd_signer.pem" -inkey "$work/cd.key" -out "$work/cd.der"

# The DAC's private scalar, 32 bytes (openssl prints it with a leading zero byte when its top bit is set).
priv=$(openssl pkey -in "$work/dac.key" -noout -text | awk '/^priv:/ { on = 1; next } /^[a-z]/ { on = 0 } on' |
    tr -d ' :\n')
priv=$(printf '%064s' "$priv" | tr ' ' 0)
priv=${priv: -64}

mapfile -t spake < <(python3 "$here/matter_verifier.py" "$passcode" 1000)

write() { # TYPE ID FLAGS HEX
    echo "cli crypto write 0 $1 $2 $3 $((${#4} / 2)) $4"
}
{
    write 13 0 1 "$priv"
    write 13 1 0 "$(hex "$work/dac.der")"
    write 13 2 0 "$(hex "$work/pai.der")"
    write 13 3 0 "$(hex "$work/cd.der")"
    write 14 0 0 "${spake[0]}"
    write 14 1 0 "${spake[2]}"
    write 14 2 0 "$(le32 "${spake[1]}")"
    write 14 3 0 "$(le16 "$discriminator")"
    write 14 4 0 "$(le32 "$passcode")"
    write 15 0 0 "$(le16 "$vendor")"
    write 15 1 0 "$(le16 "$product")"
    write 15 2 0 "$(text_hex "Tavibox Test Vendor")"
    write 15 3 0 "$(text_hex "Tavibox")"
    write 15 4 0 "$(text_hex "TVB-1")"
    write 15 5 0 "$(text_hex "https://example.com/tavibox")"
    write 15 6 0 "$(text_hex "Tavibox plug")"
    write 15 7 0 "$(text_hex "$serial")"
    write 15 8 0 "$(le16 2026)0c10"
    write 15 9 0 "$(le16 1)"
    write 15 a 0 "$(text_hex "1.0")"
} >"$work/actions"
unset priv
records=$(wc -l <"$work/actions")
mkdir -p "$state"
if ! "$sim" --state "$state" --log "$work/log" --script "$work/actions" >"$work/out" 2>&1 ||
    [ "$(grep -c 'write SUCCESS' "$work/out")" != "$records" ]; then
    echo "provisioning the Matter identity failed:" >&2
    cat "$work/out" >&2
    exit 1
fi
cp "$work/paa.der" "$state/matter_paa.der"
echo "Matter test identity stored in $state: passcode $passcode, discriminator $discriminator," \
    "vendor 0x$vid_hex, product 0x$pid_hex, $records records"
