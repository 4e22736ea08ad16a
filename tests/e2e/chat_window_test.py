"""The real program's chat window against local stand-in sites: what it shows,
which navigations stay inside, which go to the default handler, which are
dropped, and how the page and the user end it.

Every test starts the program afresh, with a home folder of its own, on the
page it needs as https://quorvane.chat/chat; the harness (network namespace,
sites, default handler, X session) is shared by the tests of a class.

    python3 chat_window_test.py build/quorvane [unittest arguments]
"""

import html
import os
import signal
import sys
import threading
import time
import unittest
from urllib.parse import urlsplit

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from harness import Response, redirect  # noqa: E402
from program_test import ProgramTest, program_from_command_line  # noqa: E402

PROGRAM = None  # from the command line

CHAT_PATH = "/chat"
IDENTIFIER = "chat.quorvane.desktop"
GREEN = "#20a060"  # the chat pages
ORANGE = "#e07020"  # the outside site (pages/outside.example)
PURPLE = "#6040c0"  # GitHub's sign-in page (pages/github.com)
BLUE = "#3060d0"
YELLOW = "#d0c020"
RED = "#c03060"
TEAL = "#20a0c0"
GREY = "#808080"  # a page's "my script ran" signal
BLACK = "#000000"
SCREEN_BACKGROUND = "#3366cc"

WINDOW_SIZE = (1280, 820)
# Parts of a test page (relative to the window's inside) that only its
# background covers, and the stand-in chat page's iframe.
OPEN_AREA = (800, 300, 400, 400)
FRAME_AREA = (430, 30, 280, 180)
# A test page in that iframe: its first item's centre, and the area below it.
FRAME_LINK = (420 + 100, 20 + 40)
BELOW_FRAME_LINK = (450, 100, 250, 100)

SETTLE = 1.5  # how long something that must not happen gets, once the program reacted
TIMEOUT = 20


def slot(index):
    """The centre of a test page's item number index (see page())."""
    return 200, 40 + 60 * index


def link(href, text="link", target=None):
    target = f' target="{target}"' if target else ""
    return f'<a href="{html.escape(href)}"{target}>{html.escape(text)}</a>'


def button(onclick, text="button"):
    return f'<button type="button" onclick="{html.escape(onclick)}">{html.escape(text)}</button>'


def form(action, method="post", text="send"):
    return (f'<form method="{method}" action="{html.escape(action)}">'
            f'<input type="hidden" name="message" value="hello">'
            f'<button type="submit">{html.escape(text)}</button></form>')


def page(colour, *items, title="Quorvane test page", script=""):
    """A page in one colour with its items (links, buttons, forms) stacked at
    fixed places: item i covers (20, 20 + 60 i)-(370, 60 + 60 i), centre slot(i)."""
    placed = "\n".join(f'<div class="item" style="top: {20 + 60 * i}px">{item}</div>'
                       for i, item in enumerate(items))
    body = f"""<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>{html.escape(title)}</title>
<style>
  html, body {{ margin: 0; height: 100%; background: {colour}; font: 16px sans-serif;
               overflow: hidden; }}
  .item {{ position: absolute; left: 20px; width: 350px; height: 40px; }}
  .item a, .item button, .item form {{ display: block; box-sizing: border-box; width: 100%;
      height: 100%; margin: 0; padding: 0 10px; border: 0; background: #ffffff;
      color: #000000; text-align: left; line-height: 40px; text-decoration: none; }}
</style>
</head>
<body>
{placed}
<script>{script}</script>
</body>
</html>
"""
    return Response(200, {"Content-Type": "text/html; charset=utf-8",
                          "Cache-Control": "no-store"}, body)


