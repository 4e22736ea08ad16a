"""The program's whole world for end-to-end tests, with no internet: a private
network namespace whose hosts file points the service, its sign-in sites and
an outside site at a local HTTPS server; a throw-away certificate authority
trusted only inside the namespace; an X session; and a default URL handler
that records what the program asks the desktop to open.

    with ChatHarness(routes={"quorvane.chat": {"/old": redirect("/chat")}}) as h:
        p = h.start([program])
        h.wait_for(lambda: h.x.visible_windows(p.pid), "the window")
        h.requests(host="quorvane.chat"); h.opened(); h.screenshot("shot.png")

Needs root (network namespaces, /etc/netns). Run as a script, it starts a
program inside the harness with the stand-in pages: see tools/demo.
"""

import argparse
import atexit
import ctypes
import glob
import itertools
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wayland_session import WaylandSession  # noqa: E402
from webserver import Response, WebServer, redirect  # noqa: E402,F401
from xsession import XSession  # noqa: E402

PAGES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pages")
SERVICE_DOMAIN = "quorvane.chat"
HOSTS = [SERVICE_DOMAIN, f"www.{SERVICE_DOMAIN}", f"app.{SERVICE_DOMAIN}",
         f"auth.{SERVICE_DOMAIN}", "github.com", "challenges.cloudflare.com",
         "accounts.google.com", "outside.example", "www.outside.example"]
# tel: is not handed out by the program; the recorder takes it anyway, so
# that a tel: link handed out by mistake shows up instead of failing quietly.
HANDLED_SCHEMES = ("http", "https", "mailto", "tel")
NAME_PREFIX = "quorvane-e2e-"
OPENER = "quorvane-test-opener.desktop"
# The desktop of this run for test scripts whose cases run on both kinds:
# QUORVANE_E2E_DESKTOP=wayland gives them headless mutter instead of Xvfb.
ON_WAYLAND = os.environ.get("QUORVANE_E2E_DESKTOP") == "wayland"
DEFAULT_DESKTOP = "wayland" if ON_WAYLAND else "plain"

# Variables that would let a program inside reach the outer desktop session,
# trust other certificates or go through a proxy.
OUTER_VARIABLES = {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS",
                   "DBUS_SYSTEM_BUS_ADDRESS",
                   "SESSION_MANAGER", "SSL_CERT_FILE", "SSL_CERT_DIR", "CURL_CA_BUNDLE",
                   "http_proxy", "https_proxy", "all_proxy", "no_proxy",
                   "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"}

_numbers = itertools.count()
_live = set()


def _start_time(pid):
    """The process's start time (clock ticks after boot), or None if it is
    gone; a pid alone may have been reused."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[19]
    except (OSError, IndexError):
        return None


# A harness's namespace: its process id, that process's start time and a number.
NAME_PATTERN = re.escape(NAME_PREFIX) + r"(\d+)-(\d+)-\d+"


def _owner_alive(name):
    match = re.fullmatch(NAME_PATTERN, name)
    return bool(match) and _start_time(int(match[1])) == match[2]


def _run(*command):
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(command)}: {result.stderr.strip()}")
    return result.stdout


def _kill_everything_in(namespace):
    for _ in range(10):
        pids = subprocess.run(["ip", "netns", "pids", namespace], capture_output=True,
                              text=True).stdout.split()
        if not pids:
            return
        for pid in pids:
            try:
                os.kill(int(pid), signal.SIGKILL)
            except ProcessLookupError:
                pass
        time.sleep(0.05)


def _remove_namespace(name):
    if os.path.exists(f"/run/netns/{name}"):
        _kill_everything_in(name)
        subprocess.run(["ip", "netns", "del", name], capture_output=True)
    shutil.rmtree(f"/etc/netns/{name}", ignore_errors=True)
    for folder in glob.glob(os.path.join(tempfile.gettempdir(), f"{name}-*")):
        shutil.rmtree(folder, ignore_errors=True)


def remove_leftovers():
    """Removes what earlier runs left behind when they were killed."""
    names = set()
    for folder in ("/run/netns", "/etc/netns"):
        if os.path.isdir(folder):
            names.update(os.listdir(folder))
    names.update(os.path.basename(path).rsplit("-", 1)[0] for path in
                 glob.glob(os.path.join(tempfile.gettempdir(), f"{NAME_PREFIX}*-*")))
    for name in names:
        # Only a harness's own: a test's folder that merely shares the
        # prefix ("quorvane-e2e-launch-…") belongs to a test still running.
        if re.fullmatch(NAME_PATTERN, name) and not _owner_alive(name):
            _remove_namespace(name)


def _close_live_harnesses():
    for harness in list(_live):
        harness.close()


def _on_termination(signum, frame):
    _close_live_harnesses()
    signal.signal(signum, signal.SIG_DFL)
    os.kill(os.getpid(), signum)


def _clean_up_on_termination():
    """Ctrl+C unwinds through `with`; SIGTERM and SIGHUP would end the process
    without it, so close every harness first."""
    if threading.current_thread() is not threading.main_thread():
        return
    for signum in (signal.SIGTERM, signal.SIGHUP):
        if signal.getsignal(signum) == signal.SIG_DFL:
            signal.signal(signum, _on_termination)


atexit.register(_close_live_harnesses)


def make_test_ca(folder, hosts):
    """A certificate authority and one server certificate for every host and
    subdomain of the service. Returns (ca, certificate, key) paths."""
    config = os.path.join(folder, "openssl.cnf")
    names = ",".join(f"DNS:{host}" for host in [*hosts, f"*.{SERVICE_DOMAIN}"])
    with open(config, "w") as file:
        file.write(f"""[req]
