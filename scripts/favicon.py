#!/usr/bin/python3
"""Draws web/favicon.ico from the shapes of web/favicon.svg: the letter on its
rounded square at 16, 32 and 48 pixels, each a 32-bit image with alpha.

    /usr/bin/python3 scripts/favicon.py web/favicon.ico
"""
import math
import struct
import sys

BLUE = (0x1A, 0x5F, 0xB4)
WHITE = (0xFF, 0xFF, 0xFF)
# In the SVG's 32x32 units: the square's corner radius, the stroke's half
# width, and the stroke: three lines and the bowl, an arc on the right side.
CORNER = 7.0
HALF_STROKE = 1.6
LINES = [((21.5, 8.0), (11.0, 8.0)), ((11.0, 8.0), (11.0, 24.0)), ((11.0, 24.0), (16.75, 24.0)),
         ((16.75, 14.5), (11.0, 14.5))]
BOWL = ((16.75, 19.25), 4.75)
SAMPLES = 4  # per pixel and axis


def segment_distance(p, a, b):
    (px, py), (ax, ay), (bx, by) = p, a, b
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


def bowl_distance(p):
    (cx, cy), r = BOWL
    if p[0] >= cx:
        return abs(math.hypot(p[0] - cx, p[1] - cy) - r)
    return min(math.hypot(p[0] - cx, p[1] - cy - r), math.hypot(p[0] - cx, p[1] - cy + r))


def in_square(p):
    x, y = p
    if not (0 <= x <= 32 and 0 <= y <= 32):
        return False
    cx = min(max(x, CORNER), 32 - CORNER)
    cy = min(max(y, CORNER), 32 - CORNER)
    return math.hypot(x - cx, y - cy) <= CORNER


def in_stroke(p):
    return min([segment_distance(p, a, b) for a, b in LINES] + [bowl_distance(p)]) <= HALF_STROKE


def pixels(size):
    """Rows top to bottom of (b, g, r, a)."""
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            square = stroke = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    p = ((x + (sx + 0.5) / SAMPLES) * 32 / size, (y + (sy + 0.5) / SAMPLES) * 32 / size)
                    if in_square(p):
                        square += 1
                        stroke += in_stroke(p)
            n = SAMPLES * SAMPLES
            white = stroke / square if square else 0
            color = [round(BLUE[i] + (WHITE[i] - BLUE[i]) * white) for i in range(3)]
            row.append((color[2], color[1], color[0], round(255 * square / n)))
        rows.append(row)
    return rows


def image(size):
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
    colors = b"".join(bytes(pixel) for row in reversed(pixels(size)) for pixel in row)
    mask_row = (size + 31) // 32 * 4
    return header + colors + bytes(mask_row * size)


def icon(sizes):
    images = [image(size) for size in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(images)


if __name__ == "__main__":
    with open(sys.argv[1], "wb") as f:
        f.write(icon([16, 32, 48]))