class ChatWindowTest(ProgramTest):
    """Starts the program for each test, on a fresh home folder."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # Not black, so that black seen in the window is the window's own.
        cls.h.run(["xsetroot", "-solid", SCREEN_BACKGROUND], check=True)

    def start(self, routes=None, expect=GREEN, area=OPEN_AREA, home=None):
        """Serves routes (host -> path -> answer; None keeps the stand-in
        pages), starts the program (on a fresh home unless given) and waits
        until area of its window shows the colour expect (None: only for the
        window)."""
        self.serve(routes or {})
        self.opened_mark = len(self.h.opened())
        self.launch(PROGRAM, home)
        if expect:
            self.wait_for_colour(expect, area, "the first page")

    # What the program did since it started.

    def requests(self, host, path):
        return [r for r in self.h.requests()[self.request_mark:]
                if r.host == host and path in (r.path, urlsplit(r.path).path)]

    def opened(self):
        return self.h.opened()[self.opened_mark:]

    def wait_for_request(self, host, path):
        return self.h.wait_for(lambda: self.requests(host, path),
                               f"a request for {host}{path}", TIMEOUT)

    def wait_for_opened(self, url):
        self.h.wait_for(lambda: url in self.opened(), f"{url} handed to the default handler",
                        TIMEOUT)

    # The window.

    def screenshot(self):
        # xwd fails now and then when a window goes away while it reads the
        # screen (the page's window.close(), for one); a second read succeeds.
        for attempt in range(3):
            try:
                return self.h.screenshot()
            except RuntimeError:
                if attempt == 2:
                    raise
                time.sleep(0.2)

    def inside(self):
        """The window's inside on the screen: (x, y, width, height)."""
        return self.h.x.window_geometry(self.window)

    def fraction(self, colour, area, shot=None):
        """The share of area (x, y, width, height inside the window) in colour."""
        x, y, width, height = area
        left, top = self.inside()[:2]
        shot = shot or self.screenshot()
        return shot.fraction(colour, (left + x, top + y, width, height))

    def wait_for_colour(self, colour, area, what, share=0.98):
        try:
            self.h.wait_for(lambda: self.fraction(colour, area) >= share,
                            f"{what} ({colour} at {area})", TIMEOUT)
        except TimeoutError as error:
            self.fail(f"{error}; running: {self.process.poll() is None}; {self.log_tail()}")

    def assert_shows(self, colour, area=OPEN_AREA, what="the page"):
        share = self.fraction(colour, area)
        self.assertGreaterEqual(share, 0.98, f"{what}: only {share:.0%} of {area} is {colour}")

    def assert_running_with_one_window(self):
        self.assertIsNone(self.process.poll(), f"the program ended; {self.log_tail()}")
        self.assertEqual(self.h.x.visible_windows(self.process.pid), [self.window])

    def click(self, x, y):
        self.h.x.xdotool("mousemove", "--window", self.window, str(x), str(y), "click", "1")

    def click_slot(self, index):
        self.click(*slot(index))

    @staticmethod
    def settle():
        time.sleep(SETTLE)


