#!/usr/bin/env python3
"""Draws the launcher's icon: a green ring, open to the right, on a dark rounded square (the
window's own colours). Writes the SVG, a PNG per size desktops use and the Windows .ico that
holds them. Run it again after changing the shape; its outputs are kept in the repository."""
import math
import struct
import zlib
from pathlib import Path

BACKGROUND = (0x1C, 0x1C, 0x1C)
GREEN = (0x2F, 0xA5, 0x4B)
SIZES = (16, 32, 48, 64, 128, 256)
# In units of the icon's side.
CORNER = 0.22
OUTER = 0.36
INNER = 0.20
GAP_DEGREES = 45  # half the opening, around the direction to the right
SAMPLES = 4       # per pixel and axis, for smooth edges

here = Path(__file__).resolve().parent


def inside_square(x, y):
    r = CORNER
    cx = min(max(x, r), 1 - r)
    cy = min(max(y, r), 1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def inside_ring(x, y):
    dx, dy = x - 0.5, y - 0.5
    distance = math.hypot(dx, dy)
    if not INNER <= distance <= OUTER:
        return False
    return abs(math.degrees(math.atan2(-dy, dx))) >= GAP_DEGREES


def draw(size):
    rows = []
    for py in range(size):
        row = bytearray([0])  # PNG filter: none
        for px in range(size):
            square = ring = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) / size
                    y = (py + (sy + 0.5) / SAMPLES) / size
                    if inside_square(x, y):
                        square += 1
                        ring += inside_ring(x, y)
            total = SAMPLES * SAMPLES
            alpha = square / total
            share = ring / square if square else 0
            colour = [round(b + (g - b) * share) for b, g in zip(BACKGROUND, GREEN)]
            row += bytes(colour + [round(alpha * 255)])
        rows.append(bytes(row))
    return png(size, b"".join(rows))


def png(size, raw):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for size, data in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return directory + entries + b"".join(data for _, data in images)


def svg():
    start = math.radians(GAP_DEGREES)
    def point(radius, angle):
        return (50 + 100 * radius * math.cos(angle), 50 - 100 * radius * math.sin(angle))
    (ox1, oy1), (ox2, oy2) = point(OUTER, start), point(OUTER, -start)
    (ix1, iy1), (ix2, iy2) = point(INNER, -start), point(INNER, start)
    o, i = 100 * OUTER, 100 * INNER
    path = (f"M{ox1:.2f},{oy1:.2f} A{o:.0f},{o:.0f} 0 1 0 {ox2:.2f},{oy2:.2f} "
            f"L{ix1:.2f},{iy1:.2f} A{i:.0f},{i:.0f} 0 1 1 {ix2:.2f},{iy2:.2f} Z")
    hex_colour = lambda c: "#%02X%02X%02X" % c
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 100 100">\n'
            f'  <rect width="100" height="100" rx="{100 * CORNER:.0f}" fill="{hex_colour(BACKGROUND)}"/>\n'
            f'  <path d="{path}" fill="{hex_colour(GREEN)}"/>\n'
            f'</svg>\n')


def main():
    images = [(size, draw(size)) for size in SIZES]
    for size, data in images:
        (here / f"corvane-launcher-{size}.png").write_bytes(data)
    (here / "corvane-launcher.ico").write_bytes(ico(images))
    (here / "corvane-launcher.svg").write_text(svg())


if __name__ == "__main__":
    main()
