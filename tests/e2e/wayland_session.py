"""A private Wayland session for end-to-end tests: mutter, headless, with one
virtual monitor and no X server at all (no Xwayland), on a session bus of
its own, torn down with everything started in it. It offers what the
harness and the tests use of an X session (start, run, wait_for, env,
processes, visible_windows, close_window...), and a keyboard: mutter's
remote-desktop interface (remote_keyboard.py) gives the seat one, so that
windows get keyboard focus and the compositor's keys (Alt+F4, Super+Up)
can be pressed.

A compositor tells nobody else about a client's windows: what a client
asked for and was told is read from its own protocol traffic. Every client
runs with WAYLAND_DEBUG=1, so that libwayland writes each request and event
to its standard error; `ProtocolLog` follows that log (its windows, their
titles, sizes and keyboard focus) and `requests` picks requests out of it."""

import os
import re
import select
import signal
import subprocess
import tempfile

from pixels import Screenshot
from xsession import Session

SOCKET = "wayland-quorvane"
HERE = os.path.dirname(os.path.abspath(__file__))
SYSTEM_PYTHON = "/usr/bin/python3"  # with the distribution's GObject introspection
KEYBOARD = os.path.join(HERE, "remote_keyboard.py")
SCREENCAST = os.path.join(HERE, "screencast.py")
TOKEN_WINDOW = os.path.join(HERE, "token_window.py")
# One protocol message as libwayland logs it: "[time]  -> object@id.message(arguments)"
# for a request, without the arrow for an event.
MESSAGE = re.compile(r"^\[\s*[\d.]+\]\s+(-> )?(\w+)@(\d+)\.(\w+)\((.*)\)$")
PROTOCOL_LINE = re.compile(r"^\[\s*[\d.]+\] ")
NEW_ID = re.compile(r"new id (\w+)@(\d+)")
OBJECT = re.compile(r"(\w+)@(\d+)")


class ProtocolLog:
    """What one client's protocol log tells about its windows, read as the
    log grows: each xdg_toplevel it made and has not destroyed, with its
    surface, title, the size of the compositor's last configure and whether
    the client has answered that with its window's new geometry; and which
    surface has the keyboard focus. Object ids are reused once freed, so the
    log is followed in order."""

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.surfaces = {}  # xdg_surface id -> wl_surface id
        self.toplevels = {}  # xdg_toplevel id -> its surfaces, title, size, "answered"
        self.focus = None  # the wl_surface id with the keyboard focus

    def update(self):
        with open(self.path, "rb") as log:
            log.seek(self.offset)
            data = log.read()
        complete = data.rfind(b"\n") + 1
        self.offset += complete
        for line in data[:complete].decode(errors="replace").splitlines():
            match = MESSAGE.match(line)
            if match:
                self._take(bool(match[1]), match[2], match[3], match[4], match[5])
        return self

    def _take(self, request, interface, number, message, arguments):
        if request and interface == "xdg_wm_base" and message == "get_xdg_surface":
            self.surfaces[NEW_ID.search(arguments)[2]] = OBJECT.findall(arguments)[-1][1]
        elif request and interface == "xdg_surface" and message == "get_toplevel":
            self.toplevels[NEW_ID.search(arguments)[2]] = {
                "xdg_surface": number, "surface": self.surfaces.get(number), "title": None,
                "size": None, "answered": False}
        elif request and interface == "xdg_surface" and message == "set_window_geometry":
            for toplevel in self.toplevels.values():
                if toplevel["xdg_surface"] == number:
                    toplevel["answered"] = toplevel["size"] is not None
        elif interface == "xdg_toplevel" and number in self.toplevels:
            toplevel = self.toplevels[number]
            if request and message == "destroy":
                del self.toplevels[number]
            elif request and message == "set_title":
                toplevel["title"] = arguments[1:-1]
            elif not request and message == "configure":
                width, height = arguments.split(", ")[:2]
                toplevel["size"] = (int(width), int(height))
                toplevel["answered"] = False
        elif not request and interface == "wl_keyboard" and message in ("enter", "leave"):
            surface = OBJECT.search(arguments)[2]
            if message == "enter":
                self.focus = surface
            elif self.focus == surface:
                self.focus = None


