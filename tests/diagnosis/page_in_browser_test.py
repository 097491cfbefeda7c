#!/usr/bin/env python3
"""orv-trace's HTML page in a real browser (headless Chromium, driven over its
DevTools pipe): the page of a failed run and of a good run with hostile
configuration lines are opened as a person would open them, and what the
browser laid out is read back.

    page_in_browser_test.py ORV ORV_TRACE [--screenshot PNG]

ORV and ORV_TRACE are the built programs. Chromium is found on PATH (or as
$ORV_CHROMIUM); without it the test fails and says so. --screenshot also
writes the top of the failed run's page as a PNG (the README's picture is
made this way)."""
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ORV = ORV_TRACE = SCREENSHOT = None

# The failed run: the modem holds the stream for 300 ms halfway through and
# then reports a bad CRC; both show on the page.
FAILED_RUN = "modem:fail-code=25@100000,xoff-code=300@50000"
# Configuration lines that would run script if the page took them as markup.
HOSTILE_LINES = [
    'AT<script>document.title="ran"</script>',
    "<img src=x onerror=\"document.title='ran'\">",
    "ATZ</code></td></tr></table><b id=\"injected\">&amp;",
]


def find_chromium():
    named = os.environ.get("ORV_CHROMIUM")
    if named:
        return named if os.access(named, os.X_OK) else None
    for name in ("chromium", "chromium-browser"):
        found = shutil.which(name)
        if found:
            return found
    return None


