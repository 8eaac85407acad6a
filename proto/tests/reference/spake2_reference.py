#!/usr/bin/python3
"""Independent SPAKE2 computation over Edwards25519 for cross-checking the C++ code.

The group arithmetic uses Python's integers (affine twisted-Edwards formulas, RFC 8032 encoding);
HKDF and SHA-256 come from the `cryptography` package.

Usage: spake2_reference.py PASSWORD_HEX SECRET_A_HEX SECRET_B_HEX IDENTITY_A IDENTITY_B
The secrets are 32-byte little-endian scalars. Prints one JSON object with both messages and the
key each side arrives at.
"""
import json
import sys

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

P = 2**255 - 19
L = 2**252 + 27742317777372353535851937790883648493
D = (-121665 * pow(121666, -1, P)) % P
SQRT_M1 = pow(2, (P - 1) // 4, P)
IDENTITY = (0, 1)

M_HEX = "15cfd18e385952982b6a8f8c7854963b58e34388c8e6dae891db756481a02312"
N_HEX = "f04f2e7eb734b2a8f8b472eaf9c3c632576ac64aea650b496a8a20ff00e583c3"


def add(p, q):
    (x1, y1), (x2, y2) = p, q
    t = D * x1 * x2 * y1 * y2 % P
    x3 = (x1 * y2 + y1 * x2) * pow(1 + t, -1, P) % P
    y3 = (y1 * y2 + x1 * x2) * pow(1 - t, -1, P) % P
    return (x3, y3)


def neg(p):
    return ((-p[0]) % P, p[1])


def mul(k, p):
    result = IDENTITY
    while k:
        if k & 1:
            result = add(result, p)
        p = add(p, p)
        k >>= 1
    return result


def decompress(data):
    n = int.from_bytes(data, "little")
    sign, y = n >> 255, n & ((1 << 255) - 1)
    if y >= P:
        raise ValueError("non-canonical y")
    u, v = (y * y - 1) % P, (D * y * y + 1) % P
    x = u * pow(v, 3, P) * pow(u * pow(v, 7, P), (P - 5) // 8, P) % P
    if v * x * x % P == (-u) % P:
        x = x * SQRT_M1 % P
    if v * x * x % P != u:
        raise ValueError("not on the curve")
    if x == 0 and sign:
        raise ValueError("bad sign")
    if x & 1 != sign:
        x = P - x
    return (x, y)


def compress(p):
    x, y = p
    return (y | ((x & 1) << 255)).to_bytes(32, "little")


def sha256(data):
    h = hashes.Hash(hashes.SHA256())
    h.update(data)
    return h.finalize()


def password_scalar(password):
    okm = HKDF(algorithm=hashes.SHA256(), length=48, salt=b"", info=b"SPAKE2 pw").derive(password)
    return int.from_bytes(okm, "big") % L


BASE = decompress((4 * pow(5, -1, P) % P).to_bytes(32, "little"))
POINT_M = decompress(bytes.fromhex(M_HEX))
POINT_N = decompress(bytes.fromhex(N_HEX))


def main():
    password = bytes.fromhex(sys.argv[1])
    secret_a = int.from_bytes(bytes.fromhex(sys.argv[2]), "little")
    secret_b = int.from_bytes(bytes.fromhex(sys.argv[3]), "little")
    id_a, id_b = sys.argv[4].encode(), sys.argv[5].encode()

    # The blinding points must lie in the prime-order group.
    assert mul(L, POINT_M) == IDENTITY and mul(L, POINT_N) == IDENTITY

    w = password_scalar(password)
    point_a = add(mul(secret_a, BASE), mul(w, POINT_M))
    point_b = add(mul(secret_b, BASE), mul(w, POINT_N))
    # Each side decodes the other's compressed point, as it would off the wire.
    seen_by_a = decompress(compress(point_b))
    seen_by_b = decompress(compress(point_a))
    shared_a = mul(secret_a, add(seen_by_a, neg(mul(w, POINT_N))))
    shared_b = mul(secret_b, add(seen_by_b, neg(mul(w, POINT_M))))

    def key(shared):
        return sha256(sha256(password) + sha256(id_a) + sha256(id_b) + compress(point_a) + compress(point_b)
                      + compress(shared))

    print(json.dumps({
        "message_a": (b"A" + compress(point_a)).hex(),
        "message_b": (b"B" + compress(point_b)).hex(),
        "key_a": key(shared_a).hex(),
        "key_b": key(shared_b).hex(),
    }))


if __name__ == "__main__":
    main()
