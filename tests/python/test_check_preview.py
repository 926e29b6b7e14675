"""dotplan.check and dotplan.preview report and draw what dotview reports
and draws, on good files and damaged ones."""

from __future__ import annotations

import os
import re
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

import dotplan
from conftest import DOTVIEW, PACKAGE_DIR, label_pixels


def dotview(folder: Path, data: bytes, *args: str):
    path = folder / "file.cmy"
    path.write_bytes(data)
    run = subprocess.run([str(DOTVIEW), str(path), *args], capture_output=True, timeout=60)
    return run.returncode, run.stdout.decode()


GOOD = {
    "300 dpi pairs": {},
    "600 dpi PackBits": {"dpi": 600, "compression": 2},
    "trimmed": {"keep_top": 0, "keep_bottom": 1, "ink_percent": 40},
}


@pytest.mark.parametrize("options", GOOD.values(), ids=list(GOOD))
def test_check_reports_what_dotview_reports(tmp_path, options):
    data = dotplan.convert(label_pixels(30, 21), **options)
    status, text = dotview(tmp_path, data)
    assert status == 0, text
    info = dotplan.check(data)
    fields = dict(re.findall(r"^  (\w[\w ]*?)\s{2,}(.*)$", text, re.M))
    assert fields["revision"] == str(info.revision)
    assert fields["resolution"] == f"{info.dpi_across} x {info.dpi_down} dpi"
    assert fields["rows"] == str(info.rows)
    assert fields["dots per row"] == str(info.dots_per_row)
    assert fields["total size"] == f"{info.size} bytes"
    c, m, y = info.plane_sizes
    assert fields["stream sizes"] == f"cyan {c}, magenta {m}, yellow {y} bytes"
    assert fields["compression"].startswith(f"{info.compression} (")
    dots = info.rows * info.dots_per_row
    for ink, set_, share in zip(("cyan", "magenta", "yellow"), info.dots_set, info.ink_share):
        assert fields[ink] == f"{100 * share:6.2f}% of dots set ({set_} of {dots})".lstrip()
    assert info.size == len(data) and info.compression == options.get("compression", 1)
    assert info.revision == options.get("compression", 1)
    assert info.dpi_across == options.get("dpi", 300) and info.dpi_down == 300
    assert 0 < min(info.dots_set)


def _damaged(data: bytes):
    def flip(offset: int) -> bytes:
        return data[:offset] + bytes([data[offset] ^ 0x5A]) + data[offset + 1 :]

    return {
        "empty": b"",
        "header only": data[:256],
        "cut in a plane": data[:300],
        "a byte more": data + b"\0",
        "magic": flip(0),
        "total size digit": flip(18 + 8 + 4 + 2),
        "row record framing": flip(256 + 6),
        "last byte": flip(len(data) - 1),
    }


CASES = list(_damaged(bytes(300)))


@pytest.mark.parametrize("case", CASES)
def test_check_and_preview_report_the_first_fault_as_dotview_does(tmp_path, case):
    good = dotplan.convert(label_pixels(20, 16))
    data = _damaged(good)[case]
    status, text = dotview(tmp_path, data)
    assert status == 1, text
    with pytest.raises(dotplan.DotFileError) as raised:
        dotplan.check(data)
    e = raised.value
    if case == "a byte more":
        # dotview reads a file as a job of dot files one after another, so
        # the byte more is the start of a second page that is cut short;
        # check() takes one dot file, which must end where its size says.
        assert (e.offset, e.expected, e.found) == (len(good), "end of file after the yellow stream", "1 more bytes")
        assert "page 2 at offset %d: not a valid dot file" % len(good) in text
    else:
        assert text.splitlines()[1] == (
            f"  fault at offset {e.offset} (0x{e.offset:X}): expected {e.expected}, found {e.found}"
        )
    assert isinstance(e, dotplan.Error) and e.exit_status == 1
    with pytest.raises(dotplan.DotFileError) as drawn:
        dotplan.preview(bytearray(data))
    assert (drawn.value.offset, drawn.value.expected, drawn.value.found) == (e.offset, e.expected, e.found)


@pytest.mark.parametrize("options", [{}, {"dpi": 600, "compression": 2}], ids=["300 dpi", "600 dpi"])
def test_preview_draws_the_pixels_of_dotviews_preview(tmp_path, options):
    data = dotplan.convert(label_pixels(24, 33), **options)
    status, text = dotview(tmp_path, data, "-o", str(tmp_path / "preview.png"))
    assert status == 0, text
    expected = Image.open(tmp_path / "preview.png").convert("RGB")
    drawn = dotplan.preview(memoryview(data))
    assert isinstance(drawn, Image.Image) and drawn.mode == "RGB"
    assert drawn.size == expected.size == (33, 24)
    assert drawn.tobytes() == expected.tobytes()
    # The label has ink, and at 600 dpi pairs of one dot.
    values = set(drawn.tobytes())
    assert {0, 255} <= values and (128 in values) == (options.get("dpi") == 600)


# Dot files of no rows, which check() accepts: an image of no rows, and a
# white label trimmed with no white rows kept.
EMPTY = {
    "no rows": lambda: dotplan.convert(np.zeros((0, 5, 3), np.uint8)),
    "trimmed white, 600 dpi": lambda: dotplan.convert(
        np.full((4, 7, 3), 255, np.uint8), dpi=600, compression=2, keep_top=0, keep_bottom=0
    ),
}


@pytest.mark.parametrize("make", EMPTY.values(), ids=list(EMPTY))
def test_preview_of_a_dot_file_of_no_rows_is_an_image_of_no_rows(make):
    data = make()
    info = dotplan.check(data)
    assert info.rows == 0 and info.dots_per_row > 0
    drawn = dotplan.preview(data)
    assert isinstance(drawn, Image.Image) and drawn.mode == "RGB"
    assert drawn.size == (info.dots_per_row // (info.dpi_across // 300), 0)


@pytest.mark.parametrize("shape", [(10, 12), (0, 12)], ids=["label", "no rows"])
def test_preview_is_a_numpy_array_without_pillow(tmp_path, shape):
    data = dotplan.convert(label_pixels(*shape) if shape[0] else np.zeros((0, 12, 3), np.uint8), dpi=600)
    (tmp_path / "file.cmy").write_bytes(data)
    with_pillow = np.asarray(dotplan.preview(data))
    np.save(tmp_path / "expected.npy", with_pillow)
    script = (
        "import sys; sys.modules['PIL'] = None\n"
        "import numpy, dotplan\n"
        f"drawn = dotplan.preview(open({str(tmp_path / 'file.cmy')!r}, 'rb').read())\n"
        "assert type(drawn) is numpy.ndarray, type(drawn)\n"
        f"assert drawn.dtype == numpy.uint8 and drawn.shape == {(*shape, 3)!r}, drawn.shape\n"
        f"assert (drawn == numpy.load({str(tmp_path / 'expected.npy')!r})).all()\n"
        "print('ok')\n"
    )
    env = dict(os.environ, PYTHONPATH=str(PACKAGE_DIR))
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, timeout=120, env=env)
    assert run.returncode == 0 and run.stdout == b"ok\n", run.stderr.decode()
