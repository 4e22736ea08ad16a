"""A private Wayland session for end-to-end tests: mutter, headless, with one
virtual monitor and no X server at all (no Xwayland), on a session bus of
its own, torn down with everything started in it. It offers what the
harness uses of an X session (start, run, wait_for, env, processes).

A client's protocol traffic is what tells what it asked the compositor for:
started with WAYLAND_DEBUG=1, libwayland writes every request and event to
its standard error, and `requests` reads them back from that log."""

import os
import re
import signal
import subprocess
import time

SOCKET = "wayland-quorvane"


class WaylandSession:
    """prefix wraps every command this session runs (e.g. `ip netns exec
    <ns>`); env is the environment to start from, whose XDG_RUNTIME_DIR
    takes the compositor's socket and the session bus."""

    def __init__(self, width=1920, height=1080, prefix=(), env=None):
        self.processes = []
        self.prefix = list(prefix)
        base = dict(os.environ if env is None else env)
        base.pop("DISPLAY", None)
        base.pop("WAYLAND_DISPLAY", None)
        runtime = base["XDG_RUNTIME_DIR"]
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
            self.env = dict(base, WAYLAND_DISPLAY=SOCKET)
            self.wait_for(lambda: os.path.exists(os.path.join(runtime, SOCKET)) or
                          self.compositor.poll() is not None, "mutter to listen")
            if self.compositor.poll() is not None:
                raise RuntimeError(f"mutter ended with {self.compositor.returncode}")
        except BaseException:
            self.close()
            raise

    def _start(self, command, env, **kwargs):
        process = subprocess.Popen([*self.prefix, *command], env=env, text=True, **kwargs)
        self.processes.append(process)
        return process

    def start(self, command, quiet=False, **kwargs):
        output = subprocess.DEVNULL if quiet else subprocess.PIPE
        kwargs.setdefault("stdout", output)
        kwargs.setdefault("stderr", output)
        return self._start(command, kwargs.pop("env", self.env), **kwargs)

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

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGKILL)
                process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def requests(log_path, request):
    """The arguments of every `request` (e.g. "xdg_toplevel.set_app_id") a
    client started with WAYLAND_DEBUG=1 wrote to this log, as text, in order."""
    interface, name = request.split(".")
    pattern = re.compile(rf"-> {re.escape(interface)}@\d+\.{re.escape(name)}\((.*)\)$")
    with open(log_path, errors="replace") as log:
        return [match[1] for match in map(pattern.search, log) if match]
