#!/usr/bin/env bash
# Puts a TLS client key and its certificate into key slot 0 or 1 of a simulated device, as a factory would:
# openssl makes a P-256 key and a certificate for it (self-signed, or issued by the authority given with
# --ca), and the device's shell stores them with the `crypto` command as records 0x10 + SLOT (the private
# key, type 8, unwrapped) and the same id (the DER certificate, type 12).
#
# usage: provision_tls_key.sh [--sim PROGRAM] [--ca CERT.pem KEY.pem] STATE_DIR SLOT [SUBJECT]
#
# STATE_DIR is the device (tavibox-sim --state); SUBJECT defaults to "/CN=Tavibox TLS client SLOT". The
# certificate is also left in STATE_DIR/tls_slotSLOT.der; the private key exists only inside the device
# afterwards (it is made in a private temporary directory and never passed on a command line).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
sim=${TAVIBOX_SIM:-$here/../../build/sim/app/tavibox-sim}
ca_cert="" ca_key=""
while [ $# -gt 0 ]; do
    case "$1" in
    --sim) sim=$2; shift 2 ;;
    --ca) ca_cert=$2 ca_key=$3; shift 3 ;;
    *) break ;;
    esac
done
if [ $# -lt 2 ] || [ $# -gt 3 ] || ! [[ "$2" =~ ^[01]$ ]]; then
    echo "usage: provision_tls_key.sh [--sim PROGRAM] [--ca CERT.pem KEY.pem] STATE_DIR SLOT [SUBJECT]" >&2
    exit 2
fi
state=$1 slot=$2
subject=${3:-/CN=Tavibox TLS client $slot}
[ -x "$sim" ] || { echo "no simulator at $sim (build first, or give --sim)" >&2; exit 2; }

umask 077
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$work/key.pem" 2>/dev/null
if [ -n "$ca_cert" ]; then
    openssl req -new -key "$work/key.pem" -subj "$subject" -out "$work/request.pem"
    openssl x509 -req -in "$work/request.pem" -CA "$ca_cert" -CAkey "$ca_key" -CAcreateserial \
        -days 3650 -sha256 -outform DER -out "$work/cert.der" 2>/dev/null
else
    openssl req -new -x509 -key "$work/key.pem" -subj "$subject" -days 3650 -sha256 \
        -outform DER -out "$work/cert.der"
fi

# The private scalar, 32 bytes (openssl prints it with a leading zero byte when its top bit is set).
priv=$(openssl pkey -in "$work/key.pem" -noout -text | awk '/^priv:/ { on = 1; next } /^[a-z]/ { on = 0 } on' |
    tr -d ' :\n')
priv=$(printf '%064s' "$priv" | tr ' ' 0)
priv=${priv: -64}
cert=$(od -An -v -tx1 "$work/cert.der" | tr -d ' \n')
cert_size=$(stat -c %s "$work/cert.der")
id=$(printf '%x' $((16 + slot)))

# The key goes to the simulator in a script file of this private directory, not on its command line.
cat >"$work/actions" <<ACTIONS
cli crypto write 0 8 $id 0 32 $priv
cli crypto write 0 12 $id 0 $cert_size $cert
ACTIONS
unset priv
mkdir -p "$state"
if ! "$sim" --state "$state" --log "$work/log" --script "$work/actions" >"$work/out" 2>&1 ||
    [ "$(grep -c 'write SUCCESS' "$work/out")" != 2 ]; then
    echo "provisioning slot $slot failed:" >&2
    cat "$work/out" >&2
    exit 1
fi
cp "$work/cert.der" "$state/tls_slot$slot.der"
echo "slot $slot: key 0x$id and its certificate ($cert_size bytes, $subject) stored in $state"
