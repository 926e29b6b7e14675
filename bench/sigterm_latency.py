#!/usr/bin/python3
"""Time from SIGTERM to the end of the filter on a large page.

    sigterm_latency.py FILTER RASTER_FILE RUNS

Starts FILTER (job arguments "1 u t 1 ''" and the raster file) again and
again; each time, once the filter says it has started page 1 and a further
quarter of a second has passed (it is reading and halftoning the page),
sends SIGTERM and measures the wall time until the process has ended. Prints
each run's milliseconds and then "median MS max MS".
"""
import os
import signal
import statistics
import subprocess
import sys
import time


def one_run(filter_path, raster):
    with open(os.devnull, "wb") as sink:
        proc = subprocess.Popen([filter_path, "1", "u", "t", "1", "", raster], stdout=sink,
                                stderr=subprocess.PIPE)
        try:
            for line in proc.stderr:
                if line.startswith(b"INFO: Starting page 1"):
                    break
            time.sleep(0.25)
            if proc.poll() is not None:
                raise SystemExit("the filter ended before it was signalled: make the page larger")
            start = time.monotonic()
            proc.send_signal(signal.SIGTERM)
            proc.wait(timeout=120)
            return (time.monotonic() - start) * 1000.0
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()


def main():
    filter_path, raster, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    times = [one_run(filter_path, raster) for _ in range(runs)]
    for t in times:
        print(f"{t:.1f}")
    print(f"median {statistics.median(times):.1f} max {max(times):.1f}")


if __name__ == "__main__":
    main()
