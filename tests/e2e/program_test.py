"""Test cases around one harness per class: SessionTest kills whatever a
test started in it; ProgramTest starts the real program on a fresh copy of
the harness's home folder for each test, with its error output kept in a
log, and ends it after the test."""

import json
import os
import shutil
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import ChatHarness, Response  # noqa: E402
from pixels import colour  # noqa: E402

TIMEOUT = 30
SKIPPED = 77  # ctest's SKIP_RETURN_CODE for the end-to-end tests
# Each web process says which collection its collector runs, once.
COLLECTOR_LINE = "quorvane collector: "


def program_from_command_line():
    """For a test script run as `script PROGRAM [unittest arguments]`: the
    program's absolute path and the unittest arguments; without root it ends
    the script as skipped."""
    if os.geteuid() != 0:
        print("skipped: the end-to-end harness needs root for network namespaces")
        sys.exit(SKIPPED)
    if len(sys.argv) < 2:
        sys.exit(f"usage: {sys.argv[0]} PROGRAM [unittest arguments]")
    return os.path.abspath(sys.argv[1]), [sys.argv[0], *sys.argv[2:]]


class SessionTest(unittest.TestCase):
    session_bus = False  # a private D-Bus session bus in the harness
    system_bus = False  # a private bus the programs take for the system bus
    handled_types = ()  # MIME types the harness's recorder also opens

    @classmethod
    def setUpClass(cls):
        cls.h = ChatHarness(session_bus=cls.session_bus, system_bus=cls.system_bus,
                            handled_types=cls.handled_types)
        cls.x = cls.h.x

    @classmethod
    def tearDownClass(cls):
        cls.h.close()

    def setUp(self):
        self.session_processes = len(self.x.processes)
        self.addCleanup(self.kill_what_the_test_started)

    def kill_what_the_test_started(self):
        # A failed test must not leave a first launch that later ones forward to.
        for process in self.x.processes[self.session_processes:]:
            if process.poll() is None:
                process.kill()
                process.wait()


