#!/usr/bin/env python3
"""Draws the program's icon and writes it in the sizes and containers the
package carries (app/icons/): 32x32.png, 128x128.png, 128x128@2x.png,
icon.png (512), icon.icns and icon.ico.

usage: make_icons.py [OUTPUT_DIR]   (default: app/icons beside this script)

The mark is a rounded square in a sky-to-violet gradient with a white "K"
drawn from three strokes. Shapes are signed distance fields, so every size is
drawn directly at its own resolution with anti-aliased edges. Only the
standard library is used; the output is the same on every run.
"""
import math
import os
import struct
import sys
import zlib

TOP_LEFT = (14, 165, 233)  # #0ea5e9
BOTTOM_RIGHT = (124, 58, 237)  # #7c3aed
INK = (255, 255, 255)
STROKE = 0.085  # half-width of the letter's strokes, in icon units
STROKES = [((0.35, 0.27), (0.35, 0.73)), ((0.41, 0.53), (0.67, 0.27)), ((0.47, 0.47), (0.69, 0.73))]


def rounded_square(x, y):
    """Signed distance to a square of side 0.88 centred in the unit box, corner radius 0.2."""
    half, radius = 0.44, 0.2
    qx = abs(x - 0.5) - (half - radius)
    qy = abs(y - 0.5) - (half - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def segment(x, y, a, b):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - (ax + t * dx), y - (ay + t * dy))


def coverage(distance, pixel):
    return max(0.0, min(1.0, 0.5 - distance / pixel))


def draw(size):
    pixel = 1.0 / size
    rows = []
    for j in range(size):
        row = bytearray([0])  # PNG filter type: none
        y = (j + 0.5) * pixel
        for i in range(size):
            x = (i + 0.5) * pixel
            body = coverage(rounded_square(x, y), pixel)
            if body == 0.0:
                row += b"\0\0\0\0"
                continue
            t = (x + y) / 2
            base = [a + (b - a) * t for a, b in zip(TOP_LEFT, BOTTOM_RIGHT)]
            ink = coverage(min(segment(x, y, a, b) for a, b in STROKES) - STROKE, pixel)
            rgb = [round(c + (w - c) * ink) for c, w in zip(base, INK)]
            row += bytes(rgb) + bytes([round(255 * body)])
        rows.append(bytes(row))
    return b"".join(rows)


def png(size):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(draw(size), 9)) + chunk(b"IEND", b"")


def icns(images):
    """Apple icon container; entries hold PNG data (ic07 128, ic08 256, ic09 512)."""
    kinds = {128: b"ic07", 256: b"ic08", 512: b"ic09"}
    body = b"".join(kinds[s] + struct.pack(">I", 8 + len(images[s])) + images[s] for s in sorted(kinds))
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def ico(images):
    """Windows icon container with PNG-compressed entries."""
    sizes = [16, 32, 48, 256]
    offset = 6 + 16 * len(sizes)
    directory = struct.pack("<HHH", 0, 1, len(sizes))
    data = b""
    for s in sizes:
        side = 0 if s == 256 else s  # 0 stands for 256
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(images[s]), offset + len(data))
        data += images[s]
    return directory + data


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(here), "app", "icons")
    os.makedirs(out, exist_ok=True)
    images = {s: png(s) for s in (16, 32, 48, 128, 256, 512)}
    files = {
        "32x32.png": images[32],
        "128x128.png": images[128],
        "128x128@2x.png": images[256],
        "icon.png": images[512],
        "icon.icns": icns(images),
        "icon.ico": ico(images),
    }
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
