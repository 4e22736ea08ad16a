"""Round trips through the page bridge, measured from inside the chat page.

Runs the program in the end-to-end harness (private network namespace, local
stand-in of https://quorvane.chat, private X display) on a benchmark page,
which times N sequential awaited calls of each kind after a warm-up:

  (a) invoke("ping") over the ipc page protocol (refused: "Command ping not
      found" — the whole trip through the bridge and its access rules),
  (b) the same over the message channel (a second page whose
      Content-Security-Policy blocks ipc:, so the bridge falls back),
  (c) the engine's floor: the request (a) makes — a POST to ipc://localhost/
      with the same headers and body — but as a PUT, which the ipc protocol
      answers with a constant 405 before any bridge work; the page reads the
      answer as (a) does,
  (d) the lightest custom-scheme round trip: fetch("host://localhost/x") in
      no-cors mode, a GET without headers or body that the program's own page
      protocol answers at once with a constant 500, unread (opaque).

(c) is what the engine costs for a call of the protocol's shape, so (a)/(c)
is what the bridge adds, in the page and in the program; (d) shows what that
shape costs the engine over the lightest fetch.

(a), (c) and (d) run on one page, interleaved call by call in rotating order,
so that a drift of the machine or the page touches each alike; (b) needs a
page that blocks ipc: while the others need it reachable, so it runs on a
second load. Both pages are cross-origin isolated (COOP and COEP headers),
which gives performance.now() a fine resolution (about 20 µs instead of
1 ms).

    sudo python3 bench/bridge_bench.py [--program build/quorvane] [--calls 2000]

Needs root for the network namespace. Prints a table and the ratios.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

SERVICE = "quorvane.chat"
PROTOCOL_PAGE = "/chat"
CHANNEL_PAGE = "/chat-channel"
REPORT_PATH = "/report"
REFUSAL = "Command ping not found"
METHOD_REFUSAL = "only POST and OPTIONS are allowed"
LIGHTEST_URL = "host://localhost/x"

# The measuring loop shared by both pages: sends warm-up calls, then n timed
# rounds of one call of each kind, one after another; reports each kind's
# latencies in milliseconds and the outcomes that were not the expected one.
DRIVER = r"""
const send = window.fetch.bind(window);
function report(name, value) {
  return send('/report', { method: 'POST', headers: { 'Content-Type': 'application/json' },
                           body: JSON.stringify({ name, value }) });
}
const warnings = [];
const warn = console.warn.bind(console);
console.warn = (...args) => { warnings.push(args.map(String)); warn(...args); };
window.addEventListener('error', (event) => report('page error', String(event.message)));
window.addEventListener('unhandledrejection',
                        (event) => report('page error', String(event.reason)));

async function refusedPing() {
  try {
    await window.__HOST_INTERNALS__.invoke('ping');
    return 'answered';
  } catch (reason) {
    return reason === REFUSAL ? null : 'rejected with ' + String(reason);
  }
}

// The headers and body invoke('ping') sends; the protocol refuses a PUT
// before it reads them.
async function floorOfShape() {
  const headers = new Headers();
  headers.set('Content-Type', 'application/json');
  headers.set('Host-Callback', '1');
  headers.set('Host-Error', '2');
  headers.set('Host-Invoke-Key', 'not-the-key');
  try {
    const response = await fetch('ipc://localhost/ping', { method: 'PUT', body: '{}', headers });
    const text = await response.text();
    return text === METHOD_REFUSAL ? null : 'answered ' + response.status + ' ' + text;
  } catch (reason) {
    return 'failed: ' + String(reason);
  }
}

async function lightestFetch() {
  // host: answers carry no CORS headers: the page sees an opaque response,
  // after the same whole round trip.
  try {
    const response = await fetch(LIGHTEST_URL, { mode: 'no-cors' });
    return response.type === 'opaque' ? null : 'answered ' + response.type + ' ' + response.status;
  } catch (reason) {
    return 'failed: ' + String(reason);
  }
}

