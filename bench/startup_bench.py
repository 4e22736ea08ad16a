"""Start-up and idle cost of the program next to its peers, in one run.

Three contestants open the same stand-in chat page (a 1 MB script that
renders 400 messages, then sends a ready beacon), served over TLS in the
end-to-end harness's private network namespace, on a private X display:

  floor     bench/bare_webview: a bare WebKitGTK window with one web view
  quorvane  build/quorvane
  chromium  Debian's chromium in --app mode with a fresh profile (trusting
            the test CA through an NSS database in its HOME)

Rounds are interleaved (the order rotates each round); every start has a
fresh home folder. Per start: the time from exec to the page's beacon
reaching the server, the summed PSS of the process tree 2 s after ready,
the CPU time of the tree up to ready, and its CPU time in the 10 s after
ready (the idle cost). Printed: median, min and max of each, and each
median's ratio to the floor's.

    sudo python3 bench/startup_bench.py [--rounds 15] [--program build/quorvane]

Needs root (network namespaces).
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

SERVICE = "quorvane.chat"
CHAT_URL = f"https://{SERVICE}/chat"
MESSAGES = 400
SCRIPT_BYTES = 1 << 20
PSS_DELAY = 2.0
IDLE_PERIOD = 10.0
TICKS = os.sysconf("SC_CLK_TCK")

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


def app_script():
    """About 1 MB of script, most of it data and code the page parses, then
    the rendering of the messages and the beacon after two frames."""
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
function render() {{
  const log = document.getElementById('log');
  const fragment = document.createDocumentFragment();
  for (let i = 0; i < {MESSAGES}; i++) {{
    const message = document.createElement('div');
    message.className = 'message';
    const avatar = document.createElement('div');
    avatar.className = 'avatar';
    avatar.style.background = colour(i);
    const body = document.createElement('div');
    const head = document.createElement('div');
    head.innerHTML = '<span class="author">' + authors[i % authors.length] +
      '</span><span class="time">' + (9 + (i >> 5)) + ':' + String(i % 60).padStart(2, '0') +
      '</span>';
    const text = document.createElement('div');
    text.textContent = corpus[(i * 31) % corpus.length];
    body.append(head, text);
    message.append(avatar, body);
    fragment.append(message);
  }}
  log.append(fragment);
  window.scrollTo(0, document.body.scrollHeight);
  requestAnimationFrame(() => requestAnimationFrame(() =>
    fetch('/ready', {{ method: 'POST', body: String(performance.now()), keepalive: true }})));
}}
render();
""")
    return "\n".join(lines)


