"""dotplan.convert and dotplan.convert_file give the bytes of the dotplan
program on a TIFF of the same pixels with the same options."""

from __future__ import annotations

import array
import shutil
import subprocess
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

import dotplan
from conftest import dotplan_bytes, label_pixels, write_tiff

# keyword options, the same options on dotplan's command line
OPTION_CASES = {
    "no options": ({}, []),
    "600 dpi": ({"dpi": 600}, ["-D", "600"]),
    "PackBits": ({"compression": 2}, ["-C", "2"]),
    "600 dpi PackBits": ({"dpi": 600, "compression": 2}, ["-D", "600", "-C", "2"]),
    "keep_top only": ({"keep_top": 3}, ["-H", "3"]),
    "keep_bottom 0 only": ({"keep_bottom": 0}, ["-F", "0"]),
    "both margins": ({"keep_top": 0, "keep_bottom": 5}, ["-H", "0", "-F", "5"]),
    "margins of 2000": ({"keep_top": 2000, "keep_bottom": 2000}, ["-H", "2000", "-F", "2000"]),
    "ink_percent 100": ({"ink_percent": 100}, ["-P", "100"]),
    "ink_percent 55": ({"ink_percent": 55}, ["-P", "55"]),
    "ink_percent 10": ({"ink_percent": 10}, ["-P", "10"]),
    "make_black 0": ({"make_black": 0}, ["-B", "0"]),
    "make_black 100": ({"make_black": 100}, ["-B", "100"]),
    "add_white 35": ({"add_white": 35}, ["-W", "35"]),
    "add_white 200": ({"add_white": 200}, ["-W", "200"]),
    "gamma 1": ({"gamma": 1}, ["-G", "1"]),
    "gamma 2.2": ({"gamma": 2.2}, ["-G", "2.2"]),
    "gamma 3.0": ({"gamma": 3.0}, ["-G", "3.0"]),
    "quality 1": ({"quality": 1}, ["-Q", "1"]),
    "quality 2": ({"quality": 2}, ["-Q", "2"]),
    "quality 2 at 600 dpi, toned": ({"quality": 2, "dpi": 600, "gamma": 1.8}, ["-Q", "2", "-D", "600", "-G", "1.8"]),
    "everything": (
        {"dpi": 600, "compression": 2, "keep_top": 1, "keep_bottom": 2, "ink_percent": 80, "make_black": 40,
         "add_white": 20, "gamma": 1.7},
        ["-D", "600", "-C", "2", "-H", "1", "-F", "2", "-P", "80", "-B", "40", "-W", "20", "-G", "1.7"],
    ),
}


@pytest.fixture(scope="module")
def label(tmp_path_factory: pytest.TempPathFactory):
    folder = tmp_path_factory.mktemp("label")
    pixels = label_pixels()
    return folder, pixels, write_tiff(folder / "label.tif", pixels)


@pytest.mark.parametrize("case", OPTION_CASES, ids=list(OPTION_CASES))
def test_every_option_gives_dotplans_bytes(label, case):
    folder, pixels, tiff = label
    options, args = OPTION_CASES[case]
    expected = dotplan_bytes(folder, tiff, args)
    assert dotplan.convert(pixels, **options) == expected
    assert dotplan.convert_file(tiff, **options) == expected


def test_the_options_change_the_bytes(label):
    # The table above would prove little if the options had no effect on
    # this label: each must change the file.
    _, pixels, _ = label
    plain = dotplan.convert(pixels)
    for case, (options, _) in OPTION_CASES.items():
        if options and case not in ("gamma 1", "make_black 0", "margins of 2000", "quality 1"):
            assert dotplan.convert(pixels, **options) != plain, case
    # ink_percent=100 is the ink table applied, not "no ink table".
    assert dotplan.convert(pixels, ink_percent=100) != plain
    assert dotplan.check(dotplan.convert(pixels, keep_top=0, keep_bottom=0)).rows < pixels.shape[0]


