"""The profile as a daily user meets it: one home folder, the program
started again and again. Cookies (set by the server and by script), local
storage, IndexedDB and a remembered permission answer survive a normal close,
a session end (SIGTERM) and a kill -9; session cookies do not. A damaged
cookie store or answers file is set aside and a new one kept. The program's
folders are the user's alone, also those an earlier version left open; a
private web view keeps nothing on disk.

    python3 profile_test.py build/quorvane build/tests/private_profile_probe [unittest arguments]
"""

import json
import os
import re
import signal
import stat
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from harness import Response  # noqa: E402
from program_test import ProgramTest  # noqa: E402

SKIPPED = 77
PROGRAM = PRIVATE_PROBE = None  # from the command line

SERVICE = "quorvane.chat"
IDENTIFIER = "chat.quorvane.desktop"
CHAT_PATH = "/chat"
REPORT_PATH = "/report"
SESSION_COOKIE_PATH = "/session-cookie"
TIMEOUT = 30
MONTH = 30 * 24 * 3600
NOBODY = 65534

PERSISTENT_SERVER_COOKIE = f"server=kept; Max-Age={MONTH}; Secure; HttpOnly; Path=/"
SESSION_SERVER_COOKIE = "server_session=gone; Secure; HttpOnly; Path=/"

# On load the page reports what it finds ("found"). When SETTING it waits
# for a click, asks for the notification permission and reports the answer
# ("answer"), then sets a persistent and a session cookie by script (and has
# the server set a session cookie), local storage and an IndexedDB record,
# and reports "set". Otherwise it runs AFTER.
PAGE = f"""<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>profile</title>
<style>html, body {{ margin: 0; height: 100%; background: #306090; }}</style>
<script>
const report = (name, value) => fetch('{REPORT_PATH}', {{method: 'POST',
  headers: {{'Content-Type': 'application/json'}}, body: JSON.stringify({{name, value}})}});
const database = () => new Promise((resolve, reject) => {{
  const opening = indexedDB.open('kept', 1);
  opening.onupgradeneeded = () => opening.result.createObjectStore('records', {{keyPath: 'id'}});
  opening.onsuccess = () => resolve(opening.result);
  opening.onerror = () => reject(opening.error);
}});
const done = (request) => new Promise((resolve, reject) => {{
  request.onsuccess = () => resolve(request.result);
  request.onerror = () => reject(request.error);
}});
(async () => {{
  const db = await database();
  const record = await done(db.transaction('records').objectStore('records').get(1));
  // Sent before AFTER runs: a navigation it starts may cancel a fetch still
  // on its way.
  await report('found', {{
    cookies: document.cookie.split('; ').filter(Boolean).sort(),
    local: localStorage.getItem('kept'),
    record: record ? record.text : null,
    permission: Notification.permission,
  }});
  if (!SETTING) return AFTER;
  document.body.addEventListener('click', async () => {{
    report('answer', await Notification.requestPermission());
    await fetch('{SESSION_COOKIE_PATH}');
    document.cookie = 'script=kept; Max-Age={MONTH}; Secure; Path=/';
    document.cookie = 'script_session=gone; Secure; Path=/';
    localStorage.setItem('kept', 'yes');
    const writing = db.transaction('records', 'readwrite');
    writing.objectStore('records').put({{id: 1, text: 'kept'}});
    await new Promise((resolve) => {{ writing.oncomplete = resolve; }});
    report('set', true);
  }}, {{once: true}});
}})();
</script></head><body></body></html>"""
AWAY = "https://outside.example/away"

KEPT = {"cookies": ["script=kept"], "local": "yes", "record": "kept", "permission": "granted"}
EMPTY = {"cookies": [], "local": None, "record": None, "permission": "default"}


def html(text, cookie=None):
    headers = {"Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store"}
    if cookie:
        headers["Set-Cookie"] = cookie
    return Response(200, headers, text)


def tree(folder):
    """Every folder and file under folder (itself included)."""
    found = [folder]
    for parent, folders, files in os.walk(folder):
        found += [os.path.join(parent, name) for name in folders + files]
    return found


