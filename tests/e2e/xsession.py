"""A private X session for end-to-end tests: Xvfb with the openbox window
manager, torn down with everything started in it.

The desktop "panel-two-monitors" is a real desktop's shape instead: Xorg
with the dummy video driver, two monitors side by side (RandR outputs DUMMY0,
the primary, and DUMMY1 right of it), and openbox keeping a band of PANEL
pixels along the top free, as a panel does, so that maximized windows sit
below it. The second monitor can be unplugged and plugged in again."""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

from pixels import Screenshot

PANEL = 40  # pixels along the top of the panel desktop
OPENBOX_RC = "/etc/xdg/openbox/rc.xml"
MODE = "1920x1080"
# Xorg's dummy driver: a framebuffer wide enough for two monitors, and a
# mode for each; no input devices and no console switching, so that it
# takes nothing from the machine it runs on.
XORG_CONF = """Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "AutoAddGPU" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 65536
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0 - 1000.0
  VertRefresh 5.0 - 200.0
  Modeline "1920x1080" 148.50 1920 2008 2052 2200 1080 1084 1089 1125 +hsync +vsync
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 3840 1080
    Modes "1920x1080"
  EndSubSection
EndSection
"""
DESKTOPS = ("plain", "panel-two-monitors")


class Session:
    """What every desktop session of the tests offers: commands run in it
    (through its prefix, with its environment) and waiting for a condition."""

    prefix = ()
    env = None

    def run(self, command, text=True, **kwargs):
        """Runs a short command in the session and returns its CompletedProcess."""
        kwargs.setdefault("capture_output", True)
        return subprocess.run([*self.prefix, *command], env=kwargs.pop("env", self.env),
                              text=text, **kwargs)

    def wait_for(self, condition, what, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            value = condition()
            if value:
                return value
            time.sleep(0.1)
        raise TimeoutError(f"timed out waiting for {what}")


class XSession(Session):
    """prefix wraps every command this session runs (e.g. `ip netns exec <ns>`,
    because abstract X sockets belong to a network namespace); env is the
    environment to start from; display attaches to a running X server instead
    of starting Xvfb and openbox, and leaves that server alone on close."""

    def __init__(self, width=1920, height=1080, prefix=(), env=None, display=None,
                 desktop="plain"):
        if desktop not in DESKTOPS:
            raise ValueError(f"no desktop {desktop!r}; there are {DESKTOPS}")
        self.processes = []
        self.prefix = list(prefix)
        self.folder = None
        base = dict(os.environ if env is None else env)
        base.pop("WAYLAND_DISPLAY", None)
        if display:
            self.display = display
            self.env = dict(base, DISPLAY=display)
            return
        try:
            if desktop == "plain":
                self._start_server(["Xvfb", "-screen", "0", f"{width}x{height}x24"], base)
                self.start(["openbox", "--sm-disable"], quiet=True)
            else:
                self._start_panel_two_monitors(base)
            self.wait_for(self.window_manager_running, "openbox to start")
        except BaseException:
            self.close()
            raise

    def _start_server(self, command, base, attempts=3):
        """Starts an X server that tells its display number on -displayfd.
        Servers in other network namespaces take display numbers without
        seeing each other's abstract sockets, and share /tmp/.X11-unix: one
        started at the same moment as another may find its number taken and
        give up, so a server that ends without a number is started again."""
        for attempt in range(1, attempts + 1):
            read_end, write_end = os.pipe()
            errors = tempfile.TemporaryFile()
            server = subprocess.Popen(
                [*self.prefix, *command, "-displayfd", str(write_end), "-nolisten", "tcp",
                 "-noreset"],
                env=base, pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=errors)
            os.close(write_end)
            self.processes.append(server)
            with os.fdopen(read_end) as display_pipe:
                number = display_pipe.readline().strip()
            if number:
                errors.close()
                self.display = f":{number}"
                self.env = dict(base, DISPLAY=self.display)
                return
            server.wait()
            errors.seek(0)
            said = errors.read().decode(errors="replace").strip().splitlines()[-5:]
            errors.close()
            if attempt == attempts:
                raise RuntimeError(f"{command[0]} did not start: " + " | ".join(said))
            time.sleep(0.2 * attempt)

    def _start_panel_two_monitors(self, base):
        self.folder = tempfile.mkdtemp(prefix="quorvane-xsession-")
        config = os.path.join(self.folder, "xorg.conf")
        with open(config, "w") as file:
            file.write(XORG_CONF)
        no_snippets = os.path.join(self.folder, "xorg.conf.d")
        os.mkdir(no_snippets)
        self._start_server(
            ["Xorg", "-config", config, "-configdir", no_snippets,
             "-logfile", os.path.join(self.folder, "Xorg.log"), "-novtswitch", "-sharevts"],
            base)
        self.xrandr("--output", "DUMMY0", "--mode", MODE, "--pos", "0x0", "--primary")
        self.xrandr("--addmode", "DUMMY1", MODE)
        self.plug_second_monitor()
        with open(OPENBOX_RC) as file:
            rc = file.read()
        margins = re.sub(r"<top>\d+</top>", f"<top>{PANEL}</top>",
                         re.search(r"<margins>.*?</margins>", rc, re.S)[0])
        rc = re.sub(r"<margins>.*?</margins>", margins, rc, flags=re.S)
        rc_path = os.path.join(self.folder, "rc.xml")
        with open(rc_path, "w") as file:
            file.write(rc)
        self.start(["openbox", "--sm-disable", "--config-file", rc_path], quiet=True)

    def xrandr(self, *arguments):
        result = self.run(["xrandr", *arguments])
        if result.returncode != 0:
            raise RuntimeError(f"xrandr {arguments}: {result.stderr.strip()}")
        return result.stdout

    def plug_second_monitor(self):
        self.xrandr("--output", "DUMMY1", "--mode", MODE, "--right-of", "DUMMY0")
        self.wait_for(lambda: len(self.monitors()) == 2, "the second monitor")

    def unplug_second_monitor(self):
        self.xrandr("--output", "DUMMY1", "--off", "--fb", MODE)
        self.wait_for(lambda: len(self.monitors()) == 1, "the second monitor to go")

    def monitors(self):
        """The monitors as RandR lists them: [(name, x, y, width, height)]."""
        found = re.findall(r"^\s*\d+: \S+ (\d+)/\d+x(\d+)/\d+\+(-?\d+)\+(-?\d+)\s+(\S+)$",
                           self.xrandr("--listmonitors"), re.M)
        return [(name, int(x), int(y), int(width), int(height))
                for width, height, x, y, name in found]

    def window_manager_running(self):
        result = self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"])
        return "window id" in result.stdout

    def start(self, command, quiet=False, **kwargs):
        output = subprocess.DEVNULL if quiet else subprocess.PIPE
        kwargs.setdefault("stdout", output)
        kwargs.setdefault("stderr", output)
        kwargs.setdefault("text", True)
        process = subprocess.Popen([*self.prefix, *command], env=kwargs.pop("env", self.env),
                                   **kwargs)
        self.processes.append(process)
        return process

    def xdotool(self, *arguments, check=True):
        result = self.run(["xdotool", *arguments])
        if result.returncode != 0:
            if check:
                raise RuntimeError(f"xdotool {arguments}: {result.stderr.strip()}")
            return None
        return result.stdout.strip()

    def visible_windows(self, pid):
        found = self.xdotool("search", "--onlyvisible", "--pid", str(pid), check=False)
        return found.split() if found else []

    def windows_named(self, title):
        """Every visible window with this title, whichever client owns it."""
        found = self.xdotool("search", "--onlyvisible", "--name", f"^{re.escape(title)}$",
                             check=False)
        return sorted(found.split()) if found else []

    def window_title(self, window):
        return self.xdotool("getwindowname", window)

    def is_focused(self, window):
        return self.xdotool("getactivewindow", check=False) == window

    def window_geometry(self, window):
        """The window's inside, as (x, y, width, height) on the screen. (xdotool
        counts the window manager's frame twice here; xwininfo does not.)"""
        info = self.run(["xwininfo", "-id", window]).stdout
        return tuple(int(re.search(rf"{name}:\s*(-?\d+)", info)[1]) for name in
                     ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))

    def screenshot(self):
        """The whole screen, as a Screenshot."""
        # xwd looks at the windows on the screen as it dumps it; one that goes
        # away meanwhile (a probe's, a menu) fails the dump with BadWindow.
        for _ in range(3):
            result = self.run(["xwd", "-root", "-silent"], text=False)
            if result.returncode == 0:
                return Screenshot.from_xwd(result.stdout)
            error = result.stderr.decode(errors="replace").strip()
            if "BadWindow" not in error:
                break
        raise RuntimeError(f"xwd: {error}")

    def close_window(self, window):
        """Closes a window the way a user does: the window manager's close."""
        self.xdotool("windowactivate", "--sync", window)
        self.xdotool("key", "--clearmodifiers", "alt+F4")

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                # Xorg puts the console back as it ends; everything else may just go.
                process.send_signal(signal.SIGTERM if process is self.processes[0] and
                                    self.folder else signal.SIGKILL)
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        if self.folder:
            shutil.rmtree(self.folder, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
