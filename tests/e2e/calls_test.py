"""Calls in the real program: the chat page has WebRTC and capture; a
microphone (a PulseAudio null source the test starts) is asked for once per
site and kind, remembered across runs and forgotten on request; a capture
shows a notice whose button stops it; a frame from another origin is named
and its answer kept apart; and two peer connections in the page talk over
loopback, on an engine built with WebRTC. With the engine's mock devices
(the mock capture probe, which prints the texts of the window's notices),
the camera is asked for as a kind of its own, both at once in one prompt
naming both, and a mock screen every time."""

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
FRAME_ORIGIN = "https://outside.example"
# Every page reports through report(name, value), to its own origin.
PRELUDE = """
<script>
window.report = (name, value) => fetch('/report', {method: 'POST',
  headers: {'Content-Type': 'application/json'}, body: JSON.stringify({name, value})});
const failure = (error) => ({error: error.name});
// Asks for what the page's address says (?audio, ?video, ?screen) once the
// page is clicked; reports the tracks and when they end.
window.capture = async (constraints) => {
  try {
    const stream = constraints.screen
      ? await navigator.mediaDevices.getDisplayMedia({video: true})
      : await navigator.mediaDevices.getUserMedia(constraints);
    window.stream = stream;
    for (const track of stream.getTracks()) {
      track.addEventListener('ended', () => report('ended', track.kind));
    }
    return stream.getTracks().map((track) => [track.kind, track.readyState]);
  } catch (error) {
    return failure(error);
  }
};
</script>"""


def page(body, script=""):
    html = f"""<!DOCTYPE html><html><head><title>calls</title>{PRELUDE}
<style>html, body {{ margin: 0; height: 100%; background: {PAGE_COLOUR}; color: #fff;
  font: 60px sans-serif; overflow: hidden; }}</style></head>
<body>{body}<script>{script}</script></body></html>"""
    return Response(200, {"Content-Type": "text/html; charset=utf-8",
                          "Cache-Control": "no-store"}, html)


def call_page(constraints):
    """Asks for `constraints` ({audio, video, screen}) when clicked; the key
    s stops the tracks, l reports the microphones' names."""
    return page("call", """
report('features', {peer: typeof RTCPeerConnection,
                    media: typeof navigator.mediaDevices?.getUserMedia,
                    screen: typeof navigator.mediaDevices?.getDisplayMedia});
const constraints = CONSTRAINTS;
document.body.addEventListener('click', async () => report('capture', await capture(constraints)));
addEventListener('keydown', async (event) => {
  if (event.key === 's') { window.stream.getTracks().forEach((track) => track.stop());
                           report('stopped', true); }
  if (event.key === 'l') {
    const devices = await navigator.mediaDevices.enumerateDevices();
    report('labels', devices.filter((d) => d.kind === 'audioinput').map((d) => d.label));
  }
});
""".replace("CONSTRAINTS", json.dumps(constraints)))

# Asks for the microphone (key 1), the camera (2), both (3) or the screen (4);
# s stops every track so far, l reports the devices' names.
DEVICES_PAGE = page("devices", """
const asked = {'1': {audio: true}, '2': {video: true}, '3': {audio: true, video: true},
               '4': {screen: true}};
const streams = [];
addEventListener('keydown', async (event) => {
  if (event.key in asked) {
    const tracks = await capture(asked[event.key]);
    if (!tracks.error) streams.push(window.stream);
    report('capture', tracks);
  }
  if (event.key === 's') {
    streams.splice(0).forEach((stream) => stream.getTracks().forEach((track) => track.stop()));
    report('stopped', true);
  }
  if (event.key === 'l') {
    const devices = await navigator.mediaDevices.enumerateDevices();
    report('labels', devices.filter((d) => d.kind.endsWith('input')).map((d) => [d.kind, d.label]));
  }
});
""")

