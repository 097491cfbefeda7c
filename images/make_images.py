#!/usr/bin/env python3
"""Writes the two image files, loader.bin and modem_code.bin.

Both are binary hex record streams: each record is count, address (high
byte first), type, data and checksum, one byte each where a hex text line
would have two digits, with nothing between records.

The data bytes come from a fixed pseudo-random generator, so every run
writes the same files. Usage: make_images.py [output folder]
(default: the folder this script lives in).
"""

import os
import sys

REC_DATA = 0x00
REC_EOF = 0x01
REC_EXT_SEGMENT = 0x02
REC_START_SEGMENT = 0x03

# Each run is (segment base, number of data bytes): an extended segment
# address record, then data records from address 0, 16 bytes each but the
# last. A run that ends short of a 16-byte boundary leaves a gap before the
# next run, which starts at the next paragraph.
LOADER_RUNS = [
    (0xC000, 4632),     # 0xC0000-0xC1217
    (0xF7FF, 16),
    (0xFBFF, 16),
    (0xFFFF, 16),
]
LOADER_START = (0xFFFF, 0x0000)

# Paragraphs used and the short fall of each run's last paragraph, for the
# twelve runs of 0x80000-0xBA54B.
_CODE_BODY = [
    (4095, 0), (2051, 7), (1533, 12), (517, 3), (1022, 15), (1283, 9),
    (766, 0), (2047, 6), (643, 11), (381, 4), (254, 8), (341, 4),
]


_CODE_TOP = [
    (0xF7FF, 16),       # 0xF7FF0-0xF7FFF
    (0xFBFF, 16),       # 0xFBFF0-0xFBFFF
    (0xFC00, 4657),     # 0xFC000-0xFD230
    (0xFFFF, 16),       # 0xFFFF0-0xFFFFF
]


def code_runs(body, top):
    """The body's runs one after another from 0x80000, then the top runs."""
    runs = []
    segment = 0x8000
    for paragraphs, short in body:
        runs.append((segment, paragraphs * 16 - short))
        segment += paragraphs
    return runs + list(top)


CODE_RUNS = code_runs(_CODE_BODY, _CODE_TOP)
CODE_START = (0x8000, 0x0000)


class ByteSource:
    """xorshift32: the same bytes on every machine and Python version."""

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFF or 1

    def take(self, n):
        out = bytearray()
        s = self.state
        for _ in range(n):
            s ^= (s << 13) & 0xFFFFFFFF
            s ^= s >> 17
            s ^= (s << 5) & 0xFFFFFFFF
            out.append(s >> 24)
        self.state = s
        return bytes(out)


def record(rtype, address, data=b""):
    body = bytes([len(data), address >> 8, address & 0xFF, rtype]) + data
    return body + bytes([(-sum(body)) & 0xFF])


def image(runs, start, source):
    out = bytearray()
    for segment, length in runs:
        if not 1 <= length <= 0x10000:
            raise ValueError("run of %d bytes" % length)
        out += record(REC_EXT_SEGMENT, 0, bytes([segment >> 8, segment & 0xFF]))
        for address in range(0, length, 16):
            out += record(REC_DATA, address, source.take(min(16, length - address)))
    seg, off = start
    out += record(REC_START_SEGMENT, 0, bytes([seg >> 8, seg & 0xFF, off >> 8, off & 0xFF]))
    out += record(REC_EOF, 0)
    return bytes(out)


def main(argv):
    folder = argv[1] if len(argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    files = {
        "loader.bin": image(LOADER_RUNS, LOADER_START, ByteSource(0x4C4F4144)),
        "modem_code.bin": image(CODE_RUNS, CODE_START, ByteSource(0x4D434F44)),
    }
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
        print("%s: %d bytes" % (name, len(data)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
