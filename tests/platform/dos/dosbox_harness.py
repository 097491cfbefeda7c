"""Runs DOS programs in DOSBox, headless, with COM2 wired to orv-modem.

One session is one DOSBox process in a fresh temporary directory: the
directory is drive C:, the files given are copied or written there, and a
batch file runs the given command lines one after the other. Each command's
standard output is redirected into a file of its own, and an "if errorlevel"
chain writes its exit code into another. COM2 is DOSBox's nullmodem, a TCP
client of orv-modem, which listens before DOSBox starts (the nullmodem does
not retry: with nothing listening, what the program sends is lost).

DOSBox's UART reports its transmitter empty while the last bytes still wait
in the nullmodem's send buffer, and they are lost when DOSBox quits at once;
on a real PC they would be on the line. So a session ends with the probe
waiting a few BIOS ticks (SETTLE.COM), and only then does DOSBox quit.

Every wait is bounded. Both processes die with the harness (a parent-death
signal) and are killed on every way out of a session, so none is left over.
"""
import ctypes
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

# The emulated processor's speed for every test: a fixed number of
# instructions per millisecond, so runs do not depend on the host's speed.
CYCLES = 10000

# orv-modem options for quick runs: no flash write time, short erase,
# calculation and restart times (one list for every kind of test).
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support", "fixtures",
                       "quick_standin_options.txt"), encoding="ascii") as _quick:
    QUICK = _quick.read().strip()


class HarnessError(Exception):
    """The session could not be run or did not end: not a result of the program."""
    directory = None      # the session's directory, when it had one


def need(name):
    """The file the environment variable name gives; the test suite sets it.
    A missing one fails the test: a run that cannot start must not pass."""
    value = os.environ.get(name)
    if not value or not os.path.exists(value):
        raise HarnessError(f"{name}={value!r}: not found; the test suite sets it (build the project first)")
    return value


def dosbox_program():
    found = shutil.which("dosbox")
    if not found:
        raise HarnessError("dosbox not found on PATH: install Debian's dosbox package "
                           "(tools/test.sh installs it) and run the tests again")
    return found


_PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)


def _die_with_harness():
    # Called in the child before exec: it gets SIGKILL when the harness ends.
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)


def _start(argv, out_path, err_path, env=None, cwd=None):
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        return subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=err, env=env, cwd=cwd,
                                start_new_session=True, preexec_fn=_die_with_harness)


def _kill(proc):
    if proc is None or proc.poll() is not None:
        return
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    proc.wait()


def _wait(proc, limit_s):
    """True when proc ended within limit_s; otherwise it is killed."""
    try:
        proc.wait(timeout=limit_s)
        return True
    except subprocess.TimeoutExpired:
        _kill(proc)
        return False


def _read(path, mode="rb"):
    try:
        with open(path, mode) as f:
            return f.read()
    except FileNotFoundError:
        return None


def errorlevel_chain(rc_file, tag):
    """Batch lines that write the exit code of the last program into rc_file.

    "if errorlevel N" holds for every code of N or more, and a redirection on
    an IF line opens its file even when the condition is false, so the tests
    run from 255 down and jump to the one line that writes the number. Labels
    carry the tag, unique in the batch file, and stay within the 8 characters
    that DOS compares."""
    lines = [f"if errorlevel {n} goto {tag}L{n}" for n in range(255, -1, -1)]
    lines.append(f"goto {tag}D")
    for n in range(255, -1, -1):
        lines += [f":{tag}L{n}", f"echo {n} >{rc_file}", f"goto {tag}D"]
    lines.append(f":{tag}D")
    return lines


class Command:
    """One command line of a session; stdin names a file of the session's directory."""

    def __init__(self, line, stdin=None):
        self.line = line
        self.stdin = stdin
        self.exit_code = None     # None: the batch file never wrote it
        self.stdout = None        # bytes as the program wrote them

    def text(self):
        """Standard output with DOS line ends as line feeds."""
        return (self.stdout or b"").decode("latin-1").replace("\r\n", "\n")


class Session:
    """Results of one DOSBox run: the commands, orv-modem's record and trace."""

    def __init__(self):
        self.commands = []
        self.modem_exit = None
        self.modem_record = ""
        self.modem_trace = ""
        self.dir = None
        self.dosbox_seconds = None

    def trace_lines(self):
        return self.modem_trace.splitlines()

    def heard(self):
        """The bytes the modem received, in order."""
        out = bytearray()
        for line in self.trace_lines():
            m = re.match(r"^\s*[0-9.]+ MODEM R 0x([0-9A-Fa-f]{2}) ", line)
            if m:
                out.append(int(m.group(1), 16))
        return bytes(out)

    def modem_lines(self):
        """The configuration lines the modem received, from its record."""
        return re.findall(r'configuration line: "(.*)"', self.modem_record)


def _conf(directory, port, cycles):
    return "\n".join([
        "[sdl]", "fullscreen=false", "output=surface",
        "[dosbox]", "machine=svga_s3", "memsize=16",
        "[cpu]", "core=normal", "cputype=auto", f"cycles=fixed {cycles}",
        "[mixer]", "nosound=true",
        "[midi]", "mpu401=none", "mididevice=none",
        "[sblaster]", "sbtype=none",
        "[gus]", "gus=false",
        "[speaker]", "pcspeaker=false", "tandy=off", "disney=false",
        "[joystick]", "joysticktype=none",
        "[serial]",
        "serial1=disabled",
        # transparent: raw bytes only, no line-state messages on the socket
        f"serial2=nullmodem server:127.0.0.1 port:{port} transparent:1",
        "serial3=disabled", "serial4=disabled",
        "[dos]", "xms=true", "ems=true", "umb=true",
        "[autoexec]",
        f'mount c "{directory}"',
        "c:",
        "call SESSION.BAT",
        "exit",
        "",
    ])


