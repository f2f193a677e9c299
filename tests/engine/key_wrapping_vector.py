#!/usr/bin/env python3
"""Computes the known-answer vector of test_key_wrapping.cpp with PyNaCl, apart from our code.

The client key is wrapped as the key generator wraps it: the wrapping key is Argon2id
(crypto_pwhash, libsodium's default algorithm) over the NFKD UTF-8 bytes of the password, with
the 16-byte master secret as salt; the private key and the MAC secret are each sealed in a
secret box (XSalsa20-Poly1305, combined form: 16-byte tag, then the 32 encrypted bytes) under it
with their own 24-byte nonce.

Run it (Debian package python3-nacl) and paste its output into the test:
    python3 tests/engine/key_wrapping_vector.py
"""
import hashlib
import unicodedata

import nacl.public
import nacl.pwhash
import nacl.secret


def fixed(label, size):
    """Deterministic bytes, so the vector can be regenerated exactly."""
    return hashlib.sha256(b"quillon key wrapping vector: " + label.encode()).digest()[:size]


# Precomposed letters and the "fi" ligature: NFKD changes all of them.
PASSWORD = "P\u00e4ssw\u00f6rd \ufb01le"
OPS_LIMIT = nacl.pwhash.argon2id.OPSLIMIT_INTERACTIVE  # 2
MEM_LIMIT = nacl.pwhash.argon2id.MEMLIMIT_INTERACTIVE  # 64 MiB

password = unicodedata.normalize("NFKD", PASSWORD).encode("utf-8")
master_secret = fixed("master secret", nacl.pwhash.argon2id.SALTBYTES)
private_key = fixed("private key", nacl.public.PrivateKey.SIZE)
public_key = bytes(nacl.public.PrivateKey(private_key).public_key)
mac_secret = fixed("mac secret", 32)
master_nonce = fixed("master nonce", nacl.secret.SecretBox.NONCE_SIZE)
mac_nonce = fixed("mac nonce", nacl.secret.SecretBox.NONCE_SIZE)

wrapping_key = nacl.pwhash.argon2id.kdf(nacl.secret.SecretBox.KEY_SIZE, password, master_secret,
                                        opslimit=OPS_LIMIT, memlimit=MEM_LIMIT)
box = nacl.secret.SecretBox(wrapping_key)
encrypted_private_key = box.encrypt(private_key, master_nonce).ciphertext
encrypted_mac_secret = box.encrypt(mac_secret, mac_nonce).ciphertext


def line(name, value):
    print(f'const char* const {name} = "{value.hex()}";')


print(f"constexpr std::uint64_t kVectorOps = {OPS_LIMIT};")
print(f"constexpr std::uint64_t kVectorMem = {MEM_LIMIT};")
print('const char* const kVectorPassword = "' + "".join(f"\\x{b:02x}" for b in PASSWORD.encode("utf-8")) + '";')
line("kVectorPasswordBytes", password)
line("kVectorMasterSecret", master_secret)
line("kVectorPublicKey", public_key)
line("kVectorPrivateKey", private_key)
line("kVectorMacSecret", mac_secret)
line("kVectorMasterNonce", master_nonce)
line("kVectorMacNonce", mac_nonce)
line("kVectorWrappingKey", wrapping_key)
line("kVectorEncryptedPrivateKey", encrypted_private_key)
line("kVectorEncryptedMacSecret", encrypted_mac_secret)
