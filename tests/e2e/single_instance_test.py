"""One Quorvane at a time: a later launch hands its directory and arguments to
the running one, which brings its window back, and ends without a window of
its own. The probe (tests/support/gtk_probe.cpp) prints what arrives:
"second-instance <directory> <arguments separated by U+241F>".

On a Wayland desktop (QUORVANE_E2E_DESKTOP=wayland) a window comes back
with the focus only for an activation token the compositor gave: there the
later launch carries one, as a launcher's would, from another program's
window.

    python3 single_instance_test.py build/quorvane build/tests/gtk_probe
"""

import fcntl
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import ON_WAYLAND, ChatHarness  # noqa: E402

PROGRAM = GTK_PROBE = None  # from the command line
SKIPPED = 77

IDENTIFIER = "chat.quorvane.desktop"
SEPARATOR = "\u241f"
QUICKLY = 5  # seconds a later launch may take to hand over and end
HAND_OVER_LIMIT = 5  # seconds a later launch waits for the first one's answer
SETTLE = 1.5  # how long something that must not happen gets
TIMEOUT = 30
PAGE_GREEN = "#20a060"  # the harness's chat page
SHOWN = 0.3  # the share of the screen the chat page takes at least when it shows


class Output:
    """The lines a process writes to its stdout, read as they come."""

    def __init__(self, process):
        self.lines = []
        self.changed = threading.Condition()
        self.thread = threading.Thread(target=self._read, args=(process.stdout,), daemon=True)
        self.thread.start()

    def _read(self, stream):
        for line in stream:
            with self.changed:
                self.lines.append(line.rstrip("\n"))
                self.changed.notify_all()

    def wait_for_line(self, starting, count=1, timeout=TIMEOUT):
        """The first `count` lines that start with `starting`."""
        with self.changed:
            self.changed.wait_for(
                lambda: len([line for line in self.lines if line.startswith(starting)]) >= count,
                timeout)
            found = [line for line in self.lines if line.startswith(starting)]
        if len(found) < count:
            raise TimeoutError(f"no {count} lines starting with {starting!r} in {self.lines}")
        return found[:count]


