#!/usr/bin/env python3
# Writes the seed inputs of fuzz_vault into corpus/vault/. Byte 0 of each seed:
# 0 = a whole sealed file, 1 = the compressed stream only, 2 = the payload.
import hashlib
import hmac
import json
import os
import zlib

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'corpus', 'vault')
KEY = bytes(range(32))
ENC = hmac.new(KEY, b'LuMo.enc1', hashlib.sha256).digest()
MAC = hmac.new(KEY, b'LuMo.mac1', hashlib.sha256).digest()


def gzip(data):
    c = zlib.compressobj(-1, zlib.DEFLATED, 31)
    return c.compress(data) + c.flush()


def seal(data, nonce):
    z = gzip(data)
    stream = b''
    i = 0
    while len(stream) < len(z):
        stream += hmac.new(ENC, nonce + i.to_bytes(4, 'big'), hashlib.sha256).digest()
        i += 1
    head = b'LMV1' + nonce + bytes(a ^ b for a, b in zip(z, stream))
    return head + hmac.new(MAC, head, hashlib.sha256).digest()


samples = [
    {"m": "1", "mk": "ah", "b": "crown", "mo": "live", "sd": "strong", "ts": 1700000000000, "k": 1699990000,
     "l": -0.75, "p": 1.9, "i": {"_sh": 1, "goalsStrong": 1, "goalsWeak": 0, "minute": 30}, "fh": -1, "fa": -1,
     "hh": -1, "ha": -1},
    {"m": "2", "mk": "ou_ht", "b": "sbo", "mo": "pre", "sd": "over", "ts": 1700000000000000, "l": 0.5, "p": 2.1,
     "u": -1, "i": {"x": "y"}},
    7, None,
]
rule = {"seg": "live|ah|crown|strong", "c": [{"k": "minute", "lo": 10, "hi": 30}, {"k": "dashRate", "hi": 0.35}],
        "tr": {"n": 80, "roi": 0.1, "se": 0.05, "win": 0.6}, "g": "loss", "ts": 1, "pk": True}
seeds = {
    'file-samples': b'\x00' + seal(json.dumps(samples).encode(), bytes(16)),
    'file-rule': b'\x00' + seal(json.dumps(rule).encode(), bytes([7] * 16)),
    'stream-samples': b'\x01' + gzip(json.dumps(samples).encode()),
    'stream-rule': b'\x01' + gzip(json.dumps(rule).encode()),
    'stream-zlib': b'\x01' + zlib.compress(b'[{"m":"3","ts":5}]'),
    'json-samples': b'\x02' + json.dumps(samples).encode(),
    'json-rule': b'\x02' + json.dumps(rule).encode(),
}
os.makedirs(here, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(here, name), 'wb') as f:
        f.write(data)