def _sources(pixels: np.ndarray):
    rgb = np.ascontiguousarray(pixels[:, :, :3])
    h, w = rgb.shape[:2]
    rgba = pixels
    return {
        "Pillow RGB": (Image.fromarray(rgb, "RGB"), {}),
        "Pillow RGBA": (Image.fromarray(rgba, "RGBA"), {}),
        "Pillow RGBX": (Image.fromarray(rgba, "RGBA").convert("RGBX"), {}),
        "NumPy (H, W, 3)": (rgb, {}),
        "NumPy (H, W, 4)": (rgba, {}),
        "read-only NumPy": (np.frombuffer(rgb.tobytes(), np.uint8).reshape(h, w, 3), {}),
        "bytes RGB": (rgb.tobytes(), {"width": w, "height": h}),
        "bytearray RGBA": (bytearray(rgba.tobytes()), {"width": w, "height": h}),
        "memoryview of a slice": (memoryview(b"xx" + rgb.tobytes())[2:], {"width": w, "height": h}),
        "array.array": (array.array("B", rgba.tobytes()), {"width": w, "height": h}),
    }


@pytest.mark.parametrize("source", list(_sources(label_pixels(8, 8, 4))))
@pytest.mark.parametrize("options,args", [({}, []), ({"dpi": 600, "compression": 2, "keep_top": 2, "gamma": 1.4},
                                                     ["-D", "600", "-C", "2", "-H", "2", "-G", "1.4"])],
                         ids=["no options", "600 dpi and more"])
def test_every_pixel_source_gives_dotplans_bytes(tmp_path, source, options, args):
    pixels = label_pixels(depth=4, seed=7)
    # The fourth byte is ignored: dotplan reads the RGBA TIFF and the RGB one alike.
    expected = dotplan_bytes(tmp_path, write_tiff(tmp_path / "rgba.tif", pixels), args)
    assert dotplan_bytes(tmp_path, write_tiff(tmp_path / "rgb.tif", np.ascontiguousarray(pixels[:, :, :3])), args) == expected
    image, size = _sources(pixels)[source]
    assert dotplan.convert(image, **size, **options) == expected


@pytest.mark.parametrize("options,args", [({}, []), ({"compression": 2, "keep_top": 0, "keep_bottom": 0,
                                                      "make_black": 60, "add_white": 10},
                                                     ["-C", "2", "-H", "0", "-F", "0", "-B", "60", "-W", "10"])],
                         ids=["no options", "with options"])
def test_native_600_takes_pixels_as_dots(tmp_path, options, args):
    # Pixels already doubled across, halftoned as they are, give what
    # dotplan gives at 600 dpi for the image it doubles itself.
    pixels = label_pixels(40, 50)
    expected = dotplan_bytes(tmp_path, write_tiff(tmp_path / "label.tif", pixels), ["-D", "600", *args])
    doubled = np.repeat(pixels, 2, axis=1)
    assert dotplan.convert(doubled, dpi=600, native_600=True, **options) == expected
    assert dotplan.convert(Image.fromarray(doubled), dpi=600, native_600=True, **options) == expected
    assert dotplan.check(expected).dots_per_row == 100


def test_convert_file_reads_what_libtiff_writes(tmp_path):
    # Big-endian, seven rows to a strip, written by libtiff's tiffcp.
    if shutil.which("tiffcp") is None:
        pytest.fail("tiffcp (Debian libtiff-tools) is missing")
    pixels = label_pixels(50, 30)
    plain = write_tiff(tmp_path / "plain.tif", pixels)
    strips = tmp_path / "strips.tif"
    subprocess.run(["tiffcp", "-B", "-c", "none", "-r", "7", str(plain), str(strips)], check=True, timeout=60)
    expected = dotplan_bytes(tmp_path, strips, ["-C", "2"])
    assert dotplan.convert_file(strips, compression=2) == expected
    assert dotplan.convert_file(str(strips).encode(), compression=2) == expected
    assert dotplan.convert(pixels, compression=2) == expected


def test_an_image_of_no_rows(tmp_path):
    data = dotplan.convert(np.zeros((0, 10, 3), np.uint8))
    info = dotplan.check(data)
    assert (info.rows, info.dots_per_row, info.dots_set) == (0, 10, (0, 0, 0))