def run(commands, files=None, modem_options=QUICK, rate=115200, verify=None, cycles=CYCLES,
        limit_s=120, keep=None, settle=True):
    """Runs the command lines in one DOSBox session and returns a Session.

    commands: Command objects (or plain strings); files: name -> bytes, or
    name -> a path to copy, or name -> None for an empty directory of that
    name; verify: (loader image, code image) for orv-modem to check its flash
    against; limit_s bounds DOSBox's whole run; settle=False lets DOSBox quit
    right after the last command (to show what that loses). Raises HarnessError when
    DOSBox or orv-modem cannot be started or DOSBox does not end in time.
    """
    dosbox = dosbox_program()
    modem_program = os.environ.get("ORV_MODEM")
    if not modem_program or not os.access(modem_program, os.X_OK):
        raise HarnessError(f"orv-modem not found (ORV_MODEM={modem_program!r}): build the project first")
    probe = os.environ.get("ORV_DOS_PROBE")
    if not probe or not os.path.exists(probe):
        raise HarnessError(f"the harness's probe not found (ORV_DOS_PROBE={probe!r}): build the project first")
    commands = [c if isinstance(c, Command) else Command(c) for c in commands]
    if len(commands) > 99:
        raise HarnessError("at most 99 commands in one session (batch labels carry the number)")
    keep = os.environ.get("ORV_DOSBOX_KEEP") is not None if keep is None else keep
    session = Session()
    directory = tempfile.mkdtemp(prefix="orv-dosbox-")
    session.dir = directory
    modem = box = None
    try:
        for name, content in (files or {}).items():
            target = os.path.join(directory, name)
            if content is None:
                os.mkdir(target)
            elif isinstance(content, bytes):
                with open(target, "wb") as f:
                    f.write(content)
            else:
                shutil.copyfile(content, target)

        shutil.copyfile(probe, os.path.join(directory, "SETTLE.COM"))
        batch = ["@echo off"]
        for i, c in enumerate(commands, 1):
            line = c.line + (f" <{c.stdin}" if c.stdin else "") + f" >OUT{i}.TXT"
            batch.append(line)
            batch += errorlevel_chain(f"RC{i}.TXT", f"C{i}")
        if settle:
            batch.append("SETTLE w >NUL")
        with open(os.path.join(directory, "SESSION.BAT"), "wb") as f:
            f.write(("\r\n".join(batch) + "\r\n").encode("ascii"))

        trace = os.path.join(directory, "modem-trace.txt")
        argv = [modem_program, "--listen", "127.0.0.1:0", "--rate", str(rate), "--trace", trace,
                "--timeout", str(int(limit_s) + 30)]
        if modem_options:
            argv += ["--options", modem_options]
        if verify:
            argv += ["--verify-loader", verify[0], "--verify-code", verify[1]]
        modem_out = os.path.join(directory, "modem.out")
        modem = _start(argv, modem_out, os.path.join(directory, "modem.err"))
        port = None
        end = time.monotonic() + 10
        while port is None and time.monotonic() < end and modem.poll() is None:
            m = re.match(r"tcp:127\.0\.0\.1:(\d+)\n", (_read(modem_out, "r") or ""))
            if m:
                port = int(m.group(1))
            else:
                time.sleep(0.02)
        if port is None:
            raise HarnessError("orv-modem did not start listening: "
                               + (_read(os.path.join(directory, "modem.err"), "r") or ""))

        with open(os.path.join(directory, "dosbox.conf"), "w") as f:
            f.write(_conf(directory, port, cycles))
        env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy",
                   HOME=directory)   # DOSBox keeps its own settings under HOME
        started = time.monotonic()
        box = _start([dosbox, "-conf", os.path.join(directory, "dosbox.conf")],
                     os.path.join(directory, "dosbox.log"), os.path.join(directory, "dosbox.err"),
                     env=env, cwd=directory)
        if not _wait(box, limit_s):
            raise HarnessError(f"DOSBox did not end within {limit_s} s; killed. Its log:\n"
                               + (_read(os.path.join(directory, "dosbox.log"), "r") or "")[-2000:])
        session.dosbox_seconds = time.monotonic() - started
        # The socket closed with DOSBox; the stand-in prints its record and ends.
        if not _wait(modem, 15):
            raise HarnessError("orv-modem did not end after DOSBox closed the line; killed")
        session.modem_exit = modem.returncode
        session.modem_record = _read(modem_out, "r") or ""
        session.modem_trace = _read(trace, "r") or ""
        for i, c in enumerate(commands, 1):
            c.stdout = _read(os.path.join(directory, f"OUT{i}.TXT"))
            rc = _read(os.path.join(directory, f"RC{i}.TXT"))
            c.exit_code = int(rc.split()[0]) if rc and rc.split() else None
        session.commands = commands
        if any(c.exit_code is None for c in commands):
            raise HarnessError("the batch file did not record every exit code. DOSBox's log:\n"
                               + (_read(os.path.join(directory, "dosbox.log"), "r") or "")[-2000:])
        return session
    except HarnessError as e:
        e.directory = directory
        raise
    finally:
        _kill(box)
        _kill(modem)
        if not keep:
            shutil.rmtree(directory, ignore_errors=True)
