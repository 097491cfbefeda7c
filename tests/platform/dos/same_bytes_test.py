#!/usr/bin/env python3
"""The simulated PC and ORV.EXE write the same bytes for the same run.

Each case is run twice: by ORV.EXE under DOSBox, its standard output
redirected into a file, and by the simulated PC (build/orv, virtual time,
COM2 wired to the built-in stand-in with the same options as the orv-modem
that DOSBox's COM2 reaches), its standard output a pipe. Standard input is
the same file for both, or none. The two outputs must be equal byte for
byte once DOS's CR LF line ends are read as line feeds on both sides; a
modem's own CR LF, echoed by the configuration runner, therefore counts as
one line end too, and a CR more on either side is a difference.

The far ends differ in one way that the comparison does not hide: DOSBox's
COM2 is a TCP socket that takes bytes faster than a serial line would (a
kinder far end than a real modem), while the simulated line runs at its bit
rate. Neither changes what the program writes.

The environment names the programs: ORV_EXE, ORV_HOST (build/orv),
ORV_MODEM, ORV_DOS_PROBE.
"""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dosbox_harness as dosbox  # noqa: E402
from dosbox_harness import Command  # noqa: E402

need = dosbox.need

CONFIG = b"ATZ\r\nAT&F\nXYZ\r\n\x1aATH\r\n"
INPUTS = {"N.TXT": b"N", "X.TXT": b"x", "EMPTY.TXT": b"", "KEYS.TXT": b"7\x1b\rn", "Y.TXT": b"Y"}
# Arguments past the 32nd are walked too: the last one ends the run.
MANY = "ORV " + "/p " * 33 + "/?"

# (command line, standard input file or None, exit code both must give)
WITHOUT_MODEM = [
    ("ORV /?", None, 3),
    ("ORV /? /C=9", None, 3),
    ("ORV /q /X", None, 4),
    ("ORV /A=0x3F8", None, 5),
    ("ORV /A", None, 6),
    ("ORV /B=2400", None, 7),
    ("ORV /B", None, 8),
    ("ORV /C=9 /?", None, 9),
    ("ORV /C1", None, 10),
    ("ORV /C=1 /I=6 /?", None, 11),
    ("ORV /I", None, 12),
    ("ORV /Q /UK", None, 3),
    ("ORV /ukx", "N.TXT", 3),
    ("ORV", "N.TXT", 1),
    ("ORV", "KEYS.TXT", 1),
    # Input that ends without a Y or N: its end is the answer N.
    ("ORV", "X.TXT", 1),
    ("ORV /c=3 /i=2 /b=96", "EMPTY.TXT", 1),
    (MANY, None, 3),
]


def run_simulated(line, stdin_name, modem, files, limit_s=120):
    """One run of build/orv in a fresh directory holding the files; gives (stdout bytes, exit code)."""
    host = need("ORV_HOST")
    args = line.split()[1:]
    with tempfile.TemporaryDirectory(prefix="orv-sim-") as directory:
        for name, content in files.items():
            with open(os.path.join(directory, name), "wb") as f:
                f.write(content)
        env = {k: v for k, v in os.environ.items() if not k.startswith("ORV_")}
        # Code page 437 bytes as the program writes them, as DOS writes them.
        # COM2 the modem, the other ports no UART: the PC that DOSBox is.
        env.update(ORV_CLOCK="virtual", ORV_COM1="none", ORV_COM2=modem, ORV_COM3="none", ORV_COM4="none",
                   ORV_CHARSET="cp437")
        stdin = open(os.path.join(directory, stdin_name), "rb") if stdin_name else subprocess.DEVNULL
        try:
            done = subprocess.run([host] + args, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  env=env, cwd=directory, timeout=limit_s, start_new_session=True)
        finally:
            if stdin_name:
                stdin.close()
    return done.stdout, done.returncode


def lines(data):
    return data.replace(b"\r\n", b"\n")


class SameBytes(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        dosbox.dosbox_program()
        cls.exe = need("ORV_EXE")
        need("ORV_HOST")

    def compare(self, cases, modem_options, files, rate=115200, limit_s=150):
        dos_files = {"ORV.EXE": self.exe}
        dos_files.update(files)
        session = dosbox.run([Command(line, stdin) for line, stdin, _ in cases], files=dos_files,
                             modem_options=modem_options, rate=rate, limit_s=limit_s)
        modem = "modem" + (":" + modem_options if modem_options else "")
        for (line, stdin, code), c in zip(cases, session.commands):
            with self.subTest(line=line, stdin=stdin):
                sim_out, sim_code = run_simulated(line, stdin, modem, files)
                self.assertEqual(lines(c.stdout or b""), lines(sim_out))
                self.assertEqual((c.exit_code, sim_code), (code, code))
        return session

    def test_runs_that_end_before_the_port(self):
        """Usage, every command-line error, the about screen, declined prompts, input that ends unanswered."""
        session = self.compare(WITHOUT_MODEM, None, INPUTS)
        self.assertEqual(session.heard(), b"", "a run that ends early sent bytes to the modem")

    def test_quiet_download_with_configuration_file(self):
        """ORV /Q with hvn.cfg: the modem's answers echoed byte for byte."""
        session = self.compare([("ORV /Q /B=115200", None, 0)], dosbox.QUICK, {"hvn.cfg": CONFIG})
        self.assertEqual(session.modem_lines(), ["ATZ", "AT&F", "XYZ"], session.modem_record)

    def test_verbose_download_with_configuration_file(self):
        """A confirmed verbose run with hvn.cfg: the prompt, the bar's marks in the file, the answers."""
        session = self.compare([("ORV /B=115200", "Y.TXT", 0)], dosbox.QUICK, dict(INPUTS, **{"hvn.cfg": CONFIG}),
                               limit_s=200)
        self.assertIn(b"\xdb" * 50, session.commands[0].stdout)

    def test_silent_modem(self):
        """A modem that never answers, quiet and verbose."""
        self.compare([("ORV /Q /B=115200", None, 15), ("ORV /P /B=115200", None, 15)], "silent", {})


if __name__ == "__main__":
    unittest.main()
