"""Start-up and idle cost of the program next to its peers, in one run.

The contestants open the same stand-in chat page (see stand_in_chat.py: a
1 MB script that renders 400 messages, then sends a ready beacon), served
over TLS in the end-to-end harness's private network namespace, on a private
X display:

  floor        bench/bare_webview: a bare WebKitGTK window with one web view,
               on the engine's defaults
  tuned-floor  bench/bare_webview --tuned: the same with the program's
               rendering choices where the machine has no GPU render node
               (hardware acceleration never, classic scrollbars)
  quorvane     build/quorvane
  earlier      --earlier PROGRAM: another build of the program, when given
  chromium     Debian's chromium in --app mode with a fresh profile (trusting
               the test CA through an NSS database in its HOME)

Rounds are interleaved (the order rotates each round); every start has a
fresh home folder, or with --day-two a home the contestant opened the page on
once before (cookie store, caches and profile there to be read). --earlier
adds another build of the program, say of an earlier commit.

Per start: the time from exec to the page's beacon reaching the server, the
summed PSS of the process tree 2 s after ready and the CPU time of the tree
up to ready (each also in its parts: the program's own process, the web and
network processes), and its CPU time in the 10 s after ready (the idle
cost). Printed: median, min and max of each, and each median's ratio to the
floor's and to the tuned floor's.

    sudo python3 bench/startup_bench.py [--rounds 15] [--program build/quorvane]

Needs root (network namespaces).
"""

import argparse
import os
import statistics
import sys
import time

from process_tree import PARTS, by_part, cpu_seconds, descendants, pss_mib
from stand_in_chat import ROOT, StandInChat, add_contestant_options, contestants, floors_legend

sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

PSS_DELAY = 2.0
IDLE_PERIOD = 10.0
FLOORS = ["floor", "tuned-floor"]


def add_parts(result, metric, per_part):
    """The metric per part of the process tree, under '  <part> <metric>'."""
    for part, value in per_part.items():
        result[f"  {part} {metric}"] = value


def start_once(chat, contestant, timeout, day_two):
    with chat.start(contestant, day_two) as start:
        ready = start.wait_ready(timeout)
        pid = start.process.pid
        cpu_parts = by_part(descendants(pid), cpu_seconds)
        cpu_at_ready = sum(cpu_parts.values())
        time.sleep(max(0.0, ready + PSS_DELAY - time.monotonic()))
        pss_parts = by_part(descendants(pid), pss_mib)
        time.sleep(max(0.0, ready + IDLE_PERIOD - time.monotonic()))
        idle = cpu_seconds(descendants(pid)) - cpu_at_ready
        result = {"ready s": ready - start.started, "PSS MiB": sum(pss_parts.values()),
                  "CPU to ready s": cpu_at_ready, "idle CPU s": idle}
        add_parts(result, "PSS MiB", pss_parts)
        add_parts(result, "CPU s", cpu_parts)
        return result


def report(results, names):
    metrics = (["ready s", "PSS MiB"] + [f"  {part} PSS MiB" for part in PARTS] +
               ["CPU to ready s"] + [f"  {part} CPU s" for part in PARTS] + ["idle CPU s"])
    medians = {name: {metric: statistics.median(r.get(metric, 0.0) for r in results[name])
                      for metric in metrics} for name in names if results[name]}
    width = max(len(name) for name in names)
    print(f"\n{floors_legend()}")
    for metric in metrics:
        print(f"\n{metric}")
        print(f"  {'':<{width}}  {'median':>8}  {'min':>8}  {'max':>8}" +
              "".join(f"  {'/' + floor:>12}" for floor in FLOORS))
        for name in names:
            values = [r.get(metric, 0.0) for r in results[name]]
            if not values:
                print(f"  {name:<{width}}  {'no result':>8}")
                continue
            ratios = ""
            for floor in FLOORS:
                base = medians.get(floor, {}).get(metric)
                ratios += f"  {medians[name][metric] / base:12.2f}" if base else f"  {'-':>12}"
            print(f"  {name:<{width}}  {statistics.median(values):8.3f}  {min(values):8.3f}  "
                  f"{max(values):8.3f}{ratios}")
    return medians


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=15)
    add_contestant_options(parser)
    parser.add_argument("--only", nargs="*",
                        help="contestants to run (floor tuned-floor quorvane earlier chromium)")
    parser.add_argument("--day-two", action="store_true",
                        help="each measured start on a home opened once before")
    arguments = parser.parse_args()
    if os.geteuid() != 0:
        print("startup benchmark: needs root, for the private network namespace",
              file=sys.stderr)
        return 77

    from harness import ChatHarness
    with ChatHarness() as harness:
        found = contestants(harness, arguments)
        names = [name for name in found if not arguments.only or name in arguments.only]
        chat = StandInChat(harness)
        results = {name: [] for name in names}
        print(f"Start-up: {arguments.rounds} interleaved rounds of {', '.join(names)}"
              f"{' on day-two homes' if arguments.day_two else ''}; {os.cpu_count()} CPUs",
              flush=True)
        for round_number in range(arguments.rounds):
            shift = round_number % len(names)
            for name in names[shift:] + names[:shift]:
                try:
                    results[name].append(start_once(chat, found[name], arguments.timeout,
                                                         arguments.day_two))
                except TimeoutError as error:
                    print(f"round {round_number + 1}: {name}: {error}", file=sys.stderr)
            print(f"round {round_number + 1}/{arguments.rounds} done", file=sys.stderr,
                  flush=True)
        report(results, names)
    return 0


if __name__ == "__main__":
    sys.exit(main())
