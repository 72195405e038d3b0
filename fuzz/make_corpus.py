#!/usr/bin/env python3
"""Writes the ring fuzzer's seed corpus (fuzz/corpus): a few sound rings of
frames as the module lays them out, in the input layout of ring_fuzzer.cpp
(head u32, tail u32, ring size u16, second head u32, then the ring's bytes).

    python3 fuzz/make_corpus.py
"""
import os
import struct

HEADER = 26


def frame(type_, params, ts=1766260000000000000, tid=42):
    """One event: header, u16 parameter lengths, parameter data."""
    length = HEADER + 2 * len(params) + sum(len(p) for p in params)
    out = struct.pack("<QqIHI", ts, tid, length, type_, len(params))
    out += b"".join(struct.pack("<H", len(p)) for p in params)
    return out + b"".join(params)


def i64(v):
    return struct.pack("<q", v)


def u32(v):
    return struct.pack("<I", v)


def u64(v):
    return struct.pack("<Q", v)


def ipv4(addr, port):
    return bytes(addr) + struct.pack("<H", port)


GETUID_X = frame(203, [u32(1000)])
CHDIR_X = frame(95, [i64(0), b"/tmp\0"])
CONNECT_X = frame(23, [i64(-111), b"\x02" + ipv4([10, 0, 0, 2], 40000) + ipv4([10, 0, 0, 1], 80),
                       i64(3), b"\x02" + ipv4([10, 0, 0, 1], 80)])
OPENAT_X = frame(307, [i64(3), i64(-100), b"file.txt\0", u32(0x42), u32(0o644), u32(0x801), u64(1234)])
EMPTY_PARAMS = frame(95, [b"", b""])


def ring(events, ring_bytes, tail=0, second=b""):
    """A ring of `ring_bytes` holding `events` from `tail` on (wrapping at the
    end), and `second` written after them for the second snapshot."""
    data = bytearray(ring_bytes)
    pos = tail
    heads = []
    for part in (events, second):
        for b in part:
            for i, byte in enumerate(b):
                data[(pos + i) % ring_bytes] = byte
            pos = (pos + len(b)) % ring_bytes
        heads.append(pos)
    controls = struct.pack("<IIHI", heads[0], tail, ring_bytes, heads[1])
    return controls + bytes(data).rstrip(b"\0")


SEEDS = {
    "one-event": ring([GETUID_X], 16384),
    "four-types": ring([GETUID_X, CHDIR_X, CONNECT_X, OPENAT_X], 16384),
    "two-snapshots": ring([CHDIR_X], 4096, second=[CONNECT_X, EMPTY_PARAMS]),
    "across-the-end": ring([OPENAT_X, GETUID_X], 256, tail=200),
    "empty": ring([], 16384, tail=100),
}

if __name__ == "__main__":
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
    os.makedirs(here, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(here, name), "wb") as f:
            f.write(data)
