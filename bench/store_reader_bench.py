"""The store reader of one build against another's (a build of an earlier commit), side by side in one run, as
ratios: rangeview-report on a store, rangeview-export of a run of its frames, Python reading every section, and
the resident memory of the report. What it costs to trust nothing a store says.

    /usr/bin/python3 bench/store_reader_bench.py NEW_BUILD OLD_BUILD [FRAMES]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

NEW, OLD = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
FRAMES = int(sys.argv[3]) if len(sys.argv) > 3 else 6000
sys.path.insert(0, os.path.join(NEW, "python"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fleet_bench import recording  # noqa: E402

READ_ALL = """
import sys, rangeview
with rangeview.open(sys.argv[1]) as rec:
    for section in ("distance", "amplitude", "raw"):
        rec.read(section)
    for i in range(0, len(rec), 7):
        rec[i]
"""


def timed(command, env=None):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    return time.perf_counter() - start


def best_of(runs, command, env=None):
    return min(timed(command, env) for _ in range(runs))


def peak_kb(command):
    """The largest resident size of the command, from its rusage, asked by a parent of its own."""
    probe = ("import resource, subprocess, sys; subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, "
             "stderr=subprocess.DEVNULL); print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")
    return int(subprocess.run(["/usr/bin/python3", "-c", probe] + command, check=True, capture_output=True,
                              text=True).stdout)


def main():
    work = tempfile.mkdtemp(prefix="rangeview-store-reader-bench-")
    try:
        text = recording(os.path.join(work, "run.txt"), 1, FRAMES)
        store = os.path.join(work, "run.zarr")
        subprocess.run([os.path.join(NEW, "rangeview-convert"), text, store], check=True, stdout=subprocess.DEVNULL)
        print("a store of %d frames (chunks of 256), best of 5, new build against old" % FRAMES)
        rows = []
        for name, command in (
                ("rangeview-report", lambda b: [os.path.join(b, "rangeview-report"), store, "--out",
                                                os.path.join(work, "report-" + os.path.basename(b))]),
                ("rangeview-export --csv, 600 frames", lambda b: [
                    os.path.join(b, "rangeview-export"), store, "--csv", "--force", "--first", "1000", "--last",
                    "1599", "--out", os.path.join(work, "export-" + os.path.basename(b))]),
                ("Python: every section, every 7th frame", lambda b: ["/usr/bin/python3", "-c", READ_ALL, store])):
            times = {}
            # Interleaved, so that a noisy neighbour weighs on both alike.
            for _ in range(5):
                for label, build in (("new", NEW), ("old", OLD)):
                    env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"))
                    times.setdefault(label, []).append(timed(command(build), env))
            new, old = min(times["new"]), min(times["old"])
            rows.append((name, new, old))
        for name, new, old in rows:
            print("  %-40s new %7.3f s  old %7.3f s  new/old %.3f" % (name, new, old, new / old))
        report = lambda b: [os.path.join(b, "rangeview-report"), store, "--out", os.path.join(work, "mem")]  # noqa
        print("  %-40s new %7d KB old %7d KB" % ("rangeview-report peak resident", peak_kb(report(NEW)),
                                                 peak_kb(report(OLD))))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