// Warm-up calls, then n timed rounds; each round makes one call of every
// kind, starting one kind further on each time.
async function measure(kinds, calls, warmUp) {
  const names = Object.keys(kinds);
  for (let i = 0; i < warmUp; i++) for (const name of names) await kinds[name]();
  const results = Object.fromEntries(
    names.map((name) => [name, { calls, total: 0, latencies: [], unexpected: [] }]));
  for (let i = 0; i < calls; i++) {
    for (let k = 0; k < names.length; k++) {
      const name = names[(i + k) % names.length];
      const result = results[name];
      const before = performance.now();
      const problem = await kinds[name]();
      const latency = performance.now() - before;
      result.latencies.push(latency);
      result.total += latency;
      if (problem !== null && result.unexpected.length < 5) result.unexpected.push(problem);
    }
  }
  for (const name of names) await report(name, results[name]);
}
"""

PROTOCOL_PAGE_SCRIPT = r"""
(async () => {
  await report('start', { isolated: self.crossOriginIsolated, userAgent: navigator.userAgent });
  await measure({ 'ipc protocol': refusedPing, floor: floorOfShape, lightest: lightestFetch },
                CALLS, WARM_UP);
  await report('warnings', warnings);
  location.replace(CHANNEL_PAGE);
})();
"""

CHANNEL_PAGE_SCRIPT = r"""
(async () => {
  await report('channel start', { isolated: self.crossOriginIsolated });
  await measure({ 'message channel': refusedPing }, CALLS, WARM_UP);
  await report('channel warnings', warnings);
})();
"""


def bench_page(script, constants, csp=None):
    from harness import Response
    definitions = "".join(f"const {name} = {json.dumps(value)};\n"
                          for name, value in constants.items())
    text = (f"<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Bridge benchmark</title>"
            f"</head><body><script>\n{definitions}{DRIVER}{script}</script></body></html>")
    headers = {"Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store",
               "Cross-Origin-Opener-Policy": "same-origin",
               "Cross-Origin-Embedder-Policy": "require-corp"}
    if csp:
        headers["Content-Security-Policy"] = csp
    return Response(200, headers, text)


def percentile(sorted_values, share):
    """Nearest-rank percentile."""
    rank = max(1, min(len(sorted_values), round(share * len(sorted_values) + 0.5)))
    return sorted_values[rank - 1]


def summarise(result):
    latencies = sorted(result["latencies"])
    return {"rate": result["calls"] / (result["total"] / 1000),
            "p50": percentile(latencies, 0.50), "p99": percentile(latencies, 0.99),
            "mean": statistics.fmean(latencies), "unexpected": result["unexpected"]}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", default=os.path.join(ROOT, "build", "quorvane"))
    parser.add_argument("--calls", type=int, default=2000, help="timed calls of each kind")
    parser.add_argument("--warm-up", type=int, default=200, help="untimed calls before each")
    parser.add_argument("--timeout", type=float, default=None,
                        help="seconds for the whole run (default: from --calls)")
    arguments = parser.parse_args()

    if os.geteuid() != 0:
        print("bridge benchmark: needs root, for the private network namespace the program "
              "runs in (try: sudo tools/bench bridge)", file=sys.stderr)
        return 77
    if not os.access(arguments.program, os.X_OK):
        print(f"bridge benchmark: no program at {arguments.program} (build it first)",
              file=sys.stderr)
        return 2
    from harness import ChatHarness, Response

    constants = {"CALLS": arguments.calls, "WARM_UP": arguments.warm_up, "REFUSAL": REFUSAL,
                 "METHOD_REFUSAL": METHOD_REFUSAL,
                 "LIGHTEST_URL": LIGHTEST_URL, "CHANNEL_PAGE": CHANNEL_PAGE}
    routes = {SERVICE: {
        PROTOCOL_PAGE: bench_page(PROTOCOL_PAGE_SCRIPT, constants),
        # Blocks ipc: (and host:), so calls fall back to the message channel.
        CHANNEL_PAGE: bench_page(CHANNEL_PAGE_SCRIPT, constants, csp="connect-src 'self'"),
        REPORT_PATH: Response(204, {"Cache-Control": "no-store"}, b""),
    }}
    timeout = arguments.timeout or 60 + 3 * (arguments.calls + arguments.warm_up) * 0.02

    with ChatHarness(routes=routes) as h:
        log_path = os.path.join(h.folder, "program.log")
        with open(log_path, "w") as log:
            program = h.start([arguments.program], stdout=subprocess.DEVNULL, stderr=log)

        def reports():
            found = {}
            for request in h.requests(host=SERVICE, path=REPORT_PATH):
                if request.method == "POST":
                    item = json.loads(request.body)
                    found.setdefault(item["name"], item["value"])
            return found

        started = time.monotonic()
        while "channel warnings" not in reports() and "page error" not in reports():
            if program.poll() is not None or time.monotonic() - started > timeout:
                break
            time.sleep(0.2)
        found = reports()
        program.kill()
        program.wait()
        with open(log_path, errors="replace") as log:
            program_errors = log.read()

    start = found.get("start", {})
    print(f"Page bridge round trips: {arguments.calls} sequential awaited calls of each kind "
          f"after {arguments.warm_up} warm-up calls, in one run of {arguments.program}")
    engine = subprocess.run(["pkg-config", "--modversion", "webkit2gtk-4.1"],
                            capture_output=True, text=True).stdout.strip()
    print(f"WebKitGTK {engine or '(version unknown)'}, {os.cpu_count()} CPUs")
    if start:
        if not start.get("isolated"):
            print("note: the page is not cross-origin isolated: latencies are in 1 ms steps")
    rows = [("(a) invoke(\"ping\") over the ipc protocol", "ipc protocol"),
            ("(b) invoke(\"ping\") over the message channel", "message channel"),
            ("(c) the same request as a PUT, answered 405: the floor", "floor"),
            (f"(d) fetch(\"{LIGHTEST_URL}\"), no-cors GET", "lightest")]
    width = max(len(title) for title, _ in rows)
    print(f"\n{'case':<{width}}  {'calls/s':>9}  {'p50 ms':>8}  {'p99 ms':>8}  {'mean ms':>8}")
    summaries = {}
    for title, name in rows:
        if name not in found:
            print(f"{title:<{width}}  {'no result':>9}")
            continue
        summary = summaries[name] = summarise(found[name])
        print(f"{title:<{width}}  {summary['rate']:9.0f}  {summary['p50']:8.3f}  "
              f"{summary['p99']:8.3f}  {summary['mean']:8.3f}")
    if "ipc protocol" in summaries and "floor" in summaries:
        a, c = summaries["ipc protocol"], summaries["floor"]
        print(f"\n(a)/(c): {a['p50'] / c['p50']:.2f}x the floor's p50 latency, "
              f"{a['p99'] / c['p99']:.2f}x its p99, {a['rate'] / c['rate']:.2f}x its calls per second")
    if "ipc protocol" in summaries and "lightest" in summaries:
        a, d = summaries["ipc protocol"], summaries["lightest"]
        print(f"(a)/(d): {a['p50'] / d['p50']:.2f}x the lightest fetch's p50 latency")
    if "ipc protocol" in summaries and "message channel" in summaries:
        a, b = summaries["ipc protocol"], summaries["message channel"]
        print(f"(b)/(a): {b['rate'] / a['rate']:.2f}x the calls per second of the ipc protocol, "
              f"{b['p50'] / a['p50']:.2f}x its p50 latency")

    problems = []
    for name, summary in summaries.items():
        if summary["unexpected"]:
            problems.append(f"{name}: unexpected outcomes, e.g. {summary['unexpected']}")
    if found.get("warnings"):
        problems.append(f"the ipc protocol page warned: {found['warnings']}")
    channel_warnings = found.get("channel warnings")
    if channel_warnings is not None and [w[0] for w in channel_warnings] != [
            "IPC custom protocol failed, Host will now use the postMessage interface instead"]:
        problems.append(f"the message channel page did not fall back exactly once: "
                        f"{channel_warnings}")
    if "page error" in found:
        problems.append(f"the page failed: {found['page error']}")
    missing = [name for _, name in rows if name not in found]
    if missing:
        problems.append(f"no result for {', '.join(missing)} within {timeout:.0f} s "
                        f"(the page reported {sorted(found)})")
    if problems:
        print("\nbridge benchmark: the run was not clean:", *problems, sep="\n  ", file=sys.stderr)
        tail = "".join(program_errors.splitlines(True)[-10:])
        if tail:
            print(f"the program's error output ends with:\n{tail}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
