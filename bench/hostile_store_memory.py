"""The peak resident memory of every reading program on each crafted store of the hostile-store tests, against
the same program on the valid store it was made from (300 timed frames in chunks of 256), side by side in one
run, as ratios: a store that lies in its metadata costs a reader no more than a true one of its chunk size.

    RANGEVIEW_BUILD=build PYTHONPATH=build/python /usr/bin/python3 bench/hostile_store_memory.py
"""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "python", "tests"))
from simulator import BUILD, record_frames, record_replayed  # noqa: E402
from test_hostile_stores import CASES  # noqa: E402
import pathlib  # noqa: E402

PYTHON_READ = """
import sys, rangeview
try:
    with rangeview.open(sys.argv[1]) as rec:
        for section in ("distance", "amplitude", "raw"):
            rec.read(section)
except (rangeview.RecordError, OSError):
    pass
"""


def peak_kb(command):
    """The largest resident size of the command, from its rusage, asked by a parent of its own."""
    probe = ("import resource, subprocess, sys; subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, "
             "stderr=subprocess.DEVNULL, timeout=60); print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")
    return int(subprocess.run(["/usr/bin/python3", "-c", probe] + command, check=True, capture_output=True,
                              text=True).stdout)


def readers(store, out):
    return {
        "rangeview-report": [str(BUILD / "rangeview-report"), store, "--out", os.path.join(out, "report")],
        "rangeview-export": [str(BUILD / "rangeview-export"), store, "--out", os.path.join(out, "export"), "--csv"],
        "rangeview-convert": [str(BUILD / "rangeview-convert"), store, os.path.join(out, "converted.txt")],
        "Python read()": ["/usr/bin/python3", "-c", PYTHON_READ, store],
    }


def main():
    work = pathlib.Path(tempfile.mkdtemp(prefix="rangeview-hostile-memory-"))
    try:
        source = record_frames(work / "source.txt", 320, "--fps", "500", "--noise", "4")
        record_replayed(source, work / "base.zarr", 300, 500)
        record_replayed(source, work / "other.zarr", 300, 500)
        baseline = {}
        for name, command in readers(str(work / "base.zarr"), str(work / "valid-out")).items():
            baseline[name] = peak_kb(command)
        print("peak resident of each reader on a crafted store / on the valid store it was made from")
        print("%-36s" % "store" + "".join("%20s" % name for name in baseline))
        print("%-36s" % "(the valid store, KB)" + "".join("%20d" % kb for kb in baseline.values()))
        worst = 0.0
        for name, craft, _, _ in CASES:
            case = work / "case"
            shutil.rmtree(case, ignore_errors=True)
            (case / "in").mkdir(parents=True)
            shutil.copytree(work / "other.zarr", case / "other.zarr")
            store = case / "in" / "crafted.zarr"
            shutil.copytree(work / "base.zarr", store)
            craft(store)
            ratios = [peak_kb(command) / baseline[reader]
                      for reader, command in readers(str(store), str(case / "out")).items()]
            worst = max(worst, max(ratios))
            print("%-36s" % name + "".join("%20.2f" % r for r in ratios))
        print("worst ratio %.2f" % worst)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
