"""The real program's life: one window, closed by the user or ended with the
session, and a start-up without a display. It runs inside the harness, so
the page it loads comes from the local stand-in, never from the internet."""

import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
from process_tree import descendants  # noqa: E402
from program_test import SessionTest  # noqa: E402
from webserver import Response  # noqa: E402

PROGRAM, GTK_PROBE = sys.argv[1], sys.argv[2]
FATAL_STOP_EXIT_CODE = 101
SKIPPED = 77

# Once the engine's own collections after the load are over, the page
# replaces its content a few times: each round leaves about 6 MB of elements
# that only the collector frees, made with so little script memory that the
# collector would not run for them (left alone, the engine ran it after a
# minute and a half). The page reports when a round's elements are freed.
SETTLE_MS = 30000
ROUNDS = 5
CHURN_PAGE = f"""<!DOCTYPE html><html><head><meta charset="utf-8"><title>Churn</title></head>
<body><main id="log"></main><script>
const freed = new FinalizationRegistry(round =>
  fetch('/freed?round=' + round, {{ method: 'POST', cache: 'no-store' }}));
const text = ('<p>' + 'replaced '.repeat(1800) + '</p>').repeat(4);
let round = 0;
function replace() {{
  round += 1;
  const boxes = [];
  for (let i = 0; i < 100; i++) {{
    const box = document.createElement('div');
    box.innerHTML = text;
    boxes.push(box);
  }}
  freed.register(boxes[0], round);
  document.getElementById('log').replaceChildren(...boxes);
  fetch('/replaced?round=' + round, {{ method: 'POST', cache: 'no-store' }});
  if (round < {ROUNDS}) setTimeout(replace, 1000);
}}
setTimeout(replace, {SETTLE_MS});
</script></body></html>"""
# The module reads the process every 10 s and collects at once.
FREED_WITHIN = 25


