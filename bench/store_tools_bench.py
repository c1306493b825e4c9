"""rangeview-report and the fleet on stores against the same frames as text, side by side in one run, as ratios:
  rangeview-report's rate on a store against its rate on the text,
  one Dask worker's rate on a store against its rate on the text,
  2 workers against 1 on 8 stores, beside two rangeview-report processes at once against one after the other.
bench/store_tools_bench.py BUILD (Debian's python3, the module in BUILD/python)."""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fleet_bench import best_of, build, fleet, recording  # noqa: E402


FRAMES = 6000


def convert(text):
    store = text[:-len(".txt")] + ".zarr"
    subprocess.run([os.path.join(build, "rangeview-convert"), text, store], check=True, stdout=subprocess.DEVNULL)
    return store


def report(path, out):
    subprocess.run([os.path.join(build, "rangeview-report"), path, "--out", out], check=True,
                   stdout=subprocess.DEVNULL)


def main():
    work = tempfile.mkdtemp(prefix="rangeview-store-tools-bench-")
    try:
        # 100 s of a 60 frames/s sensor; the eight stores are copies of a 4,000-frame one.
        big_text = recording(os.path.join(work, "big.txt"), 1, FRAMES)
        big_store = convert(big_text)
        unit = convert(recording(os.path.join(work, "unit.txt"), 2, 4000))
        os.remove(os.path.join(work, "unit.txt"))
        eight = []
        for k in range(8):
            eight.append(os.path.join(work, "unit%d.zarr" % k))
            shutil.copytree(unit, eight[-1])
        out = os.path.join(work, "out")
        print("%d frames: text %.0f MB, store %.1f MB" % (
            FRAMES, os.path.getsize(big_text) / 1e6,
            sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(big_store) for f in fs) / 1e6))
        start_up = best_of(3, lambda: subprocess.run([os.path.join(build, "rangeview-report"), "--version"],
                                                     check=True, stdout=subprocess.DEVNULL))

        report(big_text, out)  # both in the page cache
        report(big_store, out)
        text = best_of(3, lambda: report(big_text, out))
        store = best_of(3, lambda: report(big_store, out))
        print("rangeview-report on %d frames: text %.3f s (%.0f frames/s), store %.3f s (%.0f frames/s): "
              "rate ratio %.1f" % (FRAMES, text, FRAMES / text, store, FRAMES / store, text / store))
        print("  of which %.3f s in each is the program's start (--version)" % start_up)

        with fleet.local_client(1) as one, fleet.local_client(2) as two:
            for client in (one, two):
                fleet.report([big_store], out, client)  # warm: the workers have imported the module
            text = best_of(3, lambda: fleet.report([big_text], out, one))
            store = best_of(3, lambda: fleet.report([big_store], out, one))
            print("one Dask worker on %d frames: text %.3f s (%.0f frames/s), store %.3f s (%.0f frames/s): "
                  "rate ratio %.1f" % (FRAMES, text, FRAMES / text, store, FRAMES / store, text / store))

            def reports(together):
                first = subprocess.Popen([os.path.join(build, "rangeview-report"), eight[0], "--out", out + "0"],
                                         stdout=subprocess.DEVNULL)
                if not together:
                    first.wait()
                second = subprocess.Popen([os.path.join(build, "rangeview-report"), eight[1], "--out", out + "1"],
                                          stdout=subprocess.DEVNULL)
                first.wait()
                second.wait()
            apart = best_of(3, lambda: reports(False))
            together = best_of(3, lambda: reports(True))
            print("two rangeview-report processes on stores at once against one after the other: time ratio %.2f "
                  "(the floor for 2 workers here)" % (together / apart))
            t1 = best_of(3, lambda: fleet.report(eight, out, one))
            t2 = best_of(3, lambda: fleet.report(eight, out, two))
            print("8 stores of 4,000 frames: 1 worker %.3f s, 2 workers %.3f s: time ratio %.2f (%d cores)"
                  % (t1, t2, t2 / t1, os.cpu_count()))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