def mode(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


class Profile(ProgramTest):
    def setUp(self):
        super().setUp()
        self.serve({SERVICE: {
            CHAT_PATH: html(PAGE, cookie=PERSISTENT_SERVER_COOKIE),
            SESSION_COOKIE_PATH: Response(204, {"Set-Cookie": SESSION_SERVER_COOKIE,
                                                "Cache-Control": "no-store"}, b""),
            REPORT_PATH: Response(204, {"Cache-Control": "no-store"}, b""),
        }})

    # --- helpers

    def folders(self, home):
        """The program's own folders: configuration, data and the cache in it."""
        data = f"{home}/.local/share/{IDENTIFIER}"
        return [f"{home}/.config/{IDENTIFIER}", data, f"{data}/cache"]

    def reports(self, name):
        return [json.loads(request.body)["value"]
                for request in self.h.requests()[self.request_mark:]
                if request.path == REPORT_PATH and json.loads(request.body)["name"] == name]

    def wait_for_report(self, name):
        try:
            return self.h.wait_for(lambda: self.reports(name), f"the page's '{name}'",
                                   TIMEOUT)[0]
        except TimeoutError as error:
            self.fail(f"{error}; running: {self.process.poll() is None}; {self.log_tail()}")

    def start(self, program=None, home=None, setting=False, after="null", env=None):
        """Starts on home with the chat page; returns what the page found."""
        text = PAGE.replace("SETTING", json.dumps(setting)).replace("AFTER", after)
        self.h.route(SERVICE, CHAT_PATH, html(text, cookie=PERSISTENT_SERVER_COOKIE))
        self.launch(program or PROGRAM, home, env)
        return self.wait_for_report("found")

    def set_everything(self, answer="granted"):
        """Clicks, allows the notification prompt (its Allow button's
        mnemonic until the page has the answer) and waits until the page has
        set its cookies and storage."""
        x = self.h.x.xdotool
        x("windowactivate", "--sync", self.window, check=False)
        x("mousemove", "--window", self.window, "300", "400", "click", "1")
        deadline = time.monotonic() + TIMEOUT
        while not self.reports("answer") and time.monotonic() < deadline:
            x("key", "--clearmodifiers", "alt+a", check=False)
            time.sleep(0.5)
        self.assertEqual(self.wait_for_report("answer"), answer)
        self.wait_for_report("set")

    def cookie_header(self):
        """The cookies the page's last request to the chat page carried."""
        request = self.h.requests(host=SERVICE, path=CHAT_PATH)[-1]
        cookies = request.headers.get("Cookie", "")
        return sorted(cookie for cookie in cookies.split("; ") if cookie)

    def end(self, how):
        if self.process.poll() is not None:
            return
        if how == "close":
            self.h.x.close_window(self.window)
        elif how == "SIGTERM":
            self.process.send_signal(signal.SIGTERM)
        else:
            self.process.kill()
        self.process.wait(timeout=TIMEOUT)
        if how != "kill -9":
            self.assertEqual(self.process.returncode, 0, self.log_tail())
        # The engine's helper processes notice the end and go; the next start
        # must not share the profile with them.
        self.h.wait_for(lambda: not self.processes_on_home(), "the engine's processes to end",
                        TIMEOUT)

    def processes_on_home(self):
        """Processes whose environment names this run's home: the program's
        and the engine's helpers."""
        found = []
        for entry in os.listdir("/proc"):
            try:
                with open(f"/proc/{entry}/environ", "rb") as environ:
                    if f"HOME={self.home}".encode() in environ.read().split(b"\0"):
                        found.append(int(entry))
            except (OSError, ValueError):
                pass
        return found

    def readable_by_others(self, paths):
        """Which of paths another user can list (folders) or read (files), with
        the home's own folders on the way made passable for the test."""
        walk = [self.h.folder, self.home, f"{self.home}/.config", f"{self.home}/.local",
                f"{self.home}/.local/share"]
        before = {folder: mode(folder) for folder in walk}
        try:
            for folder in walk:
                os.chmod(folder, before[folder] | 0o711)
            check = ("import json, os, sys\n"
                     "opened = []\n"
                     "for path in json.load(sys.stdin):\n"
                     "    try:\n"
                     "        os.listdir(path) if os.path.isdir(path) else open(path).close()\n"
                     "        opened.append(path)\n"
                     "    except OSError:\n"
                     "        pass\n"
                     "print(json.dumps(opened))\n")
            result = subprocess.run(
                ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups",
                 sys.executable, "-c", check], input=json.dumps(paths), capture_output=True,
                text=True, check=True)
            return json.loads(result.stdout)
        finally:
            for folder in walk:
                os.chmod(folder, before[folder])

    # --- tests

    def test_everything_survives_a_close_a_session_end_and_a_kill_but_session_cookies(self):
        for how in ("close", "SIGTERM", "kill -9"):
            with self.subTest(how):
                home = self.fresh_home()
                try:
                    self.assertEqual(self.start(home=home, setting=True), EMPTY)
                    self.set_everything()
                    if how == "kill -9":
                        time.sleep(1)
                    self.end(how)

                    self.assertEqual(self.start(home=home), KEPT)
                    self.assertEqual(self.cookie_header(), ["script=kept", "server=kept"])
                    self.end("close")
                    # And the day after.
                    self.assertEqual(self.start(home=home), KEPT)
                finally:
                    self.end("SIGTERM")

    def test_the_programs_folders_and_files_are_the_users_alone(self):
        self.start(setting=True)
        self.set_everything()
        # A move, so that the window state is saved too.
        self.h.x.xdotool("windowmove", "--sync", self.window, "40", "60", check=False)
        self.end("close")
        state = f"{self.home}/.config/{IDENTIFIER}/.window-state.json"
        permissions = f"{self.home}/.local/share/{IDENTIFIER}/permissions.json"
        for folder in self.folders(self.home):
            self.assertEqual(mode(folder), 0o700, folder)
        for written in (state, permissions):
            self.assertEqual(mode(written), 0o600, written)
        inside = [path for folder in self.folders(self.home) for path in tree(folder)]
        self.assertIn(f"{self.home}/.local/share/{IDENTIFIER}/cookies.sqlite", inside)
        self.assertEqual(self.readable_by_others(inside), [])

    def test_an_open_profile_of_an_earlier_version_is_made_private_and_kept(self):
        self.start(setting=True)
        self.set_everything()
        self.end("close")
        home = self.home
        for folder in self.folders(home):
            os.chmod(folder, 0o755)
        self.assertEqual(self.start(home=home), KEPT)
        for folder in self.folders(home):
            self.assertEqual(mode(folder), 0o700, folder)
        self.end("close")
        self.assertEqual(self.program_output(), "")

    def test_a_damaged_cookie_store_and_answers_file_are_set_aside_and_started_anew(self):
        home = self.fresh_home()
        data = f"{home}/.local/share/{IDENTIFIER}"
        os.makedirs(data)
        # Zeros where the store was (a crash of the file system), its journal,
        # and answers cut off.
        damaged = {"cookies.sqlite": bytes(8192), "cookies.sqlite-journal": b"old pages" * 64,
                   "permissions.json": b'{"https://quorvane.chat": {"notifica'}
        for name, content in damaged.items():
            with open(os.path.join(data, name), "wb") as file:
                file.write(content)
            os.chmod(os.path.join(data, name), 0o644)
        before = time.strftime("%Y%m%dT%H%M%SZ", time.gmtime())
        self.assertEqual(self.start(home=home, setting=True), EMPTY)
        self.set_everything()
        self.end("close")
        after = time.strftime("%Y%m%dT%H%M%SZ", time.gmtime())

        stamps = {re.fullmatch(r"cookies\.sqlite\.damaged-(\d{8}T\d{6}Z)", name)
                  for name in os.listdir(data)} - {None}
        self.assertEqual(len(stamps), 1, os.listdir(data))
        stamp = stamps.pop().group(1)
        self.assertTrue(before <= stamp <= after, (before, stamp, after))
        aside = {"cookies.sqlite": f"cookies.sqlite.damaged-{stamp}",
                 "cookies.sqlite-journal": f"cookies.sqlite.damaged-{stamp}-journal",
                 "permissions.json": f"permissions.json.damaged-{stamp}"}
        for name, content in damaged.items():
            with open(os.path.join(data, aside[name]), "rb") as file:
                self.assertEqual(file.read(), content, name)
            self.assertEqual(mode(os.path.join(data, aside[name])), 0o600, name)
        self.assertEqual(self.program_output().splitlines(), [
            f'quorvane: set aside "{data}/cookies.sqlite" as "{data}/{aside["cookies.sqlite"]}": '
            "it is not an SQLite database; a new one is started",
            f'quorvane: set aside "{data}/cookies.sqlite-journal" as '
            f'"{data}/{aside["cookies.sqlite-journal"]}" with its database',
            f'quorvane: set aside "{data}/permissions.json" as '
            f'"{data}/{aside["permissions.json"]}": it is not a JSON object; a new one is started',
        ])

        # What was set after the start is kept, and the new store stays.
        self.assertEqual(self.start(home=home), KEPT)
        self.assertEqual(self.cookie_header(), ["script=kept", "server=kept"])
        self.end("close")
        self.assertEqual(self.program_output(), "")
        self.assertEqual(sorted(name for name in os.listdir(data) if "damaged" in name),
                         sorted(aside.values()))

    def test_a_linked_data_folder_is_used_left_alone_and_reported(self):
        home = self.fresh_home()
        elsewhere = os.path.join(home, "elsewhere")
        os.makedirs(elsewhere, 0o755)
        os.chmod(elsewhere, 0o755)
        os.makedirs(f"{home}/.local/share", exist_ok=True)
        os.symlink(elsewhere, f"{home}/.local/share/{IDENTIFIER}")
        self.start(home=home, setting=True)
        self.set_everything()
        self.end("close")
        self.assertTrue(os.path.exists(os.path.join(elsewhere, "cookies.sqlite")))
        self.assertEqual(mode(elsewhere), 0o755)
        self.assertEqual(self.program_output().splitlines(),
                         [f'quorvane: left "{home}/.local/share/{IDENTIFIER}" as it is: '
                          "it is a symbolic link"])

    def test_a_private_web_view_keeps_nothing_on_disk(self):
        home = self.fresh_home()
        temporary = os.path.join(home, "tmp")
        os.mkdir(temporary)
        env = {"TMPDIR": temporary}
        found = self.start(PRIVATE_PROBE, home=home, setting=True, env=env)
        self.assertEqual((found["cookies"], found["local"], found["record"]), ([], None, None))
        # Nothing to remember answers in: a private web view is refused.
        self.set_everything(answer="denied")
        self.end("close")
        self.assertEqual([path for path in tree(home)
                          if "cookie" in os.path.basename(path).lower()], [])
        self.assertFalse(os.path.exists(f"{home}/.local/share/{IDENTIFIER}"))

        # The content rules still stop a refused top-level load and the
        # policy hands it out, though their folder is gone.
        found = self.start(PRIVATE_PROBE, home=home, after=f"location.href = '{AWAY}'", env=env)
        self.assertEqual((found["cookies"], found["local"], found["record"]), ([], None, None))
        self.assertEqual(self.cookie_header(), [])
        self.h.wait_for(lambda: AWAY in self.h.opened(), "the address handed out", TIMEOUT)
        self.assertEqual(self.h.requests(host="outside.example"), [])
        self.end("close")
        self.assertEqual(os.listdir(temporary), [])


def main():
    global PROGRAM, PRIVATE_PROBE
    if os.geteuid() != 0:
        print("skipped: the end-to-end harness needs root", file=sys.stderr)
        sys.exit(SKIPPED)
    PROGRAM, PRIVATE_PROBE = (os.path.abspath(path) for path in sys.argv[1:3])
    unittest.main(argv=[sys.argv[0], *sys.argv[3:]], verbosity=2)


if __name__ == "__main__":
    main()
