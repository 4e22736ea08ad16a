"""The end-to-end harness itself: names, TLS, routes, the default handler, the
X session and the clean-up, checked with curl, gio and X tools in place of
the program."""

import os
import signal
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from harness import ChatHarness, Response, redirect  # noqa: E402

SKIPPED = 77  # ctest's SKIP_RETURN_CODE for this test
CHAT = "https://quorvane.chat/chat"


def echo(request):
    return Response(201, {"Content-Type": "text/plain"}, f"{request.method} {request.body!r}")


def leftovers(namespace, folder):
    return [path for path in (f"/run/netns/{namespace}", f"/etc/netns/{namespace}", folder)
            if os.path.exists(path)]


class Harness(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.h = ChatHarness(routes={
            "quorvane.chat": {"/old": redirect(CHAT), "/teapot": (418, {}, "short and stout")},
            "app.quorvane.chat": {"/echo": echo},
        })

    @classmethod
    def tearDownClass(cls):
        cls.h.close()

    def curl(self, *arguments):
        return self.h.run(["curl", "--silent", "--show-error", "--max-time", "10", *arguments])

    def test_the_chat_page_comes_over_verified_tls(self):
        result = self.curl("--fail", "--write-out", "\n%{ssl_verify_result}", CHAT)
        self.assertEqual(result.returncode, 0, result.stderr)
        page, verify_result = result.stdout.rsplit("\n", 1)
        self.assertIn("<title>Quorvane test chat</title>", page)
        self.assertEqual(verify_result, "0")

    def test_every_listed_host_is_served_with_a_valid_certificate(self):
        for host in ("www.quorvane.chat", "app.quorvane.chat", "auth.quorvane.chat",
                     "github.com", "challenges.cloudflare.com", "accounts.google.com",
                     "outside.example", "www.outside.example"):
            result = self.curl("--output", "/dev/null", "--write-out", "%{http_code}",
                               f"https://{host}/nothing-here")
            self.assertEqual((result.returncode, result.stdout), (0, "404"), host)

    def test_only_the_namespace_trusts_the_test_ca(self):
        with open(self.h.ca_certificate) as file:
            ca = file.read()
        public = "/etc/ssl/certs/ca-certificates.crt"  # read outside the namespace
        if os.path.exists(public):
            with open(public) as file:
                self.assertNotIn(ca, file.read())
        with tempfile.NamedTemporaryFile("w", suffix=".crt") as public_only:
            if os.path.exists(public):
                with open(public) as file:
                    public_only.write(file.read())
            public_only.flush()
            failures = len(self.h.server.tls_failures)
            result = self.curl("--cacert", public_only.name, CHAT)
        self.assertIn(result.returncode, (60, 77), result.stderr)  # untrusted / no CA
        self.assertGreater(len(self.h.server.tls_failures), failures)

    def test_names_outside_the_list_do_not_resolve_and_nothing_leaves(self):
        self.assertEqual(self.curl("https://example.com/").returncode, 6)  # cannot resolve
        self.assertEqual(self.curl("--connect-timeout", "3", "https://1.1.1.1/").returncode,
                         7)  # cannot connect: no route out

    def test_a_redirect_route(self):
        result = self.curl("--output", "/dev/null", "--write-out",
                           "%{http_code} %{redirect_url}", "https://quorvane.chat/old")
        self.assertEqual(result.stdout, f"302 {CHAT}")
        followed = self.curl("--location", "https://quorvane.chat/old")
        self.assertIn("<title>Quorvane test chat</title>", followed.stdout)

    def test_tuple_and_callable_routes_and_recorded_requests(self):
        teapot = self.curl("--write-out", " %{http_code}", "https://quorvane.chat/teapot?q=1")
        self.assertEqual(teapot.stdout, "short and stout 418")
        echoed = self.curl("--header", "X-Check: yes", "--data", "hello",
                           "https://app.quorvane.chat/echo")
        self.assertEqual(echoed.stdout, "POST b'hello'")
        [request] = self.h.requests(host="app.quorvane.chat", path="/echo")
        self.assertEqual((request.scheme, request.method, request.body),
                         ("https", "POST", b"hello"))
        self.assertEqual(request.headers["X-Check"], "yes")
        self.assertEqual(self.h.requests(host="quorvane.chat", path="/teapot")[0].path,
                         "/teapot?q=1")

    def test_plain_http(self):
        result = self.curl("--fail", "http://outside.example/plain")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.h.requests(host="outside.example", path="/plain")[-1].scheme,
                         "http")

    def test_gio_open_reaches_the_recorder(self):
        urls = ["https://outside.example/x", "http://outside.example/y", "mailto:a@b.c"]
        for url in urls:
            result = self.h.run(["gio", "open", url])
            self.assertEqual(result.returncode, 0, result.stderr)
        self.h.wait_for(lambda: all(url in self.h.opened() for url in urls), "the recorder")
        self.assertNotIn("DBUS_SESSION_BUS_ADDRESS", self.h.env)  # GIO needs no bus for it

    def test_the_program_environment_is_private(self):
        env = self.h.env
        self.assertTrue(env["HOME"].startswith(self.h.folder))
        for variable in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                         "XDG_STATE_HOME", "XDG_RUNTIME_DIR"):
            self.assertTrue(env[variable].startswith(self.h.folder), variable)
        self.assertEqual(env["DISPLAY"], self.h.x.display)

    def test_the_x_session_runs_inside_the_namespace(self):
        self.assertEqual(self.h.x.xdotool("getdisplaygeometry"), "1920 1080")
        xvfb = self.h.x.processes[0].pid
        self.assertEqual(os.stat(f"/proc/{xvfb}/ns/net").st_ino,
                         os.stat(f"/run/netns/{self.h.namespace}").st_ino)

    def test_screenshots_read_colours(self):
        self.assertEqual(self.h.run(["xsetroot", "-solid", "#3366cc"]).returncode, 0)
        with tempfile.TemporaryDirectory() as folder:
            shot = self.h.screenshot(os.path.join(folder, "screen.png"))
            with open(os.path.join(folder, "screen.png"), "rb") as png:
                self.assertEqual(png.read(8), b"\x89PNG\r\n\x1a\n")
        self.assertEqual((shot.width, shot.height), (1920, 1080))
        self.assertEqual(shot.pixel(10, 10), (0x33, 0x66, 0xcc))
        self.assertEqual(shot.fraction("#3366cc", (0, 0, 200, 100)), 1.0)
        self.assertEqual(shot.fraction("#20a060", (0, 0, 200, 100)), 0.0)


