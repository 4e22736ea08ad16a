"""The stand-in chat page the benchmarks open, and the contestants that open
it: the program, the two floors and chromium --app.

The page loads a 1 MB script that renders 400 messages, then sends a ready
beacon after two frames. It is served over TLS by the end-to-end harness, in
its private network namespace; every start gets a fresh home folder.
"""

import contextlib
import glob
import os
import shutil
import subprocess
import sys
import threading
import time

from process_tree import end_tree

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SERVICE = "quorvane.chat"
CHAT_URL = f"https://{SERVICE}/chat"
MESSAGES = 400
SCRIPT_BYTES = 1 << 20

PAGE = """<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Quorvane</title>
<style>
  body { margin: 0; font: 14px/1.4 sans-serif; background: #f4f4f6; color: #222; }
  main { max-width: 860px; margin: 0 auto; padding: 16px; }
  .message { display: flex; gap: 10px; margin: 8px 0; padding: 8px 12px;
             background: #fff; border-radius: 10px; box-shadow: 0 1px 2px #0002; }
  .avatar { flex: none; width: 32px; height: 32px; border-radius: 50%; }
  .author { font-weight: 600; } .time { color: #888; font-size: 12px; margin-left: 6px; }
</style>
<script src="/app.js" defer></script></head>
<body><main id="log"></main></body></html>"""


def app_script(live_script=""):
    """About 1 MB of script, most of it data and code the page parses, then
    the rendering of channel 0's messages and the beacon after two frames;
    live_script runs after that and may use MESSAGES, message(i, channel)
    and render(channel)."""
    words = ("chat message reply thread model answer question summary draft code "
             "review meeting notes plan deploy release branch merge test build").split()
    lines = ["'use strict';", "const corpus = ["]
    size, n = 0, 0
    while size < SCRIPT_BYTES - 4096:
        text = " ".join(words[(n * 7 + k) % len(words)] for k in range(24))
        line = f'  "{n}: {text}",'
        lines.append(line)
        size += len(line) + 1
        n += 1
    lines.append("];")
    lines.append(f"""
const authors = ['Ada', 'Grace', 'Linus', 'Margaret', 'Ken', 'Barbara'];
function colour(i) {{ return 'hsl(' + (i * 47 % 360) + ', 60%, 55%)'; }}
function message(i, channel) {{
  const message = document.createElement('div');
  message.className = 'message';
  const avatar = document.createElement('div');
  avatar.className = 'avatar';
  avatar.style.background = colour(i + channel);
  const body = document.createElement('div');
  const head = document.createElement('div');
  head.innerHTML = '<span class="author">' + authors[(i + channel) % authors.length] +
    '</span><span class="time">' + (9 + (i >> 5) % 15) + ':' + String(i % 60).padStart(2, '0') +
    '</span>';
  const text = document.createElement('div');
  text.textContent = corpus[(i * 31 + channel * 997) % corpus.length];
  body.append(head, text);
  message.append(avatar, body);
  return message;
}}
const MESSAGES = {MESSAGES};
function render(channel) {{
  const fragment = document.createDocumentFragment();
  for (let i = 0; i < MESSAGES; i++) fragment.append(message(i, channel));
  document.getElementById('log').replaceChildren(fragment);
  window.scrollTo(0, document.body.scrollHeight);
}}
render(0);
requestAnimationFrame(() => requestAnimationFrame(() =>
  fetch('/ready', {{ method: 'POST', body: String(performance.now()), keepalive: true }})));
""")
    lines.append(live_script)
    return "\n".join(lines)


def has_render_node():
    return bool(glob.glob("/dev/dri/renderD*"))


def floors_legend():
    tuned = ("same as floor here: this machine has a GPU render node" if has_render_node()
             else "hardware acceleration never, classic scrollbars")
    return ("floor = a bare WebKitGTK window on the engine's defaults; tuned-floor = the "
            f"same with the program's rendering choices for a machine without a GPU ({tuned})")


def add_contestant_options(parser):
    parser.add_argument("--program", default=os.path.join(ROOT, "build", "quorvane"))
    parser.add_argument("--earlier", metavar="PROGRAM",
                        help="another build of the program (say, of an earlier commit) to "
                             "run as the contestant 'earlier'")
    parser.add_argument("--floor", default=os.path.join(ROOT, "build", "bench", "bare_webview"))
    parser.add_argument("--chromium", default=shutil.which("chromium"))
    parser.add_argument("--timeout", type=float, default=60.0, help="seconds to ready, at most")


