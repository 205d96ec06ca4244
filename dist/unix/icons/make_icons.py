#!/usr/bin/env python3
"""Draws the window's icon: a catalogue card with a download arrow.

Writes verode.svg and verode-<N>.png for the hicolor sizes from one list of
shapes, so the bitmaps and the vector agree. Needs only Python 3; run it again
after changing a shape and commit what it writes.
"""
import os
import struct
import zlib

# Shapes on a 256-unit canvas, painted in order.
SHAPES = [
    ("rrect", (16, 16, 240, 240, 44), "#1f5f8b"),   # background tile
    ("rrect", (56, 48, 184, 204, 10), "#f6f2e6"),   # the card
    ("rect", (56, 48, 80, 204), "#c0392b"),         # its spine
    ("rect", (98, 78, 166, 92), "#1f5f8b"),         # catalogue lines
    ("rect", (98, 106, 166, 120), "#1f5f8b"),
    ("rect", (98, 134, 140, 148), "#1f5f8b"),
    ("circle", (184, 184, 42), "#2e9d57"),          # download badge
    ("rect", (176, 156, 192, 190), "#ffffff"),      # arrow shaft
    ("poly", ((160, 182), (208, 182), (184, 210)), "#ffffff"),
]
SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def inside(kind, geo, x, y):
    if kind == "rect":
        x0, y0, x1, y1 = geo
        return x0 <= x < x1 and y0 <= y < y1
    if kind == "rrect":
        x0, y0, x1, y1, r = geo
        if not (x0 <= x < x1 and y0 <= y < y1):
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    if kind == "circle":
        cx, cy, r = geo
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    if kind == "poly":
        hit = False
        n = len(geo)
        for i in range(n):
            (ax, ay), (bx, by) = geo[i], geo[(i + 1) % n]
            if (ay > y) != (by > y) and x < (bx - ax) * (y - ay) / (by - ay) + ax:
                hit = not hit
        return hit
    raise ValueError(kind)


def rgb(colour):
    return tuple(int(colour[i:i + 2], 16) for i in (1, 3, 5))


def render(size, samples=4):
    scale = 256 / size
    rows = []
    for py in range(size):
        row = bytearray(b"\0")  # PNG filter type: none
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(samples):
                for sx in range(samples):
                    x = (px + (sx + 0.5) / samples) * scale
                    y = (py + (sy + 0.5) / samples) * scale
                    colour = None
                    for kind, geo, fill in SHAPES:
                        if inside(kind, geo, x, y):
                            colour = fill
                    if colour:
                        r, g, b = rgb(colour)
                        acc[0] += r
                        acc[1] += g
                        acc[2] += b
                        acc[3] += 1
            n = samples * samples
            if acc[3]:
                row += bytes((round(acc[0] / acc[3]), round(acc[1] / acc[3]),
                              round(acc[2] / acc[3]), round(255 * acc[3] / n)))
            else:
                row += b"\0\0\0\0"
        rows.append(bytes(row))
    return png(size, b"".join(rows))


def png(size, raw):
    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def svg():
    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" '
           'viewBox="0 0 256 256">']
    for kind, geo, fill in SHAPES:
        if kind == "rect":
            x0, y0, x1, y1 = geo
            out.append(f'  <rect x="{x0}" y="{y0}" width="{x1 - x0}" height="{y1 - y0}" '
                       f'fill="{fill}"/>')
        elif kind == "rrect":
            x0, y0, x1, y1, r = geo
            out.append(f'  <rect x="{x0}" y="{y0}" width="{x1 - x0}" height="{y1 - y0}" '
                       f'rx="{r}" fill="{fill}"/>')
        elif kind == "circle":
            cx, cy, r = geo
            out.append(f'  <circle cx="{cx}" cy="{cy}" r="{r}" fill="{fill}"/>')
        elif kind == "poly":
            points = " ".join(f"{x},{y}" for x, y in geo)
            out.append(f'  <polygon points="{points}" fill="{fill}"/>')
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "verode.svg"), "w") as f:
        f.write(svg())
    for size in SIZES:
        with open(os.path.join(here, f"verode-{size}.png"), "wb") as f:
            f.write(render(size))


if __name__ == "__main__":
    main()