distinguished_name = name
[name]
[ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[server]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = {names}
authorityKeyIdentifier = keyid
""")
    ca, ca_key = os.path.join(folder, "ca.crt"), os.path.join(folder, "ca.key")
    certificate, key = os.path.join(folder, "server.crt"), os.path.join(folder, "server.key")
    request = os.path.join(folder, "server.csr")
    new_key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    _run("openssl", "req", "-x509", *new_key, "-config", config, "-extensions", "ca",
         "-subj", f"/CN=Quorvane e2e test CA {os.path.basename(folder)}", "-days", "2",
         "-keyout", ca_key, "-out", ca)
    _run("openssl", "req", "-new", *new_key, "-config", config,
         "-subj", f"/CN={SERVICE_DOMAIN}", "-keyout", key, "-out", request)
    _run("openssl", "x509", "-req", "-in", request, "-CA", ca, "-CAkey", ca_key,
         "-CAcreateserial", "-days", "2", "-extfile", config, "-extensions", "server",
         "-out", certificate)
    return ca, certificate, key


def _in_namespace(name, make):
    """Runs make() on a thread that entered the namespace, so the sockets it
    creates live there while this process stays outside."""
    libc = ctypes.CDLL(None, use_errno=True)
    result = {}

    def enter_and_make():
        try:
            with open(f"/run/netns/{name}") as namespace:
                if libc.setns(namespace.fileno(), 0x40000000) != 0:  # CLONE_NEWNET
                    raise OSError(ctypes.get_errno(), "setns")
            result["value"] = make()
        except BaseException as error:  # raised again in the caller
            result["error"] = error

    thread = threading.Thread(target=enter_and_make)
    thread.start()
    thread.join()
    if "error" in result:
        raise result["error"]
    return result["value"]


class ChatHarness:
    """routes: host -> path -> answer, see webserver.WebServer. pages: a folder
    with a folder of static pages per host. display: use this running X
    server (reachable through its /tmp/.X11-unix socket) instead of a private
    Xvfb. env: extra variables for everything started inside. session_bus:
    also start a private D-Bus session bus (GIO's default handler does not
    need one). system_bus: also start a private bus that the programs
    inside take for the system bus (DBUS_SYSTEM_BUS_ADDRESS), where a test
    can stand in for logind. handled_types: MIME types the recorder also
    opens (such as "inode/directory" for folders). desktop: "plain" (Xvfb of
    `size`) or "panel-two-monitors", see xsession.py, or "wayland" (headless
    mutter of `size` without X, on its own session bus: wayland_session.py),
    which `x` then names."""

    def __init__(self, routes=None, pages=PAGES, hosts=HOSTS, size=(1920, 1080),
                 display=None, env=None, session_bus=False, system_bus=False,
                 handled_schemes=HANDLED_SCHEMES, handled_types=(), desktop=DEFAULT_DESKTOP):
        if os.geteuid() != 0:
            raise PermissionError("the end-to-end harness needs root for network namespaces")
        remove_leftovers()
        _clean_up_on_termination()
        pid = os.getpid()
        self.namespace = f"{NAME_PREFIX}{pid}-{_start_time(pid)}-{next(_numbers)}"
        self.server = self.x = None
        self.folder = tempfile.mkdtemp(prefix=f"{self.namespace}-")
        _live.add(self)
        try:
            self._make_namespace(hosts)
            self.server = WebServer(self.certificate, self.key, routes, pages,
                                    make_socket_here=lambda make:
                                    _in_namespace(self.namespace, make))
            base_env = self._make_home(handled_schemes, handled_types)
            base_env.update(env or {})
            self.prefix = [
                "ip", "netns", "exec", self.namespace,
                # Nothing started inside outlives this process, even if killed.
                "setpriv", "--pdeathsig", "KILL", "--"]
            if desktop == "wayland":
                self.x = WaylandSession(*size, env=base_env, prefix=self.prefix)
            else:
                self.x = XSession(*size, display=display, env=base_env, desktop=desktop,
                                  prefix=self.prefix)
            self.env = self.x.env
            if session_bus and "DBUS_SESSION_BUS_ADDRESS" not in self.env:
                self._start_bus("bus", "DBUS_SESSION_BUS_ADDRESS")
            if system_bus:
                # A bus of the session kind: anyone may own any name on it.
                self._start_bus("system_bus_socket", "DBUS_SYSTEM_BUS_ADDRESS")
        except BaseException:
            self.close()
            raise

    def _make_namespace(self, hosts):
        tls = os.path.join(self.folder, "tls")
        os.mkdir(tls)
        self.ca_certificate, self.certificate, self.key = make_test_ca(tls, hosts)
        # `ip netns exec` mounts each entry of /etc/netns/<ns> over /etc.
        etc = f"/etc/netns/{self.namespace}"
        os.makedirs(f"{etc}/ssl/certs")
        with open(f"{etc}/hosts", "w") as file:
            file.write("127.0.0.1 localhost\n::1 localhost ip6-localhost ip6-loopback\n")
            file.writelines(f"127.0.0.1 {host}\n" for host in hosts)
        shutil.copy(self.ca_certificate, f"{etc}/ssl/certs/ca-certificates.crt")
        if os.path.exists("/etc/ssl/openssl.cnf"):
            shutil.copy("/etc/ssl/openssl.cnf", f"{etc}/ssl/openssl.cnf")
        _run("ip", "netns", "add", self.namespace)
        ip = ["ip", "-n", self.namespace]
        _run(*ip, "link", "set", "lo", "up")
        # glibc resolves no names (AI_ADDRCONFIG) with only loopback up; both
        # ends stay inside, so nothing leaves the namespace.
        _run(*ip, "link", "add", "veth0", "type", "veth", "peer", "name", "veth1")
        _run(*ip, "address", "add", "192.0.2.1/24", "dev", "veth0")
        _run(*ip, "link", "set", "veth0", "up")
        _run(*ip, "link", "set", "veth1", "up")

    def _make_home(self, handled_schemes, handled_types):
        home = self.home = os.path.join(self.folder, "home")
        runtime = os.path.join(self.folder, "runtime")
        env = {key: value for key, value in os.environ.items()
               if key not in OUTER_VARIABLES and not key.startswith("XDG_")}
        env.update(HOME=home, XDG_CONFIG_HOME=f"{home}/.config",
                   XDG_DATA_HOME=f"{home}/.local/share", XDG_CACHE_HOME=f"{home}/.cache",
                   XDG_STATE_HOME=f"{home}/.local/state", XDG_RUNTIME_DIR=runtime)
        for variable in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                         "XDG_STATE_HOME"):
            os.makedirs(env[variable])
        os.mkdir(runtime, 0o700)

        self.opened_file = os.path.join(self.folder, "opened")
        recorder = os.path.join(self.folder, "record-opened")
        with open(recorder, "w") as file:
            file.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{self.opened_file}'\n")
        os.chmod(recorder, 0o755)
        os.makedirs(f"{home}/.local/share/applications")
        mime_types = [*(f"x-scheme-handler/{scheme}" for scheme in handled_schemes),
                      *handled_types]
        with open(f"{home}/.local/share/applications/{OPENER}", "w") as file:
            file.write("[Desktop Entry]\nType=Application\nName=Test URL recorder\n"
                       f"Exec=\"{recorder}\" %u\nNoDisplay=true\n"
                       f"MimeType={';'.join(mime_types)};\n")
        with open(f"{home}/.config/mimeapps.list", "w") as file:
            file.write("[Default Applications]\n")
            file.writelines(f"{mime_type}={OPENER}\n" for mime_type in mime_types)
        return env

    def _start_bus(self, socket, variable):
        address = f"unix:path={self.env['XDG_RUNTIME_DIR']}/{socket}"
        bus = self.x.start(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                            f"--address={address}", "--print-address"],
                           stderr=subprocess.DEVNULL)
        with bus.stdout:
            if not bus.stdout.readline().strip():
                raise RuntimeError("dbus-daemon did not start")
        self.env[variable] = address

    def start(self, command, **kwargs):
        """Starts a program inside (Popen; stdout and stderr piped unless
        given), with the harness's DISPLAY, HOME and XDG_* folders."""
        return self.x.start(command, **kwargs)

    def run(self, command, **kwargs):
        """Runs a short command inside and returns its CompletedProcess."""
        return self.x.run(command, **kwargs)

    def route(self, host, path, answer):
        self.server.routes.setdefault(host, {})[path] = answer

    def requests(self, host=None, path=None):
        return self.server.requests(host, path)

    def opened(self):
        """The URLs handed to the desktop's default handler, in order."""
        try:
            with open(self.opened_file) as file:
                return [line[:-1] for line in file if line.endswith("\n")]
        except FileNotFoundError:
            return []

    def screenshot(self, path=None):
        """The screen as a pixels.Screenshot, also saved as PNG if path is given."""
        shot = self.x.screenshot()
        if path:
            shot.save_png(path)
        return shot

    def wait_for(self, condition, what, timeout=30):
        return self.x.wait_for(condition, what, timeout)

    def close(self):
        if self not in _live:
            return
        _live.discard(self)
        steps = [lambda: self.x and self.x.close(),
                 lambda: _kill_everything_in(self.namespace),
                 lambda: self.server and self.server.close(),
                 lambda: _remove_namespace(self.namespace)]
        for step in steps:
            try:
                step()
            except Exception as error:  # keep cleaning up
                print(f"harness clean-up: {error}", file=sys.stderr)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def _reachable_display():
    """The caller's X display if clients inside a namespace can reach it: a
    local display, through its filesystem socket (abstract sockets stay
    outside)."""
    match = re.fullmatch(r"(?:unix)?:(\d+)(?:\.\d+)?", os.environ.get("DISPLAY", ""))
    if match and os.path.exists(f"/tmp/.X11-unix/X{match[1]}"):
        return os.environ["DISPLAY"]
    return None


def main():
    parser = argparse.ArgumentParser(
        description="Runs a program inside the end-to-end harness with the stand-in pages.")
    parser.add_argument("--screenshot", help="on a private display, save the screen here "
                                             "a few seconds after the window shows")
    parser.add_argument("command", nargs="+")
    arguments = parser.parse_args()

    display = _reachable_display()
    env = {}
    authority = os.environ.get("XAUTHORITY") or os.path.expanduser("~/.Xauthority")
    if display and os.path.exists(authority):
        env["XAUTHORITY"] = authority
    h = ChatHarness(display=display, env=env)
    if display and h.run(["xprop", "-root", "-len", "0"]).returncode != 0:
        print(f"harness: DISPLAY={display} is not reachable from inside the namespace; "
              "using a private display", file=sys.stderr)
        h.close()
        display = None
        h = ChatHarness()
    with h:
        where = display or f"a private display ({h.x.display}, not visible)"
        print(f"harness: namespace {h.namespace}, showing on {where}; "
              "Ctrl+C or closing the window ends it", file=sys.stderr)
        program = h.start(arguments.command, stdout=None, stderr=None)
        try:
            if arguments.screenshot and not display:
                h.wait_for(lambda: h.x.visible_windows(program.pid) or
                           program.poll() is not None, "the window")
                try:
                    program.wait(timeout=5)  # let it draw
                except subprocess.TimeoutExpired:
                    h.screenshot(arguments.screenshot)
                    print(f"harness: screenshot in {arguments.screenshot}", file=sys.stderr)
            code = program.wait()
        except KeyboardInterrupt:
            code = 130
        seen = [f"{r.method} {r.scheme}://{r.host}{r.path}" for r in h.requests()]
        print("harness: requests seen:", *seen or ["none"], sep="\n  ", file=sys.stderr)
        print("harness: handed to the default handler:", *h.opened() or ["none"],
              sep="\n  ", file=sys.stderr)
    return 128 - code if code < 0 else code  # a signal, as the shell reports it


if __name__ == "__main__":
    sys.exit(main())