MICROPHONE_QUESTION = "https://quorvane.chat wants to use your microphone."
CAMERA_QUESTION = "https://quorvane.chat wants to use your camera."

FRAME_PAGE = page("frame", """
document.body.addEventListener('click', async () =>
  report('frame capture', await capture({audio: true})));
""")

FRAMED_CALL_PAGE = page(
    f'<iframe allow="microphone" src="{FRAME_ORIGIN}/frame" '
    'style="border:0; width:100%; height:100%"></iframe>')

# Two peer connections in one page, through loopback only: a data-channel
# message one way and an audio track (a tone from Web Audio) the other.
LOOPBACK_PAGE = page("loopback", """
(async () => {
  try {
    const a = new RTCPeerConnection({iceServers: []});
    const b = new RTCPeerConnection({iceServers: []});
    a.onicecandidate = (event) => event.candidate && b.addIceCandidate(event.candidate);
    b.onicecandidate = (event) => event.candidate && a.addIceCandidate(event.candidate);
    const audio = new AudioContext();
    const tone = audio.createOscillator();
    const out = audio.createMediaStreamDestination();
    tone.connect(out);
    tone.start();
    a.addTrack(out.stream.getAudioTracks()[0], out.stream);
    const track = new Promise((resolve) => { b.ontrack = (event) => resolve(event.track); });
    const channel = a.createDataChannel('chat');
    const message = new Promise((resolve) => {
      b.ondatachannel = (event) => { event.channel.onmessage = (m) => resolve(m.data); };
    });
    channel.onopen = () => channel.send('hello over loopback');
    await a.setLocalDescription(await a.createOffer());
    await b.setRemoteDescription(a.localDescription);
    await b.setLocalDescription(await b.createAnswer());
    await a.setRemoteDescription(b.localDescription);
    const received = await track;
    report('message', await message);
    let bytes = 0;
    for (let i = 0; i < 50 && bytes === 0; ++i) {
      await new Promise((resolve) => setTimeout(resolve, 200));
      (await b.getStats()).forEach((s) => { if (s.type === 'inbound-rtp') bytes = s.bytesReceived; });
    }
    report('track', {kind: received.kind, state: received.readyState, bytes,
                     connection: b.connectionState});
  } catch (error) {
    report('track', {error: String(error)});
  }
})();
""")


