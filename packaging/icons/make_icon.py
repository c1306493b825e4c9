#!/usr/bin/python3
"""Draws the viewer's icon: a wide strip of depth colours, as the sensor's
320 x 24 image looks, over a dark tile, with a picking cross. Writes
rangeview.png (256 px, for the desktop) and rangeview.ico (16 to 256 px,
for the Windows programs). Standard library only, so the bytes are the
same wherever it runs."""
import struct
import sys
import zlib


def depth_colour(t):
    """Blue through cyan, yellow to red, like the windows' colour map."""
    stops = [(0.0, (0, 0, 143)), (0.15, (0, 0, 255)), (0.4, (0, 255, 255)),
             (0.6, (255, 255, 0)), (0.85, (255, 0, 0)), (1.0, (128, 0, 0))]
    for (t0, c0), (t1, c1) in zip(stops, stops[1:]):
        if t <= t1:
            f = (t - t0) / (t1 - t0)
            return tuple(round(a + (b - a) * f) for a, b in zip(c0, c1))
    return stops[-1][1]


def pixel(size, x, y):
    u, v = (x + 0.5) / size, (y + 0.5) / size
    radius = 0.18
    # Rounded tile: outside the corners is transparent.
    cx = min(max(u, radius), 1 - radius)
    cy = min(max(v, radius), 1 - radius)
    if (u - cx) ** 2 + (v - cy) ** 2 > radius ** 2:
        return (0, 0, 0, 0)
    colour = (32, 38, 48)
    if 0.36 <= v <= 0.64 and 0.08 <= u <= 0.92:
        # A bump in the middle: the depth of a near object.
        t = (u - 0.08) / 0.84
        depth = 0.25 + 0.5 * t + (0.3 if 0.45 <= t <= 0.65 else 0.0)
        colour = depth_colour(min(depth, 1.0))
    cross = 0.035
    if (abs(u - 0.62) < cross and 0.22 <= v <= 0.78) or (abs(v - 0.5) < cross and 0.48 <= u <= 0.76):
        colour = (255, 255, 255)
    return colour + (255,)


def png(size):
    rows = b"".join(b"\0" + bytes(c for x in range(size) for c in pixel(size, x, y)) for y in range(size))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


def ico(sizes):
    images = [png(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(images)


if __name__ == "__main__":
    folder = sys.argv[1] if len(sys.argv) > 1 else "."
    with open(f"{folder}/rangeview.png", "wb") as f:
        f.write(png(256))
    with open(f"{folder}/rangeview.ico", "wb") as f:
        f.write(ico([16, 32, 48, 256]))
