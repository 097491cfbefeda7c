#!/usr/bin/env python3
"""ORV.EXE under DOSBox, headless, with COM2 wired to orv-modem over TCP.

The test suite runs each test on its own (ctest names one per entry):

    python3 tests/platform/dos/dosbox_test.py DosRun.test_quiet_download

The environment names the programs and files: ORV_EXE (the DOS program),
ORV_DOS_PROBE (the harness's own probe), ORV_MODEM (build/orv-modem),
ORV_LOADER_IMAGE and ORV_CODE_IMAGE (the image files the modem's flash must
equal). ORV_DOSBOX_KEEP=1 keeps each session's directory.
"""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dosbox_harness as dosbox  # noqa: E402
from dosbox_harness import Command  # noqa: E402

# The usage text's one golden copy, which the C++ tests read too.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support", "fixtures", "usage.txt"),
          encoding="ascii", newline="") as _usage:
    USAGE = _usage.read()
PROMPT = "DOWNLOAD USING THESE SETTINGS? (Y/N) : "
HEAD = "\nHalvane Modem Software Downloader\n"
CORRUPT = "  ERROR(30) Modem code is corrupted\nProgram terminated\n"
SUCCESS = "  Modem reports successful download!\n"
# What the PC sends first to wake the modem, at the operator's rate.
ENTRY_SEQUENCE = bytes([0x1B, 0x48, 0x56, 0x4E, 0x2D, 0x44, 0x4C, 0x4F, 0x41, 0x44])
QUIET_PHASES = "  Looking for modem...\n  Waiting for modem to reset...\n  Looking for modem...\n"


need = dosbox.need


def settings_screen(com, irq, base, bps):
    return ("\n\nCurrent Settings :\n\n"
            f"  COM Port   :{com}\n"
            f"  IRQ Number :{irq:2d}\n"
            f"  Base Addr  : 0x{base}\n"
            f"  Bit Rate   : {bps} bps\n\n" + PROMPT)


def banner_of(out):
    """The verbose banner as this run printed it; its second line is the program's notice."""
    if not out.startswith(HEAD):
        return "(no banner)"
    end = out.index("\n", len(HEAD))
    return HEAD + out[len(HEAD):end + 1] + "\nValidation sequence started...\n"


def declined(screen):
    """A verbose run answered N: banner, the screen, the answer on the console only, the refusal."""
    return lambda out: (banner_of(out) + "Validation sequence passed!\n" + screen + "\nDownload Aborted by User\n"
                        + USAGE)


