"""The fleet on Dask against rangeview-report, side by side in one run, as ratios:
  one worker process on one recording against rangeview-report on it (the rate ratio),
  2 workers against 1 on 8 recordings (the time ratio),
  Dask's cost per task, and from these the time for 2 TB on 1, 10 and 100 workers.
bench/fleet_bench.py BUILD (Debian's python3, the module in BUILD/python)."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
sys.path.insert(0, os.path.join(build, "python"))
from rangeview import fleet  # noqa: E402


def frame_text(raw):
    out = []
    for title, values in ((b"Distance:", raw // 2), (b"Amp:", raw % 1000), (b"Rawdist:", raw)):
        out.append(title + b"\r\n")
        out.extend(b"".join(b"%d " % v for v in row) + b"\r\n" for row in values)
    return b"".join(out)


def recording(path, seed, frames):
    rng = np.random.default_rng(seed)
    pool = []
    for _ in range(16):
        raw = np.clip(rng.normal(1500, 4, size=(24, 320)), 1, 65535).astype(np.int64)
        raw[rng.random(raw.shape) < 0.1] = 0
        pool.append(frame_text(raw))
    with open(path, "wb") as out:
        for k in rng.integers(0, len(pool), size=frames):
            out.write(pool[k])
    return path


def duration(seconds):
    if seconds >= 3600:
        return "%.1f h" % (seconds / 3600)
    return "%.1f min" % (seconds / 60) if seconds >= 60 else "%.0f s" % seconds


def best_of(runs, work):
    times = []
    for _ in range(runs):
        time.sleep(0.5)  # the cluster settles after the run before, as it has before a real run
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    work = tempfile.mkdtemp(prefix="rangeview-fleet-bench-")
    try:
        big = recording(os.path.join(work, "big.txt"), 1, 2000)
        size = os.path.getsize(big)
        eight = [recording(os.path.join(work, "unit%d.txt" % k), k, 1000) for k in range(8)]
        eight_size = sum(os.path.getsize(p) for p in eight)
        out = os.path.join(work, "out")

        def report():
            subprocess.run([os.path.join(build, "rangeview-report"), big, "--out", out], check=True,
                           stdout=subprocess.DEVNULL)

        report()  # the file in the page cache for both
        clusters = {}
        for workers in (1, 2):
            started = time.perf_counter()
            clusters[workers] = fleet.local_client(workers)
            client = clusters[workers].__enter__()
            print("a local cluster of %d worker%s starts in %.2f s" % (workers, "" if workers == 1 else "s",
                                                                    time.perf_counter() - started))
            fleet.report([big], out, client)  # warm: the workers have imported the module
        single = best_of(3, report)
        one = best_of(3, lambda: fleet.report([big], out, clusters[1].client))
        print("one recording, %.0f MB: rangeview-report %.3f s (%.0f MB/s), one Dask worker %.3f s (%.0f MB/s): "
              "rate ratio %.2f" % (size / 1e6, single, size / 1e6 / single, one, size / 1e6 / one, single / one))
        # What this machine allows: two rangeview-report processes at once against one after the other.
        pair = eight[:2]

        def reports(together):
            runs = [subprocess.Popen([os.path.join(build, "rangeview-report"), p, "--out", out + str(k)],
                                     stdout=subprocess.DEVNULL) for k, p in enumerate(pair[:1 if not together else 2])]
            if not together:
                runs[0].wait()
                runs.append(subprocess.Popen([os.path.join(build, "rangeview-report"), pair[1], "--out", out + "1"],
                                             stdout=subprocess.DEVNULL))
            for run in runs:
                run.wait()
        apart = best_of(3, lambda: reports(False))
        together = best_of(3, lambda: reports(True))
        print("two rangeview-report processes at once against one after the other: time ratio %.2f "
              "(the floor for 2 workers here)" % (together / apart))
        t1 = best_of(3, lambda: fleet.report(eight, out, clusters[1].client))
        t2 = best_of(3, lambda: fleet.report(eight, out, clusters[2].client))
        print("8 recordings, %.0f MB: 1 worker %.3f s, 2 workers %.3f s: time ratio %.2f (%d cores)"
              % (eight_size / 1e6, t1, t2, t2 / t1, os.cpu_count()))
        # Dask's cost per task: the same recording in tasks of 10 frames against tasks of 1000.
        small = best_of(2, lambda: fleet.report([big], out, clusters[1].client, frames_per_task=10))
        per_task = (small - one) / (2000 / 10 - 2)
        print("a task costs Dask %.2f ms beyond its reading (tasks of 10 frames against 1000)" % (1000 * per_task))
        for c in clusters.values():
            c.__exit__(None, None, None)
        rate = size / one  # bytes per second one worker reads and parses
        task_bytes = fleet.FRAMES_PER_TASK * size / 2000
        print("on paper, 2 TB in tasks of %d frames (%.0f MB), %.0f MB/s and %.2f ms of Dask per task per worker:"
              % (fleet.FRAMES_PER_TASK, task_bytes / 1e6, rate / 1e6, 1000 * per_task))
        # Each byte is read twice, by the plan pass and by its part, which may run on another machine.
        for workers in (1, 10, 100):
            tasks = 2e12 / task_bytes
            seconds = (2e12 / rate + tasks * max(per_task, 0)) / workers
            print("  %3d worker%s: %s; reading, not parsing, is the limit below %.1f GB/s of shared storage"
                  % (workers, " " if workers == 1 else "s", duration(seconds), 2 * workers * rate / 1e9))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