class SingleInstance(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.h = ChatHarness()
        cls.x = cls.h.x
        cls.runtime = cls.h.env["XDG_RUNTIME_DIR"]
        cls.lock_path = os.path.join(cls.runtime, f"{IDENTIFIER}-sim")
        cls.socket_path = os.path.join(cls.runtime, f"{IDENTIFIER}-siw")

    @classmethod
    def tearDownClass(cls):
        cls.h.close()

    def setUp(self):
        self.session_processes = len(self.x.processes)
        self.folders = []

    def tearDown(self):
        # A failed test must not leave a first launch that later ones hand over to.
        for process in self.x.processes[self.session_processes:]:
            if process.poll() is None:
                process.kill()
                process.wait()
        for folder in self.folders:
            shutil.rmtree(folder, ignore_errors=True)

    # Helpers

    def quorvane_windows(self):
        """Every visible window of the program, whichever process owns it."""
        return self.x.windows_named("Quorvane")

    def chat_page_loads(self):
        return len(self.h.requests(host="quorvane.chat", path="/chat"))

    def wait_until_started(self, process):
        """Waits for the launch's window and for its page to be asked for:
        start-up is over then, and closing the window ends the program."""
        loads = self.chat_page_loads()
        windows = self.x.wait_for(lambda: self.x.visible_windows(process.pid) or
                                  process.poll() is not None, "the window")
        self.assertIsNone(process.poll(), "the launch ended instead of running")
        self.h.wait_for(lambda: self.chat_page_loads() > loads or process.poll() is not None,
                        "the chat page to be asked for")
        self.assertIsNone(process.poll(), "the launch ended instead of running")
        self.assertEqual(len(windows), 1, "one window")
        return windows[0]

    def first_launch(self, program=None, **kwargs):
        process = self.x.start([program or PROGRAM], **kwargs)
        window = self.wait_until_started(process)
        # Listening by now: the window comes after the single-instance setup.
        self.assertTrue(os.path.exists(self.socket_path))
        return process, window

    def later_launch(self, command, **kwargs):
        """Runs a later launch to its end; returns (exit code, stdout, stderr)."""
        started = time.monotonic()
        process = self.x.start(command, **kwargs)
        try:
            out, err = process.communicate(timeout=QUICKLY)
        except subprocess.TimeoutExpired:
            self.fail(f"{command[1:]} still runs {QUICKLY} s after it started")
        took = time.monotonic() - started
        self.assertLess(took, QUICKLY)
        return process.returncode, out, err

    def temporary_folder(self, name):
        folder = tempfile.mkdtemp(prefix=name)
        self.folders.append(folder)
        return folder

    def window_state(self, window):
        return self.x.run(["xprop", "-id", window, "_NET_WM_STATE", "WM_STATE"]).stdout

    def shows_the_chat_page(self):
        """Whether the screen shows the chat page: on Wayland the compositor
        tells a client nothing of its window being minimized."""
        return self.h.screenshot().fraction(PAGE_GREEN) > SHOWN

    def assert_brought_back(self, window):
        self.x.wait_for(lambda: window in self.quorvane_windows(), "the window back on screen",
                        timeout=10)
        if ON_WAYLAND:
            self.x.wait_for(self.shows_the_chat_page, "the chat page on the screen", timeout=10)
        self.x.wait_for(lambda: self.x.is_focused(window), "the window to be the active one",
                        timeout=10)
        if not ON_WAYLAND:
            state = self.window_state(window)
            self.assertIn("window state: Normal", state)
            self.assertNotIn("_NET_WM_STATE_HIDDEN", state)

    def close_and_wait(self, process, window):
        self.x.close_window(window)
        _, err = process.communicate(timeout=TIMEOUT)
        self.assertEqual(process.returncode, 0, err)

    # Tests with the program

    def test_a_later_launch_ends_at_once_without_a_window(self):
        first, window = self.first_launch()
        code, out, err = self.later_launch([PROGRAM])
        self.assertEqual(code, 0, err)
        time.sleep(SETTLE)
        self.assertEqual(self.quorvane_windows(), [window])
        self.assertEqual(self.x.visible_windows(first.pid), [window])
        self.assertIsNone(first.poll(), "the first launch keeps running")

    def assert_a_later_launch_brings_back(self, window):
        launcher = {}
        if ON_WAYLAND:
            # Minimized, the window is off the screen for the compositor, not for its client.
            launcher = {"env": dict(self.x.env, XDG_ACTIVATION_TOKEN=self.x.activation_token())}
        else:
            self.assertEqual(self.quorvane_windows(), [])
        code, _, err = self.later_launch([PROGRAM], **launcher)
        self.assertEqual(code, 0, err)
        self.assert_brought_back(window)
        time.sleep(SETTLE)
        self.assertEqual(self.quorvane_windows(), [window], "still one window")

    def test_a_later_launch_brings_back_a_minimized_window(self):
        first, window = self.first_launch()
        if ON_WAYLAND:
            self.x.wait_for(self.shows_the_chat_page, "the chat page on the screen")
            self.x.key_to(window, "super+h")  # mutter's key to minimize
            self.x.wait_for(lambda: not self.x.is_focused(window) and
                            not self.shows_the_chat_page(), "the window to be minimized")
        else:
            self.x.xdotool("windowminimize", "--sync", window)
            self.x.wait_for(lambda: "window state: Iconic" in self.window_state(window),
                            "the window to be minimized")
        self.assert_a_later_launch_brings_back(window)

    @unittest.skipIf(ON_WAYLAND, "a Wayland client's surfaces are its own: nothing else can "
                                 "unmap them")
    def test_a_later_launch_brings_back_a_hidden_window(self):
        first, window = self.first_launch()
        # Unmapped behind the program's back: the window manager lets go of
        # it, and only the program can map it again.
        self.x.xdotool("windowunmap", "--sync", window)
        self.x.wait_for(lambda: "WM_STATE:  not found" in self.window_state(window),
                        "the window manager to let go of the window")
        self.assert_a_later_launch_brings_back(window)

    def test_a_launch_after_the_first_ended_is_a_first_launch(self):
        first, window = self.first_launch()
        self.close_and_wait(first, window)
        self.assertFalse(os.path.exists(self.socket_path), "the socket is removed at exit")
        again, window_again = self.first_launch()
        self.assertEqual(self.quorvane_windows(), [window_again])
        # ...and it took over: a launch after it hands over to it.
        code, _, err = self.later_launch([PROGRAM])
        self.assertEqual(code, 0, err)
        time.sleep(SETTLE)
        self.assertEqual(self.quorvane_windows(), [window_again])
        self.close_and_wait(again, window_again)

    def test_ten_launches_at_once_leave_one_window(self):
        launches = [self.x.start([PROGRAM]) for _ in range(10)]
        try:
            self.x.wait_for(lambda: sum(launch.poll() is not None for launch in launches) >= 9,
                            "nine launches to end", timeout=TIMEOUT)
        except TimeoutError:
            running = [launch for launch in launches if launch.poll() is None]
            windows = self.quorvane_windows()
            for launch in running:
                launch.kill()
            said = [launch.communicate()[1].strip() for launch in running]
            self.fail(f"{len(running)} launches still run, {len(windows)} windows; "
                      f"what they wrote: {said}")
        time.sleep(SETTLE)
        running = [launch for launch in launches if launch.poll() is None]
        ended = [launch for launch in launches if launch.poll() is not None]
        self.assertEqual(len(running), 1, "exactly one launch stays")
        for launch in ended:
            _, err = launch.communicate()
            self.assertEqual(launch.returncode, 0, err)
        windows = self.x.wait_for(lambda: self.x.visible_windows(running[0].pid),
                                  "the remaining launch's window")
        time.sleep(SETTLE)
        self.assertEqual(self.quorvane_windows(), windows)
        self.assertEqual(len(windows), 1)

    def test_a_socket_left_by_a_killed_first_launch_does_not_stop_the_next(self):
        first, window = self.first_launch()
        first.send_signal(signal.SIGKILL)
        first.wait()
        self.x.wait_for(lambda: not self.quorvane_windows(), "the window to go")
        self.assertTrue(os.path.exists(self.socket_path), "the killed launch left its socket")
        self.assertTrue(os.path.exists(self.lock_path))
        next_launch, next_window = self.first_launch()
        self.assertEqual(self.quorvane_windows(), [next_window])
        # It listens on a socket of its own: a launch after it hands over.
        code, _, err = self.later_launch([PROGRAM])
        self.assertEqual(code, 0, err)
        time.sleep(SETTLE)
        self.assertEqual(self.quorvane_windows(), [next_window])
        self.close_and_wait(next_launch, next_window)

    def test_a_held_lock_with_nobody_listening_lets_the_launch_run_on_its_own(self):
        # Held by this test, outside the program: a launch finds the lock
        # taken, and nobody at the socket (first none, then a stale file).
        with open(self.lock_path, "a") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            for stale_socket in (False, True):
                with self.subTest(stale_socket=stale_socket):
                    if os.path.exists(self.socket_path):
                        os.unlink(self.socket_path)
                    if stale_socket:
                        # A socket file that was bound once and has no listener.
                        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                            s.bind(self.socket_path)
                    process = self.x.start([PROGRAM])
                    window = self.wait_until_started(process)
                    self.assertFalse(os.path.exists(self.socket_path) and not stale_socket,
                                     "a launch without the lock does not listen")
                    self.close_and_wait(process, window)

    def test_a_first_launch_that_does_not_answer_ends_the_later_one_with_an_error(self):
        first, window = self.first_launch()
        first.send_signal(signal.SIGSTOP)
        started = time.monotonic()
        later = self.x.start([PROGRAM])
        try:
            _, err = later.communicate(timeout=HAND_OVER_LIMIT + TIMEOUT)
        except subprocess.TimeoutExpired:
            self.fail(f"the later launch still waits {HAND_OVER_LIMIT + TIMEOUT} s after it "
                      "started")
        self.assertGreaterEqual(time.monotonic() - started, HAND_OVER_LIMIT, "it waited its time")
        self.assertNotEqual(later.returncode, 0)
        self.assertIn("Quorvane is already running, but this launch could not be handed over "
                      f"to it: process {first.pid} did not answer within {HAND_OVER_LIMIT} "
                      "seconds", err)
        first.send_signal(signal.SIGCONT)
        time.sleep(SETTLE)
        self.assertIsNone(first.poll(), "the first launch runs on")
        self.assertEqual(self.quorvane_windows(), [window], "its window is still the only one")
        # ...and it still takes later launches.
        code, _, err = self.later_launch([PROGRAM])
        self.assertEqual(code, 0, err)
        time.sleep(SETTLE)
        self.assertEqual(self.quorvane_windows(), [window])

    # Tests with the probe, which prints what a later launch hands over

    def probe_first_launch(self):
        first, window = self.first_launch(GTK_PROBE)
        return first, window, Output(first)

    def test_a_later_launch_hands_over_its_directory_and_arguments(self):
        first, window, output = self.probe_first_launch()
        folder = self.temporary_folder("quorvane-e2e-launch-")
        arguments = ["--open", "chat/room 7", "ünïcode ✓", "", "last"]
        code, out, err = self.later_launch([GTK_PROBE, *arguments], cwd=folder)
        self.assertEqual(code, 0, err)
        self.assertEqual(out, "", "a later launch runs no hooks and opens no window")
        line, = output.wait_for_line("second-instance ")
        self.assertEqual(line, f"second-instance {folder} "
                               f"{SEPARATOR.join([GTK_PROBE, *arguments])}")
        time.sleep(SETTLE)
        self.assertEqual(self.x.visible_windows(first.pid), [window])
        self.assertEqual(self.quorvane_windows(), [window])

    def test_a_bar_inside_an_argument_arrives_as_two_arguments(self):
        first, window, output = self.probe_first_launch()
        folder = self.temporary_folder("quorvane-e2e-launch-")
        code, _, err = self.later_launch([GTK_PROBE, "before", "left|right", "after"],
                                         cwd=folder)
        self.assertEqual(code, 0, err)
        line, = output.wait_for_line("second-instance ")
        self.assertEqual(line, f"second-instance {folder} "
                               f"{SEPARATOR.join([GTK_PROBE, 'before', 'left', 'right', 'after'])}")

    def test_a_directory_that_is_not_utf8_arrives_empty(self):
        first, window, output = self.probe_first_launch()
        folder = self.temporary_folder(b"quorvane-e2e-\xff\xfe-")
        self.assertIsInstance(folder, bytes)
        code, _, err = self.later_launch([GTK_PROBE, "--from-there"], cwd=folder)
        self.assertEqual(code, 0, err)
        line, = output.wait_for_line("second-instance ")
        self.assertEqual(line, f"second-instance  {GTK_PROBE}{SEPARATOR}--from-there")

    def test_every_later_launch_is_handed_over_in_turn(self):
        first, window, output = self.probe_first_launch()
        folder = self.temporary_folder("quorvane-e2e-launch-")
        for number in range(3):
            code, _, err = self.later_launch([GTK_PROBE, f"launch {number}"], cwd=folder)
            self.assertEqual(code, 0, err)
        lines = output.wait_for_line("second-instance ", count=3)
        self.assertEqual(lines, [f"second-instance {folder} {GTK_PROBE}{SEPARATOR}launch {number}"
                                 for number in range(3)])


    def test_fifty_later_launches_at_once_are_all_handed_over(self):
        first, window, output = self.probe_first_launch()
        later = [self.x.start([GTK_PROBE, f"launch {number}"]) for number in range(50)]
        for launch in later:
            _, err = launch.communicate(timeout=TIMEOUT)
            self.assertEqual(launch.returncode, 0, err)
        lines = output.wait_for_line("second-instance ", count=50)
        self.assertEqual(sorted(line.rsplit(SEPARATOR, 1)[1] for line in lines),
                         sorted(f"launch {number}" for number in range(50)))
        self.assertIsNone(first.poll(), "the first launch keeps running")
        self.assertEqual(self.x.visible_windows(first.pid), [window], "one window")


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("skipped: the harness needs root for its network namespace")
        sys.exit(SKIPPED)
    PROGRAM, GTK_PROBE = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=sys.argv[:1], verbosity=2)
