#!/usr/bin/env python3
"""Draws the sample label as a binary PPM on standard output.

examples/label.tif was made from it with libtiff's converter:
    python3 examples/make_label.py > /tmp/label.ppm
    ppm2tiff -c none -r 64 /tmp/label.ppm examples/label.tif
The label is 480 by 320 pixels: 40 white rows above and 48 below the
artwork, which has a black frame, solid cyan, magenta and yellow patches,
their overlaps, a grey ramp, a colour gradient and a red disc.
"""
import math
import sys

WIDTH, HEIGHT = 480, 320
TOP, BOTTOM = 40, HEIGHT - 48  # artwork rows TOP .. BOTTOM-1


def pixel(x, y):
    if y < TOP or y >= BOTTOM or x < 16 or x >= WIDTH - 16:
        return (255, 255, 255)
    # black frame, 4 pixels wide
    if y < TOP + 4 or y >= BOTTOM - 4 or x < 20 or x >= WIDTH - 20:
        return (0, 0, 0)
    ay = y - TOP
    if ay < 80:  # three solid inks and their overlaps
        band = (x - 20) * 6 // (WIDTH - 40)
        return [(0, 255, 255), (255, 0, 255), (255, 255, 0),
                (0, 0, 255), (255, 0, 0), (0, 255, 0)][band]
    if ay < 120:  # grey ramp
        v = 255 - (x - 20) * 255 // (WIDTH - 41)
        return (v, v, v)
    # gradient background with a red disc
    cx, cy, r = WIDTH * 2 // 3, TOP + 180, 45
    if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
        return (220, 30, 40)
    t = (x - 20) / (WIDTH - 40)
    u = (ay - 120) / (BOTTOM - TOP - 124)
    return (int(255 * (1 - t * 0.8)), int(255 * (0.3 + 0.7 * u)),
            int(255 * (0.5 + 0.5 * math.sin(6 * t))))


def main():
    out = sys.stdout.buffer
    out.write(b"P6\n%d %d\n255\n" % (WIDTH, HEIGHT))
    for y in range(HEIGHT):
        out.write(bytes(c for x in range(WIDTH) for c in pixel(x, y)))


if __name__ == "__main__":
    main()
