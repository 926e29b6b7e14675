"""Fixtures of the Python package's tests: the built library, the dotplan and
dotview programs to compare with, and label images made the same way every
time.

CTest passes DOTPLAN_LIBRARY, DOTPLAN_EXECUTABLE and DOTVIEW_EXECUTABLE;
run by hand, the tests take them from build/.
"""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path
from typing import List, Tuple

import numpy as np
from PIL import Image

ROOT = Path(__file__).resolve().parents[2]
BUILD = ROOT / "build"

os.environ.setdefault("DOTPLAN_LIBRARY", str(BUILD / "src" / "libdotplan.so"))
DOTPLAN = Path(os.environ.get("DOTPLAN_EXECUTABLE", BUILD / "src" / "dotplan"))
DOTVIEW = Path(os.environ.get("DOTVIEW_EXECUTABLE", BUILD / "tools" / "dotview"))
PACKAGE_DIR = ROOT / "python"
if str(PACKAGE_DIR) not in sys.path:
    sys.path.insert(0, str(PACKAGE_DIR))


def run_dotplan(folder: Path, tiff: Path, args: List[str]) -> Tuple[int, str, bytes]:
    """Runs the dotplan program on `tiff`; returns its exit status, its
    output text and the dot file (empty when none was written)."""
    out = folder / (tiff.stem + ".cmy")
    if out.exists():
        out.unlink()
    run = subprocess.run(
        [str(DOTPLAN), *args, "-I", str(tiff), "-O", str(out)],
        capture_output=True,
        timeout=120,
        cwd=folder,
    )
    data = out.read_bytes() if out.exists() else b""
    return run.returncode, run.stdout.decode(), data


def dotplan_bytes(folder: Path, tiff: Path, args: List[str]) -> bytes:
    status, text, data = run_dotplan(folder, tiff, args)
    assert status == 0, text
    assert data
    return data


def label_pixels(height: int = 64, width: int = 96, depth: int = 3, seed: int = 19) -> np.ndarray:
    """A label: white rows above and below the artwork (for trimming), a
    grey ramp, pure inks, dark patches (for make-black), light tints (for
    the tone options) and noise."""
    rng = np.random.default_rng(seed)
    a = np.full((height, width, depth), 255, dtype=np.uint8)
    top, bottom = height // 8, height - height // 6
    art = a[top:bottom, :, :3]
    rows = bottom - top
    art[:, :] = np.linspace(0, 255, width, dtype=np.float64).astype(np.uint8)[None, :, None]
    band = max(rows // 5, 1)
    art[band : 2 * band, : width // 3] = (0, 255, 255)
    art[band : 2 * band, width // 3 : 2 * width // 3] = (255, 0, 255)
    art[band : 2 * band, 2 * width // 3 :] = (255, 255, 0)
    art[2 * band : 3 * band] = rng.integers(0, 110, size=(band, width, 3), dtype=np.uint8)
    art[3 * band : 4 * band] = rng.integers(200, 256, size=(band, width, 3), dtype=np.uint8)
    art[4 * band :] = rng.integers(0, 256, size=(rows - 4 * band, width, 3), dtype=np.uint8)
    if depth == 4:
        a[:, :, 3] = rng.integers(0, 256, size=(height, width), dtype=np.uint8)
    return a


def write_tiff(path: Path, pixels: np.ndarray) -> Path:
    """An uncompressed chunky TIFF of the pixels (RGB, or RGBA for four
    bytes a pixel), written by Pillow."""
    mode = "RGBA" if pixels.shape[2] == 4 else "RGB"
    Image.fromarray(pixels, mode).save(path, compression="raw")
    return path
