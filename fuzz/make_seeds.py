#!/usr/bin/env python3
# Writes the seed inputs of fuzz_wsreader into corpus/wsreader/. Byte 0 of
# each seed: bit 0 = permessage-deflate, bits 1-7 = read size - 1.
import os
import struct
import zlib

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'corpus', 'wsreader')


def frame(op, payload, fin=True, rsv1=False):
    b0 = (0x80 if fin else 0) | (0x40 if rsv1 else 0) | op
    n = len(payload)
    if n < 126:
        head = bytes([b0, n])
    elif n < 65536:
        head = bytes([b0, 126]) + struct.pack('>H', n)
    else:
        head = bytes([b0, 127]) + struct.pack('>Q', n)
    return head + payload


class Deflater:
    def __init__(self):
        self.z = zlib.compressobj(6, zlib.DEFLATED, -15)

    def message(self, data):
        out = self.z.compress(data) + self.z.flush(zlib.Z_SYNC_FLUSH)
        assert out.endswith(b'\x00\x00\xff\xff')
        return out[:-4]


def flags(deflate, read_size):
    return bytes([(1 if deflate else 0) | ((read_size - 1) << 1)])


delta = b'{"type":"deltas","items":[{"s":812,"q":{"m":"1234567","mk":"ah:-0.25","b":"b3","p":[0.93,0.95]}}]}'
d = Deflater()
packed = d.message(delta * 3)
seeds = {
    'text': flags(False, 1) + frame(1, delta),
    'fragments-ping': flags(False, 9) + frame(1, b'{"type":', fin=False) + frame(9, b'q1718000000000')
    + frame(0, b'"fresh"', fin=False) + frame(0, b'}'),
    'deflate-takeover': flags(True, 1) + frame(1, d.message(delta), rsv1=True)
    + frame(1, d.message(delta), rsv1=True),
    'deflate-fragments': flags(True, 4) + frame(1, packed[:20], fin=False, rsv1=True) + frame(10, b'q1')
    + frame(0, packed[20:]),
    'length16-close': flags(False, 128) + frame(2, bytes(range(200))) + frame(8, b'\x03\xe8bye'),
    'length64-partial': flags(False, 32) + bytes([0x81, 127]) + struct.pack('>Q', 70000) + b'x' * 40,
    'close-empty': flags(True, 2) + frame(8, b''),
}
os.makedirs(here, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(here, name), 'wb') as f:
        f.write(data)
