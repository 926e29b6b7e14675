#!/usr/bin/python3
"""Measures dotplan's tone response and draws it.

Makes flat patches from 0 to 100 % ink, in grey (all three inks alike) and
for cyan, magenta and yellow alone, converts each with dotplan at 300 dpi,
reads the share of dots set per ink from dotview, prints the table with the
lightest tint that prints any dot and the darkest that does not print solid,
and draws the curves into a PNG.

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
    pixels = bytes(rgb) * (size * size)
    entries = [  # tag, type, count, value
        (256, 4, 1, size), (257, 4, 1, size), (258, 3, 3, None), (259, 3, 1, 1),
        (262, 3, 1, 2), (273, 4, 1, None), (277, 3, 1, 3), (278, 4, 1, size),
        (279, 4, 1, len(pixels)), (284, 3, 1, 1),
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
    out += struct.pack("<I", 0) + struct.pack("<HHH", 8, 8, 8) + pixels
    with open(path, "wb") as f:
        f.write(out)


def patch_colour(series, ink):
    """The RGB of `ink` (0 to 1) of one series: less light where ink goes."""
    v = round(255 * (1 - ink))
    return {"grey": (v, v, v), "cyan": (v, 255, 255), "magenta": (255, v, 255), "yellow": (255, 255, v)}[series]


def dot_shares(dotplan, dotview, rgb, work):
    tif = os.path.join(work, "patch.tif")
    cmy = os.path.join(work, "patch.cmy")
    write_tiff(tif, rgb)
    subprocess.run([dotplan, "-I", tif, "-O", cmy], check=True, stdout=subprocess.DEVNULL)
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
    curves = {}
    with tempfile.TemporaryDirectory() as work:
        for series in ("grey", "cyan", "magenta", "yellow"):
            curve = []
            for level in levels:
                shares = dot_shares(dotplan, dotview, patch_colour(series, level / 100), work)
                # Grey lays all three inks: the mean of their shares.
                share = sum(shares.values()) / 3 if series == "grey" else shares[series]
                curve.append(share)
            curves[series] = curve

    print("ink %   " + "".join(f"{s:>9}" for s in curves))
    for i, level in enumerate(levels):
        print(f"{level:5d}   " + "".join(f"{curves[s][i]:9.2f}" for s in curves))
    for series, curve in curves.items():
        first = next((lv for lv, share in zip(levels, curve) if share > 0), None)
        solid = next((lv for lv, share in zip(levels, curve) if share >= 100), None)
        print(f"{series}: first dots at {first} % ink, solid from {solid} % ink")
    draw(levels, curves, png)
    print(f"plot: {png}")


def draw(levels, curves, png):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    colours = {"grey": "#404040", "cyan": "#00a0d0", "magenta": "#d0008a", "yellow": "#d0b000"}
    fig, ax = plt.subplots(figsize=(5.6, 4.0), dpi=100)
    ax.plot([0, 100], [0, 100], color="#bbbbbb", linewidth=0.8, linestyle="--", label="proportional")
    # The three inks lie almost on one another: widths and dashes tell them apart.
    styles = {"grey": ("-", 1.6), "cyan": ("-", 3.0), "magenta": ("--", 1.6), "yellow": (":", 2.0)}
    for series, curve in curves.items():
        ax.plot(levels, curve, color=colours[series], linestyle=styles[series][0], linewidth=styles[series][1],
                label=series)
    ax.set_xlim(0, 100)
    ax.set_ylim(0, 100)
    ax.set_xlabel("ink in the image (%)")
    ax.set_ylabel("dots set (%)")
    ax.set_title("dotplan tone response, flat patches at 300 dpi", fontsize=10)
    ax.grid(True, color="#eeeeee")
    ax.legend(fontsize=8, loc="upper left")
    fig.tight_layout()
    fig.savefig(png, metadata={"Software": None})


if __name__ == "__main__":
    main()
