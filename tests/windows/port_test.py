#!/usr/bin/env python3
"""The Win32 port end to end under Wine, on the X display the test runs on.

`port_test.py GROUP` runs one group of cases: WindowState (real Win32 windows
and the window-state file, through win32_probe.exe; ScaledWindowState the same
at 150 %), EventLoop (posted and delayed tasks, the resume from sleep),
Taskbar (the launcher entry on the taskbar button), Opener (the desktop's
handlers reached through the port) or MissingRuntime (quorvane.exe on a
machine without the WebView2 runtime). The environment names the build folder
(QUORVANE_WINDOWS_BUILD), Wine (WINE64) and the group's own prefix
(WINEPREFIX).
"""

import getpass
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

BUILD = Path(os.environ["QUORVANE_WINDOWS_BUILD"])
WINE = os.environ["WINE64"]
PREFIX = Path(os.environ["WINEPREFIX"])
PROBE = BUILD / "tests" / "windows" / "win32_probe.exe"
RECORDER = BUILD / "tests" / "windows" / "record_arguments.exe"
DIALOG_TEXTS = BUILD / "tests" / "windows" / "dialog_texts.exe"
PROGRAM = BUILD / "quorvane.exe"
FATAL_STOP_EXIT_CODE = 101
# Where the program's roaming folder is in the prefix: Wine's user profile
# is the Unix user's.
STATE_FILE = (PREFIX / "drive_c" / "users" / getpass.getuser() / "AppData" / "Roaming" /
              "chat.quorvane.desktop" / ".window-state.json")
LOGICAL_SIZE = (1280, 820)
LOGICAL_MINIMUM_SIZE = (420, 560)