class SessionBus(unittest.TestCase):
    def test_a_private_session_bus_on_request(self):
        with ChatHarness(session_bus=True) as h:
            result = h.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                            "--object-path", "/org/freedesktop/DBus",
                            "--method", "org.freedesktop.DBus.GetId"])
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertTrue(h.env["DBUS_SESSION_BUS_ADDRESS"].startswith("unix:path="))
            self.assertNotIn("DBUS_SESSION_BUS_ADDRESS", os.environ)


class CleanUp(unittest.TestCase):
    def start_owner(self):
        """A separate process owning a harness, for signals and crashes."""
        code = textwrap.dedent(f"""
            import sys, time
            sys.path.insert(0, {HERE!r})
            from harness import ChatHarness
            with ChatHarness() as h:
                print(h.namespace, h.folder, flush=True)
                time.sleep(60)
            """)
        owner = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, text=True)
        with owner.stdout:
            namespace, folder = owner.stdout.readline().split()
        return owner, namespace, folder

    def test_closing_removes_everything(self):
        h = ChatHarness()
        started = [process.pid for process in h.x.processes]
        h.run(["gio", "open", "https://outside.example/x"])
        h.close()
        self.assertEqual(leftovers(h.namespace, h.folder), [])
        for pid in started:
            self.assertFalse(os.path.exists(f"/proc/{pid}"), pid)

    def test_signals_remove_everything(self):
        for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            owner, namespace, folder = self.start_owner()
            owner.send_signal(signum)
            owner.wait(timeout=30)
            self.assertEqual(leftovers(namespace, folder), [], signum)

    def test_leftovers_of_a_killed_run_are_removed_by_the_next(self):
        owner, namespace, folder = self.start_owner()
        owner.kill()
        owner.wait()
        self.assertEqual(len(leftovers(namespace, folder)), 3)
        with ChatHarness():
            self.assertEqual(leftovers(namespace, folder), [])


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("skipped: the end-to-end harness needs root for network namespaces")
        sys.exit(SKIPPED)
    unittest.main(argv=sys.argv[:1], verbosity=2)
