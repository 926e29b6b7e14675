#!/usr/bin/python3
"""Draws a pastel panel and a colour ramp through both halftoning methods.

Makes two images at 300 dpi (a panel of pastel tiles from 5 to 15 % ink on
paper, and a ramp with hue across and from paper through the full colour to
black down), converts each with dotplan -Q 1 and -Q 2, previews the dot
files with dotview (a dot is a pixel) and puts them side by side, twice
enlarged so that single dots show, into one PNG.

    quality_compare.py DOTPLAN DOTVIEW OUTPUT.png
"""
import colorsys
import os
import subprocess
import sys
import tempfile

from PIL import Image, ImageDraw

from tone_response import write_tiff_pixels

WIDTH, HEIGHT = 216, 120  # pixels of each image: 0.72 x 0.4 inch
ZOOM = 2


def pastel_panel():
    """Tiles of 5, 7.5, 10, 12.5 and 15 % ink in six hues and grey."""
    inks = [(1, 0, 0), (0, 1, 0), (0, 0, 1), (1, 1, 0), (1, 0, 1), (0, 1, 1), (1, 1, 1)]
    tile_w, tile_h = WIDTH // len(inks), HEIGHT // 5
    pixels = []
    for y in range(HEIGHT):
        for x in range(WIDTH):
            i, j = min(x // tile_w, len(inks) - 1), min(y // tile_h, 4)
            edge = x % tile_w < 2 or y % tile_h < 2
            p = 0.0 if edge else 0.05 + 0.025 * j
            pixels.append(tuple(round(255 * (1 - p * k)) for k in inks[i]))
    return pixels


def ramp():
    """Hue across; down, from paper to the full colour and on to black."""
    pixels = []
    for y in range(HEIGHT):
        t = y / (HEIGHT - 1)
        for x in range(WIDTH):
            full = colorsys.hsv_to_rgb(x / WIDTH, 1.0, 1.0)
            v = [1 + (c - 1) * 2 * t if t < 0.5 else c * (2 - 2 * t) for c in full]
            pixels.append(tuple(round(255 * c) for c in v))
    return pixels


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    dotplan, dotview, png = sys.argv[1:4]
    images = [("pastel tiles, 5 to 15 %", pastel_panel()), ("hue and lightness ramp", ramp())]
    methods = [(1, "-Q 1 (normal, the default)"), (2, "-Q 2 (high)")]
    gap, caption = 12, 18
    sheet = Image.new("RGB", (len(methods) * (WIDTH * ZOOM + gap) + gap,
                              caption + len(images) * (HEIGHT * ZOOM + caption + gap)), "white")
    draw = ImageDraw.Draw(sheet)
    with tempfile.TemporaryDirectory() as work:
        for col, (quality, title) in enumerate(methods):
            x0 = gap + col * (WIDTH * ZOOM + gap)
            draw.text((x0, 4), title, fill="black")
            for row, (name, pixels) in enumerate(images):
                tif = os.path.join(work, "in.tif")
                cmy = os.path.join(work, "out.cmy")
                preview = os.path.join(work, "preview.png")
                write_tiff_pixels(tif, pixels, WIDTH, HEIGHT)
                subprocess.run([dotplan, "-Q", str(quality), "-I", tif, "-O", cmy], check=True,
                               stdout=subprocess.DEVNULL)
                subprocess.run([dotview, cmy, "-o", preview], check=True, stdout=subprocess.DEVNULL)
                shown = Image.open(preview).convert("RGB").resize((WIDTH * ZOOM, HEIGHT * ZOOM), Image.NEAREST)
                y0 = caption + row * (HEIGHT * ZOOM + caption + gap)
                draw.text((x0, y0 + 2), name, fill="#404040")
                sheet.paste(shown, (x0, y0 + caption))
    sheet.save(png)
    print(f"picture: {png}")


if __name__ == "__main__":
    main()
