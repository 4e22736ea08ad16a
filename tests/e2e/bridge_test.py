"""The page bridge seen from real pages: what window.__HOST_INTERNALS__.invoke
answers over the ipc page protocol and over the message channel (the
fallback for pages whose Content-Security-Policy blocks ipc:), the page
globals, the invoke key, and drag regions.

The shipped program refuses every command but open_url from the service's
own pages (within web, mail and telephone addresses), which the link-click
script uses; the bridge probe (the same window and bridge with a test grant
table, tests/support/bridge_probe.cpp)
lets the chat page call plugin:probe|echo, |large, |raw and |slow, so that
answers of every kind and size can be seen travelling.

Each test starts the program afresh, with a home folder of its own, on a
test page served as https://quorvane.chat/chat. The page reports what it
saw by POSTing JSON to /report on its own site, where the harness records it;
console.warn and console.error are reported the same way.

    python3 bridge_test.py build/quorvane build/tests/bridge_probe [unittest arguments]
"""

import json
import os
import re
import sys
import time
import unittest
from urllib.parse import urlsplit

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from harness import Response, redirect  # noqa: E402
from program_test import ProgramTest  # noqa: E402

SKIPPED = 77  # ctest's SKIP_RETURN_CODE for this test
PROGRAM = BRIDGE_PROBE = None  # from the command line

SERVICE = "quorvane.chat"
SUBDOMAIN = "app.quorvane.chat"
CHAT_PATH = "/chat"
REPORT_PATH = "/report"
TIMEOUT = 30
SETTLE = 1.5  # how long something that must not happen gets

# Blocks fetches to ipc: (and everything else but the page's own site).
BLOCKING_CSP = "connect-src 'self'"
FALLBACK_WARNING = ("IPC custom protocol failed, Host will now use the postMessage "
                    "interface instead")
WRONG_KEY_LINE = ("quorvane: a page call with a wrong invoke key was dropped; "
                  "later ones from the same page are dropped without a word")
TOO_DEEP = "a value nests more than 200 arrays and objects deep"
REPEAT_LINE = "quorvane: a page call that came twice ran once"

# The first script of every test page: report(name, value) sends a report;
# call(cmd, payload, options) invokes and settles to {resolved: …} or
# {rejected: …}; console.warn and console.error are reported as
# "console.warn" / "console.error"; every ipc: request made through the
# page's fetch and its answer are reported as "ipc" (unless the page sets
# window.reportIpc to false): the bridge's own requests never pass there, as
# no page function may see them. ArrayBuffers are reported as
# {"ArrayBuffer": [bytes]}, typed arrays as {"<Type>": [values]}.
PRELUDE = r"""
(function () {
  const send = window.fetch.bind(window);
  const warn = console.warn.bind(console);
  const error = console.error.bind(console);
  const documentId = Math.random().toString(36).slice(2);
  let sequence = 0;
  function plain(value) {
    if (value instanceof ArrayBuffer) return { ArrayBuffer: Array.from(new Uint8Array(value)) };
    if (ArrayBuffer.isView(value)) return { [value.constructor.name]: Array.from(value) };
    if (value instanceof Error) return { Error: String(value) };
    if (value === undefined) return { undefined: true };
    return value;
  }
  window.report = (name, value) => send('/report', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ name, value: plain(value), sequence: sequence++, document: documentId }),
  }).catch(() => {});
  window.settled = (promise) =>
    promise.then((value) => ({ resolved: plain(value) }),
                 (reason) => ({ rejected: plain(reason) }));
  window.call = (cmd, payload, options) =>
    settled(window.__HOST_INTERNALS__.invoke(cmd, payload, options));
  window.sleep = (ms) => new Promise((done) => setTimeout(done, ms));
  console.warn = (...args) => { report('console.warn', args.map(String)); warn(...args); };
  console.error = (...args) => { report('console.error', args.map(String)); error(...args); };
  window.fetch = function (input, init) {
    const url = String(input instanceof Request ? input.url : input);
    const answer = send(input, init);
    if (url.startsWith('ipc:') && window.reportIpc !== false) {
      answer.then(
        (response) => response.clone().text().then((body) => report('ipc', {
          url, status: response.status, response: response.headers.get('Host-Response'), body,
        })),
        (reason) => report('ipc', { url, failed: String(reason) }));
    }
    return answer;
  };
})();
"""

REFUSALS_FROM_THE_CHAT_PAGE = {
    "ping": "Command ping not found",
    "plugin:opener|open_path": "Command plugin:opener|open_path not allowed by ACL",
    "plugin:event|listen": "Command plugin:event|listen not allowed by ACL",
    "plugin:window|start_dragging": "Command plugin:window|start_dragging not allowed by ACL",
}
REFUSALS_FROM_A_SUBDOMAIN = dict(REFUSALS_FROM_THE_CHAT_PAGE,
                                 ping="Command ping not allowed by ACL")
PAYLOADS = {
    "ping": {},
    "plugin:opener|open_path": {"path": "/etc/passwd"},
    "plugin:event|listen": {"event": "quorvane://test", "target": {"kind": "Any"}, "handler": 1},
    "plugin:window|start_dragging": {},
}

# Calls each refused command in turn and reports "refusals" as
# {command: outcome}.
CALL_REFUSED_COMMANDS = f"""
(async () => {{
  const payloads = {json.dumps(PAYLOADS)};
  const outcomes = {{}};
  for (const [command, payload] of Object.entries(payloads)) {{
    outcomes[command] = await call(command, payload);
  }}
  report('refusals', outcomes);
}})();
"""


