"""The real program's life: one window, closed by the user or ended with the
session, and a start-up without a display. It runs inside the harness, so
the page it loads comes from the local stand-in, never from the internet."""

import os
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import ChatHarness  # noqa: E402

PROGRAM, GTK_PROBE = sys.argv[1], sys.argv[2]
FATAL_STOP_EXIT_CODE = 101
SKIPPED = 77


class Lifecycle(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.h = ChatHarness()
        cls.x = cls.h.x

    @classmethod
    def tearDownClass(cls):
        cls.h.close()

    def start_and_wait_for_window(self, program):
        process = self.x.start([program])
        windows = self.x.wait_for(lambda: self.x.visible_windows(process.pid),
                                  "the main window")
        return process, windows

    def test_opens_one_window_and_ends_with_zero_when_it_is_closed(self):
        process, windows = self.start_and_wait_for_window(PROGRAM)
        self.assertEqual(len(windows), 1, "no stray windows")
        self.assertEqual(self.x.xdotool("getwindowname", windows[0]), "Quorvane")
        self.x.close_window(windows[0])
        out, err = process.communicate(timeout=30)
        self.assertEqual(process.returncode, 0, err)

    def test_session_end_ends_with_zero(self):
        for session_signal in (signal.SIGTERM, signal.SIGHUP):
            process, _ = self.start_and_wait_for_window(PROGRAM)
            process.send_signal(session_signal)
            _, err = process.communicate(timeout=30)
            self.assertEqual(process.returncode, 0, err)

    def test_exit_event_runs_in_registration_order(self):
        process, windows = self.start_and_wait_for_window(GTK_PROBE)
        self.x.close_window(windows[0])
        out, err = process.communicate(timeout=30)
        self.assertEqual(process.returncode, 0, err)
        self.assertEqual(out, "setup first\nsetup second\nwindow_created first main\n"
                              "window_created second main\nexit first\nexit second\n")

    def test_session_end_runs_the_exit_event_with_the_window_open(self):
        process, _ = self.start_and_wait_for_window(GTK_PROBE)
        process.send_signal(signal.SIGTERM)
        out, err = process.communicate(timeout=30)
        self.assertEqual(process.returncode, 0, err)
        self.assertTrue(out.endswith("exit first main open\nexit second main open\n"), out)

    def test_no_display_is_a_fatal_stop(self):
        env = dict(self.x.env, DISPLAY=":99999")
        process = self.x.start([PROGRAM], env=env)
        out, err = process.communicate(timeout=30)
        self.assertEqual(process.returncode, FATAL_STOP_EXIT_CODE)
        self.assertEqual(err, "failed to start Quorvane: cannot open the X11 display\n")


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("skipped: the harness needs root for its network namespace")
        sys.exit(SKIPPED)
    unittest.main(argv=sys.argv[:1], verbosity=2)
