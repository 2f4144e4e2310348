#!/usr/bin/env python3
"""Times whole processes, interleaved: round after round, each command runs
once; prints each command's median wall time in seconds, one line each, in
the order given. A run is timed from spawn to reap inside this one process,
so nothing of a timer's own start-up falls inside the window.

  bench/timed.py RUNS command [args...] [-- command [args...]]...
"""
import os
import shutil
import statistics
import sys
import time

DEVNULL = [(os.POSIX_SPAWN_OPEN, fd, os.devnull, os.O_WRONLY, 0) for fd in (1, 2)]


def run_once(argv):
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=DEVNULL)
    os.waitpid(pid, 0)
    return time.perf_counter() - start


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    runs = int(sys.argv[1])
    commands = [[]]
    for arg in sys.argv[2:]:
        if arg == "--":
            commands.append([])
        else:
            commands[-1].append(arg)
    for argv in commands:
        found = shutil.which(argv[0]) if argv else None
        if found is None:
            sys.exit(f"cannot run {argv[:1]}")
        argv[0] = found
    run_once(["/bin/true"])  # the first spawn of a process pays for itself
    times = [[] for _ in commands]
    for _ in range(runs):
        for argv, seconds in zip(commands, times):
            seconds.append(run_once(argv))
    for seconds in times:
        print(f"{statistics.median(seconds):.4f}")


if __name__ == "__main__":
    main()
