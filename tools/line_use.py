#!/usr/bin/env python3
"""Line use of an image stream, from the line trace orv-modem writes (--trace).

The stream of a pass is every byte the modem received after it reported
"erased, waiting for records" for that pass, up to its "end-of-file record
after N bytes" event. Line use is the time those bytes need on a line that
never pauses, (bytes - 1) character times of 10 bits (8N1), over the time from
the first byte to the last: 100% means the PC kept the line busy the whole
time. Both times mark the same point of their characters (when the receiver
has each one), so the span holds bytes - 1 whole characters.

    tools/line_use.py TRACE [--pass code|loader] [--min PERCENT] [--bits N]

Prints one line; with --min the exit code is 1 when the use is below it.
Exit code 2 when the trace holds no whole stream of that pass, or one that
cannot be measured: its byte count differs from the one the modem reported,
or its bytes came at more than one rate.
"""
import argparse
import re
import sys

BITS_PER_CHARACTER = 10

LINE = re.compile(r"^\s*(\d+)\.(\d{3}) (\S+) (.*)$")
BYTE = re.compile(r"^R 0x[0-9A-Fa-f]{2} (\d+)( garbled)?$")
OPENED = "erased, waiting for records"
CLOSED = re.compile(r"^end-of-file record after (\d+) bytes$")


class TraceError(Exception):
    pass


def read_trace(lines, line_name="MODEM"):
    """(heard, events): heard [(t_us, rate)], events [(t_us, text)], each in time order."""
    heard, events = [], []
    for raw in lines:
        m = LINE.match(raw.rstrip("\n"))
        if not m or m.group(3) != line_name:
            continue
        t_us = int(m.group(1)) * 1000 + int(m.group(2))
        rest = m.group(4)
        b = BYTE.match(rest)
        if b:
            heard.append((t_us, int(b.group(1))))
        elif rest.startswith("EVENT "):
            events.append((t_us, rest[len("EVENT "):]))
    # orv-modem writes a batch of heard bytes before the events of the same
    # moment: order both by time, keeping the written order among equals.
    heard.sort(key=lambda h: h[0])
    events.sort(key=lambda e: e[0])
    return heard, events


def streams_of(events):
    """[(opened_us, closed_us, reported_bytes)] for every stream that was closed."""
    found, opened = [], None
    for t, text in events:
        if text == OPENED:
            opened = t
            continue
        m = CLOSED.match(text)
        if m and opened is not None:
            found.append((opened, t, int(m.group(1))))
            opened = None
    return found


def stream_of(lines, which, line_name="MODEM"):
    """(count, first_us, last_us, rate) of the chosen pass's stream."""
    heard, events = read_trace(lines, line_name)
    index = {"loader": 0, "code": 1}[which]
    streams = streams_of(events)
    if len(streams) <= index:
        raise TraceError("no whole %s stream in the trace" % which)
    opened, closed, reported = streams[index]
    stream = [h for h in heard if opened <= h[0] <= closed]
    if len(stream) != reported:
        raise TraceError("the %s stream shows %d bytes heard, the modem reported %d" % (which, len(stream), reported))
    if len(stream) < 2:
        raise TraceError("the %s stream has fewer than two bytes: no span to measure" % which)
    rates = sorted({r for _, r in stream})
    if len(rates) != 1:
        raise TraceError("the %s stream came at more than one rate: %s" % (which, ", ".join(map(str, rates))))
    if stream[-1][0] <= stream[0][0]:
        raise TraceError("the %s stream's first and last byte have the same time" % which)
    return len(stream), stream[0][0], stream[-1][0], rates[0]


def line_use(count, first_us, last_us, rate, bits=BITS_PER_CHARACTER):
    span_s = (last_us - first_us) / 1e6
    return 100.0 * (count - 1) * bits / rate / span_s


def main(argv):
    parser = argparse.ArgumentParser(description="line use of an image stream in an orv-modem trace")
    parser.add_argument("trace")
    parser.add_argument("--pass", dest="which", choices=["code", "loader"], default="code")
    parser.add_argument("--min", type=float, default=None, help="exit 1 below this percentage")
    parser.add_argument("--bits", type=int, default=BITS_PER_CHARACTER,
                        help="bits per character, start and stop bits included (10)")
    args = parser.parse_args(argv)
    if not 7 <= args.bits <= 12:
        parser.error("--bits takes 7 to 12")
    try:
        with open(args.trace, encoding="ascii", errors="replace") as f:
            count, first_us, last_us, rate = stream_of(f, args.which)
    except OSError as e:
        print(f"{args.trace}: {e.strerror}", file=sys.stderr)
        return 2
    except TraceError as e:
        print(f"{args.trace}: {e}", file=sys.stderr)
        return 2
    use = line_use(count, first_us, last_us, rate, args.bits)
    print(f"{args.which} stream: {count} bytes at {rate} bit/s in {(last_us - first_us) / 1e6:.3f} s: "
          f"line use {use:.2f}%")
    if args.min is not None and use < args.min:
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
