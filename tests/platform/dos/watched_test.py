#!/usr/bin/env python3
"""ORV.EXE watched by WATCH.COM under DOSBox: what a real PC would show.

DOSBox is kinder than a real PC: its INT 21h does not always turn
interrupts on, its mounted folder never raises a critical error, its BIOS
takes any AL with the cursor call, and its BIOS's INT 1Ch caller does not
care what registers the previous handler gets. WATCH.COM (watch.s) runs
ORV.EXE under a hook that behaves as the real machine would, or harsher,
and prints what it saw; each mode is described in watch.s. The program's
exit code is WATCH's own, so the batch file records it.

The environment names the files: ORV_EXE, ORV_WATCH (WATCH.COM), ORV_MODEM,
ORV_DOS_PROBE, ORV_LOADER_IMAGE and ORV_CODE_IMAGE.
"""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dosbox_harness as dosbox  # noqa: E402
from dosbox_harness import Command  # noqa: E402

need = dosbox.need

QUIET_PHASES = "  Looking for modem...\n  Waiting for modem to reset...\n  Looking for modem...\n"
SUCCESS = "  Modem reports successful download!\n"
SILENT = "  Looking for modem...\n  ERROR(15) Handshake failed\n"
MCR_DTR_RTS = 0x03


def findings(command):
    """WATCH's line as a dict of numbers, and the program's own output before it."""
    text = command.text()
    at = text.rfind("watch:")
    if at < 0:
        raise AssertionError(f"no watch line in {text!r}")
    pairs = dict((k, int(v, 16)) for k, v in re.findall(r"(\w+)=([0-9A-F]{4})", text[at:]))
    # "wrong" is printed twice: the cursor's, then the tick chain's.
    wrongs = re.findall(r"wrong=([0-9A-F]{4})", text[at:])
    pairs["cursor_wrong"], pairs["chain_wrong"] = (int(w, 16) for w in wrongs)
    return pairs, text[:at]


