#!/usr/bin/env python3
"""Times what every velk run pays before its work: whole processes of
`velk --version` and `velk scan --image` of a 2 MiB FAT image made with
mkfs.fat, with the level history written (the default) and with
--no-history; median wall time of interleaved runs, warm cache.

  bench/startup.py [-b build] [-x other-build] [-r runs]

-x times a second build's velk in the same rounds (before and after a change).
The history goes into a scratch folder, never the user's own.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def run_once(argv, env):
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, env, file_actions=[
        (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
        (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)])
    _, status = os.waitpid(pid, 0)
    elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{' '.join(argv)} failed ({os.waitstatus_to_exitcode(status)})")
    return elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("-b", "--build", default="build")
    parser.add_argument("-x", "--other")
    parser.add_argument("-r", "--runs", type=int, default=41)
    args = parser.parse_args()
    builds = [("this", os.path.realpath(args.build))]
    if args.other:
        builds.append(("other", os.path.realpath(args.other)))

    scratch = tempfile.mkdtemp(prefix="velk-startup-")
    try:
        image = os.path.join(scratch, "tiny.img")
        subprocess.run(["mkfs.fat", "-C", "-n", "TINY", image, "2048"], check=True, stdout=subprocess.DEVNULL)
        env = dict(os.environ, XDG_STATE_HOME=os.path.join(scratch, "state"), LC_ALL="C.UTF-8")
        cases = [("velk --version", ["--version"]),
                 ("scan --image tiny", ["scan", "--image", image]),
                 ("scan --image tiny --no-history", ["scan", "--no-history", "--image", image])]
        times = {(b, c): [] for b, _ in builds for c, _ in cases}
        for _ in range(3):  # warm the cache and the history file
            for _, build in builds:
                for _, extra in cases:
                    run_once([os.path.join(build, "bin", "velk")] + extra, env)
        floor = []  # the machine at this moment: a process that does nothing
        for _ in range(args.runs):
            floor.append(run_once(["/bin/true"], env))
            for case, extra in cases:
                for name, build in builds:
                    times[(name, case)].append(run_once([os.path.join(build, "bin", "velk")] + extra, env))
        header = "| run | " + " | ".join(f"{name} (ms)" for name, _ in builds) + " |"
        print(header)
        print("|---|" + "---|" * len(builds))
        for case, _ in cases:
            row = [f"{statistics.median(times[(name, case)]) * 1000:.1f}" for name, _ in builds]
            print(f"| {case} | " + " | ".join(row) + " |")
        print(f"| /bin/true (the floor) | {statistics.median(floor) * 1000:.1f} |")
        print(f"median of {args.runs} interleaved runs each")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
