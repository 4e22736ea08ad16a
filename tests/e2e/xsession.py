"""A private X session for end-to-end tests: Xvfb with the openbox window
manager, torn down with everything started in it."""

import os
import re
import signal
import subprocess
import time

from pixels import Screenshot


class XSession:
    """prefix wraps every command this session runs (e.g. `ip netns exec <ns>`,
    because abstract X sockets belong to a network namespace); env is the
    environment to start from; display attaches to a running X server instead
    of starting Xvfb and openbox, and leaves that server alone on close."""

    def __init__(self, width=1920, height=1080, prefix=(), env=None, display=None):
        self.processes = []
        self.prefix = list(prefix)
        base = dict(os.environ if env is None else env)
        base.pop("WAYLAND_DISPLAY", None)
        if display:
            self.display = display
            self.env = dict(base, DISPLAY=display)
            return
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(
            [*self.prefix, "Xvfb", "-displayfd", str(write_end),
             "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp", "-noreset"],
            env=base, pass_fds=[write_end], stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(write_end)
        self.processes.append(xvfb)
        with os.fdopen(read_end) as display_pipe:
            number = display_pipe.readline().strip()
        if not number:
            self.close()
            raise RuntimeError("Xvfb did not start")
        self.display = f":{number}"
        self.env = dict(base, DISPLAY=self.display)
        self.start(["openbox", "--sm-disable"], quiet=True)
        self.wait_for(self.window_manager_running, "openbox to start")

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

    def run(self, command, text=True, **kwargs):
        """Runs a short command in the session and returns its CompletedProcess."""
        kwargs.setdefault("capture_output", True)
        return subprocess.run([*self.prefix, *command], env=kwargs.pop("env", self.env),
                              text=text, **kwargs)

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

    def window_geometry(self, window):
        """The window's inside, as (x, y, width, height) on the screen. (xdotool
        counts the window manager's frame twice here; xwininfo does not.)"""
        info = self.run(["xwininfo", "-id", window]).stdout
        return tuple(int(re.search(rf"{name}:\s*(-?\d+)", info)[1]) for name in
                     ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))

    def screenshot(self):
        """The whole screen, as a Screenshot."""
        result = self.run(["xwd", "-root", "-silent"], text=False)
        if result.returncode != 0:
            raise RuntimeError(f"xwd: {result.stderr.decode(errors='replace').strip()}")
        return Screenshot.from_xwd(result.stdout)

    def wait_for(self, condition, what, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            value = condition()
            if value:
                return value
            time.sleep(0.1)
        raise TimeoutError(f"timed out waiting for {what}")

    def close_window(self, window):
        """Closes a window the way a user does: the window manager's close."""
        self.xdotool("windowactivate", "--sync", window)
        self.xdotool("key", "--clearmodifiers", "alt+F4")

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGKILL)
                process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
