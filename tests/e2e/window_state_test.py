"""The main window comes back where the user left it: position, size and
maximized state are kept in $XDG_CONFIG_HOME/chat.quorvane.desktop/
.window-state.json when the program ends and applied at the next start.
A first start (or a file that cannot be trusted) centres the window at
1280x820; a kill at any moment of a save never leaves a torn file.

Positions in the file are the frame's top-left corner, sizes the window's
inside; openbox's frame (_NET_FRAME_EXTENTS) tells one from the other here.

The same again on a desktop with a panel and two monitors: a place on the
second monitor, a maximized window below the panel, and a place on a
monitor that has since been unplugged, each through two restarts.

On a Wayland desktop (QUORVANE_E2E_DESKTOP=wayland: headless mutter, one
monitor, no panel) windows have no place the program is told or may set:
there the file keeps size and maximized state, and `unknown_position` or
the place an X11 session left; the window is maximized and back with
mutter's keys, and what the compositor asked of it is read from its
protocol log. (wayland_test.py shows that place going back to X11.)

    python3 window_state_test.py build/quorvane build/tests/gtk_probe [unittest arguments]
"""

import ctypes
import json
import os
import random
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import DEFAULT_DESKTOP, ON_WAYLAND, ChatHarness  # noqa: E402
from wayland_session import requests  # noqa: E402
from xsession import PANEL  # noqa: E402

PROGRAM = GTK_PROBE = None  # from the command line
SKIPPED = 77

IDENTIFIER = "chat.quorvane.desktop"
STATE_FILE = ".window-state.json"
SCREEN = (1920, 1080)  # one monitor; openbox here has no panels, so it is all work area
FIRST_SIZE = (1280, 820)
MEMBERS = ["width", "height", "x", "y", "prev_x", "prev_y",
           "maximized", "visible", "decorated", "fullscreen"]
NUMBERS, FLAGS = MEMBERS[:6], MEMBERS[6:]
CENTRING_SLACK = 2  # pixels: integer halves
TIMEOUT = 30
KILL_ROUNDS = 32
SLOW_FSYNC = 0.030  # seconds
# Seconds from the window showing to maximizing it: within its restore, as
# the restore ends, after it.
MAXIMIZE_DELAYS = (0, 0.25, 0.5)
UNKNOWN = -2**31  # the place of a window that has none (Wayland's)
HEADER_BAR_LIMIT = 60  # pixels GTK's header bar may add to a window's height
NO_PLACE = "a Wayland window has no place to set, see or restore"
x11_only = unittest.skipIf(ON_WAYLAND, NO_PLACE)


class Inotify:
    """Names created, written and renamed into one folder, as they happen."""

    CREATE, MOVED_TO = 0x100, 0x80

    def __init__(self, folder):
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        if libc.inotify_add_watch(self.fd, os.fsencode(folder), self.CREATE | self.MOVED_TO) < 0:
            error = ctypes.get_errno()
            os.close(self.fd)
            raise OSError(error, f"inotify_add_watch {folder}")
        self.events = []  # (CREATE or MOVED_TO, name)

    def read(self, timeout=0):
        """Adds what has happened (waiting up to timeout for something)."""
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return
        data = os.read(self.fd, 1 << 16)
        offset = 0
        while offset < len(data):
            _, mask, _, length = struct.unpack_from("iIII", data, offset)
            name = data[offset + 16:offset + 16 + length].rstrip(b"\0").decode()
            self.events.append((mask & (self.CREATE | self.MOVED_TO), name))
            offset += 16 + length

    def close(self):
        os.close(self.fd)


def reject_repeats(pairs):
    names = [name for name, _ in pairs]
    if len(set(names)) != len(names):
        raise ValueError(f"a member is given twice: {names}")
    return dict(pairs)


def record_json(width=900, height=700, x=100, y=150, prev_x=100, prev_y=150, maximized=False,
                visible=True, decorated=True, fullscreen=False):
    return {"width": width, "height": height, "x": x, "y": y, "prev_x": prev_x,
            "prev_y": prev_y, "maximized": maximized, "visible": visible,
            "decorated": decorated, "fullscreen": fullscreen}


