"""Quorvane on a Wayland desktop with no X display at all: headless mutter,
the harness's namespace, test CA and HTTPS server. The program runs natively
(GDK's Wayland backend), shows the chat page, names its window by the
desktop entry's ID (the app_id docks tie to the launcher), keeps size and
maximized state across restarts without ever recording a place the
compositor did not give, leaves the place an X11 session recorded for the
next X11 session, and hands a later launch's activation token to the
running one, which presents its window with it: a token the compositor gave
(here to another program's window, for a key pressed there, as a launcher
gets one) moves the focus to it, one the compositor never gave does not.

What the program asks of the compositor is read from its own protocol
traffic (libwayland's WAYLAND_DEBUG log).

    python3 wayland_test.py build/quorvane [unittest arguments]
"""

import glob
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import ChatHarness, Response  # noqa: E402
from program_test import CuedPageTest, program_from_command_line  # noqa: E402
from wayland_session import requests  # noqa: E402
from xsession import XSession  # noqa: E402

PROGRAM = None  # from the command line
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DESKTOP_ENTRY, = glob.glob(os.path.join(SOURCE, "resources", "linux", "*.desktop"))
IDENTIFIER = "chat.quorvane.desktop"
STATE_FILE = ".window-state.json"
QUICKLY = 5  # seconds a later launch may take to hand over and end
SETTLE = 1.5  # how long something that must not happen gets
TIMEOUT = 30
GREEN = "#20a060"

# Reports what the page sees of its window: whether it is shown, and its size.
PAGE = f"""<!DOCTYPE html><html><head><meta charset="utf-8"><title>Quorvane test chat</title>
<style>html, body {{ margin: 0; height: 100%; background: {GREEN}; }}</style></head><body>
<script>
{CuedPageTest.REPORT_SCRIPT}
const tell = () => report('shown', {{state: document.visibilityState, width: innerWidth,
                                     height: innerHeight}});
addEventListener('load', tell);
addEventListener('resize', tell);
document.addEventListener('visibilitychange', tell);
</script></body></html>"""


def record(width, height, x, y, maximized=False):
    return {"width": width, "height": height, "x": x, "y": y, "prev_x": x, "prev_y": y,
            "maximized": maximized, "visible": True, "decorated": True, "fullscreen": False}


