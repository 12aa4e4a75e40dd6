#!/usr/bin/env python3
"""Turns an X window dump of a 24- or 32-bit TrueColor window (what `xwd` writes on Xvfb) into a
PNG, so that the checks need no image tools besides Python. Usage: xwd_to_png.py in.xwd out.png"""
import struct
import sys
import zlib


def main(source, target):
    data = open(source, "rb").read()
    header = struct.unpack(">25I", data[:100])
    header_size, _, _, depth, width, height = header[:6]
    byte_order, bits_per_pixel, bytes_per_line = header[7], header[11], header[12]
    red_mask, green_mask, blue_mask = header[14:17]
    colours = header[19]
    if bits_per_pixel != 32:
        raise SystemExit(f"xwd_to_png: {bits_per_pixel} bits per pixel are not handled")
    pixels = data[header_size + 12 * colours:]
    order = "<" if byte_order == 0 else ">"

    def channel(value, mask):
        shift = (mask & -mask).bit_length() - 1
        return (value & mask) >> shift

    raw = bytearray()
    for y in range(height):
        raw.append(0)
        row = pixels[y * bytes_per_line:y * bytes_per_line + 4 * width]
        for (value,) in struct.iter_unpack(order + "I", row):
            raw += bytes((channel(value, red_mask), channel(value, green_mask),
                          channel(value, blue_mask)))

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    png = (b"\x89PNG\r\n\x1a\n" +
           chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
           chunk(b"IDAT", zlib.compress(bytes(raw), 6)) + chunk(b"IEND", b""))
    open(target, "wb").write(png)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