class Watched(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        dosbox.dosbox_program()
        cls.files = {"ORV.EXE": need("ORV_EXE"), "WATCH.COM": need("ORV_WATCH"), "N.TXT": b"N"}

    @staticmethod
    def images():
        return need("ORV_LOADER_IMAGE"), need("ORV_CODE_IMAGE")

    def run_watched(self, commands, modem_options, **more):
        files = dict(self.files, **more)
        return dosbox.run(commands, files=files, modem_options=modem_options, rate=115200)

    def silent_run(self, line):
        """One watched run against a modem that never answers: it ends 15, all left as found. Gives the findings."""
        session = self.run_watched([Command(line)], "silent")
        c = session.commands[0]
        seen, out = findings(c)
        self.assertEqual((c.exit_code, out), (15, SILENT))
        self.expect_left_as_found(seen)
        return seen

    def expect_left_as_found(self, seen, port_opened=True):
        """Vectors, IER and OUT2 as found; DTR and RTS on where the run opened the port."""
        self.assertEqual(seen["vectors"], 0, "vectors 08h, 09h, 0Bh, 1Ch or 24h changed")
        self.assertEqual(seen["ier"], seen["ier_before"], "COM2's IER not as found")
        self.assertEqual(seen["mcr"], seen["mcr_before"] | (MCR_DTR_RTS if port_opened else 0),
                         "COM2's MCR: OUT2 not as found, or DTR and RTS not as the run leaves them")

    def test_no_dos_call_with_interrupts_off(self):
        """Vectors are written in the table with interrupts off, never through DOS, which would turn them on.

        The watch holds each DOS call made with interrupts off until a tick
        has come: real DOS lets one through only now and then."""
        # MOVED.COM moves COM2's vector (0Bh) and ends, as a program that
        # forgets to put it back: last, so that nothing after it takes IRQ 3.
        moved = bytes.fromhex("B80B25" "BA3412" "CD21" "B8004C" "CD21")  # AX=250Bh DX=1234h INT 21h; AX=4C00h INT 21h
        session = self.run_watched([Command("WATCH d WATCH.COM x"), Command("WATCH d ORV.EXE /Q /B=115200"),
                                    Command("WATCH d ORV.EXE /Q /B=115200 /I=4"), Command("WATCH d MOVED.COM")],
                                   "silent", **{"MOVED.COM": moved})
        fault, run, other_irq, moved_vector = session.commands
        seen, _ = findings(fault)
        self.assertEqual((seen["calls"], seen["ticks"]), (1, 1), "the watch does not see the fault it looks for")
        seen, _ = findings(moved_vector)
        self.assertEqual(seen["vectors"], 0x0004, "the watch does not see COM2's vector moved")
        for c in (run, other_irq):
            with self.subTest(c.line):
                seen, out = findings(c)
                self.assertEqual((c.exit_code, out), (15, SILENT))
                self.assertEqual((seen["calls"], seen["ticks"]), (0, 0))
                self.expect_left_as_found(seen)

    def test_cursor_call_gives_the_current_mode(self):
        """INT 10h AH=01h with AL the current video mode, as some BIOSes need."""
        session = self.run_watched([Command("WATCH v WATCH.COM y"), Command("WATCH v ORV.EXE /P /B=115200")],
                                   "silent")
        fault, run = session.commands
        seen, _ = findings(fault)
        self.assertEqual((seen["cursor"], seen["cursor_wrong"]), (1, 1))
        seen, out = findings(run)
        self.assertEqual(run.exit_code, 15, out)
        self.assertGreaterEqual(seen["cursor"], 1, "the verbose run set no cursor shape")
        self.assertEqual(seen["cursor_wrong"], 0)

    def test_start_up_rows_come_back_after_the_about_screen(self):
        """A 50-row screen is 50 rows again after the about screen."""
        session = self.run_watched([Command("WATCH r ORV.EXE /ukx", "N.TXT")], None)
        c = session.commands[0]
        seen, out = findings(c)
        self.assertEqual((c.exit_code, out), (3, " OK\n"))
        self.assertEqual(seen["rows"], 50)

    def test_critical_errors_are_failed(self):
        """A disk error reading hvn.cfg with the link open, and a printer that is not ready: Fail, and the run goes on."""
        session = self.run_watched([Command("WATCH c ORV.EXE /Q /B=115200"), Command("WATCH w ORV.EXE /?")],
                                   dosbox.QUICK, **{"hvn.cfg": b"ATZ\r\nATH\r\n"})
        read, write = session.commands
        for c, code in ((read, 0), (write, 3)):
            with self.subTest(c.line):
                seen, out = findings(c)
                self.assertEqual(seen["answer"], 3, "the handler did not answer Fail")
                self.assertEqual(seen["shell"], 0, "the shell's handler was asked")
                self.assertEqual(c.exit_code, code, out)
                self.expect_left_as_found(seen, port_opened=c is read)
        _, out = findings(read)
        # The file that could not be read is a file with nothing in it.
        self.assertEqual(out, QUIET_PHASES + "\nWAITING FOR MODEM TO RESET...\nNow running configuration file...\n\n"
                         + SUCCESS)
        self.assertEqual(session.modem_lines(), [], session.modem_record)
        # The write that failed went nowhere; the next ones went out.
        _, out = findings(write)
        self.assertTrue(out.endswith(" OK\n"), out)
        self.assertFalse(out.startswith("Usage :"), out)

    def test_critical_error_answer_follows_the_dos_version(self):
        """Fail from DOS 3.10 on, where DOS has it; Ignore before, where the failed write then goes out.

        DOSBox's VER SET makes it report each version; its calls are the same whatever it reports."""
        versions = [("2 11", 0), ("3 0", 0), ("3 9", 0), ("3 10", 3), ("5 0", 3)]
        commands = []
        for version, _ in versions:
            commands += [Command("VER SET " + version), Command("WATCH w ORV.EXE /?")]
        session = self.run_watched(commands, None)
        for (version, answer), c in zip(versions, session.commands[1::2]):
            with self.subTest(version=version):
                seen, out = findings(c)
                self.assertEqual((seen["answer"], seen["shell"], c.exit_code), (answer, 0, 3))
                self.assertEqual(out.startswith("Usage :"), answer == 0, out[:40])
                self.assertTrue(out.endswith(" OK\n"), out)

    def test_chained_tick_handler_gets_the_interrupted_program(self):
        """The previous 1Ch handler sees the registers and the stack the tick interrupted."""
        seen = self.silent_run("WATCH s ORV.EXE /Q /B=115200")
        self.assertGreater(seen["chained"], 18, "fewer chained ticks than a second's worth")
        self.assertEqual(seen["chain_wrong"], 0)
        self.assertEqual(seen["broken"], 0)

    def test_chained_tick_handler_may_turn_interrupts_on(self):
        """A serial interrupt let in by the previous 1Ch handler, on a stack of its own, breaks nothing."""
        seen = self.silent_run("WATCH t ORV.EXE /Q /B=115200")
        self.assertGreater(seen["chained"], 18, "fewer chained ticks than a second's worth")
        self.assertGreater(seen["serial"], 0, "no serial interrupt came inside the chained handler")
        self.assertEqual((seen["chain_wrong"], seen["broken"]), (0, 0))

    # ------------------------------------------------------------ a real PC's lines, UART and keyboard

    def irq_table(self, open_before):
        """/I = 2, 3, 4, 5, 7, each line masked (m) or let through (the IRQ's own mode) before the run.

        The UART at COM2 raises IRQ 3, so only /I=3 hears the modem: a silent
        one, which makes every run end 15. On an AT-class PC IRQ 2 is IRQ 9
        on the second 8259A (bit 1 of A1h), reached through the first one's
        IR2, the cascade, which must never be masked: IRQ 8-15 (the clock,
        the disks) would be held off after the run."""
        irqs = (2, 3, 4, 5, 7)
        session = self.run_watched([Command(f"WATCH {irq if open_before else 'm'} ORV.EXE /Q /P /B=115200 /I={irq}")
                                    for irq in irqs], "silent")
        for irq, c in zip(irqs, session.commands):
            with self.subTest(irq=irq):
                seen, out = findings(c)
                self.assertEqual((c.exit_code, out), (15, SILENT))
                port, bit = ("pica1", 0x02) if irq == 2 else ("pic21", 1 << irq)
                self.assertEqual(seen[port + "_before"] & bit == 0, open_before, "the watch did not set the line up")
                self.assertEqual(seen[port + "_during"] & bit, 0, "the line held off while the link was open")
                if irq == 2:
                    self.assertEqual(seen["pic21_during"] & 0x04, 0, "the cascade held off while the link was open")
                self.assertEqual((seen["pic21"], seen["pica1"]), (seen["pic21_before"], seen["pica1_before"]),
                                 "8259A masks after the run not as found")
                self.expect_left_as_found(seen)

    def test_irq_lines_masked_before_the_run(self):
        self.irq_table(open_before=False)

    def test_irq_lines_open_before_the_run(self):
        """A line a resident driver had let through (a mouse sharing it, say) is still let through after the run."""
        self.irq_table(open_before=True)

    def test_a_lost_thre_interrupt_is_made_up_for(self):
        """A tick handler before the program's reads away one transmitter-empty interrupt: the download still ends 0.

        Some 8250 and 16450 parts and virtual UARTs lose one; without a way
        back the stream stops, the modem erased and left in its loader."""
        session = dosbox.run([Command("WATCH l ORV.EXE /Q /P /B=115200")], files=self.files,
                             modem_options=dosbox.QUICK, rate=115200, verify=self.images())
        c = session.commands[0]
        seen, out = findings(c)
        self.assertEqual(seen["lost"], 1, "the watch took no THRE away")
        self.assertEqual(c.exit_code, 0, out)
        self.assertEqual(session.modem_exit, 0, session.modem_record)
        self.assertIn("code flash equals", session.modem_record)
        self.expect_left_as_found(seen)

    def test_an_iir_that_never_clears_ends_the_interrupt(self):
        """A line status interrupt the handler never reads away (IIR 06h stays): the run ends, the PC goes on.

        The handler takes at most 16 identifications per interrupt; an
        unbounded loop holds the PC with interrupts off for good."""
        seen = self.silent_run("WATCH i ORV.EXE /Q /P /B=115200")
        self.assertEqual(seen["stuck"], 0x8006, "the watch made no line status interrupt")

    def test_keys_typed_before_the_run_are_dropped(self):
        """A ^S typed ahead is gone when the keyboard is locked: DOS would wait on it at a console write."""
        seen = self.silent_run("WATCH k ORV.EXE /Q /P /B=115200")
        self.assertEqual(seen["keys"], 0, "keys typed before the run still in the BIOS's buffer")

    def test_cursor_shape_found_is_put_back(self):
        """An operator's own cursor shape (0105h) is the one a verbose run and the about screen put back."""
        session = self.run_watched([Command("WATCH z ORV.EXE /P /B=115200"), Command("WATCH z ORV.EXE /ukx", "N.TXT")],
                                   "silent")
        for c, code in zip(session.commands, (15, 3)):
            with self.subTest(c.line):
                seen, out = findings(c)
                self.assertEqual(c.exit_code, code, out)
                self.assertEqual((seen["shape_before"], seen["shape"]), (0x0105, 0x0105))

    def test_an_end_that_dos_chose_puts_everything_back(self):
        """A printer error that allows only Retry, answered Ignore: DOS aborts the run with the link open.

        The program's terminate address puts the vectors, the masks and the
        UART back before DOS goes on to the parent's."""
        session = self.run_watched([Command("WATCH a ORV.EXE /Q /P /B=115200")], "silent")
        c = session.commands[0]
        seen, out = findings(c)
        self.assertEqual((seen["answer"], seen["taken"], seen["shell"]), (0, 2, 0), "not ended as DOS ends it")
        self.assertEqual(c.exit_code, 2, out)
        self.assertEqual((seen["pic21"], seen["pica1"]), (seen["pic21_before"], seen["pica1_before"]))
        self.expect_left_as_found(seen)

    def test_break_setting_left_as_found(self):
        """BREAK OFF before the run is BREAK OFF after it; BREAK ON stays ON."""
        session = self.run_watched([Command("WATCH o ORV.EXE /?"), Command("WATCH n ORV.EXE /?")], None)
        for c, state in zip(session.commands, (0, 1)):
            seen, _ = findings(c)
            self.assertEqual((c.exit_code, seen["break"]), (3, state))


if __name__ == "__main__":
    unittest.main()
