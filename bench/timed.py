#!/usr/bin/python3
"""Times whole runs of commands, started together.

    timed.py [--limit SECONDS] COMMAND [ARGUMENTS...] [::: COMMAND [ARGUMENTS...]]...

Starts every command at once (spawned one after another, nothing waited for
in between), with standard input on /dev/null and its output kept aside, and
waits for all of them. Prints one line per command, in the order given:

    WALL USER SYSTEM PEAK_KB

wall time from its start to its end, user and system CPU time (seconds, to
the microsecond) and peak resident memory (kilobytes), then one line

    batch WALL

from the first start to the last end. A command that fails or is killed
makes this fail, with the command's output shown; its times would
be no measurement. So does a batch still running after --limit seconds
(default 300), or an interrupt: the commands still running are killed, by
process id, and reaped.
"""
import os
import signal
import sys
import tempfile
import time


class TimeLimit(Exception):
    pass


def on_alarm(signum, frame):
    raise TimeLimit()


def main(argv):
    limit = 300
    if len(argv) >= 2 and argv[0] == "--limit":
        limit = int(argv[1])
        argv = argv[2:]
    commands = [[]]
    for arg in argv:
        if arg == ":::":
            commands.append([])
        else:
            commands[-1].append(arg)
    if any(not c for c in commands):
        sys.stderr.write(__doc__)
        return 2

    # A command's messages, kept to be shown if it fails.
    errors = [tempfile.TemporaryFile() for _ in commands]
    started = {}
    order = {}
    signal.signal(signal.SIGALRM, on_alarm)
    signal.alarm(limit)
    first = time.perf_counter()
    for i, command in enumerate(commands):
        actions = [
            (os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
            (os.POSIX_SPAWN_DUP2, errors[i].fileno(), 1),
            (os.POSIX_SPAWN_DUP2, errors[i].fileno(), 2),
        ]
        t = time.perf_counter()
        pid = os.posix_spawnp(command[0], command, os.environ, file_actions=actions)
        started[pid] = t
        order[pid] = i

    results = [None] * len(commands)
    failed = []
    last = first
    try:
        while started:
            pid, status, usage = os.wait4(-1, 0)
            end = time.perf_counter()
            if pid not in started:
                continue
            last = end
            i = order[pid]
            results[i] = (end - started.pop(pid), usage.ru_utime, usage.ru_stime, usage.ru_maxrss)
            code = os.waitstatus_to_exitcode(status)
            if code != 0:
                failed.append((i, code))
    except (TimeLimit, KeyboardInterrupt) as stop:
        for pid in started:
            os.kill(pid, signal.SIGKILL)
        for pid in started:
            os.waitpid(pid, 0)
        if isinstance(stop, KeyboardInterrupt):
            return 130
        late = ", ".join(" ".join(commands[order[pid]]) for pid in started)
        sys.stderr.write(f"timed.py: still running after {limit} s, killed: {late}\n")
        return 1
    signal.alarm(0)
    for i, code in failed:
        errors[i].seek(0)
        message = errors[i].read().decode(errors="replace")
        how = f"exit status {code}" if code > 0 else f"signal {-code}"
        sys.stderr.write(f"timed.py: {' '.join(commands[i])}: {how}\n{message}")
    if failed:
        return 1
    for wall, user, system, peak in results:
        print(f"{wall:.6f} {user:.6f} {system:.6f} {peak}")
    print(f"batch {last - first:.6f}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
