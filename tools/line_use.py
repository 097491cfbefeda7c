#!/usr/bin/env python3
"""Line use of an image stream, from the line trace orv-modem writes (--trace).

The stream of a pass is every byte the modem received after it reported
"erased, waiting for records" for that pass, up to its "end-of-file record"
event. Line use is the time those bytes need on a line that never pauses,
(bytes - 1) character times of 10 bits (8N1), over the time from the first
byte to the last: 100% means the PC kept the line busy the whole time.

    tools/line_use.py TRACE [--pass code|loader] [--min PERCENT]

Prints one line; with --min the exit code is 1 when the use is below it.
Exit code 2 when the trace holds no whole stream of that pass.
"""
import argparse
import re
import sys

BITS_PER_CHARACTER = 10

BYTE = re.compile(r"^\s*([0-9.]+) \S+ R 0x[0-9A-Fa-f]{2} (\d+)")
EVENT = re.compile(r"^\s*([0-9.]+) \S+ EVENT (.*)$")


def stream_of(lines, which):
    """(count, first_ms, last_ms, rate) of the chosen pass's stream, or None."""
    passes = []          # one list of (time, rate) per stream
    current = None
    for line in lines:
        m = EVENT.match(line)
        if m:
            text = m.group(2)
            if text.startswith("erased, waiting for records"):
                current = []
            elif text.startswith("end-of-file record") and current is not None:
                passes.append(current)
                current = None
            continue
        m = BYTE.match(line)
        if m and current is not None:
            current.append((float(m.group(1)), int(m.group(2))))
    index = {"loader": 0, "code": 1}[which]
    if len(passes) <= index or len(passes[index]) < 2:
        return None
    stream = passes[index]
    return len(stream), stream[0][0], stream[-1][0], stream[-1][1]


def line_use(count, first_ms, last_ms, rate):
    span_s = (last_ms - first_ms) / 1000.0
    if span_s <= 0:
        return 0.0
    return 100.0 * (count - 1) * BITS_PER_CHARACTER / rate / span_s


def main(argv):
    parser = argparse.ArgumentParser(description="line use of an image stream in an orv-modem trace")
    parser.add_argument("trace")
    parser.add_argument("--pass", dest="which", choices=["code", "loader"], default="code")
    parser.add_argument("--min", type=float, default=None, help="exit 1 below this percentage")
    args = parser.parse_args(argv)
    with open(args.trace, encoding="ascii", errors="replace") as f:
        found = stream_of(f, args.which)
    if found is None:
        print(f"{args.trace}: no whole {args.which} stream in the trace", file=sys.stderr)
        return 2
    count, first_ms, last_ms, rate = found
    use = line_use(count, first_ms, last_ms, rate)
    print(f"{args.which} stream: {count} bytes at {rate} bit/s in {(last_ms - first_ms) / 1000.0:.3f} s: "
          f"line use {use:.2f}%")
    if args.min is not None and use < args.min:
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
