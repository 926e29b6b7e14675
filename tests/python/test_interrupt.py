"""Ctrl-C during a long conversion on the main thread: the library is told
to stop, KeyboardInterrupt is raised from the conversion, and SIGINT is the
program's again afterwards."""

from __future__ import annotations

import os
import subprocess
import sys

from conftest import PACKAGE_DIR

# The interrupt is sent by a thread of the program once the conversion has
# taken SIGINT over, so that it always comes while the conversion runs.
SCRIPT = r"""
import os, signal, threading, time, traceback
import numpy as np
import dotplan

def interrupt_when_converting():
    while signal.getsignal(signal.SIGINT) is signal.default_int_handler:
        time.sleep(0.001)
    os.kill(os.getpid(), signal.SIGINT)

image = np.full((3000, 2000, 3), 128, np.uint8)
threading.Thread(target=interrupt_when_converting, daemon=True).start()
try:
    dotplan.{call}
    print("not interrupted")
except KeyboardInterrupt:
    frames = [frame.name for frame in traceback.extract_tb(__import__("sys").exc_info()[2])]
    print("interrupted in", frames[-1])
print("handler restored", signal.getsignal(signal.SIGINT) is signal.default_int_handler)
print("converts again", len(dotplan.convert(np.full((4, 4, 3), 255, np.uint8))) > 256)
"""


def test_ctrl_c_stops_a_conversion_with_keyboard_interrupt(tmp_path):
    from PIL import Image

    big = tmp_path / "big.tif"
    Image.fromarray(__import__("numpy").full((3000, 2000, 3), 128, "uint8")).save(big)
    env = dict(os.environ, PYTHONPATH=str(PACKAGE_DIR))
    for call in ("convert(image, dpi=600, compression=2)", f"convert_file({str(big)!r}, dpi=600, compression=2)"):
        run = subprocess.run([sys.executable, "-c", SCRIPT.replace("{call}", call)], capture_output=True, text=True,
                             timeout=300, env=env)
        assert run.returncode == 0, run.stderr
        assert run.stdout.splitlines() == [
            "interrupted in _take_output",
            "handler restored True",
            "converts again True",
        ], (call, run.stdout, run.stderr)
