"""Every reading program of one build against another's (a build of an earlier commit), side by side in one run,
as ratios, on a record file and on a store of the same frames: rangeview-report, rangeview-export of a run of
frames, rangeview-convert, and Python reading every section; and the report's peak resident memory on each. What
it costs that every program opens a recording through one door, and that a store is trusted in nothing.

    /usr/bin/python3 bench/recording_layer_bench.py NEW_BUILD OLD_BUILD [FRAMES]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

NEW, OLD = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
FRAMES = int(sys.argv[3]) if len(sys.argv) > 3 else 3000
RUNS = 5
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


def timed(command, env=None, before=None):
    if before:
        before()
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    return time.perf_counter() - start


def peak_kb(command):
    """The largest resident size of the command, from its rusage, asked by a parent of its own."""
    probe = ("import resource, subprocess, sys; subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, "
             "stderr=subprocess.DEVNULL); print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")
    return int(subprocess.run(["/usr/bin/python3", "-c", probe] + command, check=True, capture_output=True,
                              text=True).stdout)


def main():
    work = tempfile.mkdtemp(prefix="rangeview-recording-layer-bench-")
    try:
        text = recording(os.path.join(work, "run.txt"), 1, FRAMES)
        store = os.path.join(work, "run.zarr")
        subprocess.run([os.path.join(OLD, "rangeview-convert"), text, store], check=True, stdout=subprocess.DEVNULL)
        print("%d frames as text (%d MB) and as a store, best of %d, new build against old"
              % (FRAMES, os.path.getsize(text) // 1000000, RUNS))
        first, last = str(FRAMES // 2), str(FRAMES // 2 + 299)
        out = lambda b, what: os.path.join(work, what + "-" + os.path.basename(b))  # noqa: E731
        cases = []
        for kind, path in (("text", text), ("store", store)):
            converted = os.path.join(work, "converted" + (".txt" if kind == "store" else ".zarr"))
            cases += [
                ("report, " + kind, lambda b, p=path: [os.path.join(b, "rangeview-report"), p, "--out", out(b, "r")],
                 None),
                ("export --csv of 300, " + kind, lambda b, p=path: [
                    os.path.join(b, "rangeview-export"), p, "--csv", "--force", "--first", first, "--last", last,
                    "--out", out(b, "e")], None),
                ("convert, " + kind, lambda b, p=path, c=converted: [os.path.join(b, "rangeview-convert"), p, c],
                 lambda c=converted: shutil.rmtree(c, ignore_errors=True) if os.path.isdir(c) else
                 (os.path.exists(c) and os.remove(c))),
                ("Python every section, " + kind, lambda b, p=path: ["/usr/bin/python3", "-c", READ_ALL, p], None),
            ]
        for name, command, before in cases:
            times = {}
            # Interleaved, so that a noisy neighbour weighs on both alike.
            for _ in range(RUNS):
                for label, build in (("new", NEW), ("old", OLD)):
                    env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"))
                    times.setdefault(label, []).append(timed(command(build), env, before))
            new, old = min(times["new"]), min(times["old"])
            print("  %-32s new %7.3f s  old %7.3f s  new/old %.3f" % (name, new, old, new / old), flush=True)
        for kind, path in (("text", text), ("store", store)):
            report = lambda b, p=path: [os.path.join(b, "rangeview-report"), p, "--out", out(b, "m")]  # noqa: E731
            print("  %-32s new %7d KB old %7d KB" % ("report peak resident, " + kind, peak_kb(report(NEW)),
                                                   peak_kb(report(OLD))))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
