#!/usr/bin/env python3
"""Draws the logon tile image, bitmap resource 101: a phone beside a monitor, signal arcs going
from the phone to the monitor, and an open padlock on the monitor's screen ("the phone unlocks the
PC"). 192 by 192 pixels, 24 bits per pixel, uncompressed BMP. Standard library only; the output is
the same bytes on every run.

    python3 draw_tile.py [output.bmp]     (default: tile.bmp beside this script)
"""

import math
import os
import struct
import sys

SIZE = 192
SAMPLES = 4  # per axis and pixel, for smooth edges


def clamp(value, low=0.0, high=1.0):
    return max(low, min(high, value))


# Each shape gives a signed distance (negative inside) and a bounding box (x0, y0, x1, y1).
def rounded_rect(x0, y0, x1, y1, radius):
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - radius, (y1 - y0) / 2 - radius

    def distance(x, y):
        dx, dy = abs(x - cx) - hx, abs(y - cy) - hy
        outside = math.hypot(max(dx, 0.0), max(dy, 0.0))
        return outside + min(max(dx, dy), 0.0) - radius

    return distance, (x0, y0, x1, y1)


def circle(cx, cy, radius):
    return (lambda x, y: math.hypot(x - cx, y - cy) - radius), (cx - radius, cy - radius, cx + radius, cy + radius)


def capsule(ax, ay, bx, by, width):
    """A line from a to b with round ends."""
    half = width / 2
    lx, ly = bx - ax, by - ay
    length2 = lx * lx + ly * ly

    def distance(x, y):
        t = clamp(((x - ax) * lx + (y - ay) * ly) / length2)
        return math.hypot(x - ax - t * lx, y - ay - t * ly) - half

    return distance, (min(ax, bx) - half, min(ay, by) - half, max(ax, bx) + half, max(ay, by) + half)


def arc(cx, cy, radius, width, start_degrees, end_degrees):
    """A ring segment between two angles (degrees, counter-clockwise from +x, y up) with round ends."""
    half = width / 2
    start, end = math.radians(start_degrees), math.radians(end_degrees)
    ends = [(cx + radius * math.cos(a), cy - radius * math.sin(a)) for a in (start, end)]

    def distance(x, y):
        angle = math.atan2(cy - y, x - cx) % (2 * math.pi)
        low, high = start % (2 * math.pi), end % (2 * math.pi)
        inside = low <= angle <= high if low <= high else angle >= low or angle <= high
        if inside:
            return abs(math.hypot(x - cx, y - cy) - radius) - half
        return min(math.hypot(x - ex, y - ey) for ex, ey in ends) - half

    reach = radius + half
    return distance, (cx - reach, cy - reach, cx + reach, cy + reach)


def mix(under, over, alpha):
    return tuple(u + (o - u) * alpha for u, o in zip(under, over))


def render():
    # Background: a vertical gradient from deep blue to teal.
    top, bottom = (18, 52, 96), (12, 112, 128)
    pixels = [[mix(top, bottom, y / (SIZE - 1)) for _ in range(SIZE)] for y in range(SIZE)]

    bezel, screen, stand = (44, 50, 60), (150, 210, 245), (70, 78, 90)
    lock, lock_dark = (255, 196, 40), (196, 140, 10)
    phone, phone_screen, tick = (28, 32, 40), (235, 245, 250), (46, 170, 90)
    signal = (255, 255, 255)

    shapes = [
        # Monitor: bezel, screen, neck and foot.
        (rounded_rect(16, 40, 124, 118, 8), bezel),
        (rounded_rect(24, 48, 116, 110, 3), screen),
        (rounded_rect(62, 118, 78, 134, 2), stand),
        (rounded_rect(44, 132, 96, 142, 4), stand),
        # Open padlock on the screen: the shackle is lifted and swung open on its right leg.
        (arc(65, 72, 11, 5, 0, 180), lock_dark),
        (capsule(54, 72, 54, 79, 5), lock_dark),
        (rounded_rect(49, 79, 91, 104, 4), lock),
        (circle(70, 89, 4), lock_dark),
        (capsule(70, 90, 70, 98, 4), lock_dark),
        # Phone: body, screen, a tick on its screen and the speaker slot.
        (rounded_rect(132, 74, 170, 146, 7), phone),
        (rounded_rect(136, 84, 166, 138, 2), phone_screen),
        (capsule(143, 111, 149, 117, 4), tick),
        (capsule(149, 117, 160, 103, 4), tick),
        (capsule(147, 79, 155, 79, 2), stand),
        # Signal arcs from the top of the phone towards the monitor.
        (arc(151, 70, 8, 4, 100, 160), signal),
        (arc(151, 70, 16, 4, 100, 160), signal),
        (arc(151, 70, 24, 4, 100, 160), signal),
    ]

    step = 1.0 / SAMPLES
    offsets = [(i + 0.5) * step for i in range(SAMPLES)]
    for (distance, (x0, y0, x1, y1)), color in shapes:
        for py in range(max(0, int(y0) - 1), min(SIZE, int(math.ceil(y1)) + 1)):
            for px in range(max(0, int(x0) - 1), min(SIZE, int(math.ceil(x1)) + 1)):
                covered = sum(1 for oy in offsets for ox in offsets if distance(px + ox, py + oy) <= 0)
                if covered:
                    pixels[py][px] = mix(pixels[py][px], color, covered / (SAMPLES * SAMPLES))
    return pixels


def bmp_bytes(pixels):
    row_bytes = (SIZE * 3 + 3) // 4 * 4
    image_size = row_bytes * SIZE
    header_size = 14 + 40
    out = bytearray()
    out += struct.pack("<2sIHHI", b"BM", header_size + image_size, 0, 0, header_size)
    # BITMAPINFOHEADER: positive height (rows bottom-up), one plane, 24 bits, BI_RGB, 72 dpi.
    out += struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE, 1, 24, 0, image_size, 2835, 2835, 0, 0)
    for row in reversed(pixels):
        line = bytearray()
        for red, green, blue in row:
            line += bytes((int(round(blue)), int(round(green)), int(round(red))))
        line += bytes(row_bytes - len(line))
        out += line
    return bytes(out)


def main():
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "tile.bmp")
    with open(target, "wb") as output:
        output.write(bmp_bytes(render()))


if __name__ == "__main__":
    main()