class Window(ChatWindowTest):
    def test_the_chat_page_fills_the_window_which_keeps_its_own_title(self):
        self.start()
        self.wait_for_request("quorvane.chat", CHAT_PATH)
        self.assert_shows(GREEN, (0, 0, 10, WINDOW_SIZE[1]), "the page's left edge")
        self.assert_shows(GREEN, (WINDOW_SIZE[0] - 10, 0, 10, WINDOW_SIZE[1]),
                          "the page's right edge")
        self.assert_shows(GREEN, (0, WINDOW_SIZE[1] - 10, WINDOW_SIZE[0], 10),
                          "the page's bottom edge")
        self.assertEqual(self.h.x.xdotool("getwindowname", self.window), "Quorvane")

    def test_a_title_set_by_the_page_does_not_become_the_window_title(self):
        script = """setTimeout(() => {
                      document.title = "Changed by the page";
                      document.body.style.background = "#808080";
                    }, 300);"""
        self.start({"quorvane.chat": {CHAT_PATH: page(GREEN, title="Page title",
                                                      script=script)}}, expect=None)
        self.wait_for_colour(GREY, OPEN_AREA, "the page's script")
        self.settle()
        self.assertEqual(self.h.x.xdotool("getwindowname", self.window), "Quorvane")

    def test_the_window_is_1280_by_820_and_centred(self):
        self.start()
        inside = x, y, width, height = self.inside()
        self.assertEqual((width, height), WINDOW_SIZE)
        screen_width, screen_height = map(int, self.h.x.xdotool("getdisplaygeometry").split())
        # The window manager's frame (title bar, border) may shift the inside a little.
        self.assertLessEqual(abs(x + width / 2 - screen_width / 2), 16, inside)
        self.assertLessEqual(abs(y + height / 2 - screen_height / 2), 16, inside)

    def test_the_window_is_black_until_the_page_arrives(self):
        release = threading.Event()

        def slow_chat(request):
            release.wait(TIMEOUT)
            return page(GREEN)

        self.addCleanup(release.set)
        self.start({"quorvane.chat": {CHAT_PATH: slow_chat}}, expect=None)
        self.wait_for_request("quorvane.chat", CHAT_PATH)
        self.wait_for_colour(BLACK, (0, 0, 640, 410), "a black window (top left)", share=1.0)
        self.settle()
        shot = self.screenshot()
        for area in ((0, 0, 640, 410), (640, 410, 640, 410)):
            self.assertEqual(self.fraction(BLACK, area, shot), 1.0, f"black at {area}")
        release.set()
        self.wait_for_colour(GREEN, OPEN_AREA, "the page once it arrives")

    def test_window_close_by_the_page_removes_the_page_but_not_the_window(self):
        self.start({"quorvane.chat": {CHAT_PATH: page(GREEN, button("window.close()",
                                                                    "Close"))}})
        self.click_slot(0)
        self.wait_for_colour(BLACK, OPEN_AREA, "the window without its page")
        self.settle()
        shot = self.screenshot()
        for area in ((0, 0, 400, 300), OPEN_AREA, (0, 410, 1280, 410)):
            self.assertEqual(self.fraction(BLACK, area, shot), 1.0, f"black at {area}")
        self.assert_running_with_one_window()
        self.assertEqual(self.h.x.xdotool("getwindowname", self.window), "Quorvane")

    def test_the_window_closes_normally_after_the_page_closed_itself(self):
        self.start({"quorvane.chat": {CHAT_PATH: page(GREEN, button("window.close()",
                                                                    "Close"))}})
        self.click_slot(0)
        self.wait_for_colour(BLACK, OPEN_AREA, "the window without its page")
        self.h.x.close_window(self.window)
        self.assertEqual(self.process.wait(timeout=TIMEOUT), 0, self.log_tail())

    def test_closing_the_window_ends_the_program_with_zero(self):
        self.start()
        self.h.x.close_window(self.window)
        self.assertEqual(self.process.wait(timeout=TIMEOUT), 0, self.log_tail())
        self.assertEqual(self.h.x.visible_windows(self.process.pid), [])

    def test_sigterm_ends_the_program_with_zero(self):
        self.start()
        self.process.send_signal(signal.SIGTERM)
        self.assertEqual(self.process.wait(timeout=TIMEOUT), 0, self.log_tail())


