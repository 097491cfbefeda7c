#!/usr/bin/env python3
"""tools/mutate_constants.py against the tree: every mutant still applies.

A mutant whose text no longer stands exactly once in its file is skipped by
the pass ("not applied"), so the constant it was written for goes unchecked;
here that fails at once, in the fast tests. The analyser's copies of the
downloader's numbers are held to the system's texts the same way: a number
changed on one side only leaves one of the two texts unfound.
"""
import os
import re
import sys
import unittest

TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path.insert(0, os.path.join(TOP, "tools"))
import mutate_constants  # noqa: E402


def source(rel):
    with open(os.path.join(TOP, rel), encoding="utf-8") as f:
        return f.read()


def numbers(text):
    """The numbers a mutant's text holds, in order: "{13, 12, 2, 5, 9}" and "13, 12, 2, 5 or 9" agree."""
    return [int(n, 0) for n in re.findall(r"\b(?:0x[0-9A-Fa-f]+|\d+)\b", text)]


class EveryMutantApplies(unittest.TestCase):
    def test_each_text_stands_once_in_its_file_and_the_mutant_changes_it(self):
        for label, rel, text, mutated in mutate_constants.MUTANTS:
            with self.subTest(label):
                self.assertEqual(source(rel).count(text), 1, f"{text!r} in {rel}")
                self.assertNotEqual(text, mutated)

    def test_each_copy_the_analyser_keeps_has_the_systems_numbers(self):
        mutants = {m[0]: m for m in mutate_constants.MUTANTS}
        for system, copy in mutate_constants.COPIES:
            with self.subTest(copy):
                self.assertIn(system, mutants)
                self.assertIn(copy, mutants)
                self.assertTrue(mutants[copy][1].startswith("diagnosis/"), mutants[copy][1])
                self.assertEqual(numbers(mutants[system][2]), numbers(mutants[copy][2]), f"{system} / {copy}")

    def test_labels_are_unique(self):
        labels = [m[0] for m in mutate_constants.MUTANTS]
        self.assertEqual(sorted(set(l for l in labels if labels.count(l) > 1)), [])


if __name__ == "__main__":
    unittest.main()
