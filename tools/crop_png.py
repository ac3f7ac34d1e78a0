#!/usr/bin/env python3
"""Cuts a rectangle out of an 8-bit PNG (gray, RGB, gray+alpha or RGBA, not
interlaced), with nothing but the standard library: `make render` uses it
for the README's aliased / anti-aliased picture pair.

Usage: crop_png.py IN.png OUT.png X Y WIDTH HEIGHT (pixels; the rectangle
is cut to the image).
"""
import struct
import sys
import zlib

CHANNELS = {0: 1, 2: 3, 4: 2, 6: 4}


def chunks(data):
    pos = 8
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        yield kind, data[pos + 8:pos + 8 + length]
        pos += 12 + length


def unfilter(raw, width, height, bpp):
    """The rows of the image, each undone from its PNG filter (RFC 2083 6)."""
    stride = width * bpp
    rows, prev, pos = [], bytearray(stride), 0
    for _ in range(height):
        kind, row = raw[pos], bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        for i in range(stride):
            a = row[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                row[i] = (row[i] + a) & 255
            elif kind == 2:
                row[i] = (row[i] + b) & 255
            elif kind == 3:
                row[i] = (row[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                row[i] = (row[i] + pred) & 255
        rows.append(row)
        prev = row
    return rows


def chunk(kind, body):
    return (struct.pack(">I", len(body)) + kind + body +
            struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff))


def main(argv):
    if len(argv) != 7:
        sys.exit(__doc__)
    data = open(argv[1], "rb").read()
    x, y, w, h = (int(v) for v in argv[3:7])
    parts = list(chunks(data))
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", parts[0][1])
    if depth != 8 or colour not in CHANNELS or interlace:
        sys.exit("crop_png.py: only 8-bit, non-interlaced gray or RGB(A) PNG files")
    bpp = CHANNELS[colour]
    rows = unfilter(zlib.decompress(b"".join(b for k, b in parts if k == b"IDAT")), width, height, bpp)
    x, y = max(0, min(x, width)), max(0, min(y, height))
    w, h = max(0, min(w, width - x)), max(0, min(h, height - y))
    body = b"".join(b"\0" + bytes(r[x * bpp:(x + w) * bpp]) for r in rows[y:y + h])
    out = (data[:8] + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, colour, 0, 0, 0)) +
           chunk(b"IDAT", zlib.compress(body, 9)) + chunk(b"IEND", b""))
    open(argv[2], "wb").write(out)


if __name__ == "__main__":
    main(sys.argv)
