#!/usr/bin/python3
"""Measures dotplan's tone response and draws it, for both methods.

Makes flat patches from 0 to 100 % ink, in grey (all three inks alike) and
for cyan, magenta and yellow alone, converts each with dotplan at 300 dpi
with -Q 1 (normal) and with -Q 2 (high), reads the share of dots set per ink
from dotview, prints a table per method with the lightest tint that prints
any dot and the darkest that does not print solid, and draws the curves of
the two methods side by side into a PNG.

    tone_response.py DOTPLAN DOTVIEW OUTPUT.png [STEP]
"""
import os
import re
import struct
import subprocess
import sys
import tempfile

SIZE = 300  # patch width and height in pixels: one inch at 300 dpi


def write_tiff(path, rgb, size=SIZE):
    """An uncompressed 8-bit RGB TIFF of one colour, one strip."""
    write_tiff_pixels(path, [rgb] * (size * size), size, size)


def write_tiff_pixels(path, pixels, width, height):
    """An uncompressed 8-bit RGB TIFF of the (r, g, b) pixels, rows top to
    bottom, one strip."""
    data = b"".join(bytes(p) for p in pixels)
    entries = [  # tag, type, count, value
        (256, 4, 1, width), (257, 4, 1, height), (258, 3, 3, None), (259, 3, 1, 1),
        (262, 3, 1, 2), (273, 4, 1, None), (277, 3, 1, 3), (278, 4, 1, height),
        (279, 4, 1, len(data)), (284, 3, 1, 1),
    ]
    ifd_at = 8
    bits_at = ifd_at + 2 + 12 * len(entries) + 4
    data_at = bits_at + 6
    out = bytearray(b"II*\0" + struct.pack("<I", ifd_at) + struct.pack("<H", len(entries)))
    for tag, kind, count, value in entries:
        if tag == 258:
            value = bits_at
        elif tag == 273:
            value = data_at
        if kind == 3 and count == 1:
            out += struct.pack("<HHIHH", tag, kind, count, value, 0)
        else:
            out += struct.pack("<HHII", tag, kind, count, value)
    out += struct.pack("<I", 0) + struct.pack("<HHH", 8, 8, 8) + data
    with open(path, "wb") as f:
        f.write(out)


def patch_colour(series, ink):
    """The RGB of `ink` (0 to 1) of one series: less light where ink goes."""
    v = round(255 * (1 - ink))
    return {"grey": (v, v, v), "cyan": (v, 255, 255), "magenta": (255, v, 255), "yellow": (255, 255, v)}[series]


def dot_shares(dotplan, dotview, rgb, work, quality):
    tif = os.path.join(work, "patch.tif")
    cmy = os.path.join(work, "patch.cmy")
    write_tiff(tif, rgb)
    subprocess.run([dotplan, "-Q", str(quality), "-I", tif, "-O", cmy], check=True, stdout=subprocess.DEVNULL)
    report = subprocess.run([dotview, cmy], check=True, capture_output=True, text=True).stdout
    shares = {}
    for ink in ("cyan", "magenta", "yellow"):
        found = re.search(rf"{ink}\s+[0-9.]+% of dots set \(([0-9]+) of ([0-9]+)\)", report)
        shares[ink] = 100 * int(found.group(1)) / int(found.group(2))
    return shares


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    dotplan, dotview, png = sys.argv[1:4]
    step = int(sys.argv[4]) if len(sys.argv) > 4 else 1
    levels = list(range(0, 101, step))
    if levels[-1] != 100:
        levels.append(100)
    methods = {1: "-Q 1 (normal)", 2: "-Q 2 (high)"}
    curves = {}
    with tempfile.TemporaryDirectory() as work:
        for quality in methods:
            curves[quality] = {}
            for series in ("grey", "cyan", "magenta", "yellow"):
                curve = []
                for level in levels:
                    shares = dot_shares(dotplan, dotview, patch_colour(series, level / 100), work, quality)
                    # Grey lays all three inks: the mean of their shares.
                    share = sum(shares.values()) / 3 if series == "grey" else shares[series]
                    curve.append(share)
                curves[quality][series] = curve

    for quality, title in methods.items():
        method = curves[quality]
        print(title)
        print("ink %   " + "".join(f"{s:>9}" for s in method))
        for i, level in enumerate(levels):
            print(f"{level:5d}   " + "".join(f"{method[s][i]:9.2f}" for s in method))
        for series, curve in method.items():
            first = next((lv for lv, share in zip(levels, curve) if share > 0), None)
            solid = next((lv for lv, share in zip(levels, curve) if share >= 100), None)
            worst = max(abs(share - lv) for lv, share in zip(levels, curve))
            print(f"{series}: first dots at {first} % ink, solid from {solid} % ink, "
                  f"at most {worst:.2f} points from proportional")
    draw(levels, curves, methods, png)
    print(f"plot: {png}")


def draw(levels, curves, methods, png):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    colours = {"grey": "#404040", "cyan": "#00a0d0", "magenta": "#d0008a", "yellow": "#d0b000"}
    # The three inks lie almost on one another: widths and dashes tell them apart.
    styles = {"grey": ("-", 1.6), "cyan": ("-", 3.0), "magenta": ("--", 1.6), "yellow": (":", 2.0)}
    fig, axes = plt.subplots(1, len(methods), figsize=(9.6, 4.0), dpi=100, sharey=True)
    for ax, (quality, title) in zip(axes, methods.items()):
        ax.plot([0, 100], [0, 100], color="#bbbbbb", linewidth=0.8, linestyle="--", label="proportional")
        for series, curve in curves[quality].items():
            ax.plot(levels, curve, color=colours[series], linestyle=styles[series][0], linewidth=styles[series][1],
                    label=series)
        ax.set_xlim(0, 100)
        ax.set_ylim(0, 100)
        ax.set_xlabel("ink in the image (%)")
        ax.set_title(f"{title}, flat patches at 300 dpi", fontsize=10)
        ax.grid(True, color="#eeeeee")
        ax.legend(fontsize=8, loc="upper left")
    axes[0].set_ylabel("dots set (%)")
    fig.suptitle("dotplan tone response", fontsize=11)
    fig.tight_layout()
    fig.savefig(png, metadata={"Software": None})


if __name__ == "__main__":
    main()
