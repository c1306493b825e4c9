"""The Python module against the one-liner a Python user would write and
against the C++ reader, side by side in one run, on a 1000-frame recording.

    /usr/bin/python3 bench/python_bench.py BUILD_DIR
"""
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
sys.path.insert(0, os.path.join(BUILD, "python"))
import rangeview  # noqa: E402

sys.path.insert(0, os.path.dirname(__file__))
from export_bench import write_record  # noqa: E402


def best_of(runs, action):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        action()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    folder = tempfile.mkdtemp(prefix="rangeview-python-bench-")
    try:
        path = os.path.join(folder, "rec.txt")
        write_record(path, 1000)
        size = os.path.getsize(path) / 1e6
        run = lambda *command: subprocess.run(list(command), check=True, stdout=subprocess.DEVNULL)
        loadtxt = best_of(2, lambda: np.loadtxt(path, comments=("Distance:", "Amp:", "Rawdist:"), dtype=np.uint16))

        def read_all():
            with rangeview.open(path) as rec:
                for section in ("distance", "amplitude", "raw"):
                    rec.read(section)
        module = best_of(5, read_all)

        def read_sections_in_threads(threads):
            def read():
                with rangeview.open(path) as rec:
                    with concurrent.futures.ThreadPoolExecutor(threads) as pool:
                        # Each section in halves: as many pieces as a pool of two takes at once.
                        pieces = [(s, a, b) for s in ("distance", "amplitude", "raw") for a, b in ((0, 500), (500, 1000))]
                        list(pool.map(lambda p: rec.read(*p), pieces))
            return read
        one_thread = best_of(5, read_sections_in_threads(1))
        two_threads = best_of(5, read_sections_in_threads(2))
        reader = best_of(5, lambda: run(os.path.join(BUILD, "read_record"), path))
        words = best_of(5, lambda: run("wc", "-w", path))
        lines = best_of(5, lambda: run("wc", "-l", path))
        index = best_of(5, lambda: len(rangeview.open(path)))
        print("1000 frames, %.0f MB, best of several runs:" % size)
        print("  np.loadtxt one-liner              %7.3f s" % loadtxt)
        print("  rangeview read(), all 3 sections  %7.3f s   loadtxt / module %5.1f   (goal >= 5)" % (module, loadtxt / module))
        print("  C++ reader alone (read_record)    %7.3f s   module / C++ reader %5.2f (goal <= 1.3)" % (reader, module / reader))
        print("  wc -w                             %7.3f s   wc -w / C++ reader  %5.2f (goal >= 2)" % (words, words / reader))
        print("  the same in 6 pieces, 1 thread    %7.3f s" % one_thread)
        print("  the same in 6 pieces, 2 threads   %7.3f s   1 thread / 2 threads %4.2f (%d cores)"
              % (two_threads, one_thread / two_threads, os.cpu_count()))
        print("  rangeview.open (the index pass)   %7.3f s" % index)
        print("  wc -l                             %7.3f s   open / wc -l        %5.2f (goal <= 1)" % (lines, index / lines))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
