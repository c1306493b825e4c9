"""Small fleets on this machine, side by side in one run, as ratios (wall time of whole commands, the
interpreter's start included, median of ROUNDS runs each, taken in turn):
  10 recordings of 400 frames: rangeview-fleet (its own threads or cluster) against rangeview-report over
  the same files with `xargs -P2`;
  40 recordings of 400 frames: rangeview-fleet --workers 2 against --workers 1 (a second and a half of
  reading: threads for 2 workers, a cluster for 1), and read in threads alone, 2 against 1.
bench/fleet_small_bench.py BUILD [ROUNDS] (Debian's python3, the module in BUILD/python)."""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fleet_bench import recording  # noqa: E402

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5


def timed(command, **options):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **options)
    return time.perf_counter() - start


def fleet(paths, out, *extra):
    environment = dict(os.environ, PYTHONPATH=os.path.join(build, "python"))
    # Status 1 is a failing unit, not a failed run: the figures are what is timed.
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/python3", os.path.join(build, "rangeview-fleet"), *paths, "--out", out, *extra],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=environment, text=True)
    seconds = time.perf_counter() - start
    if done.returncode not in (0, 1):
        sys.exit("rangeview-fleet failed: %s" % done.stderr.strip())
    return seconds


def report_loop(paths, work):
    # One rangeview-report per recording, two at a time, each into a folder of its own.
    script = 'exec "$0" "$1" --out "%s/r-$(basename "$1")"' % work
    listing = "\n".join(paths).encode() + b"\n"
    start = time.perf_counter()
    subprocess.run(["xargs", "-P2", "-n1", "sh", "-c", script, os.path.join(build, "rangeview-report")],
                   input=listing, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    work = tempfile.mkdtemp(prefix="rangeview-fleet-small-")
    try:
        paths = [recording(os.path.join(work, "unit-%02d.txt" % k), k, 400) for k in range(40)]
        ten = paths[:10]
        fleet_ten, loop_ten, one, two = [], [], [], []
        for _ in range(rounds):
            fleet_ten.append(fleet(ten, os.path.join(work, "out")))
            loop_ten.append(report_loop(ten, work))
            one.append(fleet(paths, os.path.join(work, "out1"), "--workers", "1"))
            two.append(fleet(paths, os.path.join(work, "out2"), "--workers", "2"))
        m = statistics.median
        print("10 recordings of 400 frames: rangeview-fleet %.2f s, xargs -P2 rangeview-report %.2f s: "
              "time ratio %.2f (runs: %s / %s)" % (m(fleet_ten), m(loop_ten), m(fleet_ten) / m(loop_ten),
                                                  " ".join("%.2f" % t for t in fleet_ten),
                                                  " ".join("%.2f" % t for t in loop_ten)))
        print("40 recordings of 400 frames: --workers 2 %.2f s, --workers 1 %.2f s: time ratio %.2f (runs: %s / %s)"
              % (m(two), m(one), m(two) / m(one), " ".join("%.2f" % t for t in two), " ".join("%.2f" % t for t in one)))
        # The same 40 read in threads of this process, 1 against 2: the reading alone, one way of running.
        sys.path.insert(0, os.path.join(build, "python"))
        from rangeview import fleet as module
        threads = {1: [], 2: []}
        for _ in range(rounds):
            for count in (1, 2):
                units = [module.Unit(path) for path in paths]
                start = time.perf_counter()
                module._read_in_threads(units, count, None, {}, None)
                threads[count].append(time.perf_counter() - start)
        print("  the same 40 read in threads of one process (no cluster either way): 2 threads %.2f s, 1 thread "
              "%.2f s: time ratio %.2f" % (m(threads[2]), m(threads[1]), m(threads[2]) / m(threads[1])))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