class Wayland(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.h = ChatHarness(desktop="wayland", routes={"quorvane.chat": {
            "/chat": Response(200, {"Content-Type": "text/html; charset=utf-8",
                                    "Cache-Control": "no-store"}, PAGE),
            "/report": Response(204)}})
        cls.pristine_home = os.path.join(cls.h.folder, "pristine-home")
        shutil.copytree(cls.h.home, cls.pristine_home, symlinks=True)
        cls.runs = 0

    @classmethod
    def tearDownClass(cls):
        cls.h.close()

    def setUp(self):
        type(self).runs += 1
        self.home = os.path.join(self.h.folder, f"home-{self.runs}")
        shutil.copytree(self.pristine_home, self.home, symlinks=True)
        self.state_path = os.path.join(self.home, ".config", IDENTIFIER, STATE_FILE)
        self.started = []
        self.addCleanup(self.kill_what_the_test_started)

    def kill_what_the_test_started(self):
        for process in self.started:
            if process.poll() is None:
                process.kill()
                process.wait()

    # Helpers

    def env(self, session_env, **more):
        home = self.home
        return dict(session_env, HOME=home, XDG_CONFIG_HOME=f"{home}/.config",
                    XDG_DATA_HOME=f"{home}/.local/share", XDG_CACHE_HOME=f"{home}/.cache",
                    XDG_STATE_HOME=f"{home}/.local/state", **more)

    def start(self, name, **env):
        """Starts the program on the test's home with its protocol traffic
        logged; returns the process and the log's path."""
        log_path = os.path.join(self.h.folder, f"{self.id().rsplit('.', 1)[1]}-{name}.log")
        with open(log_path, "w") as log:
            process = self.h.start([PROGRAM], env=self.env(self.h.env, WAYLAND_DEBUG="1", **env),
                                   stdout=subprocess.DEVNULL, stderr=log)
        self.started.append(process)
        return process, log_path

    def shown(self, mark, process, condition=lambda shown: True):
        """The page's last report since `mark` once it says it is shown and
        meets the condition."""
        def reported():
            self.assertIsNone(process.poll(), "the program ended early")
            found = [json.loads(request.body)["value"] for request in self.h.requests()[mark:]
                     if request.path == "/report"]
            found = [shown for shown in found if shown["state"] == "visible"]
            return found[-1] if found and condition(found[-1]) else None
        return self.h.wait_for(reported, "the chat page to show", TIMEOUT)

    def launch(self, condition=lambda shown: True, **env):
        mark = len(self.h.requests())
        process, log_path = self.start("first", **env)
        return process, log_path, self.shown(mark, process, condition)

    def end(self, process):
        """Ends the program as the session does, and waits for it."""
        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(timeout=TIMEOUT), 0)

    def write_state(self, remembered):
        os.makedirs(os.path.dirname(self.state_path), exist_ok=True)
        with open(self.state_path, "w") as file:
            json.dump({"main": remembered}, file)

    def read_state(self):
        with open(self.state_path) as file:
            return json.load(file)["main"]

    # Tests

    def test_it_runs_natively_and_shows_the_chat_page_under_the_desktop_entrys_id(self):
        self.assertNotIn("DISPLAY", self.h.env, "no X display to fall back on")
        process, log_path, shown = self.launch()
        self.assertGreaterEqual(len(self.h.requests(host="quorvane.chat", path="/chat")), 1)
        entry_id = os.path.basename(DESKTOP_ENTRY)[:-len(".desktop")]
        self.assertEqual(requests(log_path, "xdg_toplevel.set_app_id"), [f'"{entry_id}"'])
        self.assertEqual((shown["width"], shown["height"]), (1280, 820))
        # ...and on the screen (mutter's screen cast): the page's green, the
        # size of the window's inside.
        inside = 1280 * 820 / (self.h.x.size[0] * self.h.x.size[1])
        self.h.wait_for(lambda: abs(self.h.screenshot().fraction(GREEN) - inside) < 0.01,
                        "the chat page on the screen", TIMEOUT)
        self.end(process)

    def test_size_and_maximized_state_are_kept_and_an_x11_place_is_left_as_it_was(self):
        # Where an X11 session left the window.
        self.write_state(record(900, 640, 300, 200))
        process, log_path, shown = self.launch(
            lambda shown: (shown["width"], shown["height"]) == (900, 640))
        self.assertEqual(requests(log_path, "xdg_toplevel.set_maximized"), [])
        self.end(process)
        self.assertEqual(self.read_state(), record(900, 640, 300, 200))

        # That file, opened under X11: the window goes back to its place.
        self.assertX11PlaceIs(300, 200, (900, 640))

        # Maximized, it is maximized again, and its size and place are kept.
        self.write_state(record(900, 640, 300, 200, maximized=True))
        process, log_path, shown = self.launch(lambda shown: shown["width"] > 900)
        self.assertEqual(len(requests(log_path, "xdg_toplevel.set_maximized")), 1)
        self.end(process)
        self.assertEqual(self.read_state(), record(900, 640, 300, 200, maximized=True))
        process, log_path, shown = self.launch(lambda shown: shown["width"] > 900)
        self.assertEqual(len(requests(log_path, "xdg_toplevel.set_maximized")), 1)
        self.end(process)

    def assertX11PlaceIs(self, x, y, size):
        """Starts the program on an X session in the same namespace, on the
        same home, and waits until its frame's corner is at (x, y)."""
        session = XSession(prefix=self.h.prefix, env=self.h.env)
        try:
            process = session.start([PROGRAM], env=self.env(session.env),
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            window, = session.wait_for(lambda: session.visible_windows(process.pid),
                                       "the window on X11")
            extents = session.run(["xprop", "-id", window, "_NET_FRAME_EXTENTS"]).stdout
            left, _, top, _ = map(int, re.findall(r"\d+", extents.split("=", 1)[1]))
            session.wait_for(lambda: session.window_geometry(window) ==
                             (x + left, y + top, *size), f"the window's frame at {x},{y}")
            process.send_signal(signal.SIGTERM)
            self.assertEqual(process.wait(timeout=TIMEOUT), 0)
        finally:
            session.close()

    def test_a_later_launch_hands_over_the_launchers_token_and_ends(self):
        first, log_path, _ = self.launch()
        for variable in ("XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"):
            with self.subTest(variable=variable):
                token = f"quorvane-e2e-token-{variable}"
                later, later_log = self.start("later", **{variable: token})
                self.assertEqual(later.wait(timeout=QUICKLY), 0)
                self.assertEqual(requests(later_log, "xdg_toplevel.set_app_id"), [],
                                 "a later launch makes no window")
                # The first window is presented with the token the launcher gave.
                self.h.wait_for(lambda: any(arguments.startswith(f'"{token}"') for arguments in
                                            requests(log_path, "xdg_activation_v1.activate")),
                                "the window to be activated with the token", TIMEOUT)
        self.assertIsNone(first.poll(), "the first launch keeps running")
        self.end(first)

    def test_a_token_from_the_compositor_moves_the_focus_to_the_window_and_no_other_does(self):
        first, log_path, _ = self.launch()
        window, = self.h.x.visible_windows(first.pid)
        self.h.wait_for(lambda: self.h.x.is_focused(window), "the window to have the focus")
        other = self.h.x.open_other_window()
        self.addCleanup(self.h.x.close_other_window)
        for token, moves in (("quorvane-e2e-made-up-token", False),
                             (self.h.x.activation_token(), True)):
            with self.subTest(moves=moves):
                later, _ = self.start("later", XDG_ACTIVATION_TOKEN=token)
                self.assertEqual(later.wait(timeout=QUICKLY), 0)
                self.h.wait_for(lambda: f'"{token}", wl_surface' in ",".join(
                    requests(log_path, "xdg_activation_v1.activate")), "the activation request")
                if moves:
                    self.h.wait_for(lambda: self.h.x.is_focused(window),
                                    "the window to have the focus", TIMEOUT)
                else:
                    time.sleep(SETTLE)
                    self.assertTrue(self.h.x.is_focused(other), "the other window keeps it")
                    self.assertFalse(self.h.x.is_focused(window))
        self.end(first)


if __name__ == "__main__":
    PROGRAM, arguments = program_from_command_line()
    unittest.main(argv=arguments, verbosity=2)
