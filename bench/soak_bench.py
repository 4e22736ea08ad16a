"""What a chat window costs when it stays open: an hour of chat compressed
into a few minutes, for the program next to its peers.

Each contestant opens the stand-in chat page (see stand_in_chat.py) in the
end-to-end harness. Once the page is ready, a timeline of simulated minutes
runs (by default 60 of them in 6 real minutes):

  - at the start of every minute after the first, a channel switch: the page
    replaces its message list with 400 fresh messages;
  - then a burst of new messages, one every --message-interval seconds (real
    time), each appended and scrolled to;
  - then quiet until the next minute;
  - every --move-every minutes, during the burst, the window is moved
    (xdotool), loses the focus to another window and gets it back.

The page receives the switches and messages by long polling (GET /events on
the harness's HTTPS server), so each arrives when the timeline says.

Measured over the contestant's process tree: its PSS and CPU every
--sample-every seconds; its CPU in the quiet stretch of every minute (from
--settle seconds after the burst's last message to the next switch). Printed
per contestant: PSS at the start and the end, growth (the least-squares slope
of PSS over simulated time, after --warm-up simulated minutes, in MiB per
simulated hour; also per part of the tree: the program's own process, the web
and network processes), low growth (the same slope through the lowest sample
of every --low-window simulated minutes), mean CPU, idle CPU (the median over
the minutes of the CPU in their quiet stretch, in % of one core), and the
program's ratios to the tuned floor.

The contestants run one after another, never side by side: on a machine of
two cores they would take CPU from each other, and the CPU figures would
measure the contention.

    sudo python3 bench/soak_bench.py [--simulated-hours 1] [--real-minutes 6]

(about 20 minutes with the defaults: three contestants of 6 minutes each,
and their starts.)

Needs root (network namespaces).
"""

import argparse
import json
import os
import statistics
import sys
import threading
import time
from urllib.parse import parse_qs, urlsplit

from process_tree import PARTS, by_part, cpu_seconds, descendants, pss_mib
from stand_in_chat import (ROOT, SERVICE, StandInChat, add_contestant_options, contestants,
                           floors_legend)

sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

CONTESTANTS = ["quorvane", "tuned-floor", "chromium"]
PROGRAM, BASELINE = "quorvane", "tuned-floor"
PSS_DELAY = 2.0  # after ready, before the timeline starts
POLL_WAIT = 20.0
SHORTEST_QUIET = 0.5
FOCUS_AWAY = 0.5  # how long another window keeps the focus
POSITIONS = [(60, 60), (560, 200)]
ELSEWHERE = "quorvane-soak-elsewhere"

# The timeline's options: the session's length and pace, and its sampling.
TIMELINE_OPTIONS = [
    ("--simulated-hours", float, 1.0, "how long the simulated session lasts"),
    ("--real-minutes", float, 6.0, "how long each contestant's soak really lasts"),
    ("--message-interval", float, 0.3, "real seconds between the messages of a burst"),
    ("--burst", int, 8, "messages after each channel switch"),
    ("--move-every", int, 5, "simulated minutes between window moves and refocus"),
    ("--sample-every", float, 10.0, "real seconds between PSS and CPU samples"),
    ("--settle", float, 1.0, "real seconds after a burst before its quiet stretch begins"),
    ("--warm-up", float, 5.0, "simulated minutes left out of the growth slope"),
    ("--low-window", float, 10.0, "simulated minutes per low point of the low growth"),
]

# Listens for channel switches and messages until the page goes away.
LIVE_SCRIPT = """
let channel = 0, received = 0;
async function listen() {
  for (;;) {
    let events;
    try {
      const answer = await fetch('/events?since=' + received, { cache: 'no-store' });
      events = await answer.json();
    } catch (error) {
      await new Promise(resolve => setTimeout(resolve, 1000));
      continue;
    }
    for (const event of events) {
      if ('channel' in event) {
        channel = event.channel;
        render(channel);
      } else {
        document.getElementById('log').append(message(MESSAGES + event.message, channel));
        window.scrollTo(0, document.body.scrollHeight);
      }
    }
    received += events.length;
  }
}
listen();
"""


