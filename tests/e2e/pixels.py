"""Screenshots for tests that need to see what was drawn: read from `xwd`
output, asked for the colour at a point or the share of a region in one
colour, and saved as PNG for a person to look at."""

import struct
import zlib


def colour(value):
    """(r, g, b) from "#rrggbb" or an (r, g, b) tuple."""
    if isinstance(value, str):
        value = value.lstrip("#")
        return tuple(int(value[i:i + 2], 16) for i in (0, 2, 4))
    return tuple(value)


class Screenshot:
    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, bytes(rgb)

    @classmethod
    def from_xwd(cls, data):
        fields = struct.unpack(">25I", data[:100])
        header_size, pixmap_format = fields[0], fields[2]
        width, height, byte_order = fields[4], fields[5], fields[7]
        bits_per_pixel, bytes_per_line = fields[11], fields[12]
        masks, colour_count = fields[14:17], fields[19]
        # xwd gives 24-bit pixels when windows of several visuals are shown.
        if pixmap_format != 2 or bits_per_pixel not in (24, 32):
            raise ValueError(f"only 24- and 32-bit ZPixmap screenshots are read, not "
                             f"format {pixmap_format} with {bits_per_pixel} bits per pixel")
        size = bits_per_pixel // 8
        start = header_size + 12 * colour_count
        pixels = bytearray()
        for row in range(height):
            offset = start + row * bytes_per_line
            pixels += data[offset:offset + size * width]
        # Each channel is one byte of the pixel; which byte depends on its mask
        # and on the server's byte order.
        rgb = bytearray(3 * width * height)
        for channel, mask in enumerate(masks):
            byte = (mask.bit_length() - 8) // 8
            if byte_order == 1:
                byte = size - 1 - byte
            rgb[channel::3] = pixels[byte::size]
        return cls(width, height, rgb)

    def pixel(self, x, y):
        at = 3 * (y * self.width + x)
        return tuple(self.rgb[at:at + 3])

    def fraction(self, wanted, region=None, tolerance=8):
        """The share of pixels in region (x, y, width, height; default the whole
        screen) whose channels are each within tolerance of the wanted colour."""
        x, y, width, height = region or (0, 0, self.width, self.height)
        x2, y2 = min(x + width, self.width), min(y + height, self.height)
        x, y = max(x, 0), max(y, 0)
        if x2 <= x or y2 <= y:
            return 0.0
        r, g, b = colour(wanted)
        matching = 0
        for row in range(y, y2):
            line = self.rgb[3 * (row * self.width + x):3 * (row * self.width + x2)]
            for i in range(0, len(line), 3):
                if (abs(line[i] - r) <= tolerance and abs(line[i + 1] - g) <= tolerance
                        and abs(line[i + 2] - b) <= tolerance):
                    matching += 1
        return matching / ((x2 - x) * (y2 - y))

    def save_png(self, path):
        def chunk(kind, body):
            return (struct.pack(">I", len(body)) + kind + body
                    + struct.pack(">I", zlib.crc32(kind + body)))
        stride = 3 * self.width
        rows = b"".join(b"\0" + self.rgb[row * stride:(row + 1) * stride]
                        for row in range(self.height))
        with open(path, "wb") as file:
            file.write(b"\x89PNG\r\n\x1a\n")
            file.write(chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height,
                                                  8, 2, 0, 0, 0)))
            file.write(chunk(b"IDAT", zlib.compress(rows, 6)))
            file.write(chunk(b"IEND", b""))
