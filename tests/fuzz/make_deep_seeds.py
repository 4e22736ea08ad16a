"""Writes the seeds that nest deeply for the fuzzers that read a page's JSON:
values just inside and just past the nesting limit, and far past it, so
that mutations start where a reader that recurses breaks. Run it again
after changing the limit or a fuzzer's input layout.

    python3 tests/fuzz/make_deep_seeds.py
"""

import os

HERE = os.path.dirname(os.path.abspath(__file__))
LIMIT = 200  # bridge/page_json.hpp: page_json_depth_limit


def nested(depth):
    """depth arrays and objects inside each other, taking turns."""
    opening, closing = "", ""
    for level in range(depth):
        opening += "[" if level % 2 == 0 else '{"a":'
        closing = ("]" if level % 2 == 0 else "}") + closing
    return opening + "1" + closing


PAYLOADS = {
    "at-limit": nested(LIMIT),
    "past-limit": nested(LIMIT + 1),
    "far-past-limit": nested(20_000),
    "open-brackets": "[" * 50_000,
}


def channel_message(payload):
    return ('{"cmd":"plugin:opener|open_url","callback":1,"error":2,"payload":' + payload +
            ',"__HOST_INVOKE_KEY__":"00ff"}').encode()


# The ipc fuzzer reads its input with FuzzedDataProvider: strings from the
# front, each ended by a backslash and one more byte; numbers from the back.
HEADERS = [  # (index in the fuzzer's header_names, value)
    (0, "application/json"),
    (2, "00ff"),
    (3, "https://quorvane.chat"),
    (4, "1"),
    (5, "2"),
]


def ipc_request(body):
    front = b"ipc://localhost/plugin%3Aopener%7Copen_url\\x"
    for _, value in HEADERS:
        front += value.encode() + b"\\x"
    key_taken = b"\x01"
    picks = bytes(index for index, _ in reversed(HEADERS))
    return front + body.encode() + key_taken + picks + bytes([len(HEADERS)])


def write(fuzzer, name, data):
    folder = os.path.join(HERE, "corpus", fuzzer)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "deep-" + name), "wb") as file:
        file.write(data)


for name, payload in PAYLOADS.items():
    write("channel_message_fuzzer", name, channel_message(payload))
    write("ipc_request_fuzzer", name, ipc_request(payload))
