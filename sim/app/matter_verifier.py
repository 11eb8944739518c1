#!/usr/bin/env python3
"""SPAKE2+ setup parameters of a Matter passcode: prints the salt, the iteration count and the verifier
(w0 then L = w1*G, uncompressed) in hex, one a line. The salt is fresh random bytes unless given.

usage: matter_verifier.py PASSCODE [ITERATIONS [SALT_HEX]]
"""
import hashlib
import os
import sys

# P-256 (SEC 2 / FIPS 186-4).
P = 0xFFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF
A = P - 3
N = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551
G = (0x6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296,
     0x4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5)


def add(p, q):
    if p is None:
        return q
    if q is None:
        return p
    if p[0] == q[0] and (p[1] + q[1]) % P == 0:
        return None
    if p == q:
        m = (3 * p[0] * p[0] + A) * pow(2 * p[1], -1, P)
    else:
        m = (q[1] - p[1]) * pow(q[0] - p[0], -1, P)
    x = (m * m - p[0] - q[0]) % P
    return (x, (m * (p[0] - x) - p[1]) % P)


def mul(k, point):
    result = None
    while k:
        if k & 1:
            result = add(result, point)
        point = add(point, point)
        k >>= 1
    return result


def main():
    if not 2 <= len(sys.argv) <= 4:
        sys.exit(__doc__)
    passcode = int(sys.argv[1])
    iterations = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    salt = bytes.fromhex(sys.argv[3]) if len(sys.argv) > 3 else os.urandom(32)
    if not 1 <= passcode <= 99999998 or not 1000 <= iterations <= 100000 or not 16 <= len(salt) <= 32:
        sys.exit("passcode 1..99999998, iterations 1000..100000, salt 16..32 bytes")
    ws = hashlib.pbkdf2_hmac("sha256", passcode.to_bytes(4, "little"), salt, iterations, 80)
    w0 = int.from_bytes(ws[:40], "big") % N
    w1 = int.from_bytes(ws[40:], "big") % N
    x, y = mul(w1, G)
    verifier = w0.to_bytes(32, "big") + b"\x04" + x.to_bytes(32, "big") + y.to_bytes(32, "big")
    print(salt.hex())
    print(iterations)
    print(verifier.hex())


if __name__ == "__main__":
    main()
