#!/usr/bin/env python3
"""tools/line_use.py on small traces whose line use is known by construction."""
import os
import subprocess
import sys
import tempfile
import unittest

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools")
sys.path.insert(0, TOOLS)
import line_use  # noqa: E402

HEADER = "# line trace: time_ms line (T|R 0xHH rate [garbled] | event)\n"


def stamp(t_us):
    return "%8d.%03d" % (t_us // 1000, t_us % 1000)


def byte(t_us, value=0x3A, rate=100000, line="MODEM", garbled=False):
    return "%s %s R 0x%02X %d%s\n" % (stamp(t_us), line, value, rate, " garbled" if garbled else "")


def event(t_us, text, line="MODEM"):
    return "%s %s EVENT %s\n" % (stamp(t_us), line, text)


def stream(times, reported=None, rate=100000, opened=None, events_after=True):
    """Trace lines of one stream: bytes at times (us), framed by the modem's two events.
    As orv-modem writes them, the events follow the bytes of the same moment."""
    opened = times[0] - 500 if opened is None else opened
    closed = times[-1] + 20
    out = [event(opened, "erased, waiting for records")]
    out += [byte(t, rate=rate) for t in times]
    close = event(closed, "end-of-file record after %d bytes" % (len(times) if reported is None else reported))
    if events_after:
        out.append(close)
    else:
        out.insert(len(out) - 1, close)
    return out


# 10 bits at 100,000 bit/s: one character every 100 us.
BACK_TO_BACK = [10000 + 100 * i for i in range(11)]


class LineUse(unittest.TestCase):
    def use(self, lines, which="code", bits=10):
        return line_use.line_use(*line_use.stream_of([HEADER] + lines, which), bits=bits)

    # A loader stream ahead of each case, so the code stream is the second.
    LOADER = stream([1000 + 200 * i for i in range(3)])

    def test_figures(self):
        cases = [
            ("back to back", stream(BACK_TO_BACK), 10, 100.0),
            # One extra character time of rest in ten: 10 characters in 11.
            ("one rest", stream(BACK_TO_BACK[:5] + [t + 100 for t in BACK_TO_BACK[5:]]), 10, 100.0 * 10 / 11),
            ("nine bits", stream([10000 + 90 * i for i in range(11)]), 9, 100.0),
            # Written out of time order: the close event before the last byte.
            ("events first", stream(BACK_TO_BACK, events_after=False), 10, 100.0),
        ]
        for name, lines, bits, want in cases:
            with self.subTest(name):
                self.assertAlmostEqual(self.use(self.LOADER + lines, bits=bits), want, places=6)

    def test_only_the_stream_counts(self):
        # Handshake bytes before the erase, configuration bytes after the
        # stream, and another line's bytes are all left out.
        lines = self.LOADER + [byte(5000), byte(5050), byte(5080, line="COM2")]
        lines += stream(BACK_TO_BACK)
        lines += [byte(50000), byte(50100)]
        self.assertAlmostEqual(self.use(lines), 100.0, places=6)

    def test_which_pass(self):
        loader = stream([1000 + 200 * i for i in range(6)])          # 50%
        code = stream([100000 + 100 * i for i in range(6)])          # 100%
        for which, want in [("loader", 50.0), ("code", 100.0)]:
            with self.subTest(which):
                self.assertAlmostEqual(self.use(loader + code, which=which), want, places=6)

    def test_refusals(self):
        cases = [
            ("no stream", [byte(10), byte(110)], "no whole code stream"),
            ("never closed", self.LOADER + stream(BACK_TO_BACK)[:-1], "no whole code stream"),
            ("count differs", self.LOADER + stream(BACK_TO_BACK, reported=12), "11 bytes heard, the modem reported 12"),
            ("two rates", self.LOADER + stream(BACK_TO_BACK[:5])[:-1] + [byte(10500, rate=57600)] +
             [event(10600, "end-of-file record after 6 bytes")], "more than one rate"),
        ]
        for name, lines, message in cases:
            with self.subTest(name):
                with self.assertRaises(line_use.TraceError) as e:
                    self.use(lines)
                self.assertIn(message, str(e.exception))

    def test_command_line(self):
        with tempfile.TemporaryDirectory() as d:
            good = os.path.join(d, "good.txt")
            with open(good, "w") as f:
                f.writelines([HEADER] + self.LOADER + stream(BACK_TO_BACK[:5] + [t + 100 for t in BACK_TO_BACK[5:]]))
            bad = os.path.join(d, "bad.txt")
            with open(bad, "w") as f:
                f.writelines([HEADER, byte(10)])
            tool = os.path.join(TOOLS, "line_use.py")
            run = lambda *a: subprocess.run([sys.executable, tool, *a], capture_output=True, text=True)
            r = run(good)
            self.assertEqual((r.returncode, r.stdout),
                             (0, "code stream: 11 bytes at 100000 bit/s in 0.001 s: line use 90.91%\n"), r.stderr)
            self.assertEqual(run(good, "--min", "90.9").returncode, 0)
            self.assertEqual(run(good, "--min", "91").returncode, 1)
            r = run(bad)
            self.assertEqual(r.returncode, 2)
            self.assertIn("no whole code stream", r.stderr)
            self.assertEqual(run(good, "--pass", "third").returncode, 2)
            self.assertEqual(run(os.path.join(d, "missing.txt")).returncode, 2)


if __name__ == "__main__":
    unittest.main()
