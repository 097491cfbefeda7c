#!/usr/bin/env python3
"""The Debian package, made as an operator makes it, and what it installs.

    package_test.py BUILD_DIR

cpack -G DEB from the build tree into a scratch directory; the package's
name and contents (dpkg-deb -I, -c); the package unpacked into a scratch
root, where each installed program gives the build's version and
each program's man page reads cleanly with man -l and names every option
and setting that the program's --help names.
"""
import os
import re
import subprocess
import sys
import tempfile
import unittest

BUILD = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None
PROGRAMS = ["orv", "orv-modem", "orv-trace", "orv-gang"]


def run(argv, **kw):
    return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=300, **kw)


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory(prefix="orv-package-")
        out = os.path.join(cls.scratch.name, "out")
        made = run(["cpack", "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", out],
                   cwd=BUILD)
        if made.returncode != 0:
            raise RuntimeError("cpack failed:\n" + made.stdout + made.stderr)
        debs = [f for f in os.listdir(out) if f.endswith(".deb")]
        if len(debs) != 1:
            raise RuntimeError("cpack made %s, not one package" % debs)
        cls.deb = os.path.join(out, debs[0])
        cls.root = os.path.join(cls.scratch.name, "root")
        unpacked = run(["dpkg-deb", "-x", cls.deb, cls.root])
        if unpacked.returncode != 0:
            raise RuntimeError("dpkg-deb -x failed: " + unpacked.stderr)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def test_the_package_is_orv_and_holds_the_programs_and_their_pages(self):
        self.assertRegex(os.path.basename(self.deb), r"^orv_[0-9.]+_[a-z0-9]+\.deb$")
        info = run(["dpkg-deb", "-f", self.deb, "Package", "Depends"]).stdout
        self.assertIn("Package: orv\n", info)
        self.assertIn("libc6", info, "the libraries it needs are its dependencies")
        listed = run(["dpkg-deb", "-c", self.deb]).stdout
        files = {line.split()[-1] for line in listed.splitlines() if not line.startswith("d")}
        wanted = {"./usr/bin/" + p for p in PROGRAMS} | {"./usr/share/man/man1/%s.1" % p for p in PROGRAMS}
        self.assertEqual(files, wanted, listed)
        for p in PROGRAMS:
            self.assertTrue(os.access(os.path.join(self.root, "usr/bin", p), os.X_OK), p)

    def test_the_installed_programs_give_the_builds_version(self):
        for p in PROGRAMS:
            installed = run([os.path.join(self.root, "usr/bin", p), "--version"])
            built = run([os.path.join(BUILD, p), "--version"])
            self.assertEqual(installed.returncode, 0, installed.stderr)
            self.assertEqual(installed.stdout, built.stdout)
            self.assertRegex(installed.stdout, r"^%s [0-9]+\.[0-9]+\.[0-9]+( \(.*\))?\n$" % p)

    def test_each_man_page_reads_cleanly_and_names_what_help_names(self):
        for p in PROGRAMS:
            with self.subTest(program=p):
                page = os.path.join(self.root, "usr/share/man/man1", p + ".1")
                env = dict(os.environ, LC_ALL="C", MANWIDTH="250", MAN_DISABLE_SECCOMP="1")
                shown = run(["man", "--warnings", "-l", page], env=env)
                self.assertEqual(shown.returncode, 0, shown.stderr)
                self.assertEqual(shown.stderr, "", "man -l warns")
                version = run([os.path.join(self.root, "usr/bin", p), "--version"]).stdout.split()[1]
                with open(page, encoding="utf-8") as f:
                    header = f.readline()
                self.assertIn('"orv %s"' % version, header, "the page's header names another version")
                text = re.sub(r".\x08", "", shown.stdout)
                text = re.sub(r"-\n\s*", "-", text)  # a word hyphenated at the line's end
                helped = run([os.path.join(self.root, "usr/bin", p), "--help"])
                self.assertEqual(helped.returncode, 0, helped.stderr)
                named = set()
                for m in re.finditer(r"(?<![\w-])(--?[a-z][a-z-]*)|(ORV_[A-Z0-9]+)|^ +([a-z][a-z-]+)=",
                                     helped.stdout, re.M):
                    named.add(next(g for g in m.groups() if g))
                self.assertGreater(len(named), 3, helped.stdout)
                missing = sorted(n for n in named if n not in text)
                self.assertEqual(missing, [], "in %s --help, not in its man page" % p)


if __name__ == "__main__":
    unittest.main(verbosity=2)