class Browser:
    """One headless Chromium with its DevTools protocol on fds 3 and 4."""

    def __init__(self, program, scratch):
        self.profile = tempfile.mkdtemp(prefix="profile-", dir=scratch)
        to_r, to_w = os.pipe()
        from_r, from_w = os.pipe()
        # Above the two numbers the browser expects, so dup2 cannot clobber one.
        keep = [fcntl_dup(fd) for fd in (to_r, from_w)]
        for fd in (to_r, from_w):
            os.close(fd)
        args = [program, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--hide-scrollbars", "--remote-debugging-pipe", "--user-data-dir=" + self.profile]
        if os.geteuid() == 0:
            args.append("--no-sandbox")  # the browser's sandbox refuses to run as root
        args.append("about:blank")

        def child():
            os.dup2(keep[0], 3)
            os.dup2(keep[1], 4)

        self.log = open(os.path.join(scratch, "chromium.log"), "wb")
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log,
                                     preexec_fn=child, pass_fds=(3, 4))
        for fd in keep:
            os.close(fd)
        self.out = os.fdopen(to_w, "wb", buffering=0)
        self.inp = os.fdopen(from_r, "rb", buffering=0)
        self.pending = b""
        self.next_id = 0
        self.events = []

    def close(self):
        try:
            self.send("Browser.close")
        except (OSError, RuntimeError):
            pass
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.out.close()
        self.inp.close()
        self.log.close()

    def message(self):
        while b"\0" not in self.pending:
            chunk = self.inp.read(1 << 16)
            if not chunk:
                raise RuntimeError("the browser closed its DevTools pipe (see chromium.log)")
            self.pending += chunk
        text, self.pending = self.pending.split(b"\0", 1)
        return json.loads(text)

    def send(self, method, session=None, **params):
        self.next_id += 1
        msg = {"id": self.next_id, "method": method, "params": params}
        if session:
            msg["sessionId"] = session
        self.out.write(json.dumps(msg).encode() + b"\0")
        while True:
            reply = self.message()
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError("%s: %s" % (method, reply["error"]))
                return reply.get("result", {})
            self.events.append(reply)

    def wait_event(self, method, session):
        for i, e in enumerate(self.events):
            if e.get("method") == method and e.get("sessionId") == session:
                return self.events.pop(i)
        while True:
            e = self.message()
            if e.get("method") == method and e.get("sessionId") == session:
                return e
            self.events.append(e)

    def open(self, url):
        """A new tab showing url, loaded; returns its session."""
        target = self.send("Target.createTarget", url="about:blank")["targetId"]
        session = self.send("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        self.send("Page.enable", session)
        self.send("Network.enable", session)
        self.send("Emulation.setDeviceMetricsOverride", session, width=1200, height=900, deviceScaleFactor=1,
                  mobile=False)
        self.send("Page.navigate", session, url=url)
        self.wait_event("Page.loadEventFired", session)
        return session

    def evaluate(self, session, expression):
        result = self.send("Runtime.evaluate", session, expression=expression, returnByValue=True)
        if "exceptionDetails" in result:
            raise RuntimeError("page script failed: %s" % result["exceptionDetails"])
        return result["result"].get("value")

    def requests(self, session):
        return [e["params"]["request"]["url"] for e in self.events
                if e.get("method") == "Network.requestWillBeSent" and e.get("sessionId") == session]


def fcntl_dup(fd):
    import fcntl
    return fcntl.fcntl(fd, fcntl.F_DUPFD, 10)


# What the test reads back from a loaded page, in one evaluation.
READ_PAGE = r"""(() => {
  const box = e => { const r = e.getBoundingClientRect(); return {x: r.x, y: r.y, w: r.width, h: r.height}; };
  const svg = document.querySelector('svg#timeline');
  const lanes = [...document.querySelectorAll('svg#timeline g.lane')].map(g => {
    const ticks = g.querySelector('path.ticks');
    return {id: g.id, box: box(g), ticks: ticks ? box(ticks) : null,
            label: g.querySelector('text').textContent};
  });
  const failure = document.querySelector('svg#timeline #failure line');
  const onAttributes = [...document.querySelectorAll('*')].filter(
      e => [...e.attributes].some(a => a.name.toLowerCase().startsWith('on'))).length;
  const phases = document.querySelector('#phase-table');
  return {
    title: document.title,
    text: document.body.innerText,
    sentence: document.querySelector('#sentence').innerText,
    svg: svg ? box(svg) : null,
    lanes: lanes,
    xoff: document.querySelectorAll('svg#timeline #xoff rect').length,
    failure: failure ? box(failure) : null,
    scripts: document.querySelectorAll('script').length,
    images: document.querySelectorAll('img').length,
    injected: document.querySelectorAll('#injected, b').length,
    onAttributes: onAttributes,
    configCells: [...document.querySelectorAll('#config tr td:nth-child(3) code')].map(c => c.textContent),
    shotHeight: phases ? phases.getBoundingClientRect().bottom + 16 : 900,
  };
})()"""


def run(args, cwd, env=None):
    full = dict(os.environ)
    full.update(env or {})
    return subprocess.run(args, cwd=cwd, env=full, stdin=subprocess.DEVNULL, capture_output=True, timeout=300)


class PageInBrowser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        chromium = find_chromium()
        if not chromium:
            raise RuntimeError("chromium not found on PATH (nor ORV_CHROMIUM): tools/test.sh installs it "
                               "(Debian package chromium)")
        cls.scratch = tempfile.mkdtemp(prefix="trace-page-")
        cls.pages = {}
        for name, options, config in (("failed", FAILED_RUN, None), ("hostile", "modem:", HOSTILE_LINES)):
            work = os.path.join(cls.scratch, name)
            os.mkdir(work)
            if config:
                with open(os.path.join(work, "hvn.cfg"), "wb") as f:
                    f.write(b"".join(line.encode() + b"\r\n" for line in config))
            run_result = run([ORV, "/P"], work, {"ORV_CLOCK": "virtual", "ORV_COM2": options,
                                                 "ORV_TRACE": os.path.join(work, "run.trace")})
            page = os.path.join(work, "page.html")
            traced = run([ORV_TRACE, "--json", "run.trace", "--html", page], work)
            if traced.returncode not in (0, 1) or not os.path.exists(page):
                raise RuntimeError("orv-trace failed: %s" % traced.stderr.decode(errors="replace"))
            cls.pages[name] = {"exit": run_result.returncode, "analysis": json.loads(traced.stdout), "path": page}
        cls.browser = Browser(chromium, cls.scratch)
        cls.seen = {}
        try:
            for name, page in cls.pages.items():
                session = cls.browser.open("file://" + page["path"])
                cls.seen[name] = cls.browser.evaluate(session, READ_PAGE)
                cls.seen[name]["requests"] = cls.browser.requests(session)
                if name == "failed" and SCREENSHOT:
                    height = int(cls.seen[name]["shotHeight"])
                    shot = cls.browser.send("Page.captureScreenshot", session, format="png", captureBeyondViewport=True,
                                            clip={"x": 0, "y": 0, "width": 1200, "height": height, "scale": 1})
                    with open(SCREENSHOT, "wb") as f:
                        f.write(base64.b64decode(shot["data"]))
        finally:
            cls.browser.close()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def test_the_runs_are_the_ones_meant(self):
        self.assertEqual(self.pages["failed"]["exit"], 25)
        self.assertEqual(self.pages["failed"]["analysis"]["outcome"], "stream-error")
        self.assertEqual(self.pages["hostile"]["exit"], 0)
        self.assertEqual(self.pages["hostile"]["analysis"]["outcome"], "success")

    def test_the_sentence_is_on_top_as_text(self):
        for name in self.pages:
            with self.subTest(page=name):
                sentence = self.pages[name]["analysis"]["sentence"]
                seen = self.seen[name]
                self.assertEqual(seen["sentence"].strip(), sentence)
                self.assertIn(sentence, seen["text"])
                # Above the timeline.
                self.assertLess(seen["text"].index(sentence), seen["text"].index("Timeline"))

    def test_the_timeline_has_its_lanes_laid_out(self):
        for name in self.pages:
            with self.subTest(page=name):
                seen = self.seen[name]
                svg = seen["svg"]
                self.assertIsNotNone(svg)
                self.assertGreater(svg["w"], 600)
                self.assertGreater(svg["h"], 100)
                lanes = {lane["id"]: lane for lane in seen["lanes"]}
                self.assertEqual(sorted(lanes), ["lane-modem", "lane-pc"])
                self.assertIn("PC \u2192 modem", lanes["lane-pc"]["label"])
                self.assertIn("modem \u2192 PC", lanes["lane-modem"]["label"])
                for lane in lanes.values():
                    self.assertGreater(lane["box"]["w"], svg["w"] * 0.7)
                    self.assertGreater(lane["box"]["h"], 20)
                    self.assertGreaterEqual(lane["box"]["y"], svg["y"])
                    self.assertLessEqual(lane["box"]["y"] + lane["box"]["h"], svg["y"] + svg["h"] + 0.5)
                    # Both sides sent bytes, so both lanes carry ticks, inside the lane.
                    self.assertIsNotNone(lane["ticks"])
                    self.assertGreater(lane["ticks"]["w"], 0)
                    self.assertGreaterEqual(lane["ticks"]["y"], lane["box"]["y"] - 0.5)
                # One lane above the other, not on top of it.
                self.assertLessEqual(lanes["lane-pc"]["box"]["y"] + lanes["lane-pc"]["box"]["h"],
                                     lanes["lane-modem"]["box"]["y"] + 0.5)

    def test_the_failure_and_the_hold_are_drawn(self):
        failed = self.seen["failed"]
        self.assertIsNotNone(failed["failure"])
        svg = failed["svg"]
        self.assertGreaterEqual(failed["failure"]["x"], svg["x"])
        self.assertLessEqual(failed["failure"]["x"], svg["x"] + svg["w"])
        self.assertGreater(failed["xoff"], 0)
        self.assertIsNone(self.seen["hostile"]["failure"])

    def test_trace_text_stays_text(self):
        seen = self.seen["hostile"]
        self.assertEqual(seen["title"], "orv-trace: run.trace")
        self.assertEqual((seen["scripts"], seen["images"], seen["injected"], seen["onAttributes"]), (0, 0, 0, 0))
        self.assertEqual(seen["configCells"], HOSTILE_LINES)

    def test_the_page_fetches_nothing(self):
        for name in self.pages:
            with self.subTest(page=name):
                self.assertEqual(self.seen[name]["requests"], ["file://" + self.pages[name]["path"]])


if __name__ == "__main__":
    argv = sys.argv[1:]
    if "--screenshot" in argv:
        at = argv.index("--screenshot")
        SCREENSHOT = os.path.abspath(argv[at + 1])
        del argv[at:at + 2]
    if len(argv) < 2:
        sys.exit(__doc__)
    ORV, ORV_TRACE = os.path.abspath(argv[0]), os.path.abspath(argv[1])
    unittest.main(argv=[sys.argv[0], "-v"] + argv[2:])
