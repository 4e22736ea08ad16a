"""The unread count on the launcher and the taskbar entry's request for
attention, in the real program: a stand-in dock (launcher_listener.py) on the
harness's private session bus hears the launcher-entry signals; the page is
told step by step what title to set and when to show a notification.

On a Wayland desktop (QUORVANE_E2E_DESKTOP=wayland) GTK has no request for
attention: there the notification, on the desktop's notification server (a
stand-in, notification_daemon.py), and the launcher's urgent flag ask for it.

    python3 launcher_entry_test.py build/quorvane [unittest arguments]
"""

import json
import os
import subprocess
import sys
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from harness import ON_WAYLAND  # noqa: E402
from program_test import CuedPageTest, program_from_command_line  # noqa: E402

PROGRAM = None  # from the command line
LISTENER = os.path.join(HERE, "launcher_listener.py")
NOTIFICATION_SERVER = os.path.join(HERE, "notification_daemon.py")
WINDOW_TITLE = "Quorvane"
PAGE_TITLE = "Quorvane test chat"
APP_URI = "application://chat.quorvane.desktop.desktop"
OBJECT_PATH = "/chat/quorvane/desktop/LauncherEntry"
ATTENTION = "_NET_WM_STATE_DEMANDS_ATTENTION"
TIMEOUT = 30

# Takes the step the test has set at /cue, once: a title to set, a
# notification to show; each step taken is reported.
PAGE = f"""<!DOCTYPE html><html><head><meta charset="utf-8"><title>{PAGE_TITLE}</title>
<style>html, body {{ margin: 0; height: 100%; background: #20a060; }}</style></head><body>
<script>
{CuedPageTest.REPORT_SCRIPT}
report('permission', Notification.permission);
let taken = 0;
setInterval(async () => {{
  const step = await (await fetch('/cue', {{cache: 'no-store'}})).json();
  if (step.number <= taken) return;
  taken = step.number;
  if (step.title !== undefined) document.title = step.title;
  if (step.notify) new Notification('Quorvane test', {{body: 'a new message'}});
  report('step', step.number);
}}, 100);
</script></body></html>"""


def entry(count, visible, urgent):
    """An Update signal as the listener prints it."""
    return {"path": OBJECT_PATH, "signature": "(sa{sv})", "app_uri": APP_URI,
            "properties": {"count": ["x", count], "count-visible": ["b", visible],
                           "urgent": ["b", urgent]}}