class Lifecycle(SessionTest):
    def start_and_wait_for_window(self, program):
        process = self.x.start([program])
        windows = self.x.wait_for(lambda: self.x.visible_windows(process.pid),
                                  "the main window")
        return process, windows

    def test_opens_one_window_and_ends_with_zero_when_it_is_closed(self):
        process, windows = self.start_and_wait_for_window(PROGRAM)
        self.assertEqual(len(windows), 1, "no stray windows")
        self.assertEqual(self.x.xdotool("getwindowname", windows[0]), "Quorvane")
        self.x.close_window(windows[0])
        out, err = process.communicate(timeout=30)
        self.assertEqual(process.returncode, 0, err)

    def test_the_web_process_carries_the_collector_module(self):
        process, _ = self.start_and_wait_for_window(PROGRAM)
        self.h.wait_for(lambda: self.h.requests(host="quorvane.chat", path="/chat"), "the page")

        def web_processes_with_the_module():
            found = []
            for pid in descendants(process.pid):
                try:
                    with open(f"/proc/{pid}/comm") as name, open(f"/proc/{pid}/maps") as maps:
                        if name.read().strip() == "WebKitWebProces":
                            found.append("/web-process/libquorvane_collector.so" in maps.read())
                except OSError:
                    continue
            return found if found and all(found) else None

        # The page's web process, and any other the engine keeps ready.
        self.h.wait_for(web_processes_with_the_module, "web processes that carry the collector")
        # Each says once which collection it runs: the synchronous one only
        # on an engine it was checked on.
        self.x.close_window(self.x.visible_windows(process.pid)[0])
        _, err = process.communicate(timeout=30)
        said = [line for line in err.splitlines() if line.startswith("quorvane collector: ")]
        self.assertTrue(said, err)
        for line in said:
            self.assertRegex(line, r"^quorvane collector: (JavaScriptCore's synchronous collection "
                             r"\(engine \d+\.\d+\)|the engine's collection hint \(engine "
                             r"\d+\.\d+ (is not one the synchronous collection was checked on|"
                             r"lacks the synchronous collection)\))$")

    def test_elements_a_page_replaces_are_freed_soon(self):
        routes = self.h.server.routes.setdefault("quorvane.chat", {})
        self.addCleanup(routes.__setitem__, "/chat", routes.get("/chat"))
        for path, answer in (("/chat", Response(200, {"Content-Type": "text/html",
                                                      "Cache-Control": "no-store"}, CHURN_PAGE)),
                             ("/replaced", Response(204)), ("/freed", Response(204))):
            self.h.route("quorvane.chat", path, answer)
        self.start_and_wait_for_window(PROGRAM)
        self.h.wait_for(
            lambda: len(self.h.requests(host="quorvane.chat", path="/replaced")) == ROUNDS,
            "the page's rounds", timeout=SETTLE_MS / 1000 + 30)
        replaced = time.monotonic()
        self.h.wait_for(lambda: self.h.requests(host="quorvane.chat", path="/freed"),
                        "replaced elements freed", timeout=FREED_WITHIN)
        self.assertLess(time.monotonic() - replaced, FREED_WITHIN)

    def test_session_end_ends_with_zero(self):
        for session_signal in (signal.SIGTERM, signal.SIGHUP):
            process, _ = self.start_and_wait_for_window(PROGRAM)
            process.send_signal(session_signal)
            _, err = process.communicate(timeout=30)
            self.assertEqual(process.returncode, 0, err)

    def test_hooks_run_in_registration_order(self):
        process, windows = self.start_and_wait_for_window(GTK_PROBE)
        self.h.wait_for(lambda: self.h.requests(host="quorvane.chat", path="/chat"), "the page")
        time.sleep(1)
        self.x.close_window(windows[0])
        out, err = process.communicate(timeout=30)
        self.assertEqual(process.returncode, 0, err)
        lines = out.splitlines()
        self.assertEqual([line for line in lines if not line.startswith("page-load")],
                         ["setup first", "setup second", "window_created first main",
                          "window_created second main", "exit first", "exit second"])
        self.assertEqual([line for line in lines if line.startswith("page-load")],
                         ["page-load first main started https://quorvane.chat/chat",
                          "page-load second main started https://quorvane.chat/chat",
                          "page-load first main finished https://quorvane.chat/chat",
                          "page-load second main finished https://quorvane.chat/chat"])

    def test_session_end_runs_the_exit_event_with_the_window_open(self):
        process, _ = self.start_and_wait_for_window(GTK_PROBE)
        process.send_signal(signal.SIGTERM)
        out, err = process.communicate(timeout=30)
        self.assertEqual(process.returncode, 0, err)
        self.assertTrue(out.endswith("exit first main open\nexit second main open\n"), out)

    def test_a_missing_web_engine_is_reported_and_ends_start_up(self):
        # The engine's own programs hidden behind an empty folder, for this
        # process only.
        engine = subprocess.run(["pkg-config", "--variable=libdir", "webkit2gtk-4.1"],
                                capture_output=True, text=True, check=True).stdout.strip()
        hidden = f"mount -t tmpfs none {engine}/webkit2gtk-4.1 && exec {PROGRAM}"
        process = self.x.start(["unshare", "--mount", "sh", "-c", hidden])
        dialog = self.x.wait_for(
            lambda: [window for window in self.x.visible_windows(process.pid)
                     if self.x.xdotool("getwindowname", window, check=False) == "Error"],
            "the dialog")[0]
        self.x.xdotool("windowactivate", "--sync", dialog)
        self.x.xdotool("key", "Escape")
        out, err = process.communicate(timeout=30)
        self.assertEqual(process.returncode, FATAL_STOP_EXIT_CODE)
        self.assertEqual(err, "Failed to setup app: "
                              "Could not find the webview runtime, make sure it is installed\n")

    def test_no_display_is_a_fatal_stop(self):
        env = dict(self.x.env, DISPLAY=":99999")
        process = self.x.start([PROGRAM], env=env)
        out, err = process.communicate(timeout=30)
        self.assertEqual(process.returncode, FATAL_STOP_EXIT_CODE)
        self.assertEqual(err, "failed to start Quorvane: cannot open the X11 display\n")


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("skipped: the harness needs root for its network namespace")
        sys.exit(SKIPPED)
    unittest.main(argv=sys.argv[:1], verbosity=2)
