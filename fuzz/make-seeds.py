#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz target into fuzz/corpus: small valid
TIFF files in the layouts the tool reads, and broken ones it must refuse.
The committed files are the output of this script; run it again only to
change the corpus. The compressed and tiled seeds come from tiffcp."""
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")

SHORT, LONG = 3, 4


def tiff(entries, data, big=False, data_at=None, bits=8):
    """Header, one IFD at offset 8 with `entries` (tag, type, count, value),
    the BitsPerSample values, then `data`. A value "DATA" is replaced by the
    offset of the data, "BITS" by that of the BitsPerSample values."""
    order = ">" if big else "<"
    ifd_size = 2 + 12 * len(entries) + 4
    bits_at = 8 + ifd_size
    bits_array = struct.pack(order + "HHHH", bits, bits, bits, bits)
    at = data_at if data_at is not None else bits_at + len(bits_array)
    out = bytearray(b"MM" if big else b"II")
    out += struct.pack(order + "HI", 42, 8)
    out += struct.pack(order + "H", len(entries))
    for tag, typ, count, value in sorted(entries):
        if value == "DATA":
            value = at
        if value == "BITS":
            value = bits_at
        out += struct.pack(order + "HHI", tag, typ, count)
        if typ == SHORT and count == 1:
            out += struct.pack(order + "HH", value, 0)
        else:
            out += struct.pack(order + "I", value)
    out += struct.pack(order + "I", 0)
    out += bits_array
    out += bytes(max(0, at - len(out)))
    return bytes(out) + bytes(data)


def rgb_entries(width, length, samples=3, bits=8, photometric=2, rows_per_strip=None):
    """The directory of an uncompressed image in one strip (the BitsPerSample
    values themselves are written by tiff())."""
    return [
        (256, LONG, 1, width),
        (257, LONG, 1, length),
        (258, SHORT, samples, "BITS" if samples > 1 else bits),
        (259, SHORT, 1, 1),
        (262, SHORT, 1, photometric),
        (273, LONG, 1, "DATA"),
        (277, SHORT, 1, samples),
        (278, LONG, 1, rows_per_strip or length),
        (279, LONG, 1, (width * length * samples) & 0xFFFFFFFF),
    ]


def pixels(width, length, samples=3):
    out = bytearray()
    for y in range(length):
        for x in range(width):
            px = [(x * 37 + y * 11) % 256, (x * 13 + y * 71) % 256, (x * 5 + y * 29 + 128) % 256, 0x5A]
            out += bytes(px[:samples])
    return bytes(out)


def margins(width, length):
    """White rows above and below a dark band: exercises trimming."""
    out = bytearray()
    for y in range(length):
        dark = length // 3 <= y < 2 * length // 3
        out += (bytes([20, 60, 200]) if dark else bytes([255, 255, 255])) * width
    return bytes(out)


def stripped(width, length, rows_per_strip, big):
    """Several strips: an offset array, then the strips one after another."""
    order = ">" if big else "<"
    strips = (length + rows_per_strip - 1) // rows_per_strip
    data_at = 8 + 2 + 12 * 9 + 4 + 8
    array_at = data_at
    first_strip = array_at + 4 * strips
    stride = width * 3 * rows_per_strip
    array = b"".join(struct.pack(order + "I", first_strip + k * stride) for k in range(strips))
    entries = rgb_entries(width, length, rows_per_strip=rows_per_strip)
    entries = [e for e in entries if e[0] != 273] + [(273, LONG, strips, array_at)]
    return tiff(entries, array + pixels(width, length), big, data_at)


def tiffcp(src, name, *options):
    with tempfile.TemporaryDirectory() as tmp:
        source = os.path.join(tmp, "in.tif")
        with open(source, "wb") as f:
            f.write(src)
        target = os.path.join(CORPUS, name)
        subprocess.run(["tiffcp", *options, source, target], check=True)


def main():
    os.makedirs(CORPUS, exist_ok=True)
    seeds = {
        # Read and converted.
        "valid-rgb-le.tif": tiff(rgb_entries(8, 4), pixels(8, 4)),
        "valid-rgb-be.tif": tiff(rgb_entries(7, 3), pixels(7, 3), big=True),
        "valid-rgba.tif": tiff(rgb_entries(6, 4, samples=4) + [(338, SHORT, 1, 2)], pixels(6, 4, 4)),
        "valid-strips-le.tif": stripped(5, 7, 2, False),
        "valid-strips-be.tif": stripped(4, 6, 4, True),
        "valid-margins.tif": tiff(rgb_entries(9, 9), margins(9, 9)),
        "valid-no-rows.tif": tiff(rgb_entries(4, 0), b""),
        # Refused.
        "bad-empty.tif": b"",
        "bad-header-only.tif": b"II*\x00\x08\x00\x00\x00",
        "bad-ifd-past-end.tif": b"II*\x00\x00\x10\x00\x00" + bytes(8),
        "bad-cut-pixels.tif": tiff(rgb_entries(8, 4), pixels(8, 4)[:48]),
        "bad-cut-directory.tif": tiff(rgb_entries(8, 4), pixels(8, 4))[:60],
        "bad-grey.tif": tiff(rgb_entries(8, 4, samples=1, photometric=1), bytes(32)),
        "bad-palette.tif": tiff(rgb_entries(8, 4, samples=1, photometric=3) + [(320, SHORT, 768, 0)], bytes(32)),
        "bad-width-zero.tif": tiff(rgb_entries(0, 4), b""),
        "bad-huge-in-small.tif": tiff(rgb_entries(19200, 999999), pixels(4, 4)),
        "bad-16bit.tif": tiff(rgb_entries(4, 2), pixels(4, 2) * 2, bits=16),
        "bad-cmyk.tif": tiff(rgb_entries(4, 3, samples=4, photometric=5), pixels(4, 3, 4)),
    }
    for name, data in seeds.items():
        with open(os.path.join(CORPUS, name), "wb") as f:
            f.write(data)
    base = tiff(rgb_entries(16, 16), pixels(16, 16))
    tiffcp(base, "bad-lzw.tif", "-c", "lzw")
    tiffcp(base, "bad-packbits.tif", "-c", "packbits")
    tiffcp(base, "bad-deflate.tif", "-c", "zip")
    tiffcp(base, "bad-jpeg.tif", "-c", "jpeg")
    tiffcp(base, "bad-tiled.tif", "-t", "-w", "16", "-l", "16")
    tiffcp(base, "bad-planar-separate.tif", "-p", "separate")
    return 0


if __name__ == "__main__":
    sys.exit(main())