class ChatPageLinks(ChatWindowTest):
    """The stand-in chat page's links, clicked where the page puts them."""

    OUTSIDE, MAIL, PHONE, GITHUB, PLAIN = ((200, 40), (200, 100), (200, 160), (200, 220),
                                           (200, 280))

    def assert_stays_on_the_chat_page(self):
        self.settle()
        self.assert_shows(GREEN, OPEN_AREA, "the chat page")
        self.assert_running_with_one_window()

    def test_an_outside_link_goes_to_the_default_handler_without_a_request(self):
        self.start()
        self.click(*self.OUTSIDE)
        self.wait_for_opened("https://outside.example/from-chat")
        self.assert_stays_on_the_chat_page()
        self.assertEqual(self.requests("outside.example", "/from-chat"), [])
        self.assertEqual(self.opened(), ["https://outside.example/from-chat"])

    def test_a_mailto_link_goes_to_the_default_handler(self):
        self.start()
        self.click(*self.MAIL)
        self.wait_for_opened("mailto:someone@outside.example")
        self.assert_stays_on_the_chat_page()
        self.assertEqual(self.opened(), ["mailto:someone@outside.example"])

    def test_a_tel_link_opens_nothing(self):
        self.start()
        self.click(*self.PHONE)
        self.settle()
        self.assert_shows(GREEN, OPEN_AREA, "the chat page")
        # The program still reacts to clicks: a mailto link after it is handed out.
        self.click(*self.MAIL)
        self.wait_for_opened("mailto:someone@outside.example")
        self.assert_stays_on_the_chat_page()
        self.assertEqual(self.opened(), ["mailto:someone@outside.example"])

    def test_a_plain_http_outside_link_goes_to_the_default_handler(self):
        self.start()
        self.click(*self.PLAIN)
        self.wait_for_opened("http://outside.example/plain")
        self.assert_stays_on_the_chat_page()
        self.assertEqual(self.requests("outside.example", "/plain"), [])
        self.assertEqual(self.opened(), ["http://outside.example/plain"])

    def test_github_sign_in_stays_inside(self):
        self.start()
        self.click(*self.GITHUB)
        self.wait_for_colour(PURPLE, OPEN_AREA, "GitHub's sign-in page")
        [request] = self.requests("github.com", "/login/oauth/authorize")
        self.assertEqual(request.path, "/login/oauth/authorize?client_id=quorvane-test")
        self.settle()
        self.assertEqual(self.opened(), [])
        self.assert_running_with_one_window()

    def test_the_outside_frame_loads_inside_the_page(self):
        self.start()
        self.wait_for_request("outside.example", "/frame")
        self.wait_for_colour(ORANGE, FRAME_AREA, "the outside site in the frame")
        self.settle()
        self.assert_shows(GREEN, OPEN_AREA, "the chat page around the frame")
        self.assertEqual(self.opened(), [])