class LauncherEntry(CuedPageTest):
    session_bus = True
    page = PAGE

    # --- the stand-in dock

    def listen(self):
        listener = self.h.start(["/usr/bin/python3", LISTENER])
        self.assertEqual(listener.stdout.readline().strip(), "ready")
        self.heard = []

        def read():
            for line in listener.stdout:
                self.heard.append(json.loads(line))

        threading.Thread(target=read, daemon=True).start()

    def wait_for_updates(self, count):
        self.h.wait_for(lambda: len(self.heard) >= count, f"{count} launcher updates", TIMEOUT)
        return self.heard[:count]

    def expect_update(self, expected, action):
        """Does action, then waits for the one update it brings."""
        before = len(self.heard)
        action()
        self.wait_for_updates(before + 1)
        self.assertEqual(self.heard[before:], [expected])

    def setUp(self):
        super().setUp()
        self.notified = []  # what the stand-in notification server showed (on Wayland)
        self.seen = 0  # how many of those came before the window last had the focus

    # --- the stand-in notification server, on Wayland

    def serve_notifications(self):
        server = self.h.start(["/usr/bin/python3", NOTIFICATION_SERVER], stdin=subprocess.PIPE)
        self.assertEqual(server.stdout.readline().strip(), "ready")

        def read():
            for line in server.stdout:
                self.notified.append(json.loads(line))

        threading.Thread(target=read, daemon=True).start()

    # --- the program and its page

    def start(self, home=None, env=None):
        self.launch(PROGRAM, home=home, env=env)
        self.h.wait_for(lambda: self.reports("permission"), "the page", TIMEOUT)

    def window_title(self):
        return self.h.x.window_title(self.window)

    def asks_for_attention(self, window):
        if ON_WAYLAND:
            # A notification since the window last had the focus, and the launcher's flag.
            return len(self.notified) > self.seen and self.heard[-1]["properties"]["urgent"][1]
        return ATTENTION in self.h.run(["xprop", "-id", window, "_NET_WM_STATE"]).stdout

    def activate(self, window):
        if ON_WAYLAND:
            # With no pointer here nothing gives a window the focus: the other one goes.
            if self.h.x.other is not None and self.h.x.other.poll() is None:
                self.h.x.close_other_window()
        else:
            self.h.x.xdotool("windowactivate", "--sync", window)
        self.h.wait_for(lambda: self.h.x.is_focused(window), f"window {window} active", TIMEOUT)
        self.seen = len(self.notified)

    def focus_another_window(self):
        """Gives the focus to a window of another program, started on first use."""
        if ON_WAYLAND:
            self.h.x.open_other_window()
            return
        if not self.h.x.xdotool("search", "--onlyvisible", "--class", "xlogo", check=False):
            self.h.start(["xlogo"])
        other = self.h.wait_for(
            lambda: self.h.x.xdotool("search", "--onlyvisible", "--class", "xlogo", check=False),
            "another window", TIMEOUT)
        self.activate(other)

    def close(self):
        self.h.x.close_window(self.window)
        self.process.wait(timeout=TIMEOUT)
        self.assertEqual(self.process.returncode, 0, self.log_tail())

    # --- tests

    def test_the_count_in_the_page_title_reaches_the_launcher_once_per_change(self):
        self.listen()
        self.start()
        self.activate(self.window)
        self.expect_update(entry(3, True, False), lambda: self.cue(title=f"(3) {PAGE_TITLE}"))
        self.assertEqual(self.window_title(), WINDOW_TITLE)
        # The same count under another title changes nothing on the launcher:
        # the next update heard is the one that clears it.
        self.expect_update(entry(0, False, False), lambda: (
            self.cue(title=f"(3) {PAGE_TITLE} | general"), self.cue(title=PAGE_TITLE)))
        self.assertEqual(self.window_title(), WINDOW_TITLE)
        self.close()

    def test_a_notification_while_another_window_has_focus_asks_for_attention(self):
        home = self.fresh_home()
        profile = os.path.join(home, ".local", "share", "chat.quorvane.desktop")
        os.makedirs(profile)
        with open(os.path.join(profile, "permissions.json"), "w") as file:
            json.dump({"https://quorvane.chat": {"notifications": True}}, file)
        self.listen()
        if ON_WAYLAND:
            self.serve_notifications()
        self.start(home=home)
        self.assertEqual(self.reports("permission"), ["granted"])
        self.activate(self.window)
        self.expect_update(entry(5, True, False), lambda: self.cue(title=f"(5) {PAGE_TITLE}"))
        # Twice: a request for attention that ended does not keep the next
        # one from being made.
        for _ in range(2):
            # The update shows that the program saw its focus go.
            self.expect_update(entry(5, True, True), self.focus_another_window)
            self.assertFalse(self.asks_for_attention(self.window))
            self.cue(notify=True)
            self.h.wait_for(lambda: self.asks_for_attention(self.window),
                            "the window to ask for attention", TIMEOUT)
            self.expect_update(entry(5, True, False), lambda: self.activate(self.window))
            self.h.wait_for(lambda: not self.asks_for_attention(self.window),
                            "the request for attention to end", TIMEOUT)
        self.assertEqual(self.window_title(), WINDOW_TITLE)
        # The window manager's close key grabs the keyboard, which the program
        # may take for the focus going first: what must stay is a clear launcher.
        self.close()
        self.h.wait_for(lambda: self.heard[-1] == entry(0, False, False),
                        "the launcher cleared at exit", TIMEOUT)

    def test_without_a_session_bus_the_program_says_so_once(self):
        self.start(env={"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/bus"})
        for title in (f"(3) {PAGE_TITLE}", f"(4) {PAGE_TITLE}", PAGE_TITLE, f"(2) {PAGE_TITLE}"):
            self.cue(title=title)
        self.close()
        said = [line for line in self.error_output().splitlines() if "launcher" in line]
        self.assertEqual(len(said), 1, self.log_tail())
        self.assertTrue(said[0].startswith("quorvane: the launcher shows no unread count: "))


if __name__ == "__main__":
    PROGRAM, arguments = program_from_command_line()
    unittest.main(argv=arguments, verbosity=2)