# Files the program must not trust, each with an otherwise usable record
# (900x700 at 100,150) that would show if it were applied.
VALID_TEXT = json.dumps({"main": record_json()}, indent=2)
FAULTY_FILES = {
    "missing prev_x": json.dumps({"main": {name: value for name, value in record_json().items()
                                           if name != "prev_x"}}, indent=2),
    "member given twice": VALID_TEXT.replace('"width": 900,', '"width": 900,\n    "width": 900,'),
    "fraction": VALID_TEXT.replace('"width": 900,', '"width": 900.5,'),
    "out of range": VALID_TEXT.replace('"prev_x": 100,', '"prev_x": 2147483648,'),
    "wrong type": VALID_TEXT.replace('"visible": true,', '"visible": "yes",'),
    "not JSON": VALID_TEXT[:len(VALID_TEXT) // 2],
}


class WindowStateCase(unittest.TestCase):
    """The harness on the class's desktop, and what tests of the window's
    place need: its geometry, the program, the file."""

    DESKTOP = DEFAULT_DESKTOP
    WORK_AREA = (0, 0, *SCREEN)  # the primary monitor's, where windows are centred

    @classmethod
    def setUpClass(cls):
        cls.h = ChatHarness(size=SCREEN, desktop=cls.DESKTOP)
        cls.x = cls.h.x
        cls.folder = os.path.join(cls.h.env["XDG_CONFIG_HOME"], IDENTIFIER)
        cls.path = os.path.join(cls.folder, STATE_FILE)

    @classmethod
    def tearDownClass(cls):
        cls.h.close()

    def setUp(self):
        self.session_processes = len(self.x.processes)
        shutil.rmtree(self.folder, ignore_errors=True)

    def tearDown(self):
        # A failed test must not leave a first launch that later ones hand over to.
        for process in self.x.processes[self.session_processes:]:
            if process.poll() is None:
                # Under a wrapper, the program first: it would outlive strace.
                for pid in {getattr(process, "program_pid", process.pid), process.pid}:
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
                process.wait()

    # The window

    def frame_extents(self, window):
        """(left, right, top, bottom) of openbox's frame around the window."""
        found = self.x.wait_for(
            lambda: re.search(r"= (\d+), (\d+), (\d+), (\d+)", self.x.run(
                ["xprop", "-id", window, "_NET_FRAME_EXTENTS"]).stdout), "the frame extents")
        return tuple(int(number) for number in found.groups())

    def outer(self, window):
        """(x, y, width, height): the frame's top-left corner and the inside's
        size, in screen pixels, as the file keeps them."""
        x, y, width, height = self.x.window_geometry(window)
        left, _, top, _ = self.frame_extents(window)
        return x - left, y - top, width, height

    def settled(self, window, condition=lambda geometry: True, what="the window to settle"):
        """The window's outer geometry once it stopped changing and meets condition."""
        last = [None]

        def steady():
            now = self.outer(window)
            same, last[0] = now == last[0], now
            return now if same and condition(now) else None
        return self.x.wait_for(steady, what, timeout=TIMEOUT)

    def centred(self, window, size=FIRST_SIZE):
        """Where the frame's corner goes when the inside of `size` is centred."""
        left, right, top, bottom = self.frame_extents(window)
        area_x, area_y, area_width, area_height = self.WORK_AREA
        return (area_x + (area_width - (size[0] + left + right)) // 2,
                area_y + (area_height - (size[1] + top + bottom)) // 2)

    def assert_centred_first_size(self, window):
        """On X11; on Wayland the file alone tells the size, and no place."""
        if ON_WAYLAND:
            return UNKNOWN, UNKNOWN, *FIRST_SIZE
        x, y, width, height = self.settled(window)
        self.assertEqual((width, height), FIRST_SIZE)
        expected_x, expected_y = self.centred(window)
        self.assertLessEqual(abs(x - expected_x), CENTRING_SLACK, (x, y))
        self.assertLessEqual(abs(y - expected_y), CENTRING_SLACK, (x, y))
        return x, y, width, height

    def net_wm_state(self, window):
        return self.x.run(["xprop", "-id", window, "_NET_WM_STATE"]).stdout

    def is_maximized(self, window):
        if ON_WAYLAND:
            return self.x.fills_the_screen(window)
        state = self.net_wm_state(window)
        return "_NET_WM_STATE_MAXIMIZED_VERT" in state and "_NET_WM_STATE_MAXIMIZED_HORZ" in state

    def set_maximized(self, window, maximized):
        change = "add" if maximized else "remove"
        if ON_WAYLAND:
            self.x.key_to(window, "super+Up" if maximized else "super+Down")  # mutter's keys
        else:
            result = self.x.run(["wmctrl", "-i", "-r", window, "-b",
                                 f"{change},maximized_vert,maximized_horz"])
            self.assertEqual(result.returncode, 0, result.stderr)
        self.x.wait_for(lambda: self.is_maximized(window) is maximized,
                        f"the window manager to {change} the maximized state")

    def maximize_requests(self, process):
        """How often the program asked the Wayland compositor to maximize its window."""
        return len(requests(self.x.logs[process.pid].path, "xdg_toplevel.set_maximized"))

    def first_geometry(self, process):
        """The Wayland window's first geometry (x, y, width, height: its header
        bar's included), before the compositor had a say."""
        return tuple(map(int, requests(self.x.logs[process.pid].path,
                                       "xdg_surface.set_window_geometry")[0].split(", ")))

    # The program

    def chat_page_loads(self):
        return len(self.h.requests(host="quorvane.chat", path="/chat"))

    def start(self, wrapper=(), as_it_shows=None):
        """Starts the program (under wrapper, a command that runs it as its
        only child); returns the process started and the window once start-up
        is over (the window shows and its page was asked for). The program's
        own pid is process.program_pid. as_it_shows(window) runs as soon as
        the window shows."""
        loads = self.chat_page_loads()
        process = self.x.start([*wrapper, PROGRAM])
        process.program_pid = process.pid
        if wrapper:
            process.program_pid = self.x.wait_for(
                lambda: self.program_under(process.pid) or process.poll() is not None,
                "the program under its wrapper")
        windows = self.x.wait_for(lambda: self.x.visible_windows(process.program_pid) or
                                  process.poll() is not None, "the window")
        if as_it_shows and len(windows) == 1:
            as_it_shows(windows[0])
        self.h.wait_for(lambda: self.chat_page_loads() > loads or process.poll() is not None,
                        "the chat page to be asked for")
        self.assertIsNone(process.poll(), "the program ended")
        self.assertEqual(len(windows), 1)
        return process, windows[0]

    @staticmethod
    def program_under(pid):
        """The wrapper's only child once it runs the program: strace forks
        short-lived children of its own first, to try what the kernel offers."""
        try:
            with open(f"/proc/{pid}/task/{pid}/children") as children:
                found = children.read().split()
            if len(found) != 1:
                return None
            running = os.readlink(f"/proc/{found[0]}/exe")
        except OSError:
            return None
        return int(found[0]) if running == os.path.realpath(PROGRAM) else None

    def close(self, process, window):
        self.x.close_window(window)
        _, err = process.communicate(timeout=TIMEOUT)
        self.assertEqual(process.returncode, 0, err)

    def move_and_resize(self, window, x, y, width, height):
        self.x.xdotool("windowmove", "--sync", window, str(x), str(y))
        self.x.xdotool("windowsize", "--sync", window, str(width), str(height))
        return self.settled(window, lambda geometry: geometry == (x, y, width, height),
                            f"the window to be {width}x{height} at {x},{y}")

    # The file

    def write_state(self, text):
        os.makedirs(self.folder, exist_ok=True)
        with open(self.path, "w") as file:
            file.write(text)

    def read_state(self):
        """The file's record for the main window, checked to be well formed."""
        with open(self.path) as file:
            text = file.read()
        return self.parse_state(text)

    def parse_state(self, text):
        table = json.loads(text, object_pairs_hook=reject_repeats)
        self.assertEqual(list(table), ["main"], text)
        record = table["main"]
        self.assertEqual(sorted(record), sorted(MEMBERS), text)
        for name in NUMBERS:
            self.assertIs(type(record[name]), int, f"{name} in {text}")
        for name in FLAGS:
            self.assertIs(type(record[name]), bool, f"{name} in {text}")
        self.assertEqual(text.rstrip("\n"), json.dumps(table, indent=2),
                         "pretty-printed with two spaces")
        return record

    def assert_first_start_record(self, x, y):
        """The file a first start leaves: where it was centred, at 1280x820.
        (prev_x/prev_y follow whatever moves the window manager reported;
        on Wayland there were none.)"""
        record = self.read_state()
        if ON_WAYLAND:
            self.assertEqual((record["prev_x"], record["prev_y"]), (UNKNOWN, UNKNOWN))
        del record["prev_x"], record["prev_y"]
        expected = record_json(width=FIRST_SIZE[0], height=FIRST_SIZE[1], x=x, y=y)
        del expected["prev_x"], expected["prev_y"]
        self.assertEqual(record, expected)

    def run_centred_with_size(self, size):
        """Starts the program, which must come up centred as a first start
        does but with the inside of `size`, and closes it; returns the file's
        record, checked to hold that place."""
        process, window = self.start()
        x, y, width, height = self.settled(window)
        self.assertEqual((width, height), size)
        expected_x, expected_y = self.centred(window)
        self.assertLessEqual(abs(x - expected_x), CENTRING_SLACK, (x, y))
        self.assertLessEqual(abs(y - expected_y), CENTRING_SLACK, (x, y))
        self.close(process, window)
        record = self.read_state()
        self.assertEqual((record["x"], record["y"], record["width"], record["height"]),
                         (x, y, *size))
        return record

    def temporary_files(self):
        return sorted(name for name in os.listdir(self.folder)
                      if name.startswith(STATE_FILE + ".")) if os.path.isdir(self.folder) else []


class WindowState(WindowStateCase):
    def test_a_first_start_centres_the_window(self):
        self.assertFalse(os.path.exists(self.path))
        process, window = self.start()
        x, y, _, _ = self.assert_centred_first_size(window)
        self.close(process, window)
        self.assert_first_start_record(x, y)
        self.assertEqual(self.temporary_files(), [])

    @x11_only
    def test_a_moved_and_resized_window_comes_back_there(self):
        process, window = self.start()
        centre_x, centre_y, _, _ = self.settled(window)
        self.move_and_resize(window, 100, 150, 900, 700)
        inside = self.x.window_geometry(window)
        left, _, top, _ = self.frame_extents(window)
        self.close(process, window)
        # In pixels as the X server has them: the frame's corner, the inside's size.
        self.assertEqual(self.read_state(), record_json(
            width=inside[2], height=inside[3], x=inside[0] - left, y=inside[1] - top,
            prev_x=centre_x, prev_y=centre_y))
        self.assertEqual((inside[0] - left, inside[1] - top, inside[2], inside[3]),
                         (100, 150, 900, 700))

        process, window = self.start()
        self.assertEqual(self.settled(window), (100, 150, 900, 700))
        self.assertEqual(self.x.window_geometry(window), inside)
        self.assertFalse(self.is_maximized(window))
        self.close(process, window)
        record = self.read_state()
        self.assertEqual((record["x"], record["y"], record["width"], record["height"]),
                         (100, 150, 900, 700))

    @x11_only
    def test_a_maximized_window_is_remembered_with_its_place_before(self):
        process, window = self.start()
        self.move_and_resize(window, 100, 150, 900, 700)
        self.set_maximized(window, True)
        maximized = self.settled(window, lambda geometry: geometry[2] > 900,
                                 "the window to fill the screen")
        self.close(process, window)
        # The size from before; the place from before as prev_x/prev_y, the
        # maximized window's own as x/y.
        self.assertEqual(self.read_state(), record_json(
            maximized=True, width=900, height=700, prev_x=100, prev_y=150,
            x=maximized[0], y=maximized[1]))

    @x11_only
    def test_a_maximized_window_comes_back_maximized_over_its_place_before(self):
        self.write_state(json.dumps({"main": record_json(
            maximized=True, width=900, height=700, prev_x=100, prev_y=150, x=0, y=0)}, indent=2))
        process, window = self.start()
        self.x.wait_for(lambda: self.is_maximized(window), "the window to start maximized")
        x, y, width, height = self.settled(window, lambda geometry: geometry[2] > 900,
                                           "the window to fill the screen")
        self.assertEqual((x, y, width), (0, 0, SCREEN[0]))
        self.assertEqual(height + sum(self.frame_extents(window)[2:]), SCREEN[1])
        self.set_maximized(window, False)
        self.assertEqual(self.settled(window, lambda geometry: geometry[2] < 1000,
                                      "the window to be restored"), (100, 150, 900, 700))
        self.close(process, window)
        record = self.read_state()
        self.assertFalse(record["maximized"])
        self.assertEqual((record["x"], record["y"], record["width"], record["height"]),
                         (100, 150, 900, 700))

    @x11_only
    def test_a_place_off_every_monitor_is_centred_with_the_remembered_size(self):
        self.write_state(json.dumps({"main": record_json(
            x=5000, y=5000, prev_x=5000, prev_y=5000, width=900, height=700)}, indent=2))
        self.run_centred_with_size((900, 700))

    def test_a_faulty_file_is_a_first_start_and_is_replaced(self):
        for fault, text in FAULTY_FILES.items():
            with self.subTest(fault=fault):
                shutil.rmtree(self.folder, ignore_errors=True)
                self.write_state(text)
                process, window = self.start()
                x, y, _, _ = self.assert_centred_first_size(window)
                self.close(process, window)
                self.assert_first_start_record(x, y)
                self.assertEqual(self.temporary_files(), [])

    @x11_only
    def test_a_kill_during_a_save_never_leaves_a_torn_file(self):
        """Saves happen as the program ends: each round moves the window,
        asks it to close, and kills the program at some moment of its end:
        0-50 ms after the close request is sent, 0-50 ms after the X server
        has it, just as the temporary file of the save appears, or while a
        save made slow on purpose is under way."""
        os.makedirs(self.folder)
        watch = Inotify(self.folder)
        self.addCleanup(watch.close)
        # One xdotool for the whole loop, so that a keystroke goes out at once.
        keys = self.x.start(["xdotool", "-"], stdin=subprocess.PIPE, bufsize=1)
        self.addCleanup(keys.stdin.close)

        def xdotool_now(command):
            """Runs an xdotool command; returns once the X server has what it sent."""
            keys.stdin.write(f"{command}\ngetdisplaygeometry\n")
            keys.stdin.flush()
            if not keys.stdout.readline():
                self.fail(f"xdotool ended at {command!r}: {keys.stderr.read()}")

        ways = ["0-50 ms after sending", "0-50 ms after the X server has it",
                "as the save begins", "during a save slowed down"]
        # The last way widens the save: strace holds each fsync of the
        # program's main thread (where saves run) for a while.
        slow_save = ["strace", "-qq", "-o", "/dev/null", "-e", "trace=fsync",
                     "-e", f"inject=fsync:delay_enter={int(SLOW_FSYNC * 1e6)}"]
        outcomes = {way: {} for way in ways}
        known_text = None  # what the file holds, once a save went through
        left_over = set()  # temporary files of saves cut short
        seed = random.randrange(1 << 32)
        rng = random.Random(seed)
        for round_number in range(KILL_ROUNDS):
            way = ways[round_number % len(ways)]
            process, window = self.start(slow_save if way == ways[3] else ())
            target = (rng.randrange(0, 600), rng.randrange(0, 250))
            self.x.xdotool("windowmove", "--sync", window, *map(str, target))
            moved = self.settled(window, lambda geometry: geometry[:2] == target,
                                 f"the window at {target}")
            xdotool_now(f"windowactivate --sync {window}")
            watch.read()
            watch.events.clear()
            if way == ways[0]:
                keys.stdin.write("key --clearmodifiers alt+F4\ngetdisplaygeometry\n")
                keys.stdin.flush()
                time.sleep(rng.uniform(0, 0.050))
            elif way == ways[1]:
                xdotool_now("key --clearmodifiers alt+F4")
                time.sleep(rng.uniform(0, 0.050))
            else:
                xdotool_now("key --clearmodifiers alt+F4")
                deadline = time.monotonic() + TIMEOUT
                while (process.poll() is None and time.monotonic() < deadline and
                       not any(kind == Inotify.CREATE for kind, _ in watch.events)):
                    watch.read(timeout=0.0005)
                if way == ways[2]:
                    end = time.monotonic() + rng.choice([0, rng.uniform(0, 0.002)])
                    while time.monotonic() < end:
                        pass
                else:
                    time.sleep(rng.uniform(0, SLOW_FSYNC))
            try:
                os.kill(process.program_pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            process.communicate(timeout=TIMEOUT)
            if way == ways[0]:
                keys.stdout.readline()  # the acknowledgement nobody waited for
            killed = process.returncode == -signal.SIGKILL
            if not killed:
                self.assertEqual(process.returncode, 0)
            watch.read()
            created = {name for kind, name in watch.events if kind == Inotify.CREATE}
            renamed = any(kind == Inotify.MOVED_TO and name == STATE_FILE
                          for kind, name in watch.events)
            outcome = ("ended before the kill" if not killed else
                       "killed after the save" if renamed else
                       "killed during the save" if created else
                       "killed before the save")
            outcomes[way][outcome] = outcomes[way].get(outcome, 0) + 1
            what = f"round {round_number}, kill {way}: {outcome} (seed {seed})"

            if known_text is None and not renamed:
                self.assertFalse(os.path.exists(self.path), what)
            else:
                with open(self.path) as file:
                    text = file.read()
                record = self.parse_state(text)
                if renamed:
                    self.assertEqual((record["x"], record["y"]), moved[:2], what)
                    known_text = text
                else:
                    self.assertEqual(text, known_text, what)
            # Only a save that was cut short may leave its temporary file.
            cut_short = created if killed and not renamed else set()
            new_files = set(self.temporary_files()) - left_over
            self.assertLessEqual(new_files, cut_short, what)
            left_over |= new_files
        print(f"\nkill -9 rounds (seed {seed}): {outcomes}; "
              f"temporary files left: {len(left_over)}", file=sys.stderr)
        self.assertGreater(sum(counts.get("killed during the save", 0)
                               for counts in outcomes.values()), 0,
                           "no kill landed during a save")


@unittest.skipUnless(ON_WAYLAND, "Wayland's counterparts of the cases above")
class OnWayland(WindowStateCase):
    """What the file keeps where windows have no place: size and maximized
    state, and the place from before (here an X11 session's, 100,150)."""

    def test_a_resized_window_comes_back_at_its_size(self):
        process, window = self.start()
        first_size = self.x.wait_for(lambda: self.x.configured_size(window), "the window's size")
        # mutter's keyboard resize: Alt+F8, which takes the keyboard from the
        # window for its arrows, then Return, which gives it back.
        self.x.key_to(window, "alt+F8")
        self.x.wait_for(lambda: not self.x.is_focused(window), "mutter's keyboard resize")
        for key in ("Left", "Left", "Up", "Return"):
            self.x.key(key)
        self.x.wait_for(lambda: self.x.is_focused(window), "the keyboard resize to end")
        resized = self.x.wait_for(lambda: self.x.configured_size(window) not in (None, first_size)
                                  and self.x.configured_size(window), "the window resized")
        self.close(process, window)
        remembered = self.read_state()
        # The inside: the window less its header bar, as the first size shows it.
        header_bar = first_size[1] - FIRST_SIZE[1]
        self.assertEqual((remembered["width"], remembered["height"]),
                         (resized[0], resized[1] - header_bar))
        self.assertNotEqual(resized, first_size)
        self.assertEqual((remembered["x"], remembered["y"]), (UNKNOWN, UNKNOWN))

        process, window = self.start()
        self.assertEqual(self.first_geometry(process)[2:], resized, "asked for at once")
        self.assertEqual(self.x.wait_for(lambda: self.x.configured_size(window), "the size"),
                         resized)
        self.close(process, window)
        self.assertEqual(self.read_state(), remembered)

    def test_a_maximized_window_is_remembered_with_its_size_before(self):
        process, window = self.start()
        self.set_maximized(window, True)
        self.close(process, window)
        self.assertEqual(self.read_state(), record_json(
            maximized=True, width=FIRST_SIZE[0], height=FIRST_SIZE[1],
            x=UNKNOWN, y=UNKNOWN, prev_x=UNKNOWN, prev_y=UNKNOWN))

    def test_a_maximized_window_comes_back_maximized_and_then_to_its_size_before(self):
        remembered = record_json(maximized=True, width=900, height=700)
        self.write_state(json.dumps({"main": remembered}, indent=2))
        for restart in (1, 2):
            with self.subTest(restart=restart):
                process, window = self.start()
                self.x.wait_for(lambda: self.is_maximized(window), "the window to start maximized")
                self.assertEqual(self.maximize_requests(process), 1)
                self.close(process, window)
                self.assertEqual(self.read_state(), remembered)
        process, window = self.start()
        self.x.wait_for(lambda: self.is_maximized(window), "the window to start maximized")
        self.set_maximized(window, False)
        self.close(process, window)
        self.assertEqual(self.read_state(), record_json(width=900, height=700))

    def test_a_size_larger_than_the_monitor_is_cut_to_it(self):
        self.write_state(json.dumps({"main": record_json(width=3000, height=2000)}, indent=2))
        process, window = self.start()
        self.assertEqual(self.maximize_requests(process), 0)
        # Its inside cut to the monitor, with the header bar GTK draws on
        # Wayland on top (mutter then maximizes a window that large).
        _, _, width, height = self.first_geometry(process)
        self.assertEqual(width, SCREEN[0])
        self.assertLess(height - SCREEN[1], HEADER_BAR_LIMIT)
        self.close(process, window)
        record = self.read_state()
        self.assertEqual((record["x"], record["y"]), (100, 150), "the place from before")


@unittest.skipIf(ON_WAYLAND, f"two monitors and a panel on X11: {NO_PLACE}")
class PanelAndTwoMonitors(WindowStateCase):
    """Two monitors side by side, a panel along the top of the first (the
    primary): maximized windows do not sit at (0, 0) here. Each case starts
    the program, then restarts it twice on the same home."""

    DESKTOP = "panel-two-monitors"
    WORK_AREA = (0, PANEL, SCREEN[0], SCREEN[1] - PANEL)
    ON_SECOND_MONITOR = (SCREEN[0] + 100, 150, 900, 700)

    def test_the_desktop_has_a_panel_and_two_monitors(self):
        self.assertEqual(self.x.monitors(), [("DUMMY0", 0, 0, *SCREEN),
                                             ("DUMMY1", SCREEN[0], 0, *SCREEN)])
        # As the program's port sees them: the panel's band is outside the
        # primary monitor's work area.
        probe = self.x.run([GTK_PROBE, "--monitors"])
        self.assertEqual(probe.returncode, 0, probe.stderr)
        self.assertEqual(probe.stdout.splitlines(), [
            f"0 0 {SCREEN[0]} {SCREEN[1]} 0 {PANEL} {SCREEN[0]} {SCREEN[1] - PANEL} 1",
            f"{SCREEN[0]} 0 {SCREEN[0]} {SCREEN[1]} {SCREEN[0]} 0 {SCREEN[0]} {SCREEN[1]} 1"])

    def test_a_window_on_the_second_monitor_comes_back_there(self):
        process, window = self.start()
        self.move_and_resize(window, *self.ON_SECOND_MONITOR)
        self.close(process, window)
        first = self.read_state()
        self.assertEqual((first["x"], first["y"], first["width"], first["height"]),
                         self.ON_SECOND_MONITOR)
        for restart in (1, 2):
            with self.subTest(restart=restart):
                process, window = self.start()
                self.assertEqual(self.settled(window), self.ON_SECOND_MONITOR)
                self.close(process, window)
                self.assertEqual(self.read_state(), first)

    def test_a_window_maximized_below_the_panel_keeps_its_place_from_before(self):
        process, window = self.start()
        self.move_and_resize(window, 100, 150, 900, 700)
        self.set_maximized(window, True)
        maximized = self.settled(window, lambda geometry: geometry[2] > 900,
                                 "the window to fill the work area")
        self.assertEqual(maximized[:2], (0, PANEL), "below the panel")
        self.close(process, window)
        remembered = record_json(maximized=True, width=900, height=700, prev_x=100, prev_y=150,
                                 x=maximized[0], y=maximized[1])
        self.assertEqual(self.read_state(), remembered)
        for restart in (1, 2):
            with self.subTest(restart=restart):
                process, window = self.start()
                self.x.wait_for(lambda: self.is_maximized(window), "the window to start maximized")
                self.assertEqual(self.settled(window, lambda geometry: geometry[2] > 900,
                                              "the window to fill the work area"), maximized)
                if restart == 2:
                    # The place from before maximizing survived both restarts.
                    self.set_maximized(window, False)
                    self.assertEqual(self.settled(window, lambda geometry: geometry[2] < 1000,
                                                  "the window to be restored"),
                                     (100, 150, 900, 700))
                    remembered = record_json(width=900, height=700, x=100, y=150,
                                             prev_x=maximized[0], prev_y=maximized[1])
                self.close(process, window)
                self.assertEqual(self.read_state(), remembered)

    def test_a_window_maximized_as_it_shows_goes_back_to_its_restored_place(self):
        """Maximized with wmctrl the moment it shows (while its restore still
        waits for the window manager's answers) or a little later (as the
        restore ends, when openbox reports the way to below the panel as
        more than one move): the file keeps the restored place to go back
        to, and the next start goes back there."""
        place = (140, 90, 900, 700)
        for delay in MAXIMIZE_DELAYS:
            with self.subTest(delay=delay):
                # prev_x/prev_y from elsewhere: no place the window has been since.
                self.write_state(json.dumps({"main": record_json(
                    x=place[0], y=place[1], width=place[2], height=place[3],
                    prev_x=600, prev_y=400)}, indent=2))

                def maximize(window, delay=delay):
                    time.sleep(delay)
                    self.set_maximized(window, True)
                process, window = self.start(as_it_shows=maximize)
                maximized = self.settled(window, lambda geometry: geometry[2] > 900,
                                         "the window to fill the work area")
                self.assertEqual(maximized[:2], (0, PANEL), "below the panel")
                self.close(process, window)
                record = self.read_state()
                self.assertTrue(record["maximized"], record)
                self.assertEqual((record["prev_x"], record["prev_y"], record["width"],
                                  record["height"]), place, record)

        process, window = self.start()
        self.x.wait_for(lambda: self.is_maximized(window), "the window to start maximized")
        self.settled(window, lambda geometry: geometry[2] > 900, "the window to fill the work area")
        self.set_maximized(window, False)
        self.assertEqual(self.settled(window, lambda geometry: geometry[2] < 1000,
                                      "the window to be restored"), place)
        self.close(process, window)

    def test_a_place_on_a_monitor_since_unplugged_is_centred_on_the_primary(self):
        process, window = self.start()
        self.move_and_resize(window, *self.ON_SECOND_MONITOR)
        self.close(process, window)
        self.x.unplug_second_monitor()
        self.addCleanup(self.x.plug_second_monitor)
        for restart in (1, 2):
            with self.subTest(restart=restart):
                # Centred in the work area below the panel, as a new window is.
                self.assertFalse(self.run_centred_with_size((900, 700))["maximized"])


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("skipped: the harness needs root for its network namespace")
        sys.exit(SKIPPED)
    PROGRAM, GTK_PROBE = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=sys.argv[:1], verbosity=2)
