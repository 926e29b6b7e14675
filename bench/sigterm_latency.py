#!/usr/bin/python3
"""Time from SIGTERM to the end of the filter, on a large page.

    sigterm_latency.py FILTER RASTER_FILE POINTS

Runs FILTER (job arguments "1 u t 1 ''" and the raster file) once whole to
learn how long the page takes after the filter says it has started it,
then POINTS times more, each time sending SIGTERM at the next of POINTS
evenly spaced moments of that time (from 1/(POINTS+1) on), and measures the
wall time from the signal until the process has ended. Prints a line per
run (the moment, the latency, and whether the filter had ended by itself
before the signal), then "median MS max MS" over the runs it stopped.
"""
import os
import signal
import statistics
import subprocess
import sys
import time


def start(filter_path, raster):
    proc = subprocess.Popen([filter_path, "1", "u", "t", "1", "", raster], stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    for line in proc.stderr:
        if line.startswith(b"INFO: Starting page 1"):
            break
    return proc, time.monotonic()


def main():
    filter_path, raster, points = sys.argv[1], sys.argv[2], int(sys.argv[3])
    proc, began = start(filter_path, raster)
    proc.stderr.read()
    proc.wait()
    whole = time.monotonic() - began
    print(f"whole page after its start: {whole * 1000:.1f} ms")
    stopped = []
    for k in range(1, points + 1):
        at = whole * k / (points + 1)
        proc, began = start(filter_path, raster)
        time.sleep(max(0.0, began + at - time.monotonic()))
        ended_before = proc.poll() is not None
        sent = time.monotonic()
        proc.send_signal(signal.SIGTERM)
        proc.stderr.read()
        proc.wait()
        latency = (time.monotonic() - sent) * 1000.0
        print(f"signal at {at * 1000:.1f} ms: ended {latency:.1f} ms later{' (had ended already)' if ended_before else ''}")
        if not ended_before:
            stopped.append(latency)
    if stopped:
        print(f"median {statistics.median(stopped):.1f} max {max(stopped):.1f}")


if __name__ == "__main__":
    main()
