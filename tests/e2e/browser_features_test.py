"""What a browser gives a page, in the real program: reload, find and print
keys; no developer tools and no zoom; permission prompts whose answers are
remembered across runs; notifications on the session bus; downloads that
never overwrite a file."""

import json
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import ChatHarness, Response  # noqa: E402

SKIPPED = 77
TIMEOUT = 30
PAGE_COLOUR = "#3060c0"
NOTIFICATION_DAEMON = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                   "notification_daemon.py")

# Every page reports through report(name, value); the whole page is one
# button-like surface so that a click anywhere is a user gesture.
PRELUDE = """
<script>
window.report = (name, value) => fetch('/report', {method: 'POST',
  headers: {'Content-Type': 'application/json'}, body: JSON.stringify({name, value})});
</script>"""


def page(body, script=""):
    html = f"""<!DOCTYPE html><html><head><title>browser features</title>{PRELUDE}
<style>html, body {{ margin: 0; height: 100%; background: {PAGE_COLOUR}; color: #fff;
  font: 60px sans-serif; overflow: hidden; }}</style></head>
<body>{body}<script>{script}</script></body></html>"""
    # Never from the cache: every reload is a request the test can count.
    return Response(200, {"Content-Type": "text/html; charset=utf-8",
                          "Cache-Control": "no-store"}, html)


KEYS_PAGE = page(
    '<div id="word" style="position:absolute; left:100px; top:300px">needle</div>',
    """
    const measure = (why) => report('view', {why, width: innerWidth,
                                            ratio: devicePixelRatio});
    addEventListener('load', () => measure('load'));
    addEventListener('wheel', () => setTimeout(() => measure('wheel'), 300));
    addEventListener('keyup', (event) => setTimeout(() => measure('key ' + event.key), 300));
    """)

NOTIFICATION_PAGE = page(
    "ask",
    """
    report('at load', Notification.permission);
    document.body.addEventListener('click', async () => {
      const answer = await Notification.requestPermission();
      report('answer', answer);
      if (answer === 'granted') new Notification('Quorvane test', {body: 'a new message'});
    });
    """)

DOWNLOAD_PAGE = page(
    '<a id="get" href="/files/report.txt" style="display:block; height:100%">get</a>')


def read(path):
    with open(path) as file:
        return file.read()