class ProgramTest(SessionTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.pristine_home = os.path.join(cls.h.folder, "pristine-home")
        shutil.copytree(cls.h.home, cls.pristine_home, symlinks=True)
        cls.runs = 0

    def setUp(self):
        super().setUp()
        self.process = None
        self.addCleanup(self.stop_program)

    def serve(self, routes):
        """Replaces the harness's routes (host -> path -> answer)."""
        self.h.server.routes.clear()
        for host, paths in routes.items():
            for path, answer in paths.items():
                self.h.route(host, path, answer)

    def fresh_home(self):
        type(self).runs += 1
        home = os.path.join(self.h.folder, f"home-{type(self).runs}")
        shutil.copytree(self.pristine_home, home, symlinks=True)
        return home

    def launch(self, program, home=None, env=None):
        """Starts program on home (a fresh one unless given: self.home) and
        waits for its one window (self.window); requests before this are
        behind self.request_mark."""
        home = self.home = home or self.fresh_home()
        type(self).runs += 1
        env = dict(self.h.env, HOME=home, XDG_CONFIG_HOME=f"{home}/.config",
                   XDG_DATA_HOME=f"{home}/.local/share", XDG_CACHE_HOME=f"{home}/.cache",
                   XDG_STATE_HOME=f"{home}/.local/state", **(env or {}))
        self.request_mark = len(self.h.requests())
        self.log = os.path.join(self.h.folder, f"program-{type(self).runs}.log")
        with open(self.log, "w") as log:
            self.process = self.h.start([program], env=env, stdout=subprocess.DEVNULL,
                                        stderr=log)
        windows = self.h.wait_for(
            lambda: self.h.x.visible_windows(self.process.pid) or self.process.poll() is not None,
            "the window", TIMEOUT)
        self.assertIsNone(self.process.poll(), f"the program ended early; {self.log_tail()}")
        self.assertEqual(len(windows), 1, "one window")
        self.window = windows[0]

    def stop_program(self):
        if self.process is None or self.process.poll() is not None:
            return
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()

    def error_output(self):
        with open(self.log, errors="replace") as log:
            return log.read()

    def program_output(self):
        """The error output but the web processes' word on their collector."""
        return "".join(line for line in self.error_output().splitlines(True)
                       if not line.startswith(COLLECTOR_LINE))

    def log_tail(self):
        try:
            return ("its error output ends with:\n" +
                    "".join(self.error_output().splitlines(True)[-20:]))
        except OSError:
            return "no error output"


class CuedPageTest(ProgramTest):
    """The program on a chat page that reports to /report as {name, value}
    and takes, once each, the steps the test sets at /cue (CUE_SCRIPT polls
    for them). Subclasses give the page and may add routes."""

    page = None  # the chat page's HTML
    SERVICE = "quorvane.chat"
    REPORT_SCRIPT = """const report = (name, value) => fetch('/report', {method: 'POST',
  headers: {'Content-Type': 'application/json'}, body: JSON.stringify({name, value})});"""

    def setUp(self):
        super().setUp()
        self.step = {"number": 0}
        self.serve({self.SERVICE: {
            "/chat": Response(200, {"Content-Type": "text/html; charset=utf-8",
                                    "Cache-Control": "no-store"}, self.page),
            "/cue": lambda _: Response(200, {"Content-Type": "application/json",
                                             "Cache-Control": "no-store"},
                                       json.dumps(self.step)),
            "/report": Response(204),
            **self.more_routes()}})

    def more_routes(self):
        return {}

    def reports(self, name):
        bodies = [json.loads(request.body) for request in self.h.requests()[self.request_mark:]
                  if request.host == self.SERVICE and request.path == "/report"]
        return [body["value"] for body in bodies if body["name"] == name]

    def cue(self, **step):
        """Sets the page's next step and waits until the page took it (it
        reports "step" with the step's number)."""
        number = self.step["number"] + 1
        self.step = dict(step, number=number)
        self.h.wait_for(lambda: number in self.reports("step"), f"the page to take {step}",
                        TIMEOUT)


class OwnPageChecks:
    """For a ProgramTest: what the program's own pages (shown when the chat
    cannot be) look like in its window: their colours, words and button."""

    OWN_BACKGROUND = "#1d2126"
    OWN_TEXT = "#eceff3"
    OWN_BUTTON = "#3b7ddd"

    def shot_of_window(self):
        left, top, width, height = self.h.x.window_geometry(self.window)
        return self.h.screenshot(), (left, top, width, height)

    def window_shows(self, wanted):
        shot, area = self.shot_of_window()
        return shot.fraction(wanted, area) > 0.98

    def button_box(self, shot, area):
        """The own page's button: the box around the pixels in its colour."""
        wanted = colour(self.OWN_BUTTON)
        left, top, width, height = area
        xs, ys = [], []
        for y in range(top, top + height, 2):
            for x in range(left, left + width, 2):
                if all(abs(a - b) <= 8 for a, b in zip(shot.pixel(x, y), wanted)):
                    xs.append(x)
                    ys.append(y)
        if not xs:
            return None
        return min(xs), min(ys), max(xs) - min(xs), max(ys) - min(ys)

    def wait_for_own_page(self, timeout=TIMEOUT):
        def shown():
            shot, area = self.shot_of_window()
            return (shot, area) if shot.fraction(self.OWN_BACKGROUND, area) > 0.8 else None
        try:
            return self.h.wait_for(shown, "the program's own page", timeout)
        except TimeoutError as error:
            self.fail(f"{error}; {self.log_tail()}")

    def assert_readable_own_page(self):
        """The window shows an own page that can be read: its own colours,
        words on them (not one colour, nor the web view's black) and a
        button with words. Returns the button's box and the window's."""
        shot, area = self.shot_of_window()
        self.assertLess(shot.fraction(self.OWN_BACKGROUND, area), 0.995)
        self.assertGreater(shot.fraction(self.OWN_TEXT, area), 0.0005, "its words")
        self.assertEqual(shot.fraction("#000000", area), 0.0)
        button = self.button_box(shot, area)
        self.assertIsNotNone(button, "its button")
        _, _, width, height = button
        self.assertGreater(width, 40)
        self.assertGreater(height, 15)
        self.assertLess(shot.fraction(self.OWN_BUTTON, button), 0.98, "words on the button")
        return button, area

    def click(self, button, area):
        x, y, width, height = button
        self.h.x.xdotool("mousemove", "--window", self.window, str(x - area[0] + width // 2),
                         str(y - area[1] + height // 2), "click", "1")


class BeatingPageTest(CuedPageTest):
    """The chat page, green, reports "ready" once per document it is loaded
    and "beat" four times a second while it runs (a beat the service misses
    is dropped)."""

    GREEN = "#20a060"
    page = f"""<!DOCTYPE html><html><head><meta charset="utf-8"><title>Quorvane test chat</title>
<style>html, body {{ margin: 0; height: 100%; background: {GREEN}; }}</style></head><body>
<script>
{CuedPageTest.REPORT_SCRIPT}
const load = Math.random().toString(36).slice(2);
report('ready', load);
setInterval(() => report('beat', {{load, at: Date.now()}}).catch(() => {{}}), 250);
</script></body></html>"""

    def wait_for_ready(self, count, timeout=TIMEOUT):
        try:
            self.h.wait_for(lambda: len(self.reports("ready")) >= count,
                            f"the chat page loaded {count} times", timeout)
        except TimeoutError as error:
            self.fail(f"{error}; {self.log_tail()}")
