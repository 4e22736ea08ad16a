"""The main window's icon and class as the window manager sees them: the
_NET_WM_ICON image is the program's 32-pixel icon, WM_CLASS is what the
desktop entry's StartupWMClass names, and openbox draws the icon in the
title bar. Screenshots are left in ARTEFACTS for a person to look at.

    window_icon_test.py PROGRAM ARTEFACTS
"""

import os
import re
import struct
import sys
import unittest
import zlib

sys.path.insert(0, os.path.dirname(__file__))
from program_test import SessionTest  # noqa: E402
from pixels import Screenshot  # noqa: E402

PROGRAM, ARTEFACTS = sys.argv[1], sys.argv[2]
SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
ICON = os.path.join(SOURCE, "resources", "icons", "32x32.png")
DESKTOP_ENTRY = os.path.join(SOURCE, "resources", "linux", "chat.quorvane.desktop.desktop")
SKIPPED = 77


def read_png(path):
    """(width, height, RGBA bytes) of an 8-bit RGBA, non-interlaced PNG."""
    with open(path, "rb") as file:
        data = file.read()
    position, compressed = 8, b""
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        body = data[position + 8:position + 8 + length]
        position += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour_type, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if (depth, colour_type, interlace) != (8, 6, 0):
                raise ValueError(f"{path}: not 8-bit RGBA without interlacing")
        elif kind == b"IDAT":
            compressed += body
    raw, stride = zlib.decompress(compressed), 4 * width
    pixels, previous = bytearray(), bytearray(stride)
    for row in range(height):
        start = row * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            left = line[i - 4] if i >= 4 else 0
            up, up_left = previous[i], previous[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                guess = left + up - up_left
                nearest = min((abs(guess - left), 0, left), (abs(guess - up), 1, up),
                              (abs(guess - up_left), 2, up_left))[2]
                line[i] = (line[i] + nearest) & 255
        pixels += line
        previous = line
    return width, height, bytes(pixels)


def net_wm_icons(xprop_output):
    """The images of a `xprop -notype 32c _NET_WM_ICON` answer, as
    (width, height, [ARGB, ...])."""
    values = [int(value) for value in re.findall(r"\d+", xprop_output.split("=", 1)[1])]
    images = []
    while len(values) >= 2:
        width, height = values[:2]
        images.append((width, height, values[2:2 + width * height]))
        values = values[2 + width * height:]
    return images


def vivid(pixel):
    """The icon's violet-to-teal bubble is far more saturated than openbox's
    title bar."""
    return max(pixel) - min(pixel) > 110


class WindowIcon(SessionTest):
    @classmethod
    def setUpClass(cls):
        os.makedirs(ARTEFACTS, exist_ok=True)
        super().setUpClass()

    def main_window(self, command):
        process = self.x.start(command)
        windows = self.x.wait_for(lambda: self.x.visible_windows(process.pid), "the main window")
        self.assertEqual(len(windows), 1)
        return process, windows[0]

    def xprop(self, window, *arguments):
        result = self.x.run(["xprop", "-id", window, *arguments])
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def window_class(self, window):
        return re.findall(r'"([^"]*)"', self.xprop(window, "WM_CLASS"))

    def test_the_window_shows_the_program_icon(self):
        _, window = self.main_window([PROGRAM])
        images = net_wm_icons(self.xprop(window, "-notype", "32c", "_NET_WM_ICON"))
        self.assertEqual([(width, height) for width, height, _ in images], [(32, 32)])

        # The very pixels of the 32-pixel drawing, as ARGB.
        width, height, rgba = read_png(ICON)
        expected = [rgba[i + 3] << 24 | rgba[i] << 16 | rgba[i + 1] << 8 | rgba[i + 2]
                    for i in range(0, len(rgba), 4)]
        self.assertEqual((width, height), (32, 32))
        self.assertEqual(images[0][2], expected)

        # Openbox draws it at the left of the title bar, above the window.
        x, y, client_width, _ = self.x.window_geometry(window)
        left, _, top, _ = (int(value) for value in re.findall(
            r"\d+", self.xprop(window, "_NET_FRAME_EXTENTS").split("=", 1)[1]))
        self.assertGreater(top, 8, "a title bar")
        bar = (x - left, y - top, client_width + left, top)

        def icon_drawn():
            shot = self.h.screenshot()
            icon_area = sum(vivid(shot.pixel(bar[0] + i, bar[1] + j))
                            for i in range(min(48, bar[2])) for j in range(bar[3]))
            return shot if icon_area >= 20 else None

        shot = self.x.wait_for(icon_drawn, "the icon in the title bar", timeout=15)
        shot.save_png(os.path.join(ARTEFACTS, "window_icon_screen.png"))
        crop_width, zoom = min(320, bar[2]), 4
        zoomed = bytearray()
        for j in range(bar[3] * zoom):
            for i in range(crop_width * zoom):
                zoomed += bytes(shot.pixel(bar[0] + i // zoom, bar[1] + j // zoom))
        Screenshot(crop_width * zoom, bar[3] * zoom, zoomed).save_png(
            os.path.join(ARTEFACTS, "window_icon_title_bar.png"))
        # The rest of the title bar has none of the icon's colours.
        middle = [shot.pixel(bar[0] + bar[2] // 2 + i, bar[1] + j)
                  for i in range(-40, 40) for j in range(bar[3])]
        self.assertEqual(sum(vivid(pixel) for pixel in middle), 0)

    def test_the_window_class_is_the_desktop_entrys(self):
        with open(DESKTOP_ENTRY, encoding="utf-8") as file:
            wm_class = re.search(r"(?m)^StartupWMClass=(.*)$", file.read())[1]
        _, window = self.main_window([PROGRAM])
        self.assertEqual(self.window_class(window), ["quorvane", wm_class])

    def test_the_class_does_not_follow_the_executables_name(self):
        renamed = os.path.join(self.h.folder, "renamed-quorvane")
        os.symlink(os.path.abspath(PROGRAM), renamed)
        _, window = self.main_window([renamed])
        self.assertEqual(self.window_class(window)[1], "Quorvane")


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("skipped: the harness needs root for its network namespace")
        sys.exit(SKIPPED)
    unittest.main(argv=sys.argv[:1], verbosity=2)
