"""The window keeps answering while the desktop's services are slow or
silent, in the real program: a key typed while the unread count goes to a
session bus that never answers, or while the file manager holds its answer
to "Show in folder", reaches the page within a second; a file manager that
fails or is too slow gets the folder opened by the default handler instead.

    python3 slow_desktop_test.py build/quorvane [unittest arguments]
"""

import json
import os
import signal
import subprocess
import sys
import time
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from harness import Response  # noqa: E402
from program_test import CuedPageTest, program_from_command_line  # noqa: E402

PROGRAM = None  # from the command line
FILE_MANAGER = os.path.join(HERE, "file_manager_service.py")
PAGE_TITLE = "Quorvane test chat"
PAGE_COLOUR = "#20a060"
TIMEOUT = 30
# How late a key may reach the page and the window still count as answering.
KEY_LATENESS = 1.0
# How long the program gives the file manager.
FILE_MANAGER_LIMIT = 5
# What a stopped bus may add to an exit.
EXIT_LIMIT = 4
# Title changes, each a launcher update; twice this many fill a socket
# nobody reads (about 600 did here).
UPDATES = 500

# Reports each key with the time it reached the page; takes the step the
# test has set at /cue (a title, or that many titles one after the other,
# each with its count); a click anywhere downloads a file.
PAGE = f"""<!DOCTYPE html><html><head><meta charset="utf-8"><title>{PAGE_TITLE}</title>
<style>html, body {{ margin: 0; height: 100%; background: {PAGE_COLOUR}; }}
a {{ display: block; height: 100%; }}</style></head><body>
<a href="/files/report.txt"></a>
<script>
{CuedPageTest.REPORT_SCRIPT}
addEventListener('keydown', (event) => report('key', {{key: event.key, at: Date.now()}}));
let taken = 0;
setInterval(async () => {{
  const step = await (await fetch('/cue', {{cache: 'no-store'}})).json();
  if (step.number <= taken) return;
  taken = step.number;
  if (step.title !== undefined) document.title = step.title;
  for (let count = 1; count <= (step.flood || 0); count++) {{
    document.title = `(${{count}}) {PAGE_TITLE}`;
    // The engine tells the window the last title of a task only.
    await new Promise((next) => {{
      const channel = new MessageChannel();
      channel.port1.onmessage = next;
      channel.port2.postMessage(null);
    }});
  }}
  report('step', step.number);
}}, 100);
report('loaded', true);
</script></body></html>"""


def path_of(uri):
    """The path of a file: URI; anything else as it is."""
    if not uri.startswith("file:"):
        return uri
    return urllib.parse.unquote(urllib.parse.urlparse(uri).path)