class Calls(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.h = ChatHarness(session_bus=True)
        for host in ("quorvane.chat", "outside.example"):
            cls.h.route(host, "/report", Response(204))
        cls.h.route("outside.example", "/frame", FRAME_PAGE)
        cls.pulse = cls.h.start(["pulseaudio", "--daemonize=no", "--exit-idle-time=-1",
                                 "--disallow-exit", "-n",
                                 "--load=module-native-protocol-unix",
                                 "--load=module-null-source source_name=test-microphone"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        cls.h.wait_for(lambda: "test-microphone" in cls.h.run(
            ["pactl", "list", "short", "sources"], capture_output=True).stdout, "the null source")

    @classmethod
    def tearDownClass(cls):
        cls.pulse.kill()
        cls.pulse.wait()
        cls.h.close()

    def setUp(self):
        self.reports_before = len(self.h.requests(path="/report"))
        self.process = None

    def tearDown(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    # --- helpers

    def start(self, chat_page, program=None):
        """Runs `program` (the program unless given) on `chat_page`; its
        standard output goes to self.output."""
        self.h.route("quorvane.chat", "/chat", chat_page)
        loads = self.chat_loads()
        self.reports_before = len(self.h.requests(path="/report"))
        self.output = os.path.join(self.h.folder, f"output-{len(os.listdir(self.h.folder))}")
        with open(self.output, "w") as output:
            self.process = self.h.start([program or PROGRAM], stdout=output,
                                        stderr=subprocess.PIPE)
        self.window = self.h.wait_for(lambda: self.h.x.visible_windows(self.process.pid),
                                      "the main window")[0]
        self.h.wait_for(lambda: self.chat_loads() > loads, "the chat page")
        self.h.x.xdotool("windowactivate", "--sync", self.window, check=False)
        self.h.x.xdotool("windowfocus", "--sync", self.window, check=False)
        time.sleep(1)

    def close(self):
        self.h.x.close_window(self.window)
        _, errors = self.process.communicate(timeout=TIMEOUT)
        self.assertEqual(self.process.returncode, 0, errors)

    def chat_loads(self):
        return len(self.h.requests(host="quorvane.chat", path="/chat"))

    def reports(self, name):
        return [json.loads(request.body)["value"]
                for request in self.h.requests(path="/report")[self.reports_before:]
                if json.loads(request.body)["name"] == name]

    def wait_for_report(self, name, count=1, timeout=30):
        return self.h.wait_for(lambda: self.reports(name)[count - 1:], f"report '{name}'",
                               timeout)[-1]

    def key(self, *keys):
        self.h.x.xdotool("windowactivate", "--sync", self.window, check=False)
        self.h.x.xdotool("key", "--clearmodifiers", *keys)

    def click(self, x=300, y=500):
        self.h.x.xdotool("mousemove", "--window", self.window, str(x), str(y), "click", "1")

    def top_share(self):
        """The share of the page's colour along the top of the window: a
        notice there covers it."""
        x, y, _, _ = self.h.x.window_geometry(self.window)
        return self.h.screenshot().fraction(PAGE_COLOUR, (x, y, 400, 30))

    def wait_for_notice(self, what):
        self.h.wait_for(lambda: self.top_share() < 0.5, what)

    def wait_for_no_notice(self, what):
        self.h.wait_for(lambda: self.top_share() > 0.9, what)

    def remembered(self):
        found = [os.path.join(folder, "permissions.json")
                 for folder, _, files in os.walk(self.h.home) if "permissions.json" in files]
        if not found:
            return {}
        [file] = found
        self.assertEqual(os.stat(file).st_mode & 0o777, 0o600)
        with open(file) as answers:
            return json.load(answers)

    def answer_prompt(self, mnemonic, report="capture"):
        self.wait_for_notice("the permission prompt above the page")
        self.key(f"alt+{mnemonic}")
        return self.wait_for_report(report)

    def notices(self):
        """The notices' texts the mock capture probe printed, in order."""
        with open(self.output) as output:
            return [line[len("notice "):-1] for line in output
                    if line.startswith("notice ") and line.endswith("\n")]

    def wait_for_notice_text(self, text):
        self.h.wait_for(lambda: self.notices()[-1:] == [text], f"the notice '{text}'")

    def questions(self, since):
        return [text for text in self.notices()[since:] if " wants to " in text]

    def ask_for(self, key, question, mnemonic):
        """Presses `key`, waits for the prompt, which must ask `question`,
        answers it by its `mnemonic` and returns what the page got."""
        since, count = len(self.notices()), len(self.reports("capture"))
        self.key(key)
        asked = self.h.wait_for(lambda: self.questions(since), f"the prompt '{question}'")
        self.assertEqual(asked, [question])
        self.key(f"alt+{mnemonic}")
        return self.wait_for_report("capture", count + 1)

    def start_with_the_microphone_allowed(self):
        """The mock capture probe on a profile without answers, the
        microphone asked for and allowed."""
        self.forget()
        self.start(DEVICES_PAGE, PROBE)
        self.assertEqual(self.ask_for("1", MICROPHONE_QUESTION, "a"), [["audio", "live"]])

    def ask_unprompted(self, key):
        """Presses `key` and returns what the page got, asking nothing."""
        since, count = len(self.notices()), len(self.reports("capture"))
        self.key(key)
        got = self.wait_for_report("capture", count + 1)
        self.assertEqual(self.questions(since), [], "nothing asked")
        return got

    # --- tests

    def test_1_the_chat_page_has_capture_and_calls(self):
        self.start(call_page({"audio": True}))
        features = self.wait_for_report("features")
        self.assertEqual((features["media"], features["screen"]), ("function", "function"))
        self.close()
        if features["peer"] != "function":
            self.skipTest("this engine is built without WebRTC: no RTCPeerConnection")

    def test_2_the_microphone_is_asked_once_and_remembered_across_runs(self):
        self.start(call_page({"audio": True}))
        self.click()
        self.h.screenshot(os.path.join(ARTEFACTS, "calls-prompt.png"))
        self.assertEqual(self.answer_prompt("a"), [["audio", "live"]])
        self.assertEqual(self.remembered(), {"https://quorvane.chat": {"microphone": True}})
        # The capture shows; the page's own stop ends it, and the notice goes.
        self.wait_for_notice("the capture notice")
        self.h.screenshot(os.path.join(ARTEFACTS, "calls-capture-notice.png"))
        self.key("s")
        self.wait_for_report("stopped")
        self.wait_for_no_notice("the capture notice to go")
        # The microphones' names follow the answer.
        self.key("l")
        self.assertEqual(self.wait_for_report("labels"), ["Null Input"])
        self.close()

        self.start(call_page({"audio": True}))
        self.click()
        self.assertEqual(self.wait_for_report("capture"), [["audio", "live"]], "not asked again")
        # The notice's button ends the capture: the page sees its track end.
        self.wait_for_notice("the capture notice")
        self.key("alt+s")
        self.assertEqual(self.wait_for_report("ended"), "audio")
        self.wait_for_no_notice("the capture notice to go")
        self.close()

    def test_3_a_refusal_is_remembered_and_a_site_can_be_forgotten(self):
        self.start(call_page({"audio": True}))
        self.key("Menu")
        time.sleep(1)
        self.h.screenshot(os.path.join(ARTEFACTS, "calls-context-menu.png"))
        # The menu's last item.
        self.key("Up")
        self.key("Return")
        self.h.wait_for(lambda: self.remembered() == {}, "the site's answers forgotten")
        self.wait_for_notice("the notice that they are forgotten")
        self.click()
        self.assertEqual(self.answer_prompt("b"), {"error": "NotAllowedError"})
        self.assertEqual(self.remembered(), {"https://quorvane.chat": {"microphone": False}})
        self.close()
        self.start(call_page({"audio": True}))
        self.click()
        self.assertEqual(self.wait_for_report("capture"), {"error": "NotAllowedError"})
        self.assertGreater(self.top_share(), 0.9, "no prompt")
        self.close()

    def test_4_a_frame_from_another_origin_is_named_and_kept_apart(self):
        self.forget()
        self.start(FRAMED_CALL_PAGE)
        self.click()
        self.wait_for_notice("the prompt naming the frame's origin")
        self.h.screenshot(os.path.join(ARTEFACTS, "calls-frame-prompt.png"))
        self.key("alt+a")
        self.assertEqual(self.wait_for_report("frame capture"), [["audio", "live"]])
        self.assertEqual(self.remembered(), {}, "an answer whose asker is not known is not kept")
        self.close()
        # The chat page itself is still asked.
        self.start(call_page({"audio": True}))
        self.click()
        self.assertEqual(self.answer_prompt("b"), {"error": "NotAllowedError"})
        self.close()

    def test_5_two_peer_connections_talk_over_loopback(self):
        self.start(LOOPBACK_PAGE)
        track = self.wait_for_report("track", timeout=60)
        self.close()
        if "Can't find variable: RTCPeerConnection" in track.get("error", ""):
            self.skipTest("this engine is built without WebRTC: no RTCPeerConnection")
        self.assertEqual(self.reports("message"), ["hello over loopback"])
        self.assertEqual((track["kind"], track["state"], track["connection"]),
                         ("audio", "live", "connected"))
        self.assertGreater(track["bytes"], 0)

    def test_6_the_screen_is_refused_where_the_desktop_offers_none(self):
        self.start(call_page({"screen": True}))
        self.click()
        self.assertEqual(self.wait_for_report("capture"), {"error": "OverconstrainedError"})
        self.close()

    def test_7_the_camera_is_asked_for_as_a_kind_of_its_own(self):
        self.start_with_the_microphone_allowed()
        self.assertEqual(self.ask_for("2", CAMERA_QUESTION, "a"), [["video", "live"]])
        self.wait_for_notice_text("https://quorvane.chat is using your microphone and camera.")
        self.h.screenshot(os.path.join(ARTEFACTS, "calls-camera-notice.png"))
        self.assertEqual(self.remembered(),
                         {"https://quorvane.chat": {"microphone": True, "camera": True}})
        self.key("s")
        self.wait_for_report("stopped")
        self.wait_for_no_notice("the capture notice to go")
        # Both at once, both allowed: nothing to ask.
        self.assertEqual(sorted(self.ask_unprompted("3")), [["audio", "live"], ["video", "live"]])
        self.key("l")
        named = {kind for kind, label in self.wait_for_report("labels") if label}
        self.assertEqual(named, {"audioinput", "videoinput"}, "the devices' names follow")
        self.close()

        self.start(DEVICES_PAGE, PROBE)
        self.assertEqual(self.ask_unprompted("2"), [["video", "live"]], "the answer kept")
        # The notice's button ends the camera too.
        self.wait_for_notice_text("https://quorvane.chat is using your camera.")
        self.key("alt+s")
        self.assertEqual(self.wait_for_report("ended"), "video")
        self.wait_for_no_notice("the capture notice to go")
        self.close()

    def test_8_a_refused_camera_leaves_the_microphone(self):
        self.start_with_the_microphone_allowed()
        # Both at once: only the camera is still unanswered.
        self.assertEqual(self.ask_for("3", CAMERA_QUESTION, "b"), {"error": "NotAllowedError"})
        self.assertEqual(self.remembered(),
                         {"https://quorvane.chat": {"microphone": True, "camera": False}})
        self.assertEqual(self.ask_unprompted("1"), [["audio", "live"]])
        self.assertEqual(self.ask_unprompted("2"), {"error": "NotAllowedError"})
        self.close()

    def test_9_both_at_once_in_one_prompt_and_the_screen_every_time(self):
        self.forget()
        self.start(DEVICES_PAGE, PROBE)
        self.assertEqual(sorted(self.ask_for(
            "3", "https://quorvane.chat wants to use your microphone and camera.", "a")),
            [["audio", "live"], ["video", "live"]])
        self.key("s")
        self.wait_for_report("stopped")
        for run in range(2):
            self.assertEqual(self.ask_for("4", "https://quorvane.chat wants to share your screen.",
                                          "a"), [["video", "live"]])
            self.wait_for_notice_text("https://quorvane.chat is using your screen.")
            self.key("s")
            self.wait_for_report("stopped", run + 2)
            self.wait_for_no_notice("the capture notice to go")
        self.assertEqual(self.remembered(),
                         {"https://quorvane.chat": {"microphone": True, "camera": True}})
        self.close()

    def forget(self):
        for folder, _, files in os.walk(self.h.home):
            if "permissions.json" in files:
                os.remove(os.path.join(folder, "permissions.json"))


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("skipped: the end-to-end harness needs root for network namespaces")
        sys.exit(SKIPPED)
    if len(sys.argv) < 4:
        sys.exit(f"usage: {sys.argv[0]} PROGRAM MOCK_CAPTURE_PROBE ARTEFACTS [unittest arguments]")
    PROGRAM, PROBE, ARTEFACTS = (os.path.abspath(argument) for argument in sys.argv[1:4])
    os.makedirs(ARTEFACTS, exist_ok=True)
    unittest.main(argv=[sys.argv[0], *sys.argv[4:]], verbosity=2)
