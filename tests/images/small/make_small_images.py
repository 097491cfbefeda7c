#!/usr/bin/env python3
"""Writes two small images for the tests, loader.bin and modem_code.bin.

They have the shipped images' layout (tests/images checks that layout on
the shipped files) and are made by the same record writer
(images/make_images.py), with fewer data bytes: about 1.2 KiB of loader
and 23 KiB of modem code, so that a whole download at 9,600 bit/s takes
seconds of line time rather than six minutes. The modem code keeps runs
that end short of a paragraph, gaps between runs and the runs near the top
of memory. Usage: make_small_images.py OUTPUT_FOLDER
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "images"))
import make_images  # noqa: E402

LOADER_RUNS = [
    (0xC000, 824),
    (0xF7FF, 16),
    (0xFBFF, 16),
    (0xFFFF, 16),
]

# Paragraphs used and the short fall of each run's last paragraph, then
# the runs near the top of memory.
CODE_BODY = [(512, 0), (300, 7), (96, 12), (128, 3), (48, 15)]
CODE_TOP = [(0xF7FF, 16), (0xFBFF, 16), (0xFC00, 1201), (0xFFFF, 16)]


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    files = {
        "loader.bin": make_images.image(LOADER_RUNS, make_images.LOADER_START, make_images.ByteSource(0x534C4F41)),
        "modem_code.bin": make_images.image(make_images.code_runs(CODE_BODY, CODE_TOP), make_images.CODE_START, make_images.ByteSource(0x53434F44)),
    }
    os.makedirs(argv[1], exist_ok=True)
    for name, data in files.items():
        with open(os.path.join(argv[1], name), "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