class NavigationPolicy(ChatWindowTest):
    """Test pages served as the chat page, with the links, forms and scripts
    each test needs."""

    def chat_with(self, *items, script="", routes=None, home=None):
        """Starts on a chat page with these items; routes adds more pages."""
        all_routes = {"quorvane.chat": {CHAT_PATH: page(GREEN, *items, script=script)}}
        for host, paths in (routes or {}).items():
            all_routes.setdefault(host, {}).update(paths)
        self.start(all_routes, home=home)

    def assert_goes_out_without_a_request(self, url, paths=None):
        """After a click: url reaches the default handler, the window keeps the
        chat page and the outside server never sees the address."""
        self.wait_for_opened(url)
        self.settle()
        self.assert_shows(GREEN, OPEN_AREA, "the chat page")
        self.assert_running_with_one_window()
        parts = urlsplit(url)
        for path in paths or [parts.path]:
            self.assertEqual(self.requests(parts.hostname, path), [], f"{parts.hostname}{path}")
        self.assertEqual(self.opened(), [url])

    def assert_stays_inside(self, host, path, colour):
        self.wait_for_colour(colour, OPEN_AREA, f"{host}{path} in the window")
        self.assertTrue(self.requests(host, path), f"a request for {host}{path}")
        self.settle()
        self.assertEqual(self.opened(), [])
        self.assert_running_with_one_window()

    # Redirects.

    def test_a_redirect_from_the_service_to_an_outside_site_goes_out_without_a_request(self):
        self.chat_with(link("/go-out"), routes={
            "quorvane.chat": {"/go-out": redirect("https://outside.example/landing")}})
        self.click_slot(0)
        self.wait_for_request("quorvane.chat", "/go-out")
        self.assert_goes_out_without_a_request("https://outside.example/landing")

    def test_redirects_out_are_stopped_on_later_starts_with_the_rules_compiled_once(self):
        compiled_before = None
        for day in ("first", "after an update", "after that"):
            with self.subTest(day):
                self.chat_with(link("/go-out"), home=compiled_before and self.home, routes={
                    "quorvane.chat": {"/go-out": redirect("https://outside.example/landing")}})
                self.click_slot(0)
                self.wait_for_request("quorvane.chat", "/go-out")
                self.assert_goes_out_without_a_request("https://outside.example/landing")
                self.stop_program()
                self.assertEqual(self.process.returncode, 0, self.log_tail())
                folder = f"{self.home}/.local/share/{IDENTIFIER}/content-rules"
                compiled = {name: os.stat(f"{folder}/{name}").st_mtime_ns
                            for name in os.listdir(folder)}
                self.assertEqual(len(compiled), 1, f"{compiled}; {self.log_tail()}")
                if day == "first":
                    # As if an earlier version with other rules had compiled them.
                    [name] = compiled
                    os.rename(f"{folder}/{name}", f"{folder}/{name[:-4]}dead")
                elif day == "after that":
                    # Loaded, not compiled again.
                    self.assertEqual(compiled, compiled_before)
                compiled_before = compiled

    def test_a_redirect_within_the_service_is_followed(self):
        self.chat_with(link("/hop"), routes={
            "quorvane.chat": {"/hop": redirect("https://app.quorvane.chat/landing")},
            "app.quorvane.chat": {"/landing": page(BLUE)}})
        self.click_slot(0)
        self.assert_stays_inside("app.quorvane.chat", "/landing", BLUE)
        self.assertTrue(self.requests("quorvane.chat", "/hop"))

    # GitHub: only its sign-in pages stay inside.

    def test_github_session_pages_stay_inside(self):
        self.chat_with(link("https://github.com/sessions/two-factor"),
                       routes={"github.com": {"/sessions/two-factor": page(PURPLE)}})
        self.click_slot(0)
        self.assert_stays_inside("github.com", "/sessions/two-factor", PURPLE)

    def test_the_rest_of_github_goes_out_without_a_request(self):
        self.chat_with(link("https://github.com/"), link("https://github.com/quorvane"),
                       routes={"github.com": {"/": page(PURPLE), "/quorvane": page(PURPLE)}})
        self.click_slot(0)
        self.assert_goes_out_without_a_request("https://github.com/")
        self.opened_mark = len(self.h.opened())
        self.click_slot(1)
        self.assert_goes_out_without_a_request("https://github.com/quorvane")

    # The service's subdomains and the sign-in and bot-check sites stay inside.

    def test_a_service_subdomain_stays_inside(self):
        self.chat_with(link("https://app.quorvane.chat/settings"),
                       routes={"app.quorvane.chat": {"/settings": page(BLUE)}})
        self.click_slot(0)
        self.assert_stays_inside("app.quorvane.chat", "/settings", BLUE)

    def test_google_sign_in_stays_inside(self):
        self.chat_with(link("https://accounts.google.com/o/oauth2/v2/auth?client_id=test"),
                       routes={"accounts.google.com": {"/o/oauth2/v2/auth": page(YELLOW)}})
        self.click_slot(0)
        self.assert_stays_inside("accounts.google.com", "/o/oauth2/v2/auth", YELLOW)

    def test_the_cloudflare_challenge_stays_inside(self):
        self.chat_with(link("https://challenges.cloudflare.com/cdn-cgi/challenge-platform/x"),
                       routes={"challenges.cloudflare.com": {
                           "/cdn-cgi/challenge-platform/x": page(RED)}})
        self.click_slot(0)
        self.assert_stays_inside("challenges.cloudflare.com", "/cdn-cgi/challenge-platform/x",
                                 RED)

    def test_a_look_alike_of_the_service_goes_out(self):
        self.chat_with(link("https://www.outside.example/quorvane.chat/"),
                       routes={"www.outside.example": {"/quorvane.chat/": page(ORANGE)}})
        self.click_slot(0)
        self.assert_goes_out_without_a_request("https://www.outside.example/quorvane.chat/")

    # Pages without a web address.

    def test_about_blank_opens_inside(self):
        self.chat_with(link("about:blank"))
        self.click_slot(0)
        # An empty page on the window's black background.
        self.wait_for_colour(BLACK, OPEN_AREA, "about:blank")
        self.settle()
        self.assertEqual(self.fraction(BLACK, (0, 0, 400, 300)), 1.0, "no links left")
        self.assertEqual(self.opened(), [])
        self.assert_running_with_one_window()

    def test_a_blob_page_opens_inside(self):
        script = """const page = new Blob(['<body style="background: #d0c020"></body>'],
                                          {type: "text/html"});
                    document.querySelector("a").href = URL.createObjectURL(page);"""
        self.chat_with(link("#"), script=script)
        self.click_slot(0)
        self.wait_for_colour(YELLOW, OPEN_AREA, "the blob page")
        self.settle()
        self.assertEqual(self.opened(), [])
        self.assert_running_with_one_window()

    # Forms and scripts.

    def test_a_form_posted_to_an_outside_site_is_not_sent_and_goes_out(self):
        self.chat_with(form("https://outside.example/submit?via=form"),
                       routes={"outside.example": {"/submit": page(ORANGE)}})
        self.click_slot(0)
        self.assert_goes_out_without_a_request("https://outside.example/submit?via=form")

    def test_a_form_posted_to_the_service_is_sent(self):
        self.chat_with(form("/posted"), routes={"quorvane.chat": {"/posted": page(BLUE)}})
        self.click_slot(0)
        self.assert_stays_inside("quorvane.chat", "/posted", BLUE)
        [request] = self.requests("quorvane.chat", "/posted")
        self.assertEqual((request.method, request.body), ("POST", b"message=hello"))

    def test_a_script_sending_the_page_to_an_outside_site_goes_out_without_a_request(self):
        self.chat_with(script="""setTimeout(() => {
                                   location.href = "https://outside.example/scripted";
                                 }, 300);""",
                       routes={"outside.example": {"/scripted": page(ORANGE)}})
        self.assert_goes_out_without_a_request("https://outside.example/scripted")

    def test_mailto_from_a_script_without_a_click_is_not_handed_out(self):
        script = """setTimeout(() => {
                      location.href = "mailto:script@outside.example";
                      setTimeout(() => document.body.style.background = "#808080", 500);
                    }, 300);"""
        self.start({"quorvane.chat": {CHAT_PATH: page(
            GREEN, link("mailto:clicked@outside.example"), script=script)}}, expect=None)
        self.wait_for_colour(GREY, OPEN_AREA, "the page's script")
        self.settle()
        self.click_slot(0)
        self.wait_for_opened("mailto:clicked@outside.example")
        self.settle()
        self.assertEqual(self.opened(), ["mailto:clicked@outside.example"])

    def test_other_schemes_are_dropped_even_on_a_click(self):
        self.chat_with(link("tel:+15550100"), link("ftp://outside.example/file"),
                       link("file:///etc/hostname"), link("mailto:after@outside.example"))
        for index in range(3):
            self.click_slot(index)
        self.settle()
        self.assert_shows(GREEN, OPEN_AREA, "the chat page")
        self.click_slot(3)
        self.wait_for_opened("mailto:after@outside.example")
        self.settle()
        self.assert_shows(GREEN, OPEN_AREA, "the chat page")
        self.assert_running_with_one_window()
        self.assertEqual(self.opened(), ["mailto:after@outside.example"])

    # Frames are not subject to the policy.

    def start_with_frame_link(self, *link_arguments, routes=None):
        """Starts on the stand-in chat page, its iframe showing an outside
        page with one link (at FRAME_LINK)."""
        self.start({"outside.example": {"/frame": page(ORANGE, link(*link_arguments))},
                    **(routes or {})}, expect=ORANGE, area=BELOW_FRAME_LINK)

    def test_a_frame_follows_its_own_link_to_an_outside_site(self):
        self.start_with_frame_link("https://www.outside.example/next",
                                   routes={"www.outside.example": {"/next": page(TEAL)}})
        self.click(*FRAME_LINK)
        self.wait_for_colour(TEAL, BELOW_FRAME_LINK, "the frame's next page")
        self.wait_for_request("www.outside.example", "/next")
        self.settle()
        self.assert_shows(GREEN, OPEN_AREA, "the chat page around the frame")
        self.assertEqual(self.opened(), [])

    def test_a_frame_link_taking_the_whole_window_outside_goes_out_without_a_request(self):
        self.start_with_frame_link("https://www.outside.example/top", "top", "_top",
                                   routes={"www.outside.example": {"/top": page(TEAL)}})
        self.click(*FRAME_LINK)
        self.assert_goes_out_without_a_request("https://www.outside.example/top")

    def test_a_frame_link_taking_the_whole_window_to_the_service_stays_inside(self):
        self.start_with_frame_link("https://app.quorvane.chat/from-frame", "top", "_top",
                                   routes={"app.quorvane.chat": {"/from-frame": page(BLUE)}})
        self.click(*FRAME_LINK)
        self.assert_stays_inside("app.quorvane.chat", "/from-frame", BLUE)