class SlowDesktop(CuedPageTest):
    session_bus = True
    # The recorder stands in for the file manager that opens folders.
    handled_types = ("inode/directory",)
    page = PAGE

    def setUp(self):
        super().setUp()
        self.keys_sent = 0

    def more_routes(self):
        return {"/files/report.txt": Response(200, {
            "Content-Type": "text/plain",
            "Content-Disposition": 'attachment; filename="report.txt"'}, "content")}

    # --- the program and its page

    def start(self, home=None, env=None):
        self.launch(PROGRAM, home=home, env=env)
        self.h.wait_for(lambda: self.reports("loaded"), "the page", TIMEOUT)
        self.h.x.xdotool("windowactivate", "--sync", self.window, check=False)
        self.h.wait_for(lambda: self.h.x.xdotool("getactivewindow", check=False) == self.window,
                        "the window active", TIMEOUT)

    def assert_keys_reach_the_page(self):
        """Types a letter and checks that the page had it within a second."""
        key = "abcdefghijklmnopqrstuvwxyz"[self.keys_sent]
        self.keys_sent += 1
        sent = time.time()
        self.h.x.xdotool("key", key)
        [reached] = self.h.wait_for(
            lambda: [k["at"] / 1000 for k in self.reports("key") if k["key"] == key],
            f"the key {key} in the page", TIMEOUT)
        self.assertLess(reached - sent, KEY_LATENESS, f"the key {key} came late")

    def launcher_reports(self):
        return [line for line in self.error_output().splitlines() if "launcher" in line]

    def close(self):
        self.h.x.close_window(self.window)
        closed = time.monotonic()
        self.process.wait(timeout=TIMEOUT)
        self.assertEqual(self.process.returncode, 0, self.log_tail())
        return time.monotonic() - closed

    # --- the launcher on a session bus that stops answering

    def start_private_bus(self, name):
        """A session bus of this test's own, which it may stop."""
        address = f"unix:path={self.h.folder}/{name}"
        bus = self.h.start(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                            f"--address={address}", "--print-address"],
                           stderr=subprocess.DEVNULL)
        self.assertTrue(bus.stdout.readline().strip(), "dbus-daemon started")

        def end_bus():
            bus.send_signal(signal.SIGCONT)
            bus.kill()
            bus.wait()

        self.addCleanup(end_bus)
        return bus, address

    def terminate(self):
        """Ends the program as the session manager does."""
        self.process.send_signal(signal.SIGTERM)
        ended = time.monotonic()
        self.process.wait(timeout=TIMEOUT)
        self.assertEqual(self.process.returncode, 0, self.log_tail())
        return time.monotonic() - ended

    def test_a_session_bus_that_stops_answering_holds_up_neither_keys_nor_the_exit(self):
        # GTK itself waits for a bus that never answers while the window and
        # the web view are made, so this bus stops (as a hung bus daemon
        # does) once the program is up: it neither reads nor answers, and
        # enough updates fill the connection's socket. The exit, with the
        # window closed or at the session's end, tries to clear the launcher
        # for a moment only.
        for end in (self.close, self.terminate):
            with self.subTest(end=end.__name__):
                bus, address = self.start_private_bus(f"stopped-bus-{end.__name__}")
                self.start(env={"DBUS_SESSION_BUS_ADDRESS": address})
                self.cue(title=f"(1) {PAGE_TITLE}")
                bus.send_signal(signal.SIGSTOP)
                for _ in range(2):
                    self.cue(flood=UPDATES)
                    self.assert_keys_reach_the_page()
                self.assertEqual(self.launcher_reports(), [], "nothing has failed yet")
                self.assertLess(end(), EXIT_LIMIT, "the exit waited too long for the bus")
                # The launcher could not be cleared: said once.
                [said] = self.launcher_reports()
                self.assertTrue(
                    said.startswith("quorvane: the launcher shows no unread count: "), said)

    # --- "Show in folder" and the file manager

    def downloaded(self, downloads):
        return sorted((os.path.join(downloads, name) for name in os.listdir(downloads)),
                      key=os.path.getmtime)

    def notice_shown(self):
        x, y, width, _ = self.h.x.window_geometry(self.window)
        return self.h.screenshot().fraction(PAGE_COLOUR, (x, y, width // 2, 30)) < 0.5

    def opened_folders(self):
        return [path_of(opened) for opened in self.h.opened()]

    def show_in_folder(self, downloads, file_manager, holds, folder_opens, expected_openings):
        """Downloads a file, presses "Show in folder" on its notice and types
        while the file manager has the request; expected_openings gets the
        folder when it should open instead."""
        before = len(self.downloaded(downloads))
        self.h.x.xdotool("mousemove", "--window", self.window, "300", "400", "click", "1")
        item = self.h.wait_for(lambda: self.downloaded(downloads)[before:],
                               "the download", TIMEOUT)[-1]
        self.h.wait_for(self.notice_shown, "the download notice", TIMEOUT)
        asked = time.monotonic()
        self.h.x.xdotool("key", "--clearmodifiers", "alt+s")
        self.assert_keys_reach_the_page()
        if file_manager is not None:
            call = json.loads(file_manager.stdout.readline())
            self.assertEqual(call["method"], "ShowItems")
            self.assertEqual([path_of(uri) for uri in call["uris"]], [item])
            self.assert_keys_reach_the_page()
        if folder_opens:
            expected_openings.append(downloads)
            self.h.wait_for(lambda: len(self.opened_folders()) == len(expected_openings),
                            "the folder opened instead", TIMEOUT)
            waited = time.monotonic() - asked
            if holds:
                self.assertGreater(waited, FILE_MANAGER_LIMIT - 1,
                                   "the file manager was given its time")
            self.assertLess(waited, FILE_MANAGER_LIMIT + 3)
        self.assertEqual(self.opened_folders(), expected_openings)

    def test_show_in_folder_asks_the_file_manager_without_waiting_for_it(self):
        # (what the file manager does, how long it holds its answer or None
        # when it is not on the bus, whether the folder opens instead)
        cases = [("answers at once", 0, False),
                 ("is missing", None, True),
                 ("holds its answer for ten seconds", 10, True)]
        home = self.fresh_home()
        downloads = os.path.join(home, "Downloads")
        os.makedirs(downloads)
        self.start(home=home)
        expected_openings = []
        for what, holds, folder_opens in cases:
            with self.subTest(file_manager=what):
                file_manager = None
                if holds is not None:
                    file_manager = self.h.start(["/usr/bin/python3", FILE_MANAGER, str(holds)])
                    self.assertEqual(file_manager.stdout.readline().strip(), "ready")
                try:
                    self.show_in_folder(downloads, file_manager, holds, folder_opens,
                                        expected_openings)
                finally:
                    # Gone from the bus before the next case.
                    if file_manager is not None:
                        file_manager.kill()
                        file_manager.wait()
        self.close()
        self.assertEqual(self.opened_folders(), expected_openings, "nothing opened late")


if __name__ == "__main__":
    PROGRAM, arguments = program_from_command_line()
    unittest.main(argv=arguments, verbosity=2)