def trust_test_ca_for_chromium(harness, home):
    nssdb = os.path.join(home, ".pki", "nssdb")
    os.makedirs(nssdb)
    subprocess.run(["certutil", "-d", f"sql:{nssdb}", "-N", "--empty-password"], check=True)
    subprocess.run(["certutil", "-d", f"sql:{nssdb}", "-A", "-t", "C,,", "-n",
                    "quorvane-test-ca", "-i", harness.ca_certificate], check=True)


def contestants(harness, arguments):
    """name -> (home -> command): floor, tuned-floor, quorvane, earlier (when
    asked for) and, when it and certutil are installed, chromium (trusting the test CA through an NSS
    database in the harness's home, which every fresh home copies)."""
    found = {
        "floor": lambda home: [arguments.floor, CHAT_URL],
        "tuned-floor": lambda home: [arguments.floor, "--tuned", CHAT_URL],
        "quorvane": lambda home: [arguments.program],
    }
    if arguments.earlier:
        found["earlier"] = lambda home: [arguments.earlier]
    if arguments.chromium and shutil.which("certutil"):
        trust_test_ca_for_chromium(harness, harness.home)
        found["chromium"] = lambda home: [
            arguments.chromium, "--no-sandbox", f"--user-data-dir={home}/chromium",
            f"--app={CHAT_URL}", "--window-size=1280,820", "--no-first-run",
            "--no-default-browser-check", "--password-store=basic"]
    else:
        print("note: chromium or certutil missing (tools/setup bench installs them); "
              "it is left out", file=sys.stderr)
    return found


class Start:
    """One started contestant: its process, its home and when it started."""

    def __init__(self, chat, process, home, beacons_before, started):
        self.chat = chat
        self.process = process
        self.home = home
        self.beacons_before = beacons_before
        self.started = started

    def wait_ready(self, timeout):
        """The time the page's ready beacon arrived; TimeoutError if it did not."""
        chat = self.chat
        with chat.beacon_seen:
            if not chat.beacon_seen.wait_for(lambda: len(chat.beacons) > self.beacons_before,
                                             timeout):
                raise TimeoutError(f"no ready beacon in {timeout} s")
            return chat.beacons[self.beacons_before]


class StandInChat:
    """Serves the page on the harness (live_script: see app_script) and starts
    contestants on it, one fresh home folder each."""

    def __init__(self, harness, live_script=""):
        self.h = harness
        self.beacons = []
        self.beacon_seen = threading.Condition()
        self.pristine_home = os.path.join(harness.folder, "pristine-home")
        shutil.copytree(harness.home, self.pristine_home, symlinks=True)
        self.homes = 0
        harness.route(SERVICE, "/chat", (200, {"Content-Type": "text/html; charset=utf-8"}, PAGE))
        harness.route(SERVICE, "/app.js",
                      (200, {"Content-Type": "text/javascript"}, app_script(live_script)))
        harness.route(SERVICE, "/ready", self.on_ready)

    def on_ready(self, request):
        with self.beacon_seen:
            self.beacons.append(time.monotonic())
            self.beacon_seen.notify_all()
        return (204, {}, b"")

    def launch(self, command, env):
        """Starts command; its Start, with the beacons seen before it."""
        with self.beacon_seen:
            beacons_before = len(self.beacons)
        started = time.monotonic()
        process = self.h.start(command, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        return Start(self, process, env["HOME"], beacons_before, started)

    def fresh_env(self):
        self.homes += 1
        home = os.path.join(self.h.folder, f"home-{self.homes}")
        shutil.copytree(self.pristine_home, home, symlinks=True)
        env = dict(self.h.env, HOME=home, XDG_CONFIG_HOME=f"{home}/.config",
                   XDG_DATA_HOME=f"{home}/.local/share", XDG_CACHE_HOME=f"{home}/.cache",
                   XDG_STATE_HOME=f"{home}/.local/state")
        return home, env

    @contextlib.contextmanager
    def start(self, contestant, day_two=False):
        """Starts contestant (home -> command) with a fresh home; yields its
        Start, and ends its process tree and removes its home afterwards.
        day_two: the home is one the contestant has opened the page on once
        before (ready, then ended as a session end does), so profiles,
        cookie stores and caches are there to be read."""
        home, env = self.fresh_env()
        command = contestant(home)
        try:
            if day_two:
                first = self.launch(command, env)
                try:
                    first.wait_ready(60.0)
                    time.sleep(1.0)
                finally:
                    end_tree(first.process)
            start = self.launch(command, env)
            try:
                yield start
            finally:
                end_tree(start.process)
        finally:
            shutil.rmtree(home, ignore_errors=True)
