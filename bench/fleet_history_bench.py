"""rangeview-fleet with --history against without, side by side in one run:
  a run over N tiny recordings (default 2,000) without --history and with it (SQLite), the ratio;
  --show of a unit with 1,000 runs in its history (filled through _fleet_history's own writing),
  as the program does it and as the query alone.
bench/fleet_history_bench.py [BUILD] [--recordings N] [--runs R] (Debian's python3, the module in BUILD/python)."""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

parser = argparse.ArgumentParser(description="rangeview-fleet --history against without")
parser.add_argument("build", nargs="?", default="build")
parser.add_argument("--recordings", type=int, default=2000, help="tiny recordings in the fleet run (default 2000)")
parser.add_argument("--runs", type=int, default=1000, help="runs in the history --show reads (default 1000)")
parser.add_argument("--workers", type=int, default=1, help="rangeview-fleet --workers (default 1)")
parser.add_argument("--rounds", type=int, default=3, help="runs without and with --history, in turn (default 3)")
arguments = parser.parse_args()
build = os.path.abspath(arguments.build)
sys.path.insert(0, os.path.join(build, "python"))
from rangeview import _fleet_history, fleet  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fleet_bench import frame_text  # noqa: E402

FLEET = [sys.executable, os.path.join(build, "rangeview-fleet")]
ENV = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [os.path.join(build, "python"),
                                                                 os.environ.get("PYTHONPATH")])))
SUMMARY = "frames,pixels,pixels_with_noise,median_noise,p90_noise,fill_rate,mean_distance,mean_amplitude\n"


def tiny_recordings(folder, count, frames=3):
    """`count` recordings of `frames` frames each, SN00001.txt ..."""
    rng = np.random.default_rng(7)
    blocks = []
    for _ in range(frames):
        raw = np.clip(rng.normal(1500, 4, size=(24, 320)), 1, 65535).astype(np.int64)
        raw[rng.random(raw.shape) < 0.1] = 0
        blocks.append(frame_text(raw))
    data = b"".join(blocks)
    for k in range(count):
        with open(os.path.join(folder, "SN%05d.txt" % k), "wb") as out:
            out.write(data)


def timed_run(*args):
    start = time.perf_counter()
    done = subprocess.run(FLEET + [str(a) for a in args], capture_output=True, text=True, env=ENV)
    seconds = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit("rangeview-fleet failed (%d): %s" % (done.returncode, done.stderr.strip()))
    return seconds


def fake_unit(number, noise):
    unit = fleet.Unit("SN%05d.txt" % number)
    unit.take({"frames": 3, "fault": "", "missed": "", "times": None, "identity": None, "cached": False,
               "summary": SUMMARY + "3,7680,6900,%.4f,6.1,0.9,1500,100" % noise})
    return unit


def main():
    work = tempfile.mkdtemp(prefix="rangeview-history-bench-")
    try:
        folder = os.path.join(work, "in")
        os.mkdir(folder)
        tiny_recordings(folder, arguments.recordings)
        common = [folder, "--workers", arguments.workers, "--unit-from", r"(SN\d+)"]
        # Once before, so that both timed runs meet the files in the page cache.
        timed_run(folder, "--out", os.path.join(work, "warm"), "--workers", arguments.workers)
        db = os.path.join(work, "fleet.db")
        kept = timed_run(*common, "--out", os.path.join(work, "kept"), "--history", db)
        # Taken in turn, so that the machine's other work weighs on both alike: the median of each.
        plains, agains = [], []
        for _ in range(arguments.rounds):
            plains.append(timed_run(folder, "--out", os.path.join(work, "plain"), "--workers", arguments.workers))
            agains.append(timed_run(*common, "--out", os.path.join(work, "again"), "--history", db))
        plain, again = statistics.median(plains), statistics.median(agains)

        shown_db = os.path.join(work, "show.db")
        start = time.perf_counter()
        with _fleet_history.History(shown_db) as history:
            for run in range(arguments.runs):
                units = [fake_unit(k, 4.0 + 0.001 * run) for k in range(5)]
                history.write_run(units, ["SN%05d" % k for k in range(5)], {},
                                  when="2026-01-01T00:00:00.%06dZ" % run)
        fill = time.perf_counter() - start
        start = time.perf_counter()
        done = subprocess.run(FLEET + ["--history", shown_db, "--show", "SN00002"], capture_output=True, text=True,
                              env=ENV)
        show = time.perf_counter() - start
        assert done.returncode == 0 and done.stdout.count("\n") == arguments.runs + 1, done.stderr
        start = time.perf_counter()
        with _fleet_history.History(shown_db, create=False) as history:
            rows = history.unit_history("SN00002")
        query = time.perf_counter() - start
        assert len(rows) == arguments.runs
        start = time.perf_counter()
        subprocess.run(FLEET + ["--version"], capture_output=True, env=ENV)
        started = time.perf_counter() - start

        print("rangeview-fleet over %d tiny recordings (%d frames each), --workers %d:"
              % (arguments.recordings, 3, arguments.workers))
        print("  %-44s %8.2f s   (runs: %s)" % ("without --history, median", plain, " ".join("%.2f" % t for t in plains)))
        print("  %-44s %8.2f s   ratio %.2f" % ("with --history (SQLite, first run: schema)", kept, kept / plain))
        print("  %-44s %8.2f s   ratio %.3f (runs: %s)" % ("with --history (SQLite, later runs), median", again,
                                                          again / plain, " ".join("%.2f" % t for t in agains)))
        print("--show of a unit with %d runs (%d runs x 5 units written in %.2f s):" % (arguments.runs, arguments.runs,
                                                                                       fill))
        print("  %-44s %8.3f s" % ("rangeview-fleet --show, the whole program", show))
        print("  %-44s %8.3f s" % ("rangeview-fleet --version (Python's start)", started))
        print("  %-44s %8.4f s" % ("the query alone (History.unit_history)", query))
    finally:
        shutil.rmtree(work, ignore_errors=True)


main()
