#!/usr/bin/env python3
"""Figures of ORV.EXE under DOSBox (a measurement, not a test).

    tools/dos_figures.py [--build DIR] [--jobs N] [--cycles A,B,...] [--no-sweep]

Needs a built tree (cmake --build build) and Debian's dosbox. Prints:

- the executable's size and its conventional-memory need, from its MZ header
  (program segment prefix + load image + the minimum extra paragraphs);
- what DOSBox does with bytes a program sends just before DOSBox quits;
- the time validate_image takes at the tests' fixed cycles value: BIOS ticks
  read by the harness's probe around five runs of "ORV /U" (validation, then
  an end with nothing shown) minus those around five runs of the probe;
- the line use of the modem-code stream at 57,600 and 115,200 bit/s as
  orv-modem measured it (tools/line_use.py on its line trace), with a modem
  that writes its flash at no cost, so only the PC can leave the line idle;
- a sweep of DOSBox cycles values at 115,200 bit/s: the lowest at which the
  download still ends with 0 and at least 98% line use.
"""
import argparse
import os
import struct
import sys
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "platform", "dos"))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import dosbox_harness as dosbox  # noqa: E402
import line_use  # noqa: E402

GOAL = 98.0
TICK_S = 65536.0 / 1193180.0       # one BIOS timer tick
SWEEP = [500, 1000, 1200, 1250, 1300, 1350, 1400, 1600, 2000, 3000, 5000, 10000, 20000]


def mz_figures(exe):
    with open(exe, "rb") as f:
        data = f.read()
    if data[:2] not in (b"MZ", b"ZM"):
        raise SystemExit(f"{exe}: not an MZ executable")
    last, pages, relocs, header, min_extra, max_extra = struct.unpack_from("<HHHHHH", data, 2)
    image = pages * 512 - (512 - last if last else 0) - header * 16
    need = 256 + image + min_extra * 16
    return len(data), image, min_extra * 16, need, relocs


def download(rate, cycles, limit_s, images, exe):
    session = dosbox.run([dosbox.Command(f"ORV /Q /P /B={rate}")], files={"ORV.EXE": exe},
                         rate=rate, verify=images, cycles=cycles, limit_s=limit_s)
    try:
        found = line_use.stream_of(session.trace_lines(), "code")
    except line_use.TraceError as e:
        return session.commands[0].exit_code, session.modem_exit, None, str(e)
    return session.commands[0].exit_code, session.modem_exit, line_use.line_use(*found), found


def describe(rate, result):
    code, modem_exit, use, found = result
    if use is None:
        return f"exit {code}, orv-modem {modem_exit}, {found}"
    count, first_us, last_us, _ = found
    return (f"exit {code}, orv-modem {modem_exit}, {count} bytes in {(last_us - first_us) / 1e6:.3f} s, "
            f"line use {use:.2f}% of {rate} bit/s")


def ticks_of(command):
    for line in command.text().splitlines():
        if line.startswith("ticks="):
            return int(line[6:])
    raise SystemExit(f"no tick count from {command.line}: {command.text()!r}")


