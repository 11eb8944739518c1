#!/bin/bash
# Linux on the simulated network, inside a user and network namespace of its own (run as
# `unshare -rn linux_through_taps.sh SIM WORKDIR`): nothing here reaches the machine's own network.
#   host TAP: Linux is the host's IP stack; it pings the wired server 192.0.2.10 through the device, fetches
#             its page and sends data through its TCP echo both ways.
#   LAN TAP:  Linux on the access point's wired network pings the device's own IPv6 link-local address.
# Prints what it does; exits non-zero at the first thing that does not work.
set -euo pipefail
SIM=$1
WORK=$2
mkdir -p "$WORK"
ip link set lo up

cat > "$WORK/lab.scenario" <<'SCENARIO'
ap Lab security=wpa2 passphrase=lab-passphrase channel=6 signal=-40
ipv4 server ap=Lab address=192.0.2.10
SCENARIO

"$SIM" --state "$WORK/state" --scenario "$WORK/lab.scenario" --time real --for 120s \
    --host-tap tavhost --lan-tap tavlan=Lab --pcap "$WORK/pcap" \
    --do 'wifi init' --do 'wifi connect Lab lab-passphrase' >"$WORK/sim.out" 2>"$WORK/sim.err" &
SIM_PID=$!
trap 'kill $SIM_PID 2>/dev/null || true; wait $SIM_PID 2>/dev/null || true' EXIT

for _ in $(seq 300); do
    grep -q 'wifi connect: Ok' "$WORK/sim.out" 2>/dev/null && break
    kill -0 $SIM_PID 2>/dev/null || { echo "the simulator ended:"; cat "$WORK/sim.err"; exit 1; }
    sleep 0.1
done
grep -q 'wifi connect: Ok' "$WORK/sim.out" || { echo "the device did not join Lab"; cat "$WORK/sim.out"; exit 1; }
MAC=$(sed -n 's/^wifi init: Ok, mac \(..:..:..:..:..:..\)$/\1/p' "$WORK/sim.out")
echo "device MAC $MAC"
ip link show tavhost | grep -qi "link/ether $MAC" || { echo "the host TAP does not carry the device's MAC"; exit 1; }
ip -o link show tavhost | grep -q "mtu 1005" || { echo "the host TAP's MTU is not 1005"; exit 1; }

# --- the host's side ---
ip addr add 192.0.2.77/24 dev tavhost
echo "== ping 192.0.2.10 through the host TAP"
ping -n -c 3 -W 3 192.0.2.10
echo "== the server's page"
PAGE=$(curl -s --max-time 10 http://192.0.2.10/)
echo "$PAGE"
[ "$PAGE" = "Hello from server, a wired host of the simulated world." ]
echo "== TCP echo both ways"
head -c 3000 /dev/urandom | base64 -w 0 >"$WORK/sent"
exec 3<>/dev/tcp/192.0.2.10/7
cat "$WORK/sent" >&3
SIZE=$(stat -c %s "$WORK/sent")
read -r -t 10 -N "$SIZE" ECHOED <&3
exec 3>&-
[ "$ECHOED" = "$(cat "$WORK/sent")" ] || { echo "the echo differs"; exit 1; }
echo "echoed $SIZE bytes"

# --- the LAN side: the device's link-local address, from its MAC (modified EUI-64) ---
IFS=: read -r m0 m1 m2 m3 m4 m5 <<<"$MAC"
LINK_LOCAL=$(printf 'fe80::%x:%x:%x:%x' $(((0x$m0 ^ 2) << 8 | 0x$m1)) $((0x$m2 << 8 | 0xff)) \
    $((0xfe << 8 | 0x$m3)) $((0x$m4 << 8 | 0x$m5)))
# Wait until the LAN interface's own link-local address is usable.
for _ in $(seq 50); do
    ip -6 addr show dev tavlan | grep -q 'fe80.*scope link *$' && ! ip -6 addr show dev tavlan | grep -q tentative && break
    sleep 0.1
done
echo "== ping $LINK_LOCAL%tavlan from the LAN"
ping -n -6 -c 3 -W 3 "$LINK_LOCAL%tavlan"
echo "all reached"