def descendants(pid):
    """pid and every process below it."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except (OSError, IndexError):
            continue
    tree, pending = [], [pid]
    while pending:
        current = pending.pop()
        tree.append(current)
        pending.extend(children.get(current, []))
    return tree


def cpu_seconds(pids):
    """User and system time of the processes and their reaped children."""
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            total += sum(int(value) for value in fields[11:15])
        except (OSError, IndexError):
            continue
    return total / TICKS


def pss_mib(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as rollup:
                for line in rollup:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
                        break
        except OSError:
            continue
    return total / 1024


def end_tree(process):
    tree = descendants(process.pid)
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    for pid in tree:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


class Bench:
    def __init__(self, harness, contestants, timeout):
        self.h = harness
        self.contestants = contestants
        self.timeout = timeout
        self.ready = []
        self.ready_seen = threading.Condition()
        self.pristine_home = os.path.join(harness.folder, "pristine-home")
        shutil.copytree(harness.home, self.pristine_home, symlinks=True)
        self.runs = 0
        harness.route(SERVICE, "/chat", (200, {"Content-Type": "text/html; charset=utf-8"}, PAGE))
        harness.route(SERVICE, "/app.js",
                      (200, {"Content-Type": "text/javascript"}, app_script()))
        harness.route(SERVICE, "/ready", self.on_ready)

    def on_ready(self, request):
        with self.ready_seen:
            self.ready.append(time.monotonic())
            self.ready_seen.notify_all()
        return (204, {}, b"")

    def fresh_env(self):
        self.runs += 1
        home = os.path.join(self.h.folder, f"home-{self.runs}")
        shutil.copytree(self.pristine_home, home, symlinks=True)
        env = dict(self.h.env, HOME=home, XDG_CONFIG_HOME=f"{home}/.config",
                   XDG_DATA_HOME=f"{home}/.local/share", XDG_CACHE_HOME=f"{home}/.cache",
                   XDG_STATE_HOME=f"{home}/.local/state")
        return home, env

    def start_once(self, name):
        home, env = self.fresh_env()
        command = self.contestants[name](home)
        with self.ready_seen:
            seen = len(self.ready)
        started = time.monotonic()
        process = self.h.start(command, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        try:
            with self.ready_seen:
                if not self.ready_seen.wait_for(lambda: len(self.ready) > seen, self.timeout):
                    raise TimeoutError(f"{name}: no ready beacon in {self.timeout} s")
                ready = self.ready[seen]
            tree = descendants(process.pid)
            cpu_at_ready = cpu_seconds(tree)
            time.sleep(max(0.0, ready + PSS_DELAY - time.monotonic()))
            pss = pss_mib(descendants(process.pid))
            time.sleep(max(0.0, ready + IDLE_PERIOD - time.monotonic()))
            idle = cpu_seconds(descendants(process.pid)) - cpu_at_ready
            return {"ready s": ready - started, "PSS MiB": pss, "CPU to ready s": cpu_at_ready,
                    "idle CPU s": idle}
        finally:
            end_tree(process)
            shutil.rmtree(home, ignore_errors=True)


def trust_test_ca_for_chromium(harness, home):
    nssdb = os.path.join(home, ".pki", "nssdb")
    os.makedirs(nssdb)
    subprocess.run(["certutil", "-d", f"sql:{nssdb}", "-N", "--empty-password"], check=True)
    subprocess.run(["certutil", "-d", f"sql:{nssdb}", "-A", "-t", "C,,", "-n",
                    "quorvane-test-ca", "-i", harness.ca_certificate], check=True)


def report(results, names):
    metrics = ["ready s", "PSS MiB", "CPU to ready s", "idle CPU s"]
    medians = {name: {metric: statistics.median(r[metric] for r in results[name])
                      for metric in metrics} for name in names if results[name]}
    width = max(len(name) for name in names)
    for metric in metrics:
        print(f"\n{metric}")
        print(f"  {'':<{width}}  {'median':>8}  {'min':>8}  {'max':>8}  {'/floor':>7}")
        for name in names:
            values = [r[metric] for r in results[name]]
            if not values:
                print(f"  {name:<{width}}  {'no result':>8}")
                continue
            floor = medians.get("floor", {}).get(metric)
            ratio = f"{medians[name][metric] / floor:7.2f}" if floor else f"{'-':>7}"
            print(f"  {name:<{width}}  {statistics.median(values):8.3f}  {min(values):8.3f}  "
                  f"{max(values):8.3f}  {ratio}")
    return medians


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--program", default=os.path.join(ROOT, "build", "quorvane"))
    parser.add_argument("--floor", default=os.path.join(ROOT, "build", "bench", "bare_webview"))
    parser.add_argument("--chromium", default=shutil.which("chromium"))
    parser.add_argument("--only", nargs="*", help="contestants to run (floor quorvane chromium)")
    parser.add_argument("--timeout", type=float, default=60.0, help="seconds to ready, at most")
    arguments = parser.parse_args()
    if os.geteuid() != 0:
        print("startup benchmark: needs root, for the private network namespace",
              file=sys.stderr)
        return 77

    from harness import ChatHarness
    with ChatHarness() as harness:
        contestants = {
            "floor": lambda home: [arguments.floor, CHAT_URL],
            "quorvane": lambda home: [arguments.program],
        }
        if arguments.chromium and shutil.which("certutil"):
            trust_test_ca_for_chromium(harness, harness.home)
            contestants["chromium"] = lambda home: [
                arguments.chromium, "--no-sandbox", f"--user-data-dir={home}/chromium",
                f"--app={CHAT_URL}", "--window-size=1280,820", "--no-first-run",
                "--no-default-browser-check", "--password-store=basic"]
        else:
            print("note: chromium or certutil missing (tools/setup bench installs them); "
                  "it is left out", file=sys.stderr)
        names = [name for name in contestants if not arguments.only or name in arguments.only]
        bench = Bench(harness, contestants, arguments.timeout)
        results = {name: [] for name in names}
        print(f"Start-up: {arguments.rounds} interleaved rounds of {', '.join(names)}; "
              f"{os.cpu_count()} CPUs", flush=True)
        for round_number in range(arguments.rounds):
            shift = round_number % len(names)
            for name in names[shift:] + names[:shift]:
                try:
                    results[name].append(bench.start_once(name))
                except TimeoutError as error:
                    print(f"round {round_number + 1}: {error}", file=sys.stderr)
            print(f"round {round_number + 1}/{arguments.rounds} done", file=sys.stderr,
                  flush=True)
        report(results, names)
    return 0


if __name__ == "__main__":
    sys.exit(main())
