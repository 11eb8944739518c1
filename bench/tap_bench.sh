#!/bin/bash
# Ping round-trip time and TCP throughput from Linux through the host TAP, the device and the access point
# to the wired server, in a user and network namespace of its own (nothing leaves it):
#   unshare -rn bench/tap_bench.sh build-bench/sim/app/tavibox-sim
# The link carries at most 1.1 MB/s of payload; each host frame (at most 1019 bytes) takes a link frame.
set -euo pipefail
SIM=$1
WORK=$(mktemp -d)
trap 'kill $SIM_PID 2>/dev/null || true; wait $SIM_PID 2>/dev/null || true; rm -rf "$WORK"' EXIT
ip link set lo up
printf 'ap Lab security=wpa2 passphrase=lab-passphrase\nipv4 server ap=Lab address=192.0.2.10\n' >"$WORK/lab.scenario"
"$SIM" --state "$WORK/state" --scenario "$WORK/lab.scenario" --time real --for 600s --host-tap tavhost \
    --do 'wifi connect Lab lab-passphrase' >"$WORK/sim.out" 2>&1 &
SIM_PID=$!
for _ in $(seq 300); do grep -q 'wifi connect: Ok' "$WORK/sim.out" && break; sleep 0.1; done
ip addr add 192.0.2.77/24 dev tavhost
ping -n -c 3 -W 3 192.0.2.10 >/dev/null   # resolves the server first
echo "== ping, 50 requests of 56 bytes, 0.1 s apart"
ping -n -q -c 50 -i 0.1 192.0.2.10 | tail -2
echo "== TCP through the echo service (port 7): 1 MB sent and received back"
python3 - <<'PY'
import socket, threading, time
size = 1 << 20
data = bytes(i * 7 % 251 for i in range(size))
sock = socket.create_connection(("192.0.2.10", 7), timeout=30)
received = bytearray()
def reader():
    while len(received) < size:
        chunk = sock.recv(65536)
        if not chunk:
            break
        received.extend(chunk)
start = time.monotonic()
thread = threading.Thread(target=reader)
thread.start()
sock.sendall(data)
thread.join()
elapsed = time.monotonic() - start
assert bytes(received) == data, "the echo differs"
print(f"{size} bytes each way in {elapsed:.2f} s: {size / elapsed / 1e6:.3f} MB/s each way "
      f"({size / elapsed / 1.1e6 * 100:.0f}% of the link's 1.1 MB/s in each direction)")
PY