def damaged_copy(exe, image):
    """ORV.EXE with one byte of its embedded modem code changed.

    The modem code is found in the executable by a run of the image file's
    own bytes from its middle, so the place does not depend on the layout."""
    with open(exe, "rb") as f:
        program = bytearray(f.read())
    with open(image, "rb") as f:
        code = f.read()
    window = code[len(code) // 2:len(code) // 2 + 64]
    at = program.find(window)
    if at < 0 or program.find(window, at + 1) >= 0:
        raise dosbox.HarnessError("the modem code's bytes are not found once in the executable")
    program[at + 32] ^= 0x01
    return bytes(program)


class DosRun(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        dosbox.dosbox_program()
        cls.exe = need("ORV_EXE")
        cls.images = (need("ORV_LOADER_IMAGE"), need("ORV_CODE_IMAGE"))

    def files(self, **more):
        f = {"ORV.EXE": self.exe}
        f.update(more)
        return f

    def expect_nothing_sent(self, session):
        self.assertEqual(session.heard(), b"", "the program sent bytes to the modem")

    # ------------------------------------------------------------ runs that end early

    def test_command_line_ends_the_run(self):
        """Usage, errors, the hidden switch, a declined confirmation: one message, the port untouched."""
        cases = [
            ("ORV /?", None, USAGE + " OK\n", 3),
            ("ORV /? /C=9", None, USAGE + " OK\n", 3),
            ("ORV /C=9 /?", None, "  ERROR(09) Unsupported COM port\n", 9),
            ("ORV /q /X", None, "  ERROR(04) Unknown parameter in command line\n", 4),
            ("ORV C=1", None, "  ERROR(04) Unknown parameter in command line\n", 4),
            ("ORV /A=0x3F8", None, "  ERROR(05) Non Hexidecimal number\n", 5),
            ("ORV /A", None, "  ERROR(06) Syntax error in /A\n", 6),
            ("ORV /B=2400", None, "  ERROR(07) Unsupported bit rate\n", 7),
            ("ORV /B", None, "  ERROR(08) Syntax error in /B\n", 8),
            ("ORV /C1", None, "  ERROR(10) Syntax error in /C\n", 10),
            ("ORV /C=1 /I=6 /?", None, "  ERROR(11) Unsupported IRQ number\n", 11),
            ("ORV /I", None, "  ERROR(12) Syntax error in /I\n", 12),
            ("ORV /U", None, " OK\n", 3),
            ("ORV /Q /UK", None, " OK\n", 3),
            # The about screen is drawn on the console alone; a key from the file ends it.
            ("ORV /ukx", "N.TXT", " OK\n", 3),
            # Keys from a redirected standard input: others are ignored, n is N.
            ("ORV", "KEYS.TXT", declined(settings_screen(" 2", 3, "2F8", 57600)), 1),
            ("ORV /c=3 /i=2 /b=96", "N.TXT", declined(settings_screen(" CUSTOM", 2, "3E8", 9600)), 1),
            ("ORV /A=80 /B=115200", "N.TXT", declined(settings_screen(" CUSTOM", 3, " 80", 115200)), 1),
            # NUL never has a key: it is an input that has ended.
            ("ORV /B=115200", "NUL", declined(settings_screen(" 2", 3, "2F8", 115200)), 1),
        ]
        session = dosbox.run([Command(line, stdin) for line, stdin, _, _ in cases],
                             files=self.files(**{"KEYS.TXT": b"7\x1b\rn", "N.TXT": b"N"}), modem_options=None)
        for (line, stdin, out, code), c in zip(cases, session.commands):
            with self.subTest(line):
                text = c.text()
                self.assertEqual(text, out(text) if callable(out) else out)
                self.assertEqual(c.exit_code, code)
        self.expect_nothing_sent(session)

    def test_damaged_image_touches_nothing(self):
        """One changed byte of the modem code: exit 30 whatever the command line, nothing sent."""
        files = self.files(**{"ORVBAD.EXE": damaged_copy(self.exe, self.images[1])})
        session = dosbox.run([Command("ORVBAD /?"), Command("ORVBAD /Q /P"), Command("ORVBAD", "Y.TXT"),
                              Command("ORV /U")], files=dict(files, **{"Y.TXT": b"Y"}), modem_options=None)
        quick_help, quiet, verbose, intact = session.commands
        # With /? the usage text is already out when the image is checked.
        self.assertEqual(quick_help.text(), USAGE + CORRUPT)
        self.assertEqual(quiet.text(), CORRUPT)
        self.assertEqual(verbose.text(), banner_of(verbose.text()) + CORRUPT)
        for c in (quick_help, quiet, verbose):
            self.assertEqual(c.exit_code, 30, c.line)
        # The copy was changed, not the program it came from.
        self.assertEqual((intact.text(), intact.exit_code), (" OK\n", 3))
        self.expect_nothing_sent(session)

    # ------------------------------------------------------------ downloads

    def test_quiet_download(self):
        """ORV /Q: a whole download, the flash equals both image files, hvn.cfg sent as DOS text."""
        # CR LF and a bare LF end lines alike; a Ctrl-Z ends the file.
        config = b"ATZ\r\nAT&F\nXYZ\r\n\x1aATH\r\n"
        session = dosbox.run([Command("ORV /Q /B=115200")], files=self.files(**{"hvn.cfg": config}),
                             rate=115200, verify=self.images)
        c = session.commands[0]
        text = c.text()
        self.assertEqual(c.exit_code, 0, text)
        self.assertTrue(text.startswith(QUIET_PHASES + "\nWAITING FOR MODEM TO RESET...\n"
                                        "Now running configuration file...\n\n"), text)
        self.assertTrue(text.endswith(SUCCESS), text)
        self.assertRegex(text, r"configuration file\.\.\.\n\n[\s\S]*OK[\s\S]*OK[\s\S]*ERROR")
        self.assertEqual(session.modem_exit, 0, session.modem_record)
        self.assertIn("loader flash equals", session.modem_record)
        self.assertIn("code flash equals", session.modem_record)
        self.assertEqual(session.modem_lines(), ["ATZ", "AT&F", "XYZ"], session.modem_record)
        self.assertTrue(session.heard().startswith(ENTRY_SEQUENCE))

    def test_verbose_download_answered_from_standard_input(self):
        """ORV < Y.TXT on the defaults (COM2, 57,600 bit/s), no hvn.cfg: confirmation, progress bar, success."""
        session = dosbox.run([Command("ORV", "Y.TXT")], files=self.files(**{"Y.TXT": b"Y"}),
                             rate=57600, verify=self.images, limit_s=150)
        c = session.commands[0]
        text = c.text()
        self.assertEqual(c.exit_code, 0, text)
        head = banner_of(text) + "Validation sequence passed!\n" + settings_screen(" 2", 3, "2F8", 57600) + "\n"
        self.assertTrue(text.startswith(head), text)
        self.assertTrue(text.endswith(SUCCESS), text)
        for line in ("  Looking for modem...", "  Erasing *FLASH* memory", "  Transmitting Loader...",
                     "  Waiting for modem to reset...", "  Transmitting Modem Code..."):
            self.assertIn(line + "\n", text)
        # The empty bar and its backspaces through standard output, the 50
        # marks by direct console output: all of them land in the file.
        self.assertIn("  " + "\xb0" * 50 + "\x08" * 50, text)
        self.assertEqual(text.count("\xdb"), 50)
        self.assertNotIn("WAITING FOR MODEM TO RESET", text, "no hvn.cfg, yet the runner ran")
        self.assertEqual(session.modem_exit, 0, session.modem_record)
        self.assertIn("code flash equals", session.modem_record)
        self.assertEqual(session.modem_lines(), [])

    def test_unreadable_config_file(self):
        """hvn.cfg that cannot be read (a directory): the download still ends with 0, nothing more sent."""
        session = dosbox.run([Command("ORV /Q /B=115200")], files=self.files(**{"HVN.CFG": None}),
                             rate=115200, verify=self.images)
        c = session.commands[0]
        self.assertEqual(c.exit_code, 0, c.text())
        # DOS refuses to open a directory as a file: the runner prints nothing.
        self.assertEqual(c.text(), QUIET_PHASES + SUCCESS)
        self.assertEqual(session.modem_exit, 0, session.modem_record)
        self.assertEqual(session.modem_lines(), [])

    # ------------------------------------------------------------ modem faults

    def test_modem_error_mid_stream(self):
        """The modem reports bad CRC in the middle of the modem code: exit 25."""
        session = dosbox.run([Command("ORV /Q /B=115200")], files=self.files(),
                             modem_options=dosbox.QUICK + ",fail-code=25@150000", rate=115200)
        c = session.commands[0]
        self.assertEqual(c.exit_code, 25, c.text())
        self.assertEqual(c.text(), QUIET_PHASES + "  ERROR(25) Modem reports bad CRC\n")
        self.assertEqual(session.modem_exit, 0, session.modem_record)
        self.assertIn("as ordered: the code stream to end with byte 25", session.modem_record)

    def test_refused_modem_hears_the_refusal(self):
        """A modem of another platform: exit 16, and the refusal byte is the last thing on the line."""
        session = dosbox.run([Command("ORV /Q /B=115200")], files=self.files(), modem_options="platform=99",
                             rate=115200)
        c = session.commands[0]
        self.assertEqual(c.exit_code, 16, c.text())
        self.assertEqual(c.text(), "  Looking for modem...\n  ERROR(16) Modem platform not compatible with ORV\n")
        # the entry sequence, the sync byte, then the refusal
        self.assertEqual(session.heard(), ENTRY_SEQUENCE + b"\x51\x00")
        self.assertEqual(session.modem_exit, 0, session.modem_record)

    def test_silent_modem(self):
        """A modem that hears but never answers: the handshake fails, exit 15."""
        session = dosbox.run([Command("ORV /Q /B=115200")], files=self.files(), modem_options="silent",
                             rate=115200)
        c = session.commands[0]
        self.assertEqual(c.exit_code, 15, c.text())
        self.assertEqual(c.text(), "  Looking for modem...\n  ERROR(15) Handshake failed\n")
        heard = session.heard()
        self.assertTrue(heard.startswith(ENTRY_SEQUENCE), heard)
        self.assertEqual(session.modem_exit, 0, session.modem_record)


class Harness(unittest.TestCase):
    """The harness itself, with a probe program of its own."""

    def test_exit_codes_output_input_and_line(self):
        probe = need("ORV_DOS_PROBE")
        codes = [0, 1, 3, 30, 200, 255]
        commands = [Command(f"PROBE {n}") for n in codes]
        commands.append(Command("PROBE 7 k", "KEY.TXT"))
        commands.append(Command("PROBE 9 s"))
        session = dosbox.run(commands, files={"PROBE.COM": probe, "KEY.TXT": b"Y"}, modem_options=None)
        self.assertEqual([c.exit_code for c in session.commands], codes + [7, 9])
        for c in session.commands[:len(codes)]:
            self.assertEqual(c.stdout, b"probe\r\n")
        # Function 07h reads the redirected standard input.
        self.assertEqual(session.commands[-2].stdout, b"probe\r\nkey=Y\r\n")
        # What the program sent on COM2 reached the modem, though it ended as soon
        # as the UART said its transmitter was empty: the session settles first.
        self.assertEqual(session.heard(), bytes(range(0x41, 0x81)))


    def test_a_session_that_does_not_end_is_killed_whole(self):
        probe = need("ORV_DOS_PROBE")
        # The probe waits for a key that never comes: nothing is typed headless.
        with self.assertRaises(dosbox.HarnessError) as caught:
            dosbox.run([Command("PROBE k")], files={"PROBE.COM": probe}, modem_options=None, limit_s=5)
        self.assertIn("did not end within 5 s", str(caught.exception))
        # DOSBox and orv-modem name the session's directory on their command lines.
        directory = caught.exception.directory
        self.assertTrue(directory)
        left = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    if directory.encode() in f.read():
                        left.append(pid)
            except OSError:
                pass
        self.assertEqual(left, [], "processes of the session were left running")


if __name__ == "__main__":
    unittest.main()
