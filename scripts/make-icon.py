#!/usr/bin/env python3
"""Draws the application icon Icon/ostrel.png: the HUD orb (a teal ring around a glowing core)
on the window's dark background, with the corner marks of the HUD buttons.

Standard library only, so the icon can be redrawn on any machine:
    python3 scripts/make-icon.py [output.png]
"""
import math
import struct
import sys
import zlib

SIZE = 256
SUB = 4  # subsamples per axis for the antialiased edges

BG = (2, 12, 12)          # C_BG
PANEL = (4, 17, 17)       # the settings panel's body
PRI = (0, 212, 192)       # C_PRI
GREEN = (0, 255, 136)     # the LISTENING orb colour
MID = (0, 106, 98)        # C_MID


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def sample(x, y):
    """Colour and opacity of one subsample, x and y in pixels from the top left."""
    c = SIZE / 2
    dx, dy = x - c, y - c
    r = math.hypot(dx, dy)
    # Rounded square tile.
    half, radius = SIZE / 2 - 6, 44
    qx, qy = max(abs(dx) - (half - radius), 0), max(abs(dy) - (half - radius), 0)
    if math.hypot(qx, qy) > radius:
        return None
    colour = mix(PANEL, BG, min(r / (SIZE / 2), 1.0))
    # Corner marks, 2 px inside the tile edge.
    edge = SIZE / 2 - 26
    leg, width = 30, 6
    ax, ay = abs(dx), abs(dy)
    if (edge - width <= ax <= edge and edge - leg <= ay <= edge) or \
       (edge - width <= ay <= edge and edge - leg <= ax <= edge):
        return MID
    # Outer ring and its faint halo.
    if 78 <= r <= 88:
        return PRI
    if 88 < r <= 100:
        return mix(colour, PRI, 0.25 * (100 - r) / 12)
    # Thin inner ring.
    if 62 <= r <= 65:
        return mix(PRI, BG, 0.35)
    # Glowing core.
    if r <= 44:
        return mix(GREEN, (180, 255, 230), max(0.0, 1 - r / 22) * 0.6)
    if r <= 56:
        return mix(colour, GREEN, (56 - r) / 12 * 0.55)
    return colour


def render():
    rows = []
    step = 1.0 / SUB
    for py in range(SIZE):
        row = bytearray([0])  # PNG filter type "none"
        for px in range(SIZE):
            acc = [0.0, 0.0, 0.0]
            hits = 0
            for sy in range(SUB):
                for sx in range(SUB):
                    s = sample(px + (sx + 0.5) * step, py + (sy + 0.5) * step)
                    if s is not None:
                        hits += 1
                        for i in range(3):
                            acc[i] += s[i]
            if hits:
                row += bytes(int(round(acc[i] / hits)) for i in range(3))
                row.append(int(round(255 * hits / (SUB * SUB))))
            else:
                row += b"\0\0\0\0"
        rows.append(bytes(row))
    return b"".join(rows)


def png(raw):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "Icon/ostrel.png"
    with open(out, "wb") as f:
        f.write(png(render()))