class NewWindows(ChatWindowTest):
    def test_window_open_opens_nothing(self):
        script = """window.open("https://outside.example/popup-on-load");"""
        onclick = """window.open("https://outside.example/popup");
                     window.open("https://quorvane.chat/popup-inside", "_blank");
                     document.body.style.background = "#808080";"""
        self.start({"quorvane.chat": {CHAT_PATH: page(GREEN, button(onclick, "Pop up"),
                                                      script=script)}})
        self.click_slot(0)
        self.wait_for_colour(GREY, OPEN_AREA, "the page after its window.open calls")
        self.settle()
        self.assert_running_with_one_window()
        self.assertEqual(self.opened(), [])
        for host, path in (("outside.example", "/popup-on-load"),
                           ("outside.example", "/popup"), ("quorvane.chat", "/popup-inside")):
            self.assertEqual(self.requests(host, path), [], f"{host}{path}")

    def test_links_to_a_new_window_go_to_the_default_handler_and_open_no_window(self):
        # The service's pages may hand web, mail and telephone links to the
        # desktop, its own addresses included; the window stays as it is.
        self.start({"quorvane.chat": {CHAT_PATH: page(
            GREEN, link("https://outside.example/blank", target="_blank"),
            link("https://quorvane.chat/blank-inside", target="_blank"),
            link("mailto:after@outside.example"))}})
        self.click_slot(0)
        self.wait_for_opened("https://outside.example/blank")
        self.click_slot(1)
        self.wait_for_opened("https://quorvane.chat/blank-inside")
        self.settle()
        self.assert_shows(GREEN, OPEN_AREA, "the chat page")
        self.click_slot(2)
        self.wait_for_opened("mailto:after@outside.example")
        self.settle()
        self.assert_shows(GREEN, OPEN_AREA, "the chat page")
        self.assert_running_with_one_window()
        self.assertEqual(self.opened(), ["https://outside.example/blank",
                                         "https://quorvane.chat/blank-inside",
                                         "mailto:after@outside.example"])
        self.assertEqual(self.requests("outside.example", "/blank"), [])
        self.assertEqual(self.requests("quorvane.chat", "/blank-inside"), [])


if __name__ == "__main__":
    PROGRAM, arguments = program_from_command_line()
    unittest.main(argv=arguments, verbosity=2)