class BrowserFeatures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.h = ChatHarness(session_bus=True)
        cls.h.route("quorvane.chat", "/report", Response(204))
        cls.h.route("quorvane.chat", "/files/report.txt", Response(
            200, {"Content-Type": "text/plain",
                  "Content-Disposition": 'attachment; filename="report.txt"'}, "new content"))

    @classmethod
    def tearDownClass(cls):
        cls.h.close()

    def setUp(self):
        self.reports_before = len(self.h.requests(path="/report"))
        self.process = None

    def tearDown(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    # --- helpers

    def start(self, chat_page):
        self.h.route("quorvane.chat", "/chat", chat_page)
        loads = self.chat_loads()
        self.process = self.h.start([PROGRAM], stdout=subprocess.DEVNULL)
        self.window = self.h.wait_for(lambda: self.h.x.visible_windows(self.process.pid),
                                      "the main window")[0]
        self.h.wait_for(lambda: self.chat_loads() > loads, "the chat page")
        self.h.x.xdotool("windowactivate", "--sync", self.window, check=False)
        self.h.x.xdotool("windowfocus", "--sync", self.window, check=False)
        time.sleep(1)

    def close(self):
        self.h.x.close_window(self.window)
        self.process.communicate(timeout=TIMEOUT)
        self.assertEqual(self.process.returncode, 0)

    def chat_loads(self):
        return len(self.h.requests(host="quorvane.chat", path="/chat"))

    def reports(self, name):
        return [json.loads(request.body)["value"]
                for request in self.h.requests(path="/report")[self.reports_before:]
                if json.loads(request.body)["name"] == name]

    def wait_for_report(self, name, count=1):
        return self.h.wait_for(lambda: self.reports(name)[count - 1:], f"report '{name}'")[-1]

    def key(self, *keys):
        # Real key presses (XTEST) into the focused window, as a user types:
        # GTK takes mnemonics only from those.
        self.h.x.xdotool("windowactivate", "--sync", self.window, check=False)
        self.h.x.xdotool("key", "--clearmodifiers", *keys)

    def inside(self):
        return self.h.x.window_geometry(self.window)

    def program_windows(self):
        return self.h.x.visible_windows(self.process.pid)

    def page_share(self, region):
        """The share of the page's own colour in a region of the window's inside."""
        x, y, _, _ = self.inside()
        left, top, width, height = region
        return self.h.screenshot().fraction(PAGE_COLOUR, (x + left, y + top, width, height))

    def permission_files(self):
        found = []
        for folder, _, files in os.walk(self.h.home):
            found += [os.path.join(folder, name) for name in files if name == "permissions.json"]
        return found

    # --- keys

    def test_f5_and_ctrl_r_reload_the_page(self):
        self.start(KEYS_PAGE)
        loads = self.chat_loads()
        self.key("F5")
        self.h.wait_for(lambda: self.chat_loads() == loads + 1, "a reload by F5")
        time.sleep(1)
        self.key("ctrl+r")
        self.h.wait_for(lambda: self.chat_loads() == loads + 2, "a reload by Ctrl+R")
        self.close()

    def test_ctrl_f_finds_and_highlights_a_word(self):
        self.start(KEYS_PAGE)
        word = (90, 290, 220, 90)
        self.assertGreater(self.page_share(word), 0.5, "the word on the page's colour")
        find_bar = (self.inside()[2] - 320, 8, 300, 30)
        self.assertGreater(self.page_share(find_bar), 0.9)
        self.key("ctrl+f")
        self.h.wait_for(lambda: self.page_share(find_bar) < 0.5, "the find bar over the page")
        self.h.x.xdotool("type", "needle")
        self.key("Return")
        self.h.wait_for(lambda: self.page_share(word) < 0.3, "the word highlighted")
        self.h.screenshot(os.path.join(ARTEFACTS, "find-bar.png"))
        self.key("Escape")
        self.h.wait_for(lambda: self.page_share(find_bar) > 0.9, "the find bar to close")
        self.close()

    def test_ctrl_p_opens_the_print_dialog(self):
        self.start(KEYS_PAGE)
        self.key("ctrl+p")
        windows = self.h.wait_for(lambda: [w for w in self.program_windows() if w != self.window],
                                  "the print dialog")
        self.assertEqual(self.h.x.xdotool("getwindowname", windows[0]), "Print")
        self.h.x.close_window(windows[0])
        self.h.wait_for(lambda: self.program_windows() == [self.window], "the dialog to close")
        self.close()

    def test_no_developer_tools_and_no_zoom(self):
        self.start(KEYS_PAGE)
        at_load = self.wait_for_report("view")
        loads = self.chat_loads()
        self.key("F12")
        self.key("ctrl+shift+i")
        time.sleep(2)
        self.assertEqual(self.program_windows(), [self.window], "no inspector window")
        self.assertEqual(self.chat_loads(), loads)
        self.h.x.xdotool("mousemove", "--window", self.window, "400", "400")
        self.h.x.xdotool("keydown", "ctrl", "click", "4", "click", "4", "click", "5",
                         "click", "5", "click", "5", "keyup", "ctrl")
        after_wheel = self.wait_for_report("view", 2)
        self.assertEqual((after_wheel["width"], after_wheel["ratio"]),
                         (at_load["width"], at_load["ratio"]), "Ctrl+wheel does not zoom")
        for keys in (["ctrl+plus"], ["ctrl+equal"], ["ctrl+minus"], ["ctrl+0"]):
            count = len(self.reports("view"))
            self.key(*keys)
            seen = self.wait_for_report("view", count + 1)
            self.assertEqual((seen["width"], seen["ratio"]), (at_load["width"], at_load["ratio"]),
                             f"{keys[0]} does not zoom")
        self.close()

    def test_spelling_dictionaries_load_when_typing_starts(self):
        self.start(KEYS_PAGE)

        def spelling_loaded():
            with open(f"/proc/{self.process.pid}/maps") as maps:
                return "libhunspell" in maps.read()

        time.sleep(2)
        self.assertFalse(spelling_loaded(), "no dictionaries for a page nobody types in")
        self.key("a")
        self.h.wait_for(spelling_loaded, "the spelling dictionaries")
        self.close()

    # --- permission prompts and notifications

    def answer_notification_prompt(self, mnemonic):
        self.assertEqual(self.wait_for_report("at load"), "default")
        before = self.page_share((0, 0, 400, 30))
        self.h.x.xdotool("mousemove", "--window", self.window, "300", "400", "click", "1")
        self.h.wait_for(lambda: self.page_share((0, 0, 400, 30)) < before - 0.5,
                        "the permission prompt above the page")
        self.h.screenshot(os.path.join(ARTEFACTS, "permission-prompt.png"))
        self.key(f"alt+{mnemonic}")
        answer = self.wait_for_report("answer")
        self.h.wait_for(lambda: self.page_share((0, 0, 400, 30)) > 0.9, "the prompt to go")
        return answer

    def forget_permissions(self):
        for file in self.permission_files():
            os.remove(file)

    def test_allowed_notifications_are_remembered_and_reach_the_desktop(self):
        self.forget_permissions()
        daemon = self.h.start(["/usr/bin/python3", NOTIFICATION_DAEMON],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE)
        try:
            self.assertEqual(daemon.stdout.readline().strip(), "ready")
            self.start(NOTIFICATION_PAGE)
            self.assertEqual(self.answer_notification_prompt("a"), "granted")
            notified = json.loads(daemon.stdout.readline())
            self.assertEqual((notified["summary"], notified["body"]),
                             ("Quorvane test", "a new message"))
            # A click on the notification brings the window back.
            self.h.x.xdotool("windowminimize", "--sync", self.window)
            self.h.wait_for(lambda: self.program_windows() == [], "the window minimized")
            daemon.stdin.write(f"click {notified['id']}\n")
            daemon.stdin.flush()
            self.h.wait_for(lambda: self.program_windows() == [self.window],
                            "the window back after the click")
            self.close()
        finally:
            daemon.kill()
            daemon.wait()
        [file] = self.permission_files()
        with open(file) as remembered:
            self.assertEqual(json.load(remembered),
                             {"https://quorvane.chat": {"notifications": True}})
        self.reports_before = len(self.h.requests(path="/report"))
        self.start(NOTIFICATION_PAGE)
        self.assertEqual(self.wait_for_report("at load"), "granted", "not asked again")
        self.close()

    def test_blocked_notifications_are_remembered(self):
        self.forget_permissions()
        self.start(NOTIFICATION_PAGE)
        self.assertEqual(self.answer_notification_prompt("b"), "denied")
        self.close()
        [file] = self.permission_files()
        with open(file) as remembered:
            self.assertEqual(json.load(remembered),
                             {"https://quorvane.chat": {"notifications": False}})
        # WebKit shows a page "default" for an origin it was told is refused;
        # what matters is that asking again is answered without a prompt.
        self.reports_before = len(self.h.requests(path="/report"))
        self.start(NOTIFICATION_PAGE)
        self.wait_for_report("at load")
        self.h.x.xdotool("mousemove", "--window", self.window, "300", "400", "click", "1")
        self.assertEqual(self.wait_for_report("answer"), "denied")
        self.assertGreater(self.page_share((0, 0, 400, 30)), 0.9, "no prompt")
        self.close()

    # --- downloads

    def test_a_download_never_overwrites_and_is_announced(self):
        downloads = os.path.join(self.h.home, "Downloads")
        os.makedirs(downloads, exist_ok=True)
        existing = os.path.join(downloads, "report.txt")
        with open(existing, "w") as file:
            file.write("old content")
        self.start(DOWNLOAD_PAGE)
        self.h.x.xdotool("mousemove", "--window", self.window, "300", "400", "click", "1")
        fresh = os.path.join(downloads, "report (1).txt")
        self.h.wait_for(lambda: os.path.exists(fresh) and read(fresh) == "new content",
                        "the download under a new name")
        self.assertEqual(read(existing), "old content")
        self.h.wait_for(lambda: self.page_share((0, 0, 400, 30)) < 0.5,
                        "the download notice above the page")
        self.h.screenshot(os.path.join(ARTEFACTS, "download-notice.png"))
        self.assertEqual(self.program_windows(), [self.window])
        self.close()


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("skipped: the end-to-end harness needs root for network namespaces")
        sys.exit(SKIPPED)
    if len(sys.argv) < 3:
        sys.exit(f"usage: {sys.argv[0]} PROGRAM ARTEFACTS [unittest arguments]")
    PROGRAM, ARTEFACTS = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    os.makedirs(ARTEFACTS, exist_ok=True)
    unittest.main(argv=[sys.argv[0], *sys.argv[3:]], verbosity=2)