class Feed:
    """The page's events, handed out by long polling: GET /events?since=N is
    answered with the events after the first N as soon as there are any, or
    with none after POLL_WAIT seconds."""

    def __init__(self):
        self.events = []
        self.taken = 0  # by the page: the most it asked to skip
        self.changed = threading.Condition()

    def restart(self):
        with self.changed:
            self.events = []
            self.taken = 0

    def push(self, event):
        with self.changed:
            self.events.append(event)
            self.changed.notify_all()

    def answer(self, request):
        since = int(parse_qs(urlsplit(request.path).query).get("since", ["0"])[0])
        with self.changed:
            self.taken = max(self.taken, since)
            self.changed.wait_for(lambda: len(self.events) > since, POLL_WAIT)
            body = json.dumps(self.events[since:])
        return (200, {"Content-Type": "application/json", "Cache-Control": "no-store"}, body)


class Timeline:
    """The actions of one soak, at real seconds after its start; run() does
    them in order, each when its time comes (late if the machine is)."""

    def __init__(self):
        self.actions = []

    def at(self, seconds, action):
        self.actions.append((seconds, len(self.actions), action))

    def run(self):
        start = time.monotonic()
        for seconds, _, action in sorted(self.actions):
            time.sleep(max(0.0, start + seconds - time.monotonic()))
            action(time.monotonic() - start)


def least_squares_slope(points):
    xs, ys = zip(*points)
    mean_x, mean_y = statistics.fmean(xs), statistics.fmean(ys)
    spread = sum((x - mean_x) ** 2 for x in xs)
    return sum((x - mean_x) * (y - mean_y) for x, y in points) / spread if spread else None


