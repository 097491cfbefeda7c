#!/usr/bin/env python3
"""ORV.EXE under DOSBox puts back every vector it replaced.

VECTORS.COM prints the vectors of the timer, the keyboard, COM2's and
COM1's IRQs, the user tick and Ctrl-Break before and after runs of ORV.EXE
that hook them: a run whose modem never answers (the link is opened, the
handshake fails, the link is closed) and the same run on another IRQ. A
vector left pointing into the ended program would differ afterwards.
"""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dosbox_harness as dosbox  # noqa: E402
from dosbox_harness import Command  # noqa: E402


need = dosbox.need


class Vectors(unittest.TestCase):
    def test_runs_leave_the_vectors_as_they_found_them(self):
        dosbox.dosbox_program()
        files = {"ORV.EXE": need("ORV_EXE"), "VECTORS.COM": need("ORV_VECTORS_PROBE")}
        session = dosbox.run([Command("VECTORS"), Command("ORV /Q /B=115200"), Command("VECTORS"),
                              Command("ORV /Q /B=115200 /I=4"), Command("VECTORS")],
                             files=files, modem_options="silent", rate=115200)
        before, silent, after, other_irq, after_other = session.commands
        lines = before.text().splitlines()
        self.assertEqual([line[:3] for line in lines], ["08=", "09=", "0B=", "0C=", "1C=", "23="])
        self.assertEqual(silent.exit_code, 15, silent.text())
        self.assertEqual(other_irq.exit_code, 15, other_irq.text())
        self.assertEqual(after.text(), before.text())
        self.assertEqual(after_other.text(), before.text())


if __name__ == "__main__":
    unittest.main()