def validate_seconds(exe, probe, cycles, runs=5):
    commands = [dosbox.Command("PROBE t")]
    commands += [dosbox.Command("ORV /U") for _ in range(runs)]
    commands.append(dosbox.Command("PROBE t"))
    commands += [dosbox.Command("PROBE") for _ in range(runs)]
    commands.append(dosbox.Command("PROBE t"))
    session = dosbox.run(commands, files={"ORV.EXE": exe, "PROBE.COM": probe}, modem_options=None,
                         cycles=cycles, limit_s=600)
    for c in session.commands[1:runs + 1]:
        if c.exit_code != 3:
            raise SystemExit(f"ORV /U ended with {c.exit_code}: {c.text()!r}")
    t0, t1, t2 = ticks_of(commands[0]), ticks_of(commands[runs + 1]), ticks_of(commands[-1])
    orv = (t1 - t0) % 65536
    base = (t2 - t1) % 65536
    return (orv - base) * TICK_S / runs, orv, base


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 2))
    parser.add_argument("--cycles", help="comma-separated cycles values for the sweep")
    parser.add_argument("--no-sweep", action="store_true")
    args = parser.parse_args(argv)

    exe = os.path.join(args.build, "dos", "ORV.EXE")
    probe = os.path.join(args.build, "tests", "platform", "dos", "PROBE.COM")
    os.environ.setdefault("ORV_MODEM", os.path.join(args.build, "orv-modem"))
    os.environ.setdefault("ORV_DOS_PROBE", probe)
    images = (os.path.join(ROOT, "images", "loader.bin"), os.path.join(ROOT, "images", "modem_code.bin"))
    for path in (exe, probe, os.environ["ORV_MODEM"]):
        if not os.path.exists(path):
            raise SystemExit(f"{path}: missing; build the project first (cmake --build {args.build})")
    cycles = dosbox.CYCLES
    print(f"DOSBox: {dosbox.dosbox_program()}, fixed cycles {cycles} unless a figure says otherwise")

    size, image, extra, need, relocs = mz_figures(exe)
    print(f"ORV.EXE: {size} bytes; load image {image} bytes, {relocs} relocations, "
          f"at least {extra} bytes more; conventional memory needed {need} bytes ({need / 1024:.1f} KB) "
          f"with the program segment prefix")

    heard = []
    for line in ("PROBE s", "PROBE s w"):
        s = dosbox.run([dosbox.Command(line)], files={"PROBE.COM": probe}, modem_options=None, cycles=cycles,
                       settle=False)
        heard.append(len(s.heard()))
    print(f"DOSBox facts: 64 bytes sent at 115200 bit/s, the program ending when the UART reports its "
          f"transmitter empty: {heard[0]} reached the modem; ending 4 ticks later: {heard[1]}")

    seconds, orv_ticks, base_ticks = validate_seconds(exe, probe, cycles)
    print(f"validate_image at cycles {cycles}: {seconds:.3f} s a run "
          f"(5 runs of ORV /U: {orv_ticks} ticks; 5 runs of the probe: {base_ticks} ticks)")

    limit = int(60 + seconds * 4)
    with ThreadPoolExecutor(max_workers=min(2, args.jobs)) as pool:
        runs = {rate: pool.submit(download, rate, cycles, limit * 2, images, exe) for rate in (57600, 115200)}
        for rate, f in runs.items():
            print(f"modem code at {rate} bit/s, cycles {cycles}: {describe(rate, f.result())}")

    if args.no_sweep:
        return 0
    values = [int(v) for v in args.cycles.split(",")] if args.cycles else SWEEP
    results = {}
    with ThreadPoolExecutor(max_workers=args.jobs) as pool:
        # validation and, below some value, the stream itself take longer
        # as the cycles shrink; so does the bound
        futures = {c: pool.submit(download, 115200, c, int(90 + (seconds + 30) * max(1.0, cycles / c) * 1.5),
                                  images, exe)
                   for c in values}
        for c in values:
            try:
                results[c] = futures[c].result()
                print(f"  cycles {c}: {describe(115200, results[c])}")
            except dosbox.HarnessError as e:
                results[c] = None
                print(f"  cycles {c}: did not finish ({str(e).splitlines()[0]})")
    good = [c for c in values
            if results[c] and results[c][0] == 0 and results[c][1] == 0 and results[c][2] is not None
            and results[c][2] >= GOAL]
    if good:
        lowest = min(good)
        above = all(c in good for c in values if c > lowest)
        print(f"lowest cycles value with a good 115200 bit/s download at >= {GOAL:.0f}% line use: {lowest}"
              + ("" if above else " (some higher values failed: see above)"))
    else:
        print(f"no cycles value tried gave a good 115200 bit/s download at >= {GOAL:.0f}% line use")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
