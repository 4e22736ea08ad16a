"""The service unreachable in the real program: started while the service
refuses connections, the window shows the program's own page, readable, and
loads the chat by itself once the service is back: on its clock, at once
after the machine wakes (a stand-in logind on a test system bus) and after
the network comes back (a default route added in the test's namespace).
An untrusted certificate gets its own page, is not tried again on the clock
and offers no way past it. A chat page that loses the service for a while
is left to reconnect by itself.

    python3 network_failure_test.py build/quorvane [unittest arguments]
"""

import os
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from harness import make_test_ca  # noqa: E402
from program_test import BeatingPageTest, OwnPageChecks, program_from_command_line  # noqa: E402

PROGRAM = None  # from the command line
REFUSED_LINE = ("quorvane: could not load https://quorvane.chat/chat (Could not connect to "
                "quorvane.chat: Connection refused); the window says why and tries again in 1 s, "
                "and when the network is back")
# The clock's tries after the first failure: 1, 3, 7, 15, then 31 s. A test
# of another way back waits past the fourth, and the page must come before
# the fifth.
AFTER_FOURTH_TRY = 17
BEFORE_FIFTH_TRY = 31
# How soon the page must be there once the way back is open.
BACK_LIMIT = 30
SETTLE = 5  # how long something that must not happen gets
TIMEOUT = 30


class NetworkFailure(OwnPageChecks, BeatingPageTest):
    system_bus = True

    def setUp(self):
        super().setUp()
        self.addCleanup(self.service_back)

    def service_back(self):
        if self.h.server.servers[0].socket.fileno() < 0:
            self.h.server.accept_connections()

    def chat_requests(self):
        return [request for request in self.h.requests()[self.request_mark:]
                if request.host == self.SERVICE and request.path == "/chat"]

    def lines(self):
        return [line for line in self.program_output().splitlines()
                if line.startswith("quorvane: ")]

    def start_refused(self):
        """Starts the program while the service refuses; returns when the
        window shows why, and the time of the first failure."""
        self.h.server.refuse_connections()
        self.launch(PROGRAM)
        self.h.wait_for(lambda: REFUSED_LINE in self.lines(), "the failure said", TIMEOUT)
        failed = time.monotonic()
        self.wait_for_own_page()
        return failed

    def assert_back_before_the_clock(self, failed, way_back, line):
        """After the clock's fourth try, opens `way_back`: the chat must come
        before the fifth, so the way back brought it, and the program says
        `line` (unless None) on its way."""
        time.sleep(max(0, failed + AFTER_FOURTH_TRY - time.monotonic()))
        self.h.server.accept_connections()
        way_back()
        self.wait_for_ready(1, failed + BEFORE_FIFTH_TRY - time.monotonic() - 1)
        if line is not None:
            self.assertIn(line, self.lines())
        self.h.wait_for(lambda: self.window_shows(self.GREEN), "the chat page in the window",
                        TIMEOUT)

    def test_a_service_that_refuses_at_start_is_shown_readably_and_loads_once_it_is_back(self):
        self.start_refused()
        button, _ = self.assert_readable_own_page()
        self.assertEqual(self.reports("ready"), [])
        self.assertEqual(self.lines(), [REFUSED_LINE], "one line, whatever the tries")
        self.h.server.accept_connections()
        back = time.monotonic()
        self.wait_for_ready(1, BACK_LIMIT)
        self.assertLess(time.monotonic() - back, BACK_LIMIT)
        self.h.wait_for(lambda: self.window_shows(self.GREEN), "the chat page in the window",
                        TIMEOUT)
        self.assertEqual(len(self.chat_requests()), 1)

    def test_the_button_tries_again_at_once(self):
        failed = self.start_refused()
        button, area = self.assert_readable_own_page()
        self.assert_back_before_the_clock(failed, lambda: self.click(button, area), None)

    def test_a_machine_that_wakes_tries_again_at_once(self):
        logind = self.h.start(["/usr/bin/python3", os.path.join(HERE, "logind_service.py")],
                              stdin=subprocess.PIPE, stderr=None, text=True)
        self.assertEqual(logind.stdout.readline().strip(), "ready")
        failed = self.start_refused()

        def wake():
            logind.stdin.write("sleep\nwake\n")
            logind.stdin.flush()
            self.assertEqual([logind.stdout.readline().strip() for _ in range(2)],
                             ["sent", "sent"])

        self.assert_back_before_the_clock(
            failed, wake,
            "quorvane: the machine woke from sleep; loading https://quorvane.chat/chat again")

    def test_a_network_that_comes_back_tries_again_at_once(self):
        ip = ["ip", "-n", self.h.namespace, "route"]
        subprocess.run([*ip, "del", "default"], capture_output=True)
        self.addCleanup(subprocess.run, [*ip, "del", "default"], capture_output=True)
        failed = self.start_refused()
        self.assert_back_before_the_clock(
            failed, lambda: subprocess.run([*ip, "add", "default", "dev", "veth0"], check=True),
            "quorvane: the network is back; loading https://quorvane.chat/chat again")

    def test_an_untrusted_certificate_is_shown_and_not_tried_again_on_the_clock(self):
        folder = os.path.join(self.h.folder, "untrusted")
        os.mkdir(folder)
        _, certificate, key = make_test_ca(folder, [self.SERVICE])
        self.h.server.use_certificate(certificate, key)
        self.addCleanup(self.h.server.use_certificate, self.h.certificate, self.h.key)
        failures = len(self.h.server.tls_failures)
        self.launch(PROGRAM)
        self.wait_for_own_page()
        button, area = self.assert_readable_own_page()
        self.assertEqual(self.lines(), [
            "quorvane: could not load https://quorvane.chat/chat securely (Unacceptable TLS "
            "certificate); the window says why, and tries again only when the network "
            "changes or on request"])
        tried = len(self.h.server.tls_failures) - failures
        self.assertGreater(tried, 0)
        time.sleep(SETTLE)
        self.assertEqual(len(self.h.server.tls_failures) - failures, tried, "no tries by the clock")
        self.assertEqual(self.chat_requests(), [])

        # The button goes to the page, through the certificate's checks
        # again: never past them.
        self.click(button, area)
        self.h.wait_for(lambda: len(self.h.server.tls_failures) - failures > tried,
                        "the button's try", TIMEOUT)
        self.assertEqual(self.chat_requests(), [])
        self.h.server.use_certificate(self.h.certificate, self.h.key)
        self.click(button, area)
        self.wait_for_ready(1)

    def test_a_chat_that_loses_the_service_for_a_while_is_left_to_reconnect(self):
        self.launch(PROGRAM)
        self.wait_for_ready(1)
        self.h.server.refuse_connections()
        time.sleep(20)
        beats = len(self.reports("beat"))
        self.h.server.accept_connections()
        self.h.wait_for(lambda: len(self.reports("beat")) > beats + 2, "the page beating again",
                        TIMEOUT)
        self.assertEqual(len(self.reports("ready")), 1, "the same page, not loaded again")
        self.assertEqual(len(self.chat_requests()), 1)
        self.assertEqual(self.lines(), [])
        self.assertTrue(self.window_shows(self.GREEN))


if __name__ == "__main__":
    PROGRAM, arguments = program_from_command_line()
    unittest.main(argv=arguments, verbosity=2)
