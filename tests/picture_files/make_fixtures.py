#!/usr/bin/python3
"""Writes the source pictures of the picture-file fixtures with Pillow, and
the PNGs whose rows use every filter type, which no common writer makes for
an indexed picture (they all keep filter 0): those are written here with
zlib and checked by opening them with Pillow.

    make_fixtures.py OUTDIR

Every picture is 37x23 pixels, but for a few small filtered ones; pixel (x, y) of a picture of N colours is
index (x + 3y + (xy mod 5)) mod N, and colour i is (6i, 255 - 5i, 97i mod
256). The tests compute the same."""

import struct
import sys
import zlib
from pathlib import Path

from PIL import Image

WIDTH, HEIGHT = 37, 23


def index_at(x, y, colours):
    return (x + 3 * y + (x * y) % 5) % colours


def palette(colours):
    rgb = []
    for i in range(colours):
        rgb += [(6 * i) % 256, (255 - 5 * i) % 256, (97 * i) % 256]
    return rgb


def picture(colours):
    image = Image.new("P", (WIDTH, HEIGHT))
    image.putpalette(palette(colours))
    image.putdata([index_at(x, y, colours) for y in range(HEIGHT) for x in range(WIDTH)])
    return image


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filtered(row, prior, kind):
    out = bytearray()
    for i, value in enumerate(row):
        left = row[i - 1] if i else 0
        up = prior[i]
        up_left = prior[i - 1] if i else 0
        predictor = [0, left, up, (left + up) // 2, paeth(left, up, up_left)][kind]
        out.append((value - predictor) % 256)
    return bytes([kind]) + bytes(out)


def packed_rows(pixels, width, depth):
    """Rows of `pixels` (lists of indices) as bytes, `depth` bits a pixel."""
    rows = []
    for line in pixels:
        bits = "".join(format(v, "0%db" % depth) for v in line)
        bits += "0" * (-len(bits) % 8)
        rows.append(bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8)))
    return rows


ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def noise(width, height):
    """Indices from a linear congruential sequence, row by row: unlike the
    smooth pattern they give the Paeth predictor's ties."""
    state, rows = 12345, []
    for _ in range(height):
        row = []
        for _ in range(width):
            state = (state * 1103515245 + 12345) % (1 << 31)
            row.append((state >> 16) % 256)
        rows.append(row)
    return rows


def filtered_png(colours, depth, interlaced, width, height, lines_of=None):
    """An indexed PNG whose rows cycle through filter types 0 to 4."""
    passes = ADAM7 if interlaced else [(0, 0, 1, 1)]
    stream = b""
    kind = 0
    for x0, y0, dx, dy in passes:
        if lines_of is not None:
            lines = [row[x0::dx] for row in lines_of[y0::dy]]
        else:
            lines = [[index_at(x, y, colours) for x in range(x0, width, dx)] for y in range(y0, height, dy)]
        if not lines or not lines[0]:
            continue
        rows = packed_rows(lines, len(lines[0]), depth)
        prior = bytes(len(rows[0]))
        for row in rows:
            stream += filtered(row, prior, kind)
            kind = (kind + 1) % 5
            prior = row
    header = struct.pack(">IIBBBBB", width, height, depth, 3, 0, 0, 1 if interlaced else 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"PLTE", bytes(palette(colours))) +
            chunk(b"IDAT", zlib.compress(stream, 9)) + chunk(b"IEND", b""))


def main(out):
    out = Path(out)
    for colours in (2, 4, 16, 40):
        picture(colours).save(out / f"source_{colours}.png")
    # Pillow picks the bit depth from the palette's size.
    picture(40).save(out / "pillow_8bit.bmp")
    picture(16).save(out / "pillow_4bit.png")
    picture(4).save(out / "pillow_2bit.png")
    picture(2).save(out / "pillow_1bit.png")
    picture(40).convert("RGB").save(out / "pillow_truecolour.png")
    picture(40).convert("L").save(out / "pillow_grey.png")
    picture(40).convert("RGB").save(out / "pillow_24bit.bmp")

    # Besides the full size, interlaced pictures small enough to leave some
    # passes empty, and one column or row.
    for colours, depth, interlaced, width, height in (
            (40, 8, False, WIDTH, HEIGHT), (16, 4, False, WIDTH, HEIGHT), (4, 2, True, WIDTH, HEIGHT),
            (2, 1, False, WIDTH, HEIGHT), (40, 8, True, WIDTH, HEIGHT), (40, 8, True, 1, 1), (16, 4, True, 3, 2),
            (40, 8, True, 5, 9), (40, 8, False, 1, 7), (40, 8, False, 9, 1)):
        size = "" if (width, height) == (WIDTH, HEIGHT) else f"_{width}x{height}"
        name = out / f"filters_{depth}bit{size}{'_interlaced' if interlaced else ''}.png"
        name.write_bytes(filtered_png(colours, depth, interlaced, width, height))
        with Image.open(name) as check:
            check.load()
            want = [index_at(x, y, colours) for y in range(height) for x in range(width)]
            if list(check.getdata()) != want or check.getpalette()[:3 * colours] != palette(colours):
                sys.exit(f"{name}: Pillow reads other pixels than were written")

    # Every row Paeth-filtered, over noise.
    name = out / "paeth_8bit_noise.png"
    rows = noise(64, 64)
    stream = b""
    prior = bytes(64)
    for row in rows:
        stream += filtered(bytes(row), prior, 4)
        prior = bytes(row)
    header = struct.pack(">IIBBBBB", 64, 64, 8, 3, 0, 0, 0)
    name.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"PLTE", bytes(palette(256))) +
                     chunk(b"IDAT", zlib.compress(stream, 9)) + chunk(b"IEND", b""))
    with Image.open(name) as check:
        check.load()
        if list(check.getdata()) != [v for row in rows for v in row]:
            sys.exit(f"{name}: Pillow reads other pixels than were written")


if __name__ == "__main__":
    main(sys.argv[1])
