"""The page's web process in the real program: killed, the window loads the
page again by itself (at once, then after 1, 2 and 4 s while it keeps
dying); killed five times within a minute, the window shows the program's
own failure page, whose button brings the chat back. A web process that is
stopped, not ended, leaves the window answering and its page runs on once
it continues.

    python3 web_process_test.py build/quorvane [unittest arguments]
"""

import os
import signal
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "bench"))
from process_tree import descendants  # noqa: E402
from program_test import BeatingPageTest, OwnPageChecks, program_from_command_line  # noqa: E402

PROGRAM = None  # from the command line
WEB_PROCESS = "WebKitWebProces"  # as /proc cuts the name
# How soon a killed page must be back.
RECOVERY_LIMIT = 10
# The waits before each reload while the page keeps dying, and how late the
# loop may be on a busy machine.
SCHEDULE = (0, 1, 2, 4)
LATENESS = 3
SETTLE = 2  # how long something that must not happen gets
TIMEOUT = 30


class WebProcess(OwnPageChecks, BeatingPageTest):

    def setUp(self):
        super().setUp()
        # When each request for the chat page came.
        self.chat_requested = []
        served = self.h.server.routes[self.SERVICE]
        page = served["/chat"]

        def chat(_):
            self.chat_requested.append(time.monotonic())
            return page

        served["/chat"] = chat

    def start(self):
        self.launch(PROGRAM)
        self.wait_for_ready(1)

    def web_processes(self):
        found = []
        for pid in descendants(self.process.pid):
            try:
                with open(f"/proc/{pid}/comm") as name:
                    if name.read().strip() == WEB_PROCESS:
                        found.append(pid)
            except OSError:
                continue
        return found

    def signal_web_processes(self, number):
        """Sends the signal to every web process of the program (the page's,
        and any the engine keeps ready) and returns when it was sent."""
        processes = self.web_processes()
        self.assertTrue(processes, "the program has a web process")
        for pid in processes:
            os.kill(pid, number)
        return time.monotonic()

    def kill_and_wait_for_the_page(self):
        """Kills the page's web process; returns how long the page took to be
        asked for again, once it is back."""
        readies, requests = len(self.reports("ready")), len(self.chat_requested)
        killed = self.signal_web_processes(signal.SIGKILL)
        self.wait_for_ready(readies + 1, RECOVERY_LIMIT)
        self.assertLess(time.monotonic() - killed, RECOVERY_LIMIT)
        self.assertGreater(len(self.chat_requested), requests, "the page was asked for again")
        return self.chat_requested[requests] - killed

    def recovery_lines(self):
        return [line for line in self.error_output().splitlines()
                if line.startswith("quorvane: the page's web process ")]

    # The tests.

    def test_a_killed_web_process_brings_the_page_back_each_time(self):
        self.start()
        for round_number in (1, 2):
            with self.subTest(round=round_number):
                self.kill_and_wait_for_the_page()
        lines = self.recovery_lines()
        self.assertEqual(len(lines), 2, lines)
        self.assertEqual(lines[0], "quorvane: the page's web process crashed; loading "
                                   "https://quorvane.chat/chat again now")
        self.assertEqual(lines[1], "quorvane: the page's web process crashed; loading "
                                   "https://quorvane.chat/chat again in 1 s")

    def test_five_ends_within_a_minute_show_the_failure_page_whose_button_brings_the_chat_back(
            self):
        self.start()
        waited = [self.kill_and_wait_for_the_page() for _ in SCHEDULE]
        for got, wait in zip(waited, SCHEDULE):
            # The port's timer, not just any delay: never early, not much late.
            self.assertGreaterEqual(got, wait - 0.05, f"waited {waited}, not {SCHEDULE}")
            self.assertLess(got, wait + LATENESS, f"waited {waited}, not {SCHEDULE}")

        requests = len(self.chat_requested)
        self.signal_web_processes(signal.SIGKILL)
        self.wait_for_own_page(RECOVERY_LIMIT)
        time.sleep(SETTLE)
        self.assertEqual(len(self.chat_requested), requests, "the page is not asked for again")
        button, area = self.assert_readable_own_page()
        lines = self.recovery_lines()
        self.assertEqual(len(lines), 5, lines)
        self.assertTrue(all("web process crashed;" in line for line in lines), lines)
        self.assertIn("it ended 5 times within 60 s, so the window shows why", lines[-1])

        readies = len(self.reports("ready"))
        self.click(button, area)
        self.wait_for_ready(readies + 1, RECOVERY_LIMIT)
        self.assertEqual(len(self.chat_requested), requests + 1)
        self.h.wait_for(lambda: self.window_shows(self.GREEN), "the chat page in the window",
                        TIMEOUT)
        # And the count starts afresh: the next end reloads at once.
        self.assertLess(self.kill_and_wait_for_the_page(), LATENESS)

    def test_a_stopped_web_process_leaves_the_window_answering(self):
        self.start()
        self.signal_web_processes(signal.SIGSTOP)
        self.addCleanup(lambda: [os.kill(pid, signal.SIGCONT) for pid in self.web_processes()])
        time.sleep(SETTLE)
        stopped_beats = len(self.reports("beat"))
        # A later launch is answered by the window's loop, while the page
        # cannot run.
        env = dict(self.h.env, HOME=self.home, XDG_CONFIG_HOME=f"{self.home}/.config",
                   XDG_DATA_HOME=f"{self.home}/.local/share",
                   XDG_CACHE_HOME=f"{self.home}/.cache",
                   XDG_STATE_HOME=f"{self.home}/.local/state")
        later = self.h.start([PROGRAM], env=env)
        try:
            _, err = later.communicate(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            later.kill()
            self.fail("the later launch was not answered")
        self.assertEqual(later.returncode, 0, err)
        self.assertEqual(len(self.reports("beat")), stopped_beats, "the page was stopped")

        self.signal_web_processes(signal.SIGCONT)
        self.h.wait_for(lambda: len(self.reports("beat")) > stopped_beats + 2,
                        "the page running again", TIMEOUT)
        self.assertEqual(len(self.reports("ready")), 1, "the same page, not loaded again")
        self.assertEqual(len(self.chat_requested), 1)
        self.assertEqual(self.recovery_lines(), [])


if __name__ == "__main__":
    PROGRAM, arguments = program_from_command_line()
    unittest.main(argv=arguments, verbosity=2)
