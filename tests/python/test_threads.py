"""Threads converting at once get the bytes they get alone, and a
conversion lets other Python threads run."""

from __future__ import annotations

import os
import subprocess
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import dotplan
from conftest import PACKAGE_DIR, label_pixels

# Four labels of more than a megapixel (dotplan halftones those on several
# threads of its own), each with other options.
JOBS = [
    (dict(height=1000, width=1100, seed=1), {}),
    (dict(height=1000, width=1100, seed=2), {"dpi": 600, "compression": 2}),
    (dict(height=1100, width=1000, seed=3, depth=4), {"keep_top": 4, "keep_bottom": 0, "gamma": 2.0}),
    (dict(height=1000, width=1100, seed=4), {"ink_percent": 70, "make_black": 50, "add_white": 30}),
]


def test_four_threads_at_once_give_the_bytes_of_each_alone():
    images = [label_pixels(**shape) for shape, _ in JOBS]
    alone = [dotplan.convert(image, **options) for image, (_, options) in zip(images, JOBS)]
    assert len(set(alone)) == 4
    start = threading.Barrier(4)

    def work(index: int):
        image, (_, options) = images[index], JOBS[index]
        start.wait(timeout=60)
        return [dotplan.convert(image, **options) for _ in range(3)]

    for _ in range(2):
        with ThreadPoolExecutor(max_workers=4) as pool:
            results = list(pool.map(work, range(4)))
        for index, runs in enumerate(results):
            assert all(run == alone[index] for run in runs), f"job {index}"


def test_other_threads_run_while_a_conversion_runs():
    # Python hands the GIL on only between bytecodes, so a call that held it
    # would let the counting thread run at most at the two ends of the call:
    # it must have run in the middle as well.
    image = np.ascontiguousarray(np.repeat(label_pixels(1000, 1000, seed=9), 2, axis=0))
    stamps = []
    done = threading.Event()
    window = {}

    def count():
        while not done.is_set():
            stamps.append(time.monotonic())

    def convert():
        window["start"] = time.monotonic()
        dotplan.convert(image, dpi=600)
        window["end"] = time.monotonic()
        done.set()

    counting = threading.Thread(target=count)
    counting.start()
    converting = threading.Thread(target=convert)
    converting.start()
    converting.join(timeout=120)
    done.set()
    counting.join(timeout=60)
    quarter = (window["end"] - window["start"]) / 4
    assert any(window["start"] + quarter < stamp < window["end"] - quarter for stamp in stamps)


# In a fresh interpreter, one thread imports a module (Pillow's, through
# the first preview, or NumPy) and is held in the middle of it, the module
# already in sys.modules without its classes; meanwhile another thread
# converts pixels, which must give the bytes they give alone.
IMPORT_RACE = r"""
import importlib.abc, sys, threading

HELD, PIXELS = sys.argv[1], sys.argv[2]
importing, converted = threading.Event(), threading.Event()


class HoldImport(importlib.abc.MetaPathFinder):
    def find_spec(self, name, path, target=None):
        if name != HELD:
            return None
        sys.meta_path.remove(self)
        found = next(s for s in (f.find_spec(name, path, target) for f in sys.meta_path if hasattr(f, "find_spec")) if s)
        loader = found.loader

        class Held(importlib.abc.Loader):
            def create_module(self, module_found):
                return loader.create_module(module_found)

            def exec_module(self, module):
                importing.set()
                converted.wait(60)
                loader.exec_module(module)

        found.loader = Held()
        return found


sys.meta_path.insert(0, HoldImport())
import dotplan

if PIXELS == "numpy":
    import numpy
    pixels = numpy.arange(60 * 40 * 3, dtype=numpy.uint8).reshape(40, 60, 3)
    size = {}
else:
    pixels = bytes(range(256)) * (60 * 40 * 3 // 256) + bytes(60 * 40 * 3 % 256)
    size = {"width": 60, "height": 40}
alone = dotplan.convert(pixels, **size)


def importer():
    if HELD == "PIL.Image":
        dotplan.preview(alone)
    else:
        import numpy


thread = threading.Thread(target=importer)
thread.start()
assert importing.wait(60)
try:
    during = dotplan.convert(pixels, **size)
finally:
    converted.set()
thread.join(60)
assert during == alone
print("ok")
"""


@pytest.mark.parametrize(
    "held, pixels", [("PIL.Image", "numpy"), ("PIL.Image", "bytes"), ("numpy", "bytes")], ids=lambda v: v
)
def test_a_conversion_while_another_thread_imports_pillow_or_numpy(held, pixels):
    env = dict(os.environ, PYTHONPATH=str(PACKAGE_DIR))
    run = subprocess.run(
        [sys.executable, "-c", IMPORT_RACE, held, pixels], capture_output=True, timeout=120, env=env
    )
    assert run.returncode == 0 and run.stdout == b"ok\n", run.stderr.decode()
