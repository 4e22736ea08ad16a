"""What a program costs, counted over its whole process tree (a web engine
runs its pages, network and GPU work in processes of their own), from /proc."""

import os
import signal
import subprocess

TICKS = os.sysconf("SC_CLK_TCK")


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


def by_name(pids, measure):
    """measure (cpu_seconds or pss_mib) per process name, as /proc/PID/comm
    has it."""
    totals = {}
    for pid in pids:
        try:
            with open(f"/proc/{pid}/comm") as comm:
                name = comm.read().strip()
        except OSError:
            continue
        totals[name] = totals.get(name, 0.0) + measure([pid])
    return totals


# Process names (as /proc cuts them) -> the part of the tree they stand for;
# every other process counts as the program's own (all of chromium's).
PROCESS_KINDS = {"WebKitWebProces": "web process", "WebKitNetworkPr": "network process"}
PARTS = ["program", "web process", "network process"]


def by_part(pids, measure):
    """measure (cpu_seconds or pss_mib) per part of the tree (PARTS)."""
    totals = dict.fromkeys(PARTS, 0.0)
    for name, value in by_name(pids, measure).items():
        totals[PROCESS_KINDS.get(name, "program")] += value
    return totals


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