class Soak:
    """The timeline, its page and the window that takes the focus away, shared
    by the contestants; run() soaks one of them."""

    def __init__(self, harness, arguments):
        self.h = harness
        self.a = arguments
        self.feed = Feed()
        harness.route(SERVICE, "/events", self.feed.answer)
        self.chat = StandInChat(harness, LIVE_SCRIPT)
        self.minutes = round(arguments.simulated_hours * 60)
        self.duration = arguments.real_minutes * 60
        self.minute = self.duration / self.minutes  # real seconds per simulated minute
        # A burst longer than a minute is cut at the minute's end.
        self.burst = [(j + 1) * arguments.message_interval for j in range(arguments.burst)
                      if (j + 1) * arguments.message_interval < self.minute]
        self.quiet_from = (self.burst[-1] if self.burst else 0.0) + arguments.settle
        self.quiet = self.minute - self.quiet_from
        harness.start(["xmessage", "-title", ELSEWHERE, "-geometry", "+1600+900", "elsewhere"],
                      quiet=True)
        self.elsewhere = harness.wait_for(lambda: harness.x.xdotool(
            "search", "--onlyvisible", "--name", f"^{ELSEWHERE}$", check=False),
            "the window that takes the focus away").split()[0]

    def simulated_hours(self, seconds):
        return seconds / self.minute / 60

    def run(self, name, contestant):
        self.feed.restart()
        with self.chat.start(contestant) as start:
            ready = start.wait_ready(self.a.timeout)
            time.sleep(max(0.0, ready + PSS_DELAY - time.monotonic()))
            window = self.h.wait_for(lambda: self.h.x.visible_windows(start.process.pid),
                                     f"{name}'s window")[0]
            return self.soak(name, start.process, window)

    def soak(self, name, process, window):
        samples, quiet, quiet_start = [], [], {}
        timeline = Timeline()
        interval, minute = self.a.message_interval, self.minute

        def sample(seconds):
            if process.poll() is not None:
                raise RuntimeError(f"{name} ended during the soak")
            tree = descendants(process.pid)
            samples.append((seconds, cpu_seconds(tree), by_part(tree, pss_mib)))
            if len(samples) > 1:
                (then, cpu_then, _), (now, cpu_now, parts) = samples[-2:]
                print(f"  {name}: simulated {self.simulated_hours(now) * 60:5.1f} min  "
                      f"PSS {sum(parts.values()):7.1f} MiB ("
                      + ", ".join(f"{part} {parts[part]:.1f}" for part in PARTS) + ")  "
                      f"CPU {100 * (cpu_now - cpu_then) / (now - then):5.1f} %",
                      file=sys.stderr, flush=True)

        def begin_quiet(seconds):
            quiet_start.update(seconds=seconds, cpu=cpu_seconds(descendants(process.pid)))

        def end_quiet(seconds):
            cpu = cpu_seconds(descendants(process.pid)) - quiet_start["cpu"]
            quiet.append(100 * cpu / (seconds - quiet_start["seconds"]))

        def move(position):
            def act(seconds):
                self.h.x.xdotool("windowmove", window, *map(str, position))
                self.h.x.xdotool("windowactivate", self.elsewhere)
            return act

        message_number = 0
        for m in range(self.minutes):
            begin = m * minute
            if m:
                timeline.at(begin, lambda s, m=m: self.feed.push({"channel": m}))
            for offset in self.burst:
                timeline.at(begin + offset,
                            lambda s, n=message_number: self.feed.push({"message": n}))
                message_number += 1
            if m and m % self.a.move_every == 0:
                timeline.at(begin + interval / 2, move(POSITIONS[m // self.a.move_every % 2]))
                timeline.at(begin + interval / 2 + FOCUS_AWAY,
                            lambda s: self.h.x.xdotool("windowactivate", window))
            if self.quiet >= SHORTEST_QUIET:
                timeline.at(begin + self.quiet_from, begin_quiet)
                timeline.at(begin + minute, end_quiet)
        sample_times = [k * self.a.sample_every
                        for k in range(int(self.duration // self.a.sample_every) + 1)]
        if sample_times[-1] < self.duration:
            sample_times.append(self.duration)
        for at in sample_times:
            timeline.at(at, sample)
        timeline.run()
        if self.feed.taken < len(self.feed.events):
            print(f"  {name}: the page took only {self.feed.taken} of "
                  f"{len(self.feed.events)} switches and messages", file=sys.stderr)
        return self.summary(samples, quiet)

    def summary(self, samples, quiet):
        (first, cpu_first, parts_first), (last, cpu_last, parts_last) = samples[0], samples[-1]
        settled = [(self.simulated_hours(seconds), parts) for seconds, _, parts in samples
                   if self.simulated_hours(seconds) * 60 >= self.a.warm_up]

        def growth(points):
            return least_squares_slope(points) if len(points) > 1 else None

        # The lowest sample of each window: a collector's sawtooth rises
        # between collections, and a slope over a few of its teeth says more
        # about where they fall than about what stays.
        windows = {}
        for hours, parts in settled:
            window = int((hours * 60 - self.a.warm_up) // self.a.low_window)
            windows.setdefault(window, []).append((hours, sum(parts.values())))
        lows = [min(points, key=lambda point: point[1]) for points in windows.values()]
        result = {"PSS start MiB": sum(parts_first.values()),
                  "PSS end MiB": sum(parts_last.values()),
                  "growth MiB/h": growth([(h, sum(parts.values())) for h, parts in settled]),
                  "low growth MiB/h": growth(lows),
                  "CPU mean %": 100 * (cpu_last - cpu_first) / (last - first),
                  "CPU idle %": statistics.median(quiet) if quiet else None}
        for part in PARTS:
            result[f"{part} growth MiB/h"] = growth([(h, parts[part]) for h, parts in settled])
        return result


def report(results, arguments, soak):
    metrics = ["PSS start MiB", "PSS end MiB", "growth MiB/h", "low growth MiB/h", "CPU mean %",
               "CPU idle %"]
    rows = dict(results)
    if results.get(PROGRAM) and results.get(BASELINE):
        rows[f"{PROGRAM}/{BASELINE}"] = {
            metric: (results[PROGRAM][metric] / results[BASELINE][metric]
                     if results[PROGRAM][metric] is not None and results[BASELINE][metric]
                     else None) for metric in metrics}
    width = max(len(name) for name in rows)
    print(f"\n{floors_legend()}\n")
    widths = [max(13, len(metric)) for metric in metrics]
    print(f"  {'':<{width}}" + "".join(f"  {m:>{w}}" for m, w in zip(metrics, widths)))
    for name, values in rows.items():
        cells = [f"{values[m]:{w}.2f}" if values.get(m) is not None else f"{'-':>{w}}"
                 for m, w in zip(metrics, widths)]
        print(f"  {name:<{width}}  " + "  ".join(cells))
    if results.get(PROGRAM) and results.get(BASELINE) and None not in (
            results[PROGRAM]["growth MiB/h"], results[BASELINE]["growth MiB/h"]):
        difference = results[PROGRAM]["growth MiB/h"] - results[BASELINE]["growth MiB/h"]
        print(f"\n  growth {PROGRAM} - {BASELINE}: {difference:+.2f} MiB per simulated hour")
    print("\n  growth per part of the tree, MiB/h: " + "; ".join(
        f"{name} " + ", ".join(f"{part} {values[f'{part} growth MiB/h']:+.2f}" for part in PARTS
                               if values.get(f"{part} growth MiB/h") is not None)
        for name, values in results.items()))
    print(f"\n  growth: least-squares slope of the samples' PSS over simulated time, from "
          f"simulated minute {arguments.warm_up:g} on.\n  low growth: the same slope through "
          f"the lowest sample of every {arguments.low_window:g} simulated minutes.\n  CPU "
          f"mean: the tree's CPU time over the whole soak, in % of one core.")
    if soak.quiet >= SHORTEST_QUIET:
        print(f"  CPU idle: the median over the simulated minutes of the tree's CPU in their "
              f"quiet stretch\n  (from {arguments.settle:g} s after the burst's last message to "
              f"the next channel switch, {soak.quiet:.1f} s real), in % of one core.")
    else:
        print("  CPU idle: not measured, the burst and --settle leave no quiet stretch.")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for option, kind, default, meaning in TIMELINE_OPTIONS:
        parser.add_argument(option, type=kind, default=default, help=meaning)
    add_contestant_options(parser)
    parser.add_argument("--only", nargs="*",
                        help=f"contestants to run ({' '.join(CONTESTANTS)}; also floor, and earlier "
                             "with --earlier)")
    arguments = parser.parse_args()
    if os.geteuid() != 0:
        print("soak benchmark: needs root, for the private network namespace", file=sys.stderr)
        return 77

    from harness import ChatHarness
    with ChatHarness() as harness:
        found = contestants(harness, arguments)
        names = [name for name in (arguments.only or CONTESTANTS) if name in found]
        soak = Soak(harness, arguments)
        print(f"Soak: {arguments.simulated_hours:g} simulated hour(s) in "
              f"{arguments.real_minutes:g} real minutes for each of {', '.join(names)}, one "
              f"after another; a simulated minute lasts {soak.minute:.2f} s: a channel switch "
              f"(400 fresh messages), {len(soak.burst)} messages {arguments.message_interval:g} "
              f"s apart, then quiet; the window moved and refocused every "
              f"{arguments.move_every} simulated minutes; samples every "
              f"{arguments.sample_every:g} s; {os.cpu_count()} CPUs", flush=True)
        results = {}
        for name in names:
            try:
                results[name] = soak.run(name, found[name])
            except (TimeoutError, RuntimeError) as error:
                print(f"{name}: {error}", file=sys.stderr)
        report(results, arguments, soak)
    return 0


if __name__ == "__main__":
    sys.exit(main())
