#!/usr/bin/env python3
"""Computes the golden vectors of tst_vault.cpp and tst_keyring.cpp with
Python's own hmac, hashlib and zlib, so the C++ side is checked against an
independent implementation of the sealed file layout. Prints the values."""
import base64, hashlib, hmac, json, zlib

ENC_LABEL = b"LuMo.enc1"
MAC_LABEL = b"LuMo.mac1"
OWNER_PREFIX = b"LuMoID"


def derive(data_key_hex):
    k = bytes.fromhex(data_key_hex)
    return (hmac.new(k, ENC_LABEL, hashlib.sha256).digest(),
            hmac.new(k, MAC_LABEL, hashlib.sha256).digest())


def keystream(enc, nonce, n):
    out = b""
    i = 0
    while len(out) < n:
        out += hmac.new(enc, nonce + i.to_bytes(4, "big"), hashlib.sha256).digest()
        i += 1
    return out[:n]


def gzip(payload):
    c = zlib.compressobj(-1, zlib.DEFLATED, 31, 8, zlib.Z_DEFAULT_STRATEGY)
    return c.compress(payload) + c.flush()


def seal(data_key_hex, payload, nonce):
    enc, mac = derive(data_key_hex)
    z = gzip(payload)
    head = b"LMV1" + nonce + bytes(a ^ b for a, b in zip(z, keystream(enc, nonce, len(z))))
    return head + hmac.new(mac, head, hashlib.sha256).digest()


DATA_KEY = bytes(range(32)).hex()
NONCE = bytes(range(0xa0, 0xb0))
PAYLOAD = b'[{"m":"1001","mk":"ah","ts":1700000000000}]'
enc, mac = derive(DATA_KEY)
print("encKey", enc.hex())
print("macKey", mac.hex())
print("keystream80", keystream(enc, NONCE, 80).hex())
print("sealed", seal(DATA_KEY, PAYLOAD, NONCE).hex())

# A keyring as the client writes it, for login " Alice " and password "pw-1".
SERVER_KEY = "5e" * 32
STORE_KEY = "c3" * 32
SALT = "00112233445566778899aabbccddeeff"
ROUNDS = 30000
login = "Alice"
owner = hashlib.sha256(OWNER_PREFIX + login.strip().lower().encode()).hexdigest()[:16]
pwd_key = hashlib.pbkdf2_hmac("sha256", b"pw-1", bytes.fromhex(SALT) + login.strip().lower().encode(),
                              ROUNDS, 32).hex()
keyring = {
    "v": 2,
    "owner": owner,
    "srv": base64.b64encode(seal(SERVER_KEY, STORE_KEY.encode(), bytes(16))).decode(),
    "pwd": {"salt": SALT, "it": ROUNDS,
            "blob": base64.b64encode(seal(pwd_key, STORE_KEY.encode(), bytes([1] * 16))).decode()},
}
print("owner", owner)
print("keyring", json.dumps(keyring, separators=(",", ":")))
