"""What dotplan's Python functions refuse, and the messages they refuse
with: options outside their ranges, images of other layouts, and the inputs
the dotplan program refuses, with its own texts."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

import dotplan
from conftest import DOTPLAN, PACKAGE_DIR, dotplan_bytes, label_pixels, run_dotplan, write_tiff

PIXELS = label_pixels(6, 8)

OUT_OF_RANGE = [
    ({"dpi": 400}, "dpi must be 300 or 600, not 400"),
    ({"dpi": 0}, "dpi must be 300 or 600, not 0"),
    ({"compression": 3}, "compression must be 1 or 2, not 3"),
    ({"compression": 0}, "compression must be 1 or 2, not 0"),
    ({"keep_top": -1}, "keep_top must be from 0 to 2000, not -1"),
    ({"keep_bottom": 2001}, "keep_bottom must be from 0 to 2000, not 2001"),
    ({"ink_percent": 9}, "ink_percent must be from 10 to 100, not 9"),
    ({"ink_percent": 101}, "ink_percent must be from 10 to 100, not 101"),
    ({"make_black": -1}, "make_black must be from 0 to 100, not -1"),
    ({"make_black": 101}, "make_black must be from 0 to 100, not 101"),
    ({"add_white": 201}, "add_white must be from 0 to 200, not 201"),
    ({"gamma": 0.999}, "gamma must be from 1.0 to 3.0, not 0.999"),
    ({"gamma": 3.01}, "gamma must be from 1.0 to 3.0, not 3.01"),
    ({"gamma": float("nan")}, "gamma must be from 1.0 to 3.0, not nan"),
    ({"gamma": 1e40}, "gamma must be from 1.0 to 3.0, not 1e+40"),
    ({"dpi": 2**40}, "dpi must be 300 or 600, not 1099511627776"),
    ({"quality": 3}, "quality must be 1 or 2, not 3"),
    ({"quality": 0}, "quality must be 1 or 2, not 0"),
]


@pytest.mark.parametrize("options,message", OUT_OF_RANGE, ids=[m for _, m in OUT_OF_RANGE])
def test_values_outside_the_option_table_raise_value_error(tmp_path, options, message):
    with pytest.raises(ValueError) as raised:
        dotplan.convert(PIXELS, **options)
    assert str(raised.value) == message
    # convert_file refuses them before it opens anything.
    with pytest.raises(ValueError):
        dotplan.convert_file(tmp_path / "missing.tif", **options)


def test_gamma_is_narrowed_to_single_precision_before_the_check():
    # As the command line does: 3.00000001 is 3.0 in single precision.
    assert dotplan.convert(PIXELS, gamma=3.00000001) == dotplan.convert(PIXELS, gamma=3.0)


@pytest.mark.parametrize(
    "options",
    [{"dpi": "600"}, {"dpi": 600.0}, {"compression": True}, {"keep_top": 1.5}, {"gamma": "2"}, {"native_600": 1},
     {"quality": "2"}],
)
def test_values_of_the_wrong_type_raise_type_error(options):
    with pytest.raises(TypeError):
        dotplan.convert(PIXELS, **options)


def test_numpy_integers_are_taken():
    assert dotplan.convert(PIXELS, dpi=np.int64(600), keep_top=np.uint16(2), gamma=np.float32(2.5)) == dotplan.convert(
        PIXELS, dpi=600, keep_top=2, gamma=2.5
    )


@pytest.mark.parametrize("mode", ["L", "P", "1", "CMYK", "LA", "I;16", "RGBa", "YCbCr"])
def test_pillow_modes_other_than_rgb_name_the_mode_and_the_fix(mode):
    image = Image.new(mode, (4, 3))
    with pytest.raises(ValueError) as raised:
        dotplan.convert(image)
    assert repr(mode) in str(raised.value)
    assert 'image.convert("RGB")' in str(raised.value)
    if mode not in ("I;16", "RGBa"):  # Pillow has no conversion from these to RGB
        assert dotplan.convert(image.convert("RGB"))


LAYOUTS = [
    (lambda: PIXELS.astype(np.float32), {}, ValueError, "dtype uint8, not float32"),
    (lambda: PIXELS.astype(np.uint16), {}, ValueError, "dtype uint8, not uint16"),
    (lambda: PIXELS[:, :, 0].copy(), {}, ValueError, "not (6, 8)"),
    (lambda: np.zeros((6, 8, 2), np.uint8), {}, ValueError, "not (6, 8, 2)"),
    (lambda: PIXELS[:, ::2], {}, ValueError, "numpy.ascontiguousarray"),
    (lambda: np.asfortranarray(PIXELS), {}, ValueError, "numpy.ascontiguousarray"),
    (lambda: PIXELS, {"width": 9}, ValueError, "do not match the image's 8 x 6 pixels"),
    (lambda: bytes(20), {"width": 2, "height": 3}, ValueError, "holds 18 bytes (RGB) or 24 (RGBA, RGBX), not 20"),
    (lambda: bytes(18), {"width": 2}, TypeError, "width=..., height=..."),
    (lambda: bytes(18), {}, TypeError, "width=..., height=..."),
    (lambda: bytes(18), {"width": -2, "height": -3}, ValueError, "width must be from 0 to"),
    (lambda: memoryview(bytes(36))[::2], {"width": 2, "height": 3}, ValueError, "C-contiguous"),
    (lambda: "pixels", {"width": 2, "height": 3}, TypeError, "a Pillow image, a NumPy array or a buffer"),
    (lambda: [[0, 0, 0]], {}, TypeError, "a Pillow image, a NumPy array or a buffer"),
]


@pytest.mark.parametrize("make,size,error,text", LAYOUTS, ids=[t for *_, t in LAYOUTS])
def test_images_in_other_layouts_are_refused(make, size, error, text):
    with pytest.raises(error) as raised:
        dotplan.convert(make(), **size)
    assert text in str(raised.value)


def test_native_600_needs_600_dpi_and_an_even_width():
    with pytest.raises(ValueError, match="needs dpi=600"):
        dotplan.convert(label_pixels(4, 8), native_600=True)
    with pytest.raises(ValueError, match="even width"):
        dotplan.convert(label_pixels(4, 7), dpi=600, native_600=True)


# Images dotplan refuses, in memory and as TIFF files: the same message
# (naming "image" for an image in memory) and the same exit status.
TOO_LARGE = [
    ("19,201 dots with the pair encoding", (1, 19201), {}, []),
    ("9,601 pixels doubled at 600 dpi", (1, 9601), {"dpi": 600}, ["-D", "600"]),
    ("38,097 dots with PackBits", (1, 38097), {"compression": 2}, ["-C", "2"]),
    ("a million rows", (1_000_000, 1), {}, []),
]


@pytest.mark.parametrize("shape,options,args", [c[1:] for c in TOO_LARGE], ids=[c[0] for c in TOO_LARGE])
def test_images_dotplan_refuses_raise_input_error_with_its_message(tmp_path, shape, options, args):
    pixels = np.full((*shape, 3), 255, np.uint8)
    tiff = write_tiff(tmp_path / "big.tif", pixels)
    status, text, data = run_dotplan(tmp_path, tiff, args)
    assert status == 1 and not data and text.startswith(f"Cannot read {tiff}: ")
    with pytest.raises(dotplan.InputError) as in_memory:
        dotplan.convert(pixels, **options)
    assert in_memory.value.message == text.replace(str(tiff), "image")
    assert in_memory.value.exit_status == 1
    assert str(in_memory.value) == in_memory.value.message.rstrip("\n")
    with pytest.raises(dotplan.InputError) as from_file:
        dotplan.convert_file(tiff, **options)
    assert (from_file.value.message, from_file.value.exit_status) == (text, 1)


def test_a_width_of_zero_is_refused_as_dotplan_refuses_it():
    for image in (np.zeros((3, 0, 3), np.uint8), Image.new("RGB", (0, 3))):
        with pytest.raises(dotplan.InputError) as raised:
            dotplan.convert(image)
        assert raised.value.message == "Cannot read image: the image width is 0\n"


def test_a_plane_too_large_for_its_header_field_raises_output_error(tmp_path):
    # Cyan every third dot codes as two bytes for every packed byte: 215
    # rows of 19,200 dots make a cyan plane of more than 999,999 bytes,
    # which only the eight-character fields of PackBits files hold.
    pixels = np.full((215, 19200, 3), 255, np.uint8)
    pixels[:, ::3] = (0, 255, 255)
    tiff = write_tiff(tmp_path / "stripes.tif", pixels)
    status, text, data = run_dotplan(tmp_path, tiff, [])
    assert status == 255 and not data and "does not fit" in text
    with pytest.raises(dotplan.OutputError) as raised:
        dotplan.convert(pixels)
    # The lines that say why; dotplan goes on about its temporary file.
    assert raised.value.message.startswith("error: the cyan stream size ")
    assert raised.value.message in text
    assert raised.value.exit_status == -1
    assert dotplan.convert(pixels, compression=2) == dotplan_bytes(tmp_path, tiff, ["-C", "2"])


def _tiffcp(source, target, *args):
    if shutil.which("tiffcp") is None:
        pytest.fail("tiffcp (Debian libtiff-tools) is missing")
    subprocess.run(["tiffcp", *args, str(source), str(target)], check=True, timeout=60, capture_output=True)


def _refused_tiffs(folder):
    good = write_tiff(folder / "good.tif", label_pixels(12, 10))
    files = {}
    files["missing"] = folder / "missing.tif"
    Image.fromarray(label_pixels(12, 10)).save(folder / "lzw.tif", compression="tiff_lzw")
    files["LZW-compressed"] = folder / "lzw.tif"
    Image.fromarray(label_pixels(12, 10)).convert("L").save(folder / "grey.tif", compression="raw")
    files["grey"] = folder / "grey.tif"
    Image.fromarray(label_pixels(12, 10)).convert("CMYK").save(folder / "cmyk.tif", compression="raw")
    files["CMYK"] = folder / "cmyk.tif"
    Image.new("I;16", (10, 12), 300).save(folder / "sixteen.tif", compression="raw")
    files["16-bit grey"] = folder / "sixteen.tif"
    _tiffcp(good, folder / "planes.tif", "-p", "separate", "-c", "none")
    files["separate planes"] = folder / "planes.tif"
    cut = folder / "cut.tif"
    cut.write_bytes(good.read_bytes()[:200])
    files["cut short"] = cut
    # Not regular files: opening a FIFO for reading would wait for a writer.
    os.mkfifo(folder / "fifo.tif")
    files["FIFO"] = folder / "fifo.tif"
    files["character device"] = Path("/dev/null")
    return files


REFUSED = ["missing", "LZW-compressed", "grey", "CMYK", "16-bit grey", "separate planes", "cut short", "FIFO",
           "character device"]


@pytest.mark.parametrize("case", REFUSED)
def test_convert_file_raises_input_error_with_dotplans_message(tmp_path, case):
    tiff = _refused_tiffs(tmp_path)[case]
    status, text, data = run_dotplan(tmp_path, tiff, [])
    assert status == 1 and text and not data
    kind = {"FIFO": "a FIFO (named pipe)", "character device": "a character device"}.get(case)
    if kind:
        assert text.endswith(f"\nnote: it is {kind}, not a regular file; only regular files are read\n"), text
    with pytest.raises(dotplan.InputError) as raised:
        dotplan.convert_file(tiff)
    assert raised.value.message == text
    assert raised.value.exit_status == 1


def test_convert_file_refuses_a_name_too_long_as_dotplan_does(tmp_path):
    name = "x" * 1024
    run = subprocess.run([str(DOTPLAN), "-I", name, "-O", "out.cmy"], capture_output=True,
                         timeout=60, cwd=tmp_path)
    with pytest.raises(dotplan.InputError) as raised:
        dotplan.convert_file(name)
    assert (raised.value.message, raised.value.exit_status) == (run.stdout.decode(), 1)
    assert run.returncode == 1
    with pytest.raises(ValueError, match="NUL"):
        dotplan.convert_file("a\0b.tif")


def test_convert_file_writes_no_file_of_its_own(tmp_path):
    # The dot file comes back in memory: a file size limit far below its
    # size does not stop it.
    tiff = write_tiff(tmp_path / "label.tif", label_pixels(200, 300))
    script = (
        "import resource, sys, dotplan\n"
        "resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))\n"
        f"data = dotplan.convert_file({str(tiff)!r})\n"
        "sys.stdout.buffer.write(data)\n"
    )
    env = dict(os.environ, PYTHONPATH=str(PACKAGE_DIR))
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, timeout=120, env=env)
    assert run.returncode == 0, run.stderr
    assert len(run.stdout) > 4096
    assert run.stdout == dotplan_bytes(tmp_path, tiff, [])
