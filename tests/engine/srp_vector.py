#!/usr/bin/env python3
"""Computes the SRP-6a vectors of tests/engine/test_srp.cpp by a second, independent route.

Python integers, hashlib and hmac only, following the public description of the user pool's
password verifier (the SDKs' AuthenticationHelper): RFC 5054 3072-bit group, g = 2, SHA-256,
integers hashed in their shortest big-endian form with a leading zero byte when the top bit is
set, k = H(N | g), u = H(A | B), x = H(salt | H(pool name | user id | ":" | password)),
S = (B - k g^x)^(a + u x) mod N, key = HKDF-SHA256(ikm = S, salt = u, info = "Caldera Derived
Key")[0:16], signature = Base64(HMAC-SHA256(key, pool name | user id | secret block | timestamp)).

Run it and paste its output into the table of the C++ test. B is made from a fixed server value
b and the verifier v = g^x, and the script checks that the server's S = (A v^u)^b agrees.
"""
import base64
import hashlib
import hmac

N = int(
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DDEF"
    "9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7EDEE38"
    "6BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF0598DA48361C55D39A69163FA8FD24CF5F83655D"
    "23DCA3AD961C62F356208552BB9ED529077096966D670C354E4ABC9804F1746C08CA18217C32905E462E36CE3BE39E772C"
    "180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE2BCBF6955817183995497CEA956AE515D2261898FA051015728E5A8A"
    "AAC42DAD33170D04507A33A85521ABDF1CBA64ECFB850458DBEF0A8AEA71575D060C7DB3970F85A6E1E4C7ABF5AE8CDB09"
    "33D71E8C94E04A25619DCEE3D2261AD2EE6BF12FFA06D98A0864D87602733EC86A64521F2B18177B200CBBE117577A615D"
    "6C770988C0BAD946E208E24FA074E5AB3143DB5BFCE0FD108E4B82D120A93AD2CAFFFFFFFFFFFFFFFF",
    16,
)
G = 2


def padded(n):
    """Shortest big-endian bytes of n, with a leading zero byte when the top bit is set."""
    text = format(n, "x")
    if len(text) % 2:
        text = "0" + text
    elif text[0] in "89abcdef":
        text = "00" + text
    return bytes.fromhex(text)


def H(data):
    return int.from_bytes(hashlib.sha256(data).digest(), "big")


K = H(padded(N) + padded(G))


def vector(name, a_hex, b_hex, salt_hex, pool_name, user_id, password, secret_block, timestamp):
    a = int(a_hex, 16)
    b = int(b_hex, 16)
    salt = int(salt_hex, 16)
    inner = hashlib.sha256((pool_name + user_id + ":" + password).encode("utf-8")).digest()
    x = H(padded(salt) + inner)
    v = pow(G, x, N)
    B = (K * v + pow(G, b, N)) % N
    A = pow(G, a, N)
    u = H(padded(A) + padded(B))
    assert B % N != 0 and u != 0
    S = pow((B - K * pow(G, x, N)) % N, a + u * x, N)
    assert S == pow(A * pow(v, u, N) % N, b, N), "client and server disagree"
    prk = hmac.new(padded(u), padded(S), hashlib.sha256).digest()
    key = hmac.new(prk, b"Caldera Derived Key\x01", hashlib.sha256).digest()[:16]
    message = pool_name.encode() + user_id.encode() + base64.b64decode(secret_block) + timestamp.encode()
    signature = base64.b64encode(hmac.new(key, message, hashlib.sha256).digest()).decode()

    print(f"// {name}")
    print("{")
    for label, value in [
        ("a", a_hex), ("salt", salt_hex), ("B", format(B, "x")), ("poolName", pool_name),
        ("userId", user_id), ("password", password), ("secretBlock", secret_block),
        ("timestamp", timestamp), ("A", format(A, "x")), ("u", format(u, "x")),
        ("x", format(x, "x")), ("S", format(S, "x")), ("key", key.hex()), ("signature", signature),
    ]:
        print(f'    /* {label} */ "{value}",')
    print("},")


print(f"// k = {K:x}")
vector(
    "salt with its top bit set (a zero byte is prepended when hashed)",
    a_hex="".join(f"{(i * 37 + 11) % 256:02x}" for i in range(128)),
    b_hex="".join(f"{(i * 91 + 5) % 256:02x}" for i in range(128)),
    salt_hex="9c2f5e81d4a7b03e6f1182c5a9e0d374",
    pool_name="StandInPool",
    user_id="3f2a9c1e-7b4d-4e8a-9f60-2d1c8b7a6e55",
    password="correct horse battery staple",
    secret_block=base64.b64encode(bytes(range(0, 250, 3))).decode(),
    timestamp="Tue Jan 2 03:04:05 UTC 2024",
)
vector(
    "salt with leading zero bytes (dropped when hashed) and a non-ASCII password",
    a_hex="".join(f"{(i * 53 + 200) % 256:02x}" for i in range(128)),
    b_hex="".join(f"{(i * 29 + 77) % 256:02x}" for i in range(128)),
    salt_hex="00004e1b7c93d2a5f6081e4b7d9c2a31",
    pool_name="Abc123Def",
    user_id="user@example.com",
    password="Pässwörd ünïcode 8",
    secret_block=base64.b64encode(bytes((i * 7 + 1) % 256 for i in range(64))).decode(),
    timestamp="Sun Dec 31 23:59:59 UTC 2023",
)


def secret_hash(user_name, client_id, client_secret):
    mac = hmac.new(client_secret.encode(), (user_name + client_id).encode(), hashlib.sha256).digest()
    return base64.b64encode(mac).decode()


print("// SECRET_HASH")
for args in [("user@example.com", "4example5client6id", "client-secret-1"),
             ("3f2a9c1e-7b4d-4e8a-9f60-2d1c8b7a6e55", "standin-client", "s3cr3t/with+symbols=")]:
    print("{" + ", ".join(f'"{a}"' for a in args) + f', "{secret_hash(*args)}"' + "},")
