#!/usr/bin/env python3
"""Which folder may include which: dependencies point one way, down.

    include_direction.py [TOP]       checks the tree at TOP (default: this tree)
    include_direction.py --self-test proves the check fails on an include that runs up

The system folders stand in one line, run/ on top, then protocol/, link/
and base/ at the bottom; a system file includes its own folder or one below
it, and nothing outside the system. platform/* implement base/ and know
nothing of the download; line/ is the wire both ends share, tty/ what only
Linux programs need of a tty (the simulated PC uses neither tty/ nor a host
file of its own); the stand-in
(modem/) is the wire alone, and its program (modem/program/) what it needs
to hold a real line; json/ is what the Linux programs share to read and
write JSON, and uses nothing of ours; the stand-in and the simulated PC do
not use each other; only tests/ includes tests/.
Every quoted include is read, in every C++ source and header of the tree.
"""
import os
import re
import sys
import tempfile

SYSTEM = ["run", "protocol", "link", "base"]   # top to bottom

# Folder -> the top-level folders its files may include besides their own.
ALLOWED = {
    "run": {"protocol", "link", "base"},
    "protocol": {"link", "base"},
    "link": {"base"},
    "base": set(),
    "platform/sim": {"base", "line"},
    "platform/dos": {"base"},
    "line": {"version"},
    "tty": {"line"},
    "modem": {"line"},
    "modem/program": {"modem", "line", "tty", "version"},
    "host": {"run", "base", "platform/sim", "line", "tty", "modem", "diagnosis", "version", "json"},
    "diagnosis": {"version", "json"},
    # The gang follows each run's trace with the analysis that orv-trace uses,
    # names the images it carries by the system's own CRC, and keeps time on
    # the host's monotonic clock.
    "gang": {"host", "base", "version", "diagnosis", "tty", "protocol", "line", "json"},
    "version": set(),
    # Reading and writing JSON for the Linux programs: it uses nothing of ours.
    "json": set(),
    "images": {"protocol", "base"},
    "tools": {"protocol", "base"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SOURCE = re.compile(r"\.(cpp|h|hpp|cc)$")


def folder_of(path):
    """The folder a file belongs to for these rules: platform/X, modem/program, or the first part."""
    parts = path.split("/")
    if parts[0] == "platform" and len(parts) > 2:
        return "platform/" + parts[1]
    if parts[:2] == ["modem", "program"] and len(parts) > 2:
        return "modem/program"
    return parts[0] if len(parts) > 1 else ""


def violations(top):
    found = []
    for root, dirs, files in os.walk(top):
        dirs[:] = [d for d in dirs if not d.startswith(".") and not d.startswith("build")]
        for name in files:
            if not SOURCE.search(name):
                continue
            path = os.path.relpath(os.path.join(root, name), top).replace(os.sep, "/")
            here = folder_of(path)
            if here == "tests":
                continue   # tests may reach anything they test
            with open(os.path.join(root, name), encoding="utf-8", errors="replace") as f:
                text = f.read()
            for target in INCLUDE.findall(text):
                if "/" not in target:
                    continue   # a file beside it
                there = folder_of(target)
                if there == here:
                    continue
                if there == "tests":
                    found.append(f"{path}: includes {target}: only tests include tests/")
                elif here in ALLOWED and there not in ALLOWED[here]:
                    if here in SYSTEM and there in SYSTEM:
                        found.append(f"{path}: includes {target}: {there}/ stands above {here}/")
                    else:
                        found.append(f"{path}: includes {target}: {here}/ must not use {there}/")
    return found


def self_test():
    """A tree that breaks each kind of rule once must give each violation."""
    cases = {
        "link/up.cpp": '#include "run/options.h"\n',          # runs up
        "protocol/out.cpp": '#include "host/settings/host_settings.h"\n',   # leaves the system
        "platform/sim/knows.cpp": '#include "protocol/x.h"\n',  # a platform knows the download
        "modem/sim.cpp": '#include "platform/sim/machine.h"\n',  # stand-in uses the simulated PC
        "modem/tty.cpp": '#include "tty/tty_open.h"\n',  # the stand-in's core holds a tty
        "modem/program/own.cpp": '#include "modem/standin.h"\n#include "tty/tty_open.h"\n',  # allowed
        "host/fixture.cpp": '#include "tests/support/x.h"\n',  # product code uses a test
        "diagnosis/wire.cpp": '#include "line/trace.h"\n',   # the analysis needs nothing of the rest
        "json/reader.cpp": '#include "gang/text.h"\n',   # the JSON library uses nothing of ours
        "gang/results.cpp": '#include "json/writer.h"\n',  # allowed
        "run/down.cpp": '#include "protocol/handshake.h"\n#include "base/status.h"\n',  # allowed
        "base/own.h": '#include "base/status.h"\n#include <stdint.h>\n',                 # allowed
    }
    with tempfile.TemporaryDirectory() as top:
        for path, text in cases.items():
            os.makedirs(os.path.join(top, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(top, path), "w") as f:
                f.write(text)
        got = sorted(v.split(":")[0] for v in violations(top))
    want = sorted(["link/up.cpp", "protocol/out.cpp", "platform/sim/knows.cpp", "modem/sim.cpp",
                   "modem/tty.cpp", "host/fixture.cpp", "diagnosis/wire.cpp", "json/reader.cpp"])
    if got != want:
        print(f"include_direction self-test: flagged {got}, expected {want}", file=sys.stderr)
        return 1
    print("include_direction self-test: every kind of wrong include is caught, the right ones pass")
    return 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    top = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    found = violations(top)
    for v in found:
        print(v, file=sys.stderr)
    if found:
        return 1
    print("include direction: every include points down or sideways as allowed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