class WaylandSession(Session):
    """prefix wraps every command this session runs (e.g. `ip netns exec
    <ns>`); env is the environment to start from, whose XDG_RUNTIME_DIR
    takes the compositor's socket and the session bus. A window here is
    named "<pid>/xdg_toplevel@<id>" after the client and its toplevel."""

    def __init__(self, width=1920, height=1080, prefix=(), env=None):
        self.processes = []
        self.prefix = list(prefix)
        self.size = (width, height)
        self.logs = {}  # pid -> ProtocolLog of the clients started here
        self.other = None  # token_window.py, once started
        self.pipewire = False  # started with the first screenshot
        base = dict(os.environ if env is None else env)
        base.pop("DISPLAY", None)
        base.pop("WAYLAND_DISPLAY", None)
        runtime = base["XDG_RUNTIME_DIR"]
        self.folder = tempfile.mkdtemp(prefix="protocol-logs-", dir=runtime)
        try:
            # mutter takes names on the session bus as it starts.
            address = f"unix:path={runtime}/bus"
            bus = self._start(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                               f"--address={address}", "--print-address"], base,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            with bus.stdout:
                if not bus.stdout.readline().strip():
                    raise RuntimeError("dbus-daemon did not start")
            base["DBUS_SESSION_BUS_ADDRESS"] = address
            self.compositor = self._start(
                ["mutter", "--headless", "--wayland", "--no-x11", "--virtual-monitor",
                 f"{width}x{height}", "--wayland-display", SOCKET], base,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.base_env = base
            self.env = dict(base, WAYLAND_DISPLAY=SOCKET, WAYLAND_DEBUG="1")
            self.wait_for(lambda: os.path.exists(os.path.join(runtime, SOCKET)) or
                          self.compositor.poll() is not None, "mutter to listen")
            if self.compositor.poll() is not None:
                raise RuntimeError(f"mutter ended with {self.compositor.returncode}")
            self.keyboard = self._start([SYSTEM_PYTHON, KEYBOARD], base, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, bufsize=1)
            if self.keyboard.stdout.readline().strip() != "ready":
                raise RuntimeError("mutter's remote-desktop keyboard did not start")
        except BaseException:
            self.close()
            raise

    def _start(self, command, env, **kwargs):
        process = subprocess.Popen([*self.prefix, *command], env=env, text=True, **kwargs)
        self.processes.append(process)
        return process

    def start(self, command, quiet=False, **kwargs):
        """Starts a client (Popen). Its error output, with its protocol traffic,
        goes to a log (a pipe nobody reads as it runs would fill and stop
        it), which the process's communicate() returns as its error output;
        given an error output of its own, it logs there."""
        output = subprocess.DEVNULL if quiet else subprocess.PIPE
        kwargs.setdefault("stdout", output)
        kwargs.setdefault("stderr", output)
        env = kwargs.pop("env", self.env)
        if kwargs["stderr"] == subprocess.PIPE:
            log = tempfile.NamedTemporaryFile("w", dir=self.folder, suffix=".log", delete=False)
            with log:
                kwargs["stderr"] = log
                process = LoggedClient([*self.prefix, *command], env=env, text=True, **kwargs)
            process.stderr_path = log.name
            self.processes.append(process)
        else:
            process = self._start(command, env, **kwargs)
            log = kwargs["stderr"]
        if hasattr(log, "name"):
            self.logs[process.pid] = ProtocolLog(log.name)
        return process

    # Windows, from their clients' protocol logs

    def _toplevels(self, pid):
        """The running client's toplevels the compositor has configured."""
        process = next((process for process in self.processes if process.pid == pid), None)
        if pid not in self.logs or process is None or process.poll() is not None:
            return {}
        return {number: toplevel for number, toplevel in self.logs[pid].update().toplevels.items()
                if toplevel["size"] is not None}

    def _toplevel(self, window):
        pid, name = window.split("/")
        return self._toplevels(int(pid)).get(name.split("@")[1])

    def visible_windows(self, pid):
        return [f"{pid}/xdg_toplevel@{number}" for number in self._toplevels(pid)]

    def windows_named(self, title):
        """Every window of a running client that has this title."""
        return sorted(window for pid in self.logs for window in self.visible_windows(pid)
                      if self._toplevel(window)["title"] == title)

    def window_title(self, window):
        return self._toplevel(window)["title"]

    def configured_size(self, window):
        """The window's size (its header bar's included) the compositor last
        configured it to, once the client has taken that on."""
        toplevel = self._toplevel(window)
        return toplevel["size"] if toplevel and toplevel["answered"] else None

    def is_focused(self, window):
        toplevel = self._toplevel(window)
        return bool(toplevel) and self.logs[int(window.split("/")[0])].focus == toplevel["surface"]

    def fills_the_screen(self, window):
        """Whether the compositor last configured the window to the monitor's
        size, as it does a maximized window on a desktop without panels;
        None until the client has taken that on."""
        toplevel = self._toplevel(window)
        if not toplevel or not toplevel["answered"]:
            return None
        return toplevel["size"] == self.size

    def key(self, combination):
        """Presses a key combination ("alt+F4") on the seat's keyboard."""
        self.keyboard.stdin.write(f"{combination}\n")
        self.keyboard.stdin.flush()
        if self.keyboard.stdout.readline().strip() != "sent":
            raise RuntimeError(f"the remote-desktop keyboard ended at {combination!r}")

    def key_to(self, window, combination):
        """Presses a key combination once the window has the keyboard focus."""
        self.wait_for(lambda: self.is_focused(window), f"{window} to have the keyboard focus")
        self.key(combination)

    def close_window(self, window):
        """Closes a window the way a user does: the compositor's close key."""
        self.key_to(window, "alt+F4")

    def screenshot(self):
        """The whole screen, as a Screenshot, through mutter's screen cast."""
        if not self.pipewire:
            runtime = self.base_env["XDG_RUNTIME_DIR"]
            self._start(["pipewire"], self.base_env, stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL)
            self.wait_for(lambda: os.path.exists(os.path.join(runtime, "pipewire-0")),
                          "PipeWire to listen")
            # The session manager links mutter's stream to its reader.
            self._start(["wireplumber"], self.base_env, stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL)
            self.pipewire = True
        result = self.run([SYSTEM_PYTHON, SCREENCAST, *map(str, self.size)], text=False,
                          env=self.base_env, timeout=30)
        if result.returncode != 0:
            raise RuntimeError(f"screencast.py: {result.stderr.decode(errors='replace')}")
        return Screenshot(*self.size, result.stdout)

    # Another program's window, which takes the focus and gives activation tokens

    def open_other_window(self):
        """Another program's window, opened (and taking the focus as it
        shows) unless it is open and has the focus already."""
        if self.other is None or self.other.poll() is not None:
            self.other = self.start([SYSTEM_PYTHON, TOKEN_WINDOW])
        window, = self.wait_for(lambda: self.visible_windows(self.other.pid), "another window")
        self.wait_for(lambda: self.is_focused(window), "the other window to have the focus")
        return window

    def close_other_window(self):
        self.other.kill()
        self.other.wait()

    def activation_token(self):
        """A token the compositor gives the other program's focused window for
        a key pressed in it, as a launcher gets one to start a program with."""
        window = self.open_other_window()
        self.key_to(window, "t")
        ready, _, _ = select.select([self.other.stdout], [], [], 10)
        line = self.other.stdout.readline() if ready else ""
        if not line.startswith("token "):
            raise RuntimeError(f"no activation token from the other window: {line!r}")
        return line.split()[1]

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGKILL)
                process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class LoggedClient(subprocess.Popen):
    """A client whose error output goes to its protocol log: communicate()
    returns what the client wrote there itself as its error output."""

    def communicate(self, input=None, timeout=None):
        out, _ = super().communicate(input, timeout)
        with open(self.stderr_path, errors="replace") as log:
            return out, "".join(line for line in log if not PROTOCOL_LINE.match(line))


def requests(log_path, request):
    """The arguments of every `request` (e.g. "xdg_toplevel.set_app_id") a
    client started with WAYLAND_DEBUG=1 wrote to this log, as text, in order."""
    interface, name = request.split(".")
    pattern = re.compile(rf"-> {re.escape(interface)}@\d+\.{re.escape(name)}\((.*)\)$")
    with open(log_path, errors="replace") as log:
        return [match[1] for match in map(pattern.search, log) if match]