# A page's scripts that wrap or replace whatever the bridge could use, and
# look for anything like the invoke key (64 hex digits) in what reaches them:
# arguments, `this`, request headers and bodies, serialized values. What they
# saw is reported as "key seen" (a list of where). They run before every
# other script of the page, right after the prelude.
WRAP_EVERYTHING = r"""<script>
(function () {
  const realApply = Reflect.apply;
  const realStringify = JSON.stringify;
  const realEntries = Headers.prototype.entries;
  const realArrayFrom = Array.from;
  const keyLike = /[0-9a-fA-F]{64}/;
  const seen = [];
  window.keySeen = seen;
  function text(value) {
    if (typeof value === 'string') return value;
    if (value instanceof Headers) return realStringify(realArrayFrom(realApply(realEntries, value, [])));
    if (value instanceof Request) return value.url + ' ' + text(value.headers);
    try {
      return realStringify(value) || String(value);
    } catch (error) {
      return '';
    }
  }
  let looking = false;  // what looking itself calls is not looked at
  function look(where, values) {
    if (looking) return;
    looking = true;
    try {
      for (let i = 0; i < values.length; i++) {
        if (keyLike.test(text(values[i]))) seen.push(where);
      }
    } finally {
      looking = false;
    }
  }
  function wrap(owner, name, where) {
    const real = owner[name];
    owner[name] = function (...args) {
      look(where, [this, ...args]);
      return new.target ? Reflect.construct(real, args, new.target) : realApply(real, this, args);
    };
  }
  function wrapGetter(owner, name, where) {
    const real = Object.getOwnPropertyDescriptor(owner, name).get;
    Object.defineProperty(owner, name, { get() { look(where, [this]); return realApply(real, this, []); } });
  }
  wrap(window, 'fetch', 'fetch');
  const RealHeaders = Headers;
  window.Headers = function (init) { look('new Headers', [init]); return new RealHeaders(init); };
  window.Headers.prototype = RealHeaders.prototype;
  for (const name of ['set', 'append', 'get']) wrap(RealHeaders.prototype, name, 'Headers.' + name);
  for (const name of ['open', 'send', 'setRequestHeader']) {
    wrap(XMLHttpRequest.prototype, name, 'XMLHttpRequest.' + name);
  }
  wrap(JSON, 'stringify', 'JSON.stringify');
  wrap(JSON, 'parse', 'JSON.parse');
  for (const name of ['json', 'text', 'arrayBuffer']) {
    wrap(Response.prototype, name, 'Response.' + name);
  }
  wrapGetter(Response.prototype, 'headers', 'Response.headers');
  wrap(Crypto.prototype, 'getRandomValues', 'getRandomValues');
  const handler = window.webkit.messageHandlers.ipc;
  wrap(Object.getPrototypeOf(handler), 'postMessage', 'messageHandlers.postMessage');
  wrap(Promise.prototype, 'then', 'Promise.then');
  wrap(Function.prototype, 'call', 'Function.call');
  wrap(Function.prototype, 'apply', 'Function.apply');
  wrap(Map.prototype, 'set', 'Map.set');
  wrap(String.prototype, 'split', 'String.split');
  wrap(window, 'encodeURIComponent', 'encodeURIComponent');
  // Members a request or message would be asked for if it had a prototype.
  for (const name of ['signal', 'mode', 'credentials', 'toJSON', Symbol.iterator]) {
    Object.defineProperty(Object.prototype, name, {
      get() { look('Object.prototype.' + String(name), [this]); return undefined; },
      configurable: true,
    });
  }
  Object.prototype.__HOST_TO_IPC_KEY__ = function () { look('__HOST_TO_IPC_KEY__', [this]); return this; };
  // The looking works: a key-like text is seen.
  look('control', ['ab'.repeat(32)]);
})();
</script>"""


def page(script, head="", body="", csp=None):
    """A test page: the prelude, then head (scripts that run while the head is
    parsed), then body, then script."""
    text = f"""<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Quorvane bridge test</title>
<style>html, body {{ margin: 0; height: 100%; background: #20a060; overflow: hidden; }}</style>
<script>{PRELUDE}</script>
{head}
</head>
<body>
{body}
<script>{script}</script>
</body>
</html>
"""
    headers = {"Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store"}
    if csp:
        headers["Content-Security-Policy"] = csp
    return Response(200, headers, text)


def rejected(text):
    return {"rejected": text}


def resolved(value):
    return {"resolved": value}


def array_buffer(data):
    return {"ArrayBuffer": list(data)}


class BridgeTest(ProgramTest):
    """One harness per class; every test starts the program on a fresh home."""

    program = None  # set by subclasses from the command line

    def start(self, routes):
        """Serves routes (host -> path -> answer) and a report route on every
        host, starts the program and waits for its window."""
        self.serve(routes)
        for host in (SERVICE, SUBDOMAIN):
            self.h.route(host, REPORT_PATH, Response(204, {"Cache-Control": "no-store"}, b""))
        self.launch(self.program)

    def start_on(self, chat_page, more_routes=None):
        routes = {SERVICE: {CHAT_PATH: chat_page}}
        for host, paths in (more_routes or {}).items():
            routes.setdefault(host, {}).update(paths)
        self.start(routes)

    # What the pages reported since the program started.

    def reports(self, name=None, host=None):
        """The reports, in the order each page sent them (pages in the order
        their first report arrived): dicts with name, value, sequence,
        document and host."""
        found = []
        for request in self.h.requests()[self.request_mark:]:
            if urlsplit(request.path).path != REPORT_PATH or request.method != "POST":
                continue
            item = json.loads(request.body)
            item["host"] = request.host
            found.append(item)
        documents = list(dict.fromkeys(item["document"] for item in found))
        found.sort(key=lambda item: (documents.index(item["document"]), item["sequence"]))
        return [item for item in found if (name is None or item["name"] == name) and
                (host is None or item["host"] == host)]

    def values(self, name, **where):
        return [item["value"] for item in self.reports(name, **where)]

    def wait_for_report(self, name, host=SERVICE):
        """The value of the first report called name."""
        try:
            found = self.h.wait_for(lambda: self.reports(name, host), f"the page's '{name}'",
                                    TIMEOUT)
        except TimeoutError as error:
            self.fail(f"{error}; the page reported {self.summary()}; "
                      f"running: {self.process.poll() is None}; {self.log_tail()}")
        return found[0]["value"]

    def quiet(self, period=0.5):
        """Waits until the pages have sent nothing for period seconds: reports
        travel on connections of their own, so they may arrive out of order."""
        count, since = len(self.h.requests()), time.monotonic()
        deadline = since + TIMEOUT
        while time.monotonic() < deadline:
            time.sleep(0.1)
            now = len(self.h.requests())
            if now != count:
                count, since = now, time.monotonic()
            elif time.monotonic() - since >= period:
                return
        self.fail("the pages kept reporting")

    def summary(self):
        return [(item["name"], str(item["value"])[:300]) for item in self.reports()]

    def assert_no_console_output(self, **where):
        self.quiet()
        self.assertEqual(self.values("console.warn", **where), [], "console.warn")
        self.assertEqual(self.values("console.error", **where), [], "console.error")

    def assert_fell_back_once(self, **where):
        """The bridge's fetch to ipc: failed once, it said so once with
        console.warn, and said nothing else; the page's own fetch never saw
        the bridge's request."""
        self.quiet()
        warnings = self.values("console.warn", **where)
        self.assertEqual(len(warnings), 1, warnings)
        self.assertEqual(warnings[0][0], FALLBACK_WARNING)
        self.assertEqual(len(warnings[0]), 2, warnings)  # the text, then the fetch's error
        self.assertEqual(self.values("console.error", **where), [])
        self.assertEqual(self.values("ipc", **where), [])

    def assert_answered_over_the_ipc_protocol(self, **where):
        """Every call went over the ipc protocol: nothing fell back (the
        fallback always warns), and the page's own fetch saw none of them."""
        self.assert_no_console_output(**where)
        self.assertEqual(self.values("ipc", **where), [])