def windows_path(path):
    """A Unix path as Wine's drive Z: shows it."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def wait_for(condition, what):
    """Asks until the condition holds, for a minute at most: a guard against
    something that never comes, not a measure of speed."""
    give_up = time.monotonic() + 60
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > give_up:
            raise AssertionError(f"{what} never came")
        time.sleep(0.05)


def wine(*arguments, **options):
    return subprocess.run([WINE, *map(str, arguments)], capture_output=True, text=True,
                          **options)


def set_handler(key, command):
    """The prefix's handler. Wine 8's shell reads HKEY_CLASSES_ROOT alone
    (the machine's classes), not the user's HKCU\\Software\\Classes."""
    wine("reg", "add", f"HKCR\\{key}", "/ve", "/d", command, "/f", check=True)


def xdotool(*arguments):
    return subprocess.run(["xdotool", *map(str, arguments)], capture_output=True,
                          text=True).stdout.split()


def monitors():
    lines = wine(PROBE, "--monitors", check=True).stdout.splitlines()
    return [[float(value) if "." in value else int(value) for value in line.split()]
            for line in lines]


class Probe:
    """win32_probe.exe, its commands on standard input; ended with the test
    that started it."""

    def __init__(self, test, wine_debug=None):
        """With wine_debug (WINEDEBUG's channels), Wine's messages on them
        are kept: `messages` gives them once the probe has ended."""
        environment = dict(os.environ, WINEDEBUG=wine_debug) if wine_debug else None
        self.process = subprocess.Popen([WINE, PROBE], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True, env=environment,
                                        stderr=subprocess.PIPE if wine_debug else None)
        test.addCleanup(self.end)
        # Visible and maximized, as the window was just before the program
        # showed it.
        showing = self.line().split()
        test.assertEqual(showing[0], "showing", showing)
        self.before_shown = [int(word) for word in showing[1:]]
        test.assertEqual(self.line(), "ready")

    def end(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            if stream:
                stream.close()

    def messages(self):
        return self.process.stderr.read().splitlines()

    def line(self):
        return self.process.stdout.readline().rstrip("\r\n")

    def send(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()

    def ask(self, command):
        self.send(command)
        return self.line()

    def window(self):
        """x, y, outer width and height, inner width and height, maximized,
        scale, decorated, full screen."""
        words = self.ask("report").split()
        assert words[0] == "window", words
        return ([int(word) for word in words[1:8]] + [float(words[8])] +
                [int(word) for word in words[9:11]])

    def close(self):
        self.send("close")
        return self.process.wait()


def record(x, y, width, height, maximized=False, prev=None, decorated=True,
           fullscreen=False, visible=True):
    prev_x, prev_y = prev if prev else (x, y)
    return {"main": {"width": width, "height": height, "x": x, "y": y, "prev_x": prev_x,
                     "prev_y": prev_y, "maximized": maximized, "visible": visible,
                     "decorated": decorated, "fullscreen": fullscreen}}


class WindowState(unittest.TestCase):
    """The sizes the cases give are above the minimum at 150 % too (630 by
    840 pixels inside)."""

    @classmethod
    def setUpClass(cls):
        # Wine's X11 driver places the windows itself, as Windows does: a
        # window it leaves to a window manager (its default) is shown
        # maximized at the size it had hidden when none runs.
        wine("reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v", "Managed", "/d", "N",
             "/f", check=True)

    def setUp(self):
        STATE_FILE.unlink(missing_ok=True)
        # The one holding the screen's point (0, 0).
        primary = next(m for m in monitors()
                       if m[0] <= 0 < m[0] + m[2] and m[1] <= 0 < m[1] + m[3])
        self.monitor = primary[:4]
        self.work = primary[4:8]
        self.scale = primary[8]

    def remember(self, state):
        STATE_FILE.parent.mkdir(parents=True, exist_ok=True)
        STATE_FILE.write_text(json.dumps(state))

    def remembered(self):
        return json.loads(STATE_FILE.read_text())["main"]

    def assert_centred(self, window):
        x, y, outer_width, outer_height = window[:4]
        work_x, work_y, work_width, work_height = self.work
        # Offsets truncated toward zero.
        self.assertEqual(x, work_x + int((work_width - outer_width) / 2), window)
        self.assertEqual(y, work_y + int((work_height - outer_height) / 2), window)

    def test_first_start_is_centred_and_a_restart_comes_back_where_it_was_closed(self):
        probe = Probe(self)
        self.assertEqual(probe.before_shown, [1, 0])
        window = probe.window()
        self.assertEqual(window[4:6], [round(side * self.scale) for side in LOGICAL_SIZE])
        self.assertEqual(window[6], 0)
        self.assert_centred(window)
        probe.send("move 100 50")
        self.assertEqual(probe.ask("size 900 900"), "done")
        self.assertEqual(probe.close(), 0)
        # The move's report left the place it came from in prev_x, prev_y.
        self.assertEqual(self.remembered(), record(100, 50, 900, 900, prev=window[:2])["main"])

        probe = Probe(self)
        self.assertEqual(probe.window()[:2] + probe.window()[4:7], [100, 50, 900, 900, 0])
        self.assertEqual(probe.close(), 0)

    def test_maximized_is_saved_with_the_place_before_and_restored_maximized(self):
        self.remember(record(100, 50, 900, 900))
        probe = Probe(self)
        self.assertEqual(probe.window()[:2] + probe.window()[4:7], [100, 50, 900, 900, 0])
        probe.send("maximize")
        self.assertEqual(probe.window()[6], 1)
        self.assertEqual(probe.close(), 0)
        saved = self.remembered()
        self.assertEqual((saved["maximized"], saved["prev_x"], saved["prev_y"]), (True, 100, 50))
        self.assertEqual((saved["width"], saved["height"]), (900, 900))

        probe = Probe(self)
        self.assertEqual(probe.window()[6], 1)
        probe.send("restore")
        self.assertEqual(probe.window()[:2] + probe.window()[4:7], [100, 50, 900, 900, 0])
        self.assertEqual(probe.close(), 0)

    def test_a_hidden_maximized_record_stays_hidden_and_shows_maximized(self):
        # The restore leaves it hidden; maximizing it does not show it, and
        # it shows maximized when the program shows it.
        remembered = record(300, 200, 900, 900, maximized=True, prev=(100, 50),
                            visible=False)
        self.remember(remembered)
        probe = Probe(self)
        self.assertEqual(probe.before_shown, [0, 1])
        self.assertEqual(probe.ask("visible"), "visible 1")
        maximized = probe.window()
        self.assertEqual(maximized[6], 1)
        # Maximized, the inner area is as wide as the work area.
        self.assertEqual(maximized[4], self.work[2], maximized)
        self.assertEqual(probe.close(), 0)
        # The place before maximizing is kept; the restore's own moves are
        # not the user's.
        self.assertEqual(self.remembered(), remembered["main"] | {"visible": True})

        probe = Probe(self)
        self.assertEqual(probe.window()[6], 1)
        probe.send("restore")
        self.assertEqual(probe.window()[:2] + probe.window()[4:7], [100, 50, 900, 900, 0])
        self.assertEqual(probe.close(), 0)

    def test_a_frameless_record_comes_back_without_its_frame(self):
        self.remember(record(100, 50, 900, 900, decorated=False))
        probe = Probe(self)
        # No frame: the outer rectangle is the inner one.
        self.assertEqual(probe.window()[:6] + probe.window()[8:],
                         [100, 50, 900, 900, 900, 900, 0, 0])
        self.assertEqual(probe.close(), 0)
        self.assertEqual(self.remembered()["decorated"], False)

    def test_a_full_screen_record_covers_the_monitor(self):
        self.remember(record(100, 50, 900, 900, fullscreen=True))
        probe = Probe(self)
        x, y, width, height = self.monitor[:4]
        self.assertEqual(probe.window()[:6] + probe.window()[8:],
                         [x, y, width, height, width, height, 1, 1])
        self.assertEqual(probe.close(), 0)
        self.assertEqual(self.remembered()["fullscreen"], True)

    def test_the_inner_area_keeps_its_minimum_size(self):
        probe = Probe(self)
        self.assertEqual(probe.ask("size 100 100"), "done")
        self.assertEqual(probe.window()[4:6],
                         [round(side * self.scale) for side in LOGICAL_MINIMUM_SIZE])
        self.assertEqual(probe.close(), 0)

    def test_the_end_of_the_session_saves_the_window_still_open(self):
        probe = Probe(self)
        probe.send("move 200 100")
        self.assertEqual(probe.ask("size 1000 900"), "done")
        # Wine's end of the session: WM_QUERYENDSESSION, then WM_ENDSESSION
        # with wParam TRUE, to every top-level window.
        wine("wineboot", "--end-session", check=True)
        self.assertEqual(probe.process.wait(), 0)
        saved = self.remembered()
        self.assertEqual([saved[name] for name in ("x", "y", "width", "height", "maximized")],
                         [200, 100, 1000, 900, False])

    def test_a_record_off_every_monitor_keeps_its_size_and_the_centred_place(self):
        first_start = Probe(self)
        centred = first_start.window()[:2]
        self.assertEqual(first_start.close(), 0)
        self.remember(record(5000, 5000, 800, 880))
        probe = Probe(self)
        # The place a new window is centred at; the remembered size.
        self.assertEqual(probe.window()[:2] + probe.window()[4:7], centred + [800, 880, 0])
        self.assertEqual(probe.close(), 0)


class ScaledWindowState(WindowState):
    """The same at 150 % (144 dots per inch): sizes and places stay physical
    pixels, the logical sizes are scaled."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        wine("reg", "add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels", "/t",
             "REG_DWORD", "/d", "144", "/f", check=True)

    def test_the_display_is_scaled(self):
        self.assertEqual(self.scale, 1.5)


class EventLoop(unittest.TestCase):
    def test_posted_and_delayed_tasks_run_on_the_loop_in_order(self):
        # Posted from the probe's command thread; the delayed ones by when
        # they are due, after what was posted at once.
        probe = Probe(self)
        probe.send("tasks")
        self.assertEqual([probe.line() for _ in range(3)],
                         ["task first", "task second", "task third"])
        self.assertEqual(probe.close(), 0)

    def test_a_network_watch_hears_the_resume_from_sleep_while_it_lives(self):
        probe = Probe(self)
        self.assertEqual(probe.ask("watch-network"), "watching")
        self.assertEqual(probe.ask("resume"), "network woke_from_sleep")
        self.assertEqual(probe.line(), "resumed")
        self.assertEqual(probe.ask("stop-watching"), "stopped")
        self.assertEqual(probe.ask("resume"), "resumed")
        self.assertEqual(probe.close(), 0)


class Taskbar(unittest.TestCase):
    def test_the_launcher_entry_reaches_the_window_s_taskbar_button(self):
        # Wine's taskbar takes the overlay without showing it, and without a
        # window manager no flashing shows either: the updates are taken.
        probe = Probe(self)
        for entry in ("launcher 5 1 1", "launcher 150 1 0", "launcher 0 0 0"):
            self.assertEqual(probe.ask(entry), "done", entry)
        self.assertEqual(probe.close(), 0)

    def test_a_button_made_after_an_update_is_given_the_entry_again(self):
        # Wine's taskbar list says on its fixme channel what each overlay
        # call asked for, and nothing else of it.
        def overlays(probe):
            return [line.split("pszDescription ")[1].removesuffix(" stub!")
                    for line in probe.messages() if "taskbar_list_SetOverlayIcon" in line]

        cases = [
            ([], []),
            (["launcher 5 1 0"], ['L"5"', 'L"5"']),
            (["launcher 7 1 1", "launcher 0 0 0"], ['L"7"', "(null)", "(null)"]),
        ]
        for updates, wanted in cases:
            with self.subTest(updates=updates):
                probe = Probe(self, wine_debug="-all,fixme+explorerframe")
                for update in updates:
                    self.assertEqual(probe.ask(update), "done", update)
                self.assertEqual(probe.ask("taskbar-button"), "done")
                self.assertEqual(probe.close(), 0)
                self.assertEqual(overlays(probe), wanted)


class Opener(unittest.TestCase):
    def setUp(self):
        self.folder = Path(tempfile.mkdtemp(prefix="quorvane-opener-"))
        self.addCleanup(shutil.rmtree, self.folder)
        self.recorder = self.folder / "record_arguments.exe"
        shutil.copy(RECORDER, self.recorder)
        self.record = Path(str(self.recorder) + ".txt")
        for scheme in ("https", "mailto"):
            set_handler(f"{scheme}\\shell\\open\\command",
                        f'"{windows_path(self.recorder)}" "%1"')

    def recorded(self, count):
        return wait_for(lambda: self.record.exists() and
                        len(lines := self.record.read_text(encoding="utf-8").splitlines()) >= count
                        and lines, "the handler's record")

    def test_addresses_reach_the_default_handler_exactly(self):
        addresses = ["https://example.org/a%20b?c=d&e=f#g",
                     "mailto:someone@example.org?subject=Hello%20there"]
        probe = Probe(self)
        for address in addresses:
            self.assertEqual(probe.ask(f"open-uri {address}"), "done")
        self.assertEqual(probe.close(), 0)
        self.assertEqual(self.recorded(2), addresses)

    def test_a_named_program_gets_its_one_argument_whole(self):
        argument = 'two words "quoted" C:\\trailing\\'
        probe = Probe(self)
        self.assertEqual(probe.ask(f"launch {windows_path(self.recorder)}\t{argument}"), "done")
        self.assertEqual(probe.close(), 0)
        self.assertEqual(self.recorded(1), [argument])

    def test_show_items_opens_the_folder_of_the_item(self):
        # Wine's shell shows a folder and its selection in a new explorer.exe
        # with the folder as its argument.
        items = self.folder / "with space"
        items.mkdir()
        (items / "chosen.txt").write_text("")
        probe = Probe(self)
        self.assertEqual(probe.ask(f"show-item {windows_path(items / 'chosen.txt')}"), "done")
        wanted = ["C:\\windows\\system32\\explorer.exe", windows_path(items)]

        def explorer():
            for entry in Path("/proc").iterdir():
                try:
                    words = (entry / "cmdline").read_bytes().decode().rstrip("\0").split("\0")
                except (OSError, UnicodeDecodeError):
                    continue
                if words[:1] == wanted[:1] and " ".join(words[1:]) == wanted[1]:
                    return int(entry.name)
            return None

        # Ended by the prefix's end with the display.
        wait_for(explorer, "explorer.exe showing the folder")
        self.assertEqual(probe.close(), 0)


class MissingRuntime(unittest.TestCase):
    def test_the_dialog_comes_alone_and_ok_ends_the_start_up(self):
        process = subprocess.Popen([WINE, PROGRAM], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        dialog = wait_for(lambda: xdotool("search", "--onlyvisible", "--name", "^Error$"),
                          "the dialog")[0]
        # Every window of the program on the screen is the dialog.
        self.assertEqual(xdotool("search", "--onlyvisible", "--pid", process.pid), [dialog])
        texts = wine(DIALOG_TEXTS, check=True).stdout.splitlines()
        self.assertEqual(texts, [
            "owner none",
            "Static\t",
            "SysLink\tCould not find the WebView2 Runtime.\\n\\nMake sure it is installed or "
            "download it from "
            "<A href=\"https://developer.microsoft.com/microsoft-edge/webview2/\">"
            "https://developer.microsoft.com/microsoft-edge/webview2/</A>\\n\\nYou may have it "
            "installed on another user account, but it is not available for this one.\\n",
            "Button\tOK"])

        # A later launch hands over to this one and ends.
        later = wine(PROGRAM, "--later")
        self.assertEqual(later.returncode, 0, later.stderr)

        subprocess.run(["xdotool", "windowactivate", "--sync", dialog], capture_output=True)
        subprocess.run(["xdotool", "key", "--window", dialog, "Return"], check=True)
        out, err = process.communicate(timeout=60)
        self.assertEqual(process.returncode, FATAL_STOP_EXIT_CODE)
        self.assertEqual(out, "")
        self.assertEqual([line for line in err.splitlines() if not line.startswith("wine:")],
                         ["Failed to setup app: "
                          "Could not find the webview runtime, make sure it is installed"])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[1:]], verbosity=2)