class ShippedProgram(BridgeTest):
    """build/quorvane: no command is granted to any page."""

    @classmethod
    def setUpClass(cls):
        cls.program = PROGRAM
        super().setUpClass()

    def test_ten_thousand_calls_leave_the_programs_memory_flat(self):
        # Ten batches of a thousand refused calls; the page rests after each batch so that the test can read the
        # program's memory (the bridge lives in the program's own process).
        script = """
          (async () => {
            window.reportIpc = false;
            for (let batch = 1; batch <= 10; batch++) {
              let refused = 0;
              for (let i = 0; i < 1000; i++) {
                const outcome = await (i % 2 ? call('ping', {i})
                                             : call('plugin:opener|open_url', {url: 'x'}));
                if ('rejected' in outcome) refused++;
              }
              report('batch', {batch, refused});
              await sleep(1500);
            }
          })();"""
        self.start_on(page(script))
        memory = {}
        for batch in range(1, 11):
            value = self.h.wait_for(
                lambda: [v for v in self.values("batch") if v["batch"] == batch],
                f"batch {batch}", TIMEOUT)[0]
            self.assertEqual(value["refused"], 1000)
            time.sleep(0.5)
            memory[batch] = self.private_dirty_kib()
        # Caches and the allocator's pools grow in steps now and then; a leak
        # grows with every batch. So the typical growth per batch (the median
        # of the nine steps; a step measures a few hundred KiB either way)
        # must stay under 512 KiB per thousand calls: under 512 bytes a call.
        steps = sorted(memory[batch + 1] - memory[batch] for batch in range(1, 10))
        self.assertLess(steps[len(steps) // 2], 512, memory)
        self.assertIsNone(self.process.poll(), self.log_tail())

    def private_dirty_kib(self):
        """The program's own written memory, where a leak grows: unlike its
        share of the libraries' pages, other programs running beside it on
        the machine do not move it."""
        with open(f"/proc/{self.process.pid}/smaps_rollup") as rollup:
            for line in rollup:
                if line.startswith("Private_Dirty:"):
                    return int(line.split()[1])
        raise AssertionError("no Private_Dirty line")

    def test_commands_are_refused_over_the_ipc_protocol(self):
        self.start_on(page(CALL_REFUSED_COMMANDS))
        self.assertEqual(self.wait_for_report("refusals"),
                         {command: rejected(text)
                          for command, text in REFUSALS_FROM_THE_CHAT_PAGE.items()})
        self.assert_answered_over_the_ipc_protocol()
        self.assertEqual(self.h.opened(), [])

    def test_open_url_from_the_service_page_is_held_to_web_mail_and_telephone_addresses(self):
        calls = {
            "file": ("plugin:opener|open_url", {"url": "file:///etc/passwd"}),
            "javascript": ("plugin:opener|open_url", {"url": "javascript:alert(1)"}),
            "capitals": ("plugin:opener|open_url", {"url": "HTTPS://outside.example/"}),
            "named": ("plugin:opener|open_url",
                      {"url": "https://outside.example/", "with": "inAppBrowser"}),
            "path": ("plugin:opener|open_path", {"path": "/etc/passwd"}),
            "reveal": ("plugin:opener|reveal_item_in_dir", {"paths": ["/etc/passwd"]}),
            "tel": ("plugin:opener|open_url", {"url": "tel:+15550100"}),
        }
        script = f"""
          (async () => {{
            const outcomes = {{}};
            for (const [name, [command, payload]] of Object.entries({json.dumps(calls)})) {{
              outcomes[name] = await call(command, payload);
            }}
            report('outcomes', outcomes);
          }})();"""
        self.start_on(page(script))
        self.assertEqual(self.wait_for_report("outcomes"), {
            "file": rejected("Not allowed to open url file:///etc/passwd"),
            "javascript": rejected("Not allowed to open url javascript:alert(1)"),
            "capitals": rejected("Not allowed to open url HTTPS://outside.example/"),
            "named": rejected("Not allowed to open url https://outside.example/ with inAppBrowser"),
            "path": rejected("Command plugin:opener|open_path not allowed by ACL"),
            "reveal": rejected("Command plugin:opener|reveal_item_in_dir not allowed by ACL"),
            "tel": resolved(None),
        })
        self.assertEqual(self.h.opened(), ["tel:+15550100"])
        self.assert_no_console_output()

    def test_commands_are_refused_from_a_service_subdomain(self):
        self.start_on(redirect(f"https://{SUBDOMAIN}{CHAT_PATH}"),
                      {SUBDOMAIN: {CHAT_PATH: page(CALL_REFUSED_COMMANDS)}})
        self.assertEqual(self.wait_for_report("refusals", host=SUBDOMAIN),
                         {command: rejected(text)
                          for command, text in REFUSALS_FROM_A_SUBDOMAIN.items()})
        self.assert_answered_over_the_ipc_protocol(host=SUBDOMAIN)

    def test_a_page_that_blocks_the_ipc_protocol_falls_back_once_and_is_refused_the_same(self):
        script = CALL_REFUSED_COMMANDS + """
          (async () => {
            await sleep(200);
            const ping = await call('ping');
            const open = await call('plugin:opener|open_path', {path: '/etc/passwd'});
            report('again', [ping, open]);
          })();"""
        self.start_on(page(script, csp=BLOCKING_CSP))
        self.assertEqual(self.wait_for_report("refusals"),
                         {command: rejected(text)
                          for command, text in REFUSALS_FROM_THE_CHAT_PAGE.items()})
        self.assertEqual(self.wait_for_report("again"),
                         [rejected("Command ping not found"),
                          rejected("Command plugin:opener|open_path not allowed by ACL")])
        self.assert_fell_back_once()
        self.assertEqual(self.h.opened(), [])

    def test_a_subdomain_page_that_blocks_the_ipc_protocol_is_refused_the_same(self):
        self.start_on(redirect(f"https://{SUBDOMAIN}{CHAT_PATH}"),
                      {SUBDOMAIN: {CHAT_PATH: page(CALL_REFUSED_COMMANDS, csp=BLOCKING_CSP)}})
        self.assertEqual(self.wait_for_report("refusals", host=SUBDOMAIN),
                         {command: rejected(text)
                          for command, text in REFUSALS_FROM_A_SUBDOMAIN.items()})
        self.assert_fell_back_once(host=SUBDOMAIN)

    def test_a_call_with_a_wrong_invoke_key_is_never_answered(self):
        script = """
          (async () => {
            const key = Array.from(crypto.getRandomValues(new Uint8Array(32)),
                                   (byte) => byte.toString(16).padStart(2, '0')).join('');
            const forged = fetch('ipc://localhost/ping', {
              method: 'POST',
              body: '{}',
              headers: {
                'Content-Type': 'application/json',
                'Host-Callback': '1234',
                'Host-Error': '5678',
                'Host-Invoke-Key': key,
              },
            }).then((response) => 'answered with ' + response.status,
                    (reason) => 'failed: ' + reason);
            const outcome = await Promise.race([forged, sleep(2000).then(() => 'no answer')]);
            report('forged', { key, outcome });
            report('after', await call('ping'));
          })();"""
        self.start_on(page(script))
        forged = self.wait_for_report("forged")
        self.assertEqual(forged["outcome"], "no answer")
        self.assertRegex(forged["key"], r"^[0-9a-f]{64}$")
        self.assertEqual(self.wait_for_report("after"), rejected("Command ping not found"))
        error_output = self.error_output()
        self.assertEqual(error_output.splitlines().count(WRONG_KEY_LINE), 1, error_output)
        self.assertNotIn(forged["key"], error_output)
        # Nor the program's own key: no key-like text at all.
        self.assertIsNone(re.search(r"[0-9a-fA-F]{64}", error_output), error_output)

    def test_the_page_globals(self):
        script = """
          const internals = window.__HOST_INTERNALS__;
          let replaced = true;
          try {
            window.ipc = null;
            replaced = window.ipc === null;
          } catch (error) {
            replaced = false;
          }
          report('globals', {
            isDesktopHost: window.isDesktopHost,
            metadata: internals.metadata,
            path: internals.plugins.path,
            pattern: internals.__HOST_PATTERN__,
            patternFrozen: Object.isFrozen(internals.__HOST_PATTERN__),
            ipcFrozen: Object.isFrozen(window.ipc),
            ipcPostMessage: typeof window.ipc.postMessage,
            ipcReplaced: replaced,
            invoke: typeof internals.invoke,
            dispatcherFrozen: Object.isFrozen(internals.ipc),
          });"""
        self.start_on(page(script))
        self.assertEqual(self.wait_for_report("globals"), {
            "isDesktopHost": True,
            "metadata": {"currentWindow": {"label": "main"}, "currentWebview": {"label": "main"}},
            "path": {"sep": "/", "delimiter": ":"},
            "pattern": {"pattern": "brownfield"},
            "patternFrozen": True,
            "ipcFrozen": True,
            "ipcPostMessage": "function",
            "ipcReplaced": False,
            "invoke": "function",
            "dispatcherFrozen": True,
        })

    def test_page_scripts_that_wrap_everything_never_see_the_key_and_calls_are_answered(self):
        script = CALL_REFUSED_COMMANDS.replace(
            "report('refusals', outcomes);",
            "outcomes.mail = await call('plugin:opener|open_url', {url: 'mailto:a@b.example'});"
            "report('refusals', outcomes); report('key seen', window.keySeen);")
        expected = {command: rejected(text)
                    for command, text in REFUSALS_FROM_THE_CHAT_PAGE.items()}
        expected["mail"] = resolved(None)
        for csp in (None, BLOCKING_CSP):
            with self.subTest(csp=csp):
                try:
                    self.start_on(page(script, head=WRAP_EVERYTHING, csp=csp))
                    self.assertEqual(self.wait_for_report("refusals"), expected)
                    self.assertEqual(self.wait_for_report("key seen"), ["control"])
                    if csp:
                        self.assert_fell_back_once()
                    else:
                        self.assert_answered_over_the_ipc_protocol()
                finally:
                    self.stop_program()

    def test_a_cross_origin_frame_has_no_bridge_and_its_own_calls_get_no_answer(self):
        frame = f"""
          (async () => {{
            const handler = window.webkit && window.webkit.messageHandlers &&
                            window.webkit.messageHandlers.ipc;
            report('frame globals', {{
              internals: typeof window.__HOST_INTERNALS__,
              isDesktopHost: typeof window.isDesktopHost,
              ipc: typeof window.ipc,
              handler: typeof handler,
            }});
            const key = '0'.repeat(64);
            handler.postMessage(JSON.stringify({{cmd: 'ping', callback: 11, error: 12,
                                                payload: {{}}, __HOST_INVOKE_KEY__: key}}));
            const forged = fetch('ipc://localhost/ping', {{
              method: 'POST', body: '{{}}',
              headers: {{'Content-Type': 'application/json', 'Host-Callback': '13',
                        'Host-Error': '14', 'Host-Invoke-Key': key}},
            }}).then((response) => 'answered with ' + response.status,
                     (reason) => 'failed: ' + reason);
            report('forged', await Promise.race([forged, sleep(2000).then(() => 'no answer')]));
          }})();"""
        chat = page("report('ready', true);",
                    body=f'<iframe src="https://{SUBDOMAIN}/frame"></iframe>')
        self.start_on(chat, {SUBDOMAIN: {"/frame": page(frame)}})
        self.assertEqual(self.wait_for_report("frame globals", host=SUBDOMAIN), {
            "internals": "undefined", "isDesktopHost": "undefined", "ipc": "undefined",
            "handler": "object"})
        self.assertEqual(self.wait_for_report("forged", host=SUBDOMAIN), "no answer")
        self.assert_no_console_output(host=SERVICE)
        # The frame's message and its fetch: one line for the page they came to.
        self.assertEqual(self.error_output().splitlines().count(WRONG_KEY_LINE), 1,
                         self.error_output())

    # Values nested far deeper than any reader should follow, posted to the
    # message channel and fetched from the ipc protocol without the key, as
    # any frame can: arrays 100,000 deep, and ten million "[" (SEND_DEEP);
    # then honest calls just inside and just past the limit, with objects
    # (an array payload travels as bytes, not JSON).
    SEND_DEEP = r"""
      window.nested = (depth) => '['.repeat(depth) + '1' + ']'.repeat(depth);
      window.nestedObject = (depth) => '{"a":'.repeat(depth) + '1' + '}'.repeat(depth);
      window.sendDeep = async () => {
        const handler = window.webkit.messageHandlers.ipc;
        const key = '0'.repeat(64);
        const fetched = [];
        for (const payload of [nested(100000), '['.repeat(10000000)]) {
          handler.postMessage('{"cmd":"ping","callback":11,"error":12,"__HOST_INVOKE_KEY__":"' +
                              key + '","payload":' + payload + '}');
          fetched.push(Promise.race([
            fetch('ipc://localhost/ping', {
              method: 'POST', body: payload,
              headers: {'Content-Type': 'application/json', 'Host-Callback': '13',
                        'Host-Error': '14', 'Host-Invoke-Key': key},
            }).then((response) => 'answered with ' + response.status,
                    (reason) => 'failed: ' + reason),
            sleep(2000).then(() => 'no answer')]));
        }
        return Promise.all(fetched);
      };"""

    def test_values_nested_too_deep_leave_the_program_and_the_page_working(self):
        frame = page(self.SEND_DEEP + """
          (async () => report('frame sent', await sendDeep()))();""")
        script = self.SEND_DEEP + """
          (async () => {
            window.reportIpc = false;
            const sent = await sendDeep();
            await new Promise((done) => {
              const frame = document.createElement('iframe');
              frame.src = 'https://%s/frame';
              frame.onload = done;
              document.body.append(frame);
            });
            await sleep(2500);  // the frame's fetches get no answer for 2 s
            const limit = JSON.parse(nestedObject(200));
            const past = JSON.parse(nestedObject(201));
            report('after', {sent, limit: await call('ping', limit),
                             past: await Promise.race([call('ping', past),
                                                       sleep(2000).then(() => 'no answer')]),
                             honest: await call('ping')});
          })();""" % SUBDOMAIN
        not_found = rejected("Command ping not found")
        # Past the limit the ipc protocol answers 500 with the reason, which
        # rejects the call; the message channel writes it to the console and
        # cannot answer a message it could not read.
        for csp, past in ((None, rejected(TOO_DEEP)), (BLOCKING_CSP, "no answer")):
            with self.subTest(csp=csp):
                try:
                    self.start_on(page(script, csp=csp), {SUBDOMAIN: {"/frame": frame}})
                    self.assertEqual(self.wait_for_report("frame sent", host=SUBDOMAIN),
                                     ["no answer"] * 2)
                    after = self.wait_for_report("after")
                    # The policy keeps the page's own fetches from leaving.
                    self.assertTrue(all(outcome.startswith("failed") if csp else
                                        outcome == "no answer" for outcome in after.pop("sent")),
                                    after)
                    self.assertEqual(after, {"limit": not_found, "past": past,
                                             "honest": not_found})
                    self.quiet()
                    # Two from the page, two from the frame, and through the
                    # channel the honest call past the limit.
                    self.assertEqual(self.values("console.error", host=SERVICE),
                                     [[TOO_DEEP]] * (5 if csp else 4))
                    self.assertIsNone(self.process.poll(), self.log_tail())
                    said = [line for line in self.error_output().splitlines()
                            if line.startswith("quorvane:")]
                    self.assertEqual(said, [WRONG_KEY_LINE])
                finally:
                    self.stop_program()

    def test_calls_made_while_the_head_is_parsed_are_answered(self):
        head = """<script>
          report('dispatcher', typeof window.__HOST_INTERNALS__.ipc);
          Promise.all([call('ping'),
                       call('plugin:opener|open_path', {path: '/etc/passwd'})])
            .then((outcomes) => report('early', outcomes));
        </script>"""
        self.start_on(page("", head=head))
        self.assertEqual(self.wait_for_report("dispatcher"), "function")
        self.assertEqual(self.wait_for_report("early"), [
            rejected("Command ping not found"),
            rejected("Command plugin:opener|open_path not allowed by ACL")])
        self.assert_no_console_output()

    def test_pressing_a_drag_region_is_refused_and_the_window_stays(self):
        body = """<div data-host-drag-region
                       style="position: absolute; left: 0; top: 0; width: 100%; height: 160px;
                              background: #3060d0"></div>"""
        script = """
          window.addEventListener('mousedown', (event) => report('mousedown', {
            region: event.target.hasAttribute('data-host-drag-region'),
            button: event.button, detail: event.detail }), true);
          report('ready', true);"""
        self.start_on(page(script, body=body))
        self.wait_for_report("ready")
        time.sleep(0.5)  # the window manager has placed the window
        before = self.h.x.window_geometry(self.window)
        x = self.h.x.xdotool
        x("mousemove", "--window", self.window, "640", "80")
        time.sleep(0.2)
        x("mousedown", "1")
        for _ in range(10):
            time.sleep(0.05)
            x("mousemove_relative", "--", "20", "15")
        time.sleep(0.2)
        x("mouseup", "1")
        self.assertEqual(self.wait_for_report("mousedown"),
                         {"region": True, "button": 0, "detail": 1})
        # The drag script's start_dragging call is refused (its text is
        # checked with the other refusals); the press moved nothing.
        time.sleep(SETTLE)
        self.quiet()
        self.assertEqual(self.h.x.window_geometry(self.window), before)
        self.assert_answered_over_the_ipc_protocol()


# Links at fixed places.
LINKS = {
    "blank": ("https://outside.example/blank", "_blank", 20),
    "plain": ("https://outside.example/plain", "", 140),
    "ftp": ("ftp://outside.example/file", "", 260),
    "mail": ("mailto:someone@outside.example?subject=Hi", "_blank", 380),
}
LINK_PAGE_BODY = "".join(
    f'<a id="{name}" href="{href}" target="{target}" style="position:absolute; left:20px; '
    f'top:{top}px; width:300px; height:100px; background:#fff">{name}</a>'
    for name, (href, target, top) in LINKS.items())
# The link-click script listens on the window, from document start; this
# listener comes after it and sees what it decided, then keeps the test page
# where it is.
WATCH_CLICKS = """
  for (const type of ['click', 'auxclick']) {
    window.addEventListener(type, (event) => {
      const link = event.target.closest('a');
      report('clicked', {type, link: link && link.id, button: event.button,
                         prevented: event.defaultPrevented});
      if (link) event.preventDefault();
      // openbox takes Alt+press for itself, so a click beside the links has
      // the page make the Alt-click.
      if (type === 'click' && event.isTrusted && !link) {
        document.getElementById('plain').dispatchEvent(
          new MouseEvent('click', {bubbles: true, cancelable: true, altKey: true}));
      }
    });
  }
  call('plugin:event|listen', {event: 'host://close-requested', target: {kind: 'Any'},
                               handler: 1}).then((outcome) => report('listen', outcome));
  report('ready', true);
"""
# What the link-click script's calls get, made by hand.
OPEN_URL_BY_HAND = """
  call('plugin:opener|open_url', {url: 'https://outside.example/by-hand'})
    .then((outcome) => report('open_url', outcome));
"""
SIGN_IN_HOST = "accounts.google.com"
SIGN_IN_PATH = "/signin"
OPEN_URL_REFUSED = '"Command plugin:opener|open_url not allowed by ACL"'
NEW_CONTEXT_CLICKS = [("blank",), ("plain", "ctrl"), ("mail",)]


class LinkClicks(BridgeTest):
    """The link-click script of every page, in the shipped program: links
    that would open a new browsing context go to open_url, which the
    service's own pages may call for web, mail and telephone addresses, so
    the default handler gets them; on any other page the access rules refuse
    it and nothing opens. Everything else is left to the page."""

    @classmethod
    def setUpClass(cls):
        cls.program = PROGRAM
        super().setUpClass()

    def start_with_links(self, host=SERVICE, more_script=""):
        links = page(WATCH_CLICKS + more_script, body=LINK_PAGE_BODY)
        if host == SERVICE:
            self.start_on(links)
        else:
            self.start_on(redirect(f"https://{host}{SIGN_IN_PATH}"),
                          {host: {SIGN_IN_PATH: links,
                                  REPORT_PATH: Response(204, {"Cache-Control": "no-store"},
                                                        b"")}})
        self.wait_for_report("ready", host=host)

    def click(self, link, *modifiers, button="1"):
        _, _, top = LINKS[link]
        self.h.x.xdotool("windowactivate", "--sync", self.window, check=False)
        self.h.x.xdotool("mousemove", "--window", self.window, "150", str(top + 50))
        for key in modifiers:
            self.h.x.xdotool("keydown", key)
        self.h.x.xdotool("click", button)
        for key in reversed(modifiers):
            self.h.x.xdotool("keyup", key)

    def click_each_new_context_link(self, host, opened=lambda number: True):
        """Clicks each, one after the other once the click was seen (and
        `opened(number)` holds)."""
        for number, click in enumerate(NEW_CONTEXT_CLICKS, 1):
            self.click(*click)
            self.h.wait_for(lambda: len(self.values("clicked", host=host)) == number and  # noqa
                            opened(number), f"click {number}", TIMEOUT)
        self.quiet()
        self.assertEqual([(item["type"], item["link"], item["prevented"])
                          for item in self.values("clicked", host=host)],
                         [("click", click[0], True) for click in NEW_CONTEXT_CLICKS])

    def test_new_context_links_on_the_service_page_go_to_the_default_handler_once(self):
        self.start_with_links()
        self.click_each_new_context_link(SERVICE,
                                         lambda number: len(self.h.opened()) == number)
        self.assertEqual(self.h.opened(), [LINKS[click[0]][0] for click in NEW_CONTEXT_CLICKS])
        time.sleep(SETTLE)
        self.assertEqual(len(self.h.opened()), len(NEW_CONTEXT_CLICKS), "each exactly once")
        self.assertEqual(self.h.requests(host="outside.example"), [], "nothing loaded")
        self.assertEqual(self.h.x.visible_windows(self.process.pid), [self.window])
        self.assertEqual(len(self.values("ready")), 1, "the page stayed where it was")
        self.assert_answered_over_the_ipc_protocol()

    def test_new_context_links_on_a_sign_in_page_are_refused_and_nothing_opens(self):
        self.start_with_links(SIGN_IN_HOST, OPEN_URL_BY_HAND)
        self.click_each_new_context_link(SIGN_IN_HOST)
        time.sleep(SETTLE)
        self.assertEqual(self.wait_for_report("open_url", host=SIGN_IN_HOST),
                         rejected(json.loads(OPEN_URL_REFUSED)))
        self.assertEqual(self.h.opened(), [], "nothing handed to the desktop")
        self.assertEqual(self.h.requests(host="outside.example"), [], "nothing loaded")
        self.assertEqual(self.h.x.visible_windows(self.process.pid), [self.window])

    def test_middle_alt_and_ftp_clicks_are_left_to_the_page(self):
        self.start_with_links()
        self.click("plain", button="2")
        self.click("ftp")
        self.h.x.xdotool("mousemove", "--window", self.window, "600", "600", "click", "1")
        on_links = lambda: [(item["type"], item["link"], item["button"], item["prevented"])  # noqa
                            for item in self.values("clicked") if item["link"]]
        self.h.wait_for(lambda: len(on_links()) >= 3, "three clicks on links", TIMEOUT)
        self.quiet()
        self.assertEqual(sorted(on_links()), [("auxclick", "plain", 1, False),
                                              ("click", "ftp", 0, False),
                                              ("click", "plain", 0, False)])
        time.sleep(SETTLE)
        self.assertEqual(self.h.opened(), [], "no open_url call")

    def test_listening_is_refused_and_closing_is_never_delayed(self):
        self.start_with_links()
        self.assertEqual(self.wait_for_report("listen"),
                         rejected("Command plugin:event|listen not allowed by ACL"))
        self.h.x.close_window(self.window)
        self.process.wait(timeout=TIMEOUT)
        self.assertEqual(self.process.returncode, 0)


class BridgeProbe(BridgeTest):
    """build/tests/bridge_probe: the chat page may call plugin:probe|…"""

    @classmethod
    def setUpClass(cls):
        cls.program = BRIDGE_PROBE
        super().setUpClass()

    def test_echo_over_the_ipc_protocol(self):
        script = """
          (async () => {
            report('echo', {
              object: await call('plugin:probe|echo', {
                text: 'grüße ✓', list: [1, 'two', null], nested: {yes: true},
              }),
              string: await call('plugin:probe|echo', 'hello'),
              number: await call('plugin:probe|echo', 42.5),
              // A plain array is a list of bytes, sent and answered as bytes.
              bytes: await call('plugin:probe|echo', [0, 1, 2, 127, 128, 255]),
              typed: await call('plugin:probe|echo', new Uint8Array([9, 8, 7])),
            });
          })();"""
        self.start_on(page(script))
        self.assertEqual(self.wait_for_report("echo"), {
            "object": resolved({"text": "grüße ✓", "list": [1, "two", None],
                                "nested": {"yes": True}}),
            "string": resolved("hello"),
            "number": resolved(42.5),
            "bytes": resolved(array_buffer([0, 1, 2, 127, 128, 255])),
            "typed": resolved(array_buffer([9, 8, 7])),
        })
        self.assert_answered_over_the_ipc_protocol()

    def test_a_large_answer_over_the_ipc_protocol(self):
        script = """
          (async () => {
            report('large', await call('plugin:probe|large', {bytes: 100000}));
            report('raw', await call('plugin:probe|raw', {bytes: 5000}));
          })();"""
        self.start_on(page(script))
        self.assertEqual(self.wait_for_report("large"), resolved({"data": "x" * 100000}))
        self.assertEqual(self.wait_for_report("raw"), resolved(array_buffer([7] * 5000)))
        self.assert_no_console_output()

    def test_json_answers_of_every_size_over_the_message_channel(self):
        # {"data":"x…"} is 11 bytes longer than the string it holds: 8000 and
        # 8181 go into the answering script directly, 8192 and more are
        # fetched by the page.
        sizes = [8000, 8181, 8191, 8192, 100000]
        script = f"""
          (async () => {{
            const answers = {{}};
            for (const size of {json.dumps(sizes)}) {{
              answers[size] = await call('plugin:probe|large', {{bytes: size}});
            }}
            report('large', answers);
          }})();"""
        self.start_on(page(script, csp=BLOCKING_CSP))
        answers = self.wait_for_report("large")
        self.assertEqual(sorted(answers), sorted(map(str, sizes)))
        for size in sizes:
            self.assertEqual(answers[str(size)], resolved({"data": "x" * size}), size)
        self.assert_fell_back_once()

    def test_raw_answers_of_every_size_over_the_message_channel(self):
        sizes = [1023, 1024, 5000]
        script = f"""
          (async () => {{
            const answers = {{}};
            for (const size of {json.dumps(sizes)}) {{
              answers[size] = await call('plugin:probe|raw', {{bytes: size}});
            }}
            report('raw', answers);
          }})();"""
        self.start_on(page(script, csp=BLOCKING_CSP))
        answers = self.wait_for_report("raw")
        # Once the page has fallen back it says so in every call, and raw
        # answers then come as plain arrays of numbers, never by a channel.
        for size in sizes:
            self.assertEqual(self.shape(answers[str(size)]), ("Array", size, [7]), size)
        self.assert_fell_back_once()

    @staticmethod
    def shape(outcome):
        """A raw answer as (what the page got, its length, its distinct values)."""
        value = outcome.get("resolved", outcome)
        if isinstance(value, dict) and len(value) == 1:
            [(kind, items)] = value.items()  # {"ArrayBuffer": [...]}, {"Uint8Array": [...]}
        elif isinstance(value, list):
            kind, items = "Array", value
        else:
            return (repr(outcome)[:200], None, None)
        return (kind, len(items), sorted(set(items)))

    def test_echo_over_the_message_channel(self):
        script = """
          (async () => {
            report('echo', {
              object: await call('plugin:probe|echo',
                                 {text: 'grüße ✓', list: [1, 'two', null]}),
              string: await call('plugin:probe|echo', 'hello'),
              number: await call('plugin:probe|echo', 42.5),
            });
          })();"""
        self.start_on(page(script, csp=BLOCKING_CSP))
        self.assertEqual(self.wait_for_report("echo"), {
            "object": resolved({"text": "grüße ✓", "list": [1, "two", None]}),
            "string": resolved("hello"),
            "number": resolved(42.5),
        })
        self.assert_fell_back_once()

    # A slow call, then a reload: the answer arrives into the new document.

    RELOAD_DURING_A_SLOW_CALL = """
      (async () => {
        if (!sessionStorage.getItem('first load')) {
          sessionStorage.setItem('first load', 'done');
          // Reports sent while the document goes away are lost; what it
          // warns then is kept for the next one.
          sessionStorage.setItem('old warnings', '[]');
          const reportWarning = console.warn;
          console.warn = (...args) => {
            const kept = JSON.parse(sessionStorage.getItem('old warnings'));
            sessionStorage.setItem('old warnings', JSON.stringify([...kept, args.map(String)]));
            reportWarning(...args);
          };
          report('first', await call('ping'));
          const before = new Set(window.__HOST_INTERNALS__.callbacks.keys());
          sessionStorage.setItem('late answer due', String(Date.now() + 2000));
          settled(window.__HOST_INTERNALS__.invoke('plugin:probe|slow', {ms: 2000}))
            .then((outcome) => report('late answer in the old document', outcome));
          const ids = [...window.__HOST_INTERNALS__.callbacks.keys()]
            .filter((id) => !before.has(id));
          sessionStorage.setItem('slow call ids', JSON.stringify(ids));
          await sleep(300);
          location.reload();
        } else {
          report('reloaded', JSON.parse(sessionStorage.getItem('slow call ids')));
          report('old warnings', JSON.parse(sessionStorage.getItem('old warnings')));
          // Well past the late answer.
          await sleep(Number(sessionStorage.getItem('late answer due')) + 1500 - Date.now());
          report('afterwards', await call('plugin:probe|echo', {still: 'working'}));
          report('slow runs', await call('plugin:probe|slow_runs'));
        }
      })();"""

    def test_a_late_answer_after_a_reload_over_the_message_channel(self):
        self.start_on(page(self.RELOAD_DURING_A_SLOW_CALL, csp=BLOCKING_CSP))
        self.assertEqual(self.wait_for_report("first"), rejected("Command ping not found"))
        callback, error = self.wait_for_report("reloaded")
        old_warnings = self.wait_for_report("old warnings")
        self.assertEqual([warning[0] for warning in old_warnings], [FALLBACK_WARNING])
        self.assertEqual(self.wait_for_report("afterwards"), resolved({"still": "working"}))
        self.assertEqual(self.wait_for_report("slow runs"), resolved(1))
        self.quiet()
        first, second = list(dict.fromkeys(item["document"] for item in self.reports()))
        old = [(item["name"], item["value"]) for item in self.reports()
               if item["document"] == first]
        new = [(item["name"], item["value"]) for item in self.reports()
               if item["document"] == second]
        # The old document fell back and called; nothing reached it afterwards.
        self.assertEqual(sorted(name for name, _ in old), ["console.warn", "first"], old)
        warnings = [value for name, value in new if name == "console.warn"]
        self.assertEqual(len(warnings), 2, warnings)
        self.assertEqual(warnings[0], [
            f"[Host] Couldn't find callback id {callback}. This can happen when the page is "
            "reloaded while the application is still running an asynchronous operation."])
        # The new document's own first call falls back too.
        self.assertEqual(warnings[1][0], FALLBACK_WARNING)
        self.assertEqual(self.values("console.error"), [])
        self.assertEqual(self.values("late answer in the old document"), [])
        self.assertIsNone(self.process.poll(), self.log_tail())

    def test_a_slow_call_cut_off_by_a_reload_runs_once(self):
        self.start_on(page(self.RELOAD_DURING_A_SLOW_CALL))
        self.assertEqual(self.wait_for_report("first"), rejected("Command ping not found"))
        self.wait_for_report("reloaded")
        # The reload cuts the old document's fetch off, which the bridge
        # takes for a blocked protocol: it warns and sends the call again
        # over the message channel. The program had it already and drops
        # the repeat; the new document gets nothing of it.
        old_warnings = self.wait_for_report("old warnings")
        self.assertEqual([warning[0] for warning in old_warnings], [FALLBACK_WARNING])
        self.assertEqual(self.wait_for_report("afterwards"), resolved({"still": "working"}))
        self.assertEqual(self.values("late answer in the old document"), [])
        self.assertEqual(self.values("console.error"), [])
        self.assertEqual(self.wait_for_report("slow runs"), resolved(1))
        self.assertIn(REPEAT_LINE, self.error_output().splitlines())
        self.assertIsNone(self.process.poll(), self.log_tail())

    def test_a_call_under_a_policy_that_blocks_the_protocol_is_answered_once(self):
        script = """
          (async () => {
            report('slow', await call('plugin:probe|slow', {ms: 100}));
            report('runs', await call('plugin:probe|slow_runs'));
          })();"""
        self.start_on(page(script, csp=BLOCKING_CSP))
        self.assertEqual(self.wait_for_report("slow"), resolved("late"))
        self.assertEqual(self.wait_for_report("runs"), resolved(1))
        self.assert_fell_back_once()
        self.assertNotIn(REPEAT_LINE, self.error_output().splitlines())



if __name__ == "__main__":
    if os.geteuid() != 0:
        print("skipped: the end-to-end harness needs root for network namespaces")
        sys.exit(SKIPPED)
    if len(sys.argv) < 3:
        sys.exit(f"usage: {sys.argv[0]} PROGRAM BRIDGE_PROBE [unittest arguments]")
    PROGRAM, BRIDGE_PROBE = map(os.path.abspath, sys.argv[1:3])
    unittest.main(argv=[sys.argv[0], *sys.argv[3:]], verbosity=2)
