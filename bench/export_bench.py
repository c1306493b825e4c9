"""rangeview-export against `wc -w` on the same record file, side by side in
one run, and its peak memory on a short and a long recording.

    python3 bench/export_bench.py BUILD_DIR
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
EXPORT = os.path.join(BUILD, "rangeview-export")


def write_record(path, frames):
    """A recording of plausible frames: distances 0 to 400, amplitudes to 4000."""
    rng = random.Random(7)
    rows = [" ".join(str(rng.randrange(0, 400)) for _ in range(320)) + " \r\n" for _ in range(64)]
    amps = [" ".join(str(rng.randrange(0, 4000)) for _ in range(320)) + " \r\n" for _ in range(64)]
    with open(path, "w", newline="") as out:
        for f in range(frames):
            out.write("Distance:\r\n" + "".join(rows[(f + r) % 64] for r in range(24)))
            out.write("Amp:\r\n" + "".join(amps[(f + r) % 64] for r in range(24)))
            out.write("Rawdist:\r\n" + "".join(rows[(f + 2 * r) % 64] for r in range(24)))


def timed(command):
    """Seconds of the best of three runs, and the peak resident memory in MB."""
    best, peak = None, 0
    for _ in range(3):
        started = time.perf_counter()
        done = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, text=True)
        elapsed = time.perf_counter() - started
        if done.returncode != 0:
            sys.exit("failed: %s\n%s" % (" ".join(command), done.stderr))
        peak = max(peak, int(done.stderr.strip().splitlines()[-1]) / 1024)
        best = elapsed if best is None else min(best, elapsed)
    return best, peak


def main():
    work = tempfile.mkdtemp(prefix="rangeview-export-bench-")
    try:
        record = os.path.join(work, "record.txt")
        write_record(record, 200)
        size = os.path.getsize(record) / 1e6
        wc, _ = timed(["wc", "-w", record])
        print("record file: 200 frames, %.1f MB; wc -w %.3f s" % (size, wc))
        print("%-6s %10s %10s %14s %12s" % ("format", "seconds", "ms/frame", "ratio to wc -w", "peak MB"))
        for fmt in ("--png", "--ply", "--pcd"):
            out = os.path.join(work, "out")
            seconds, peak = timed([EXPORT, record, "--out", out, fmt, "--force"])
            shutil.rmtree(out)
            print("%-6s %10.3f %10.2f %14.2f %12.1f" % (fmt[2:], seconds, seconds / 200 * 1000, seconds / wc, peak))
        # Memory does not grow with the recording: 20 and 200 times as long.
        print("peak memory by recording length (--pcd):")
        for frames in (200, 2000):
            write_record(record, frames)
            out = os.path.join(work, "out")
            _, peak = timed([EXPORT, record, "--out", out, "--pcd", "--force"])
            shutil.rmtree(out)
            print("  %5d frames, %6.1f MB file: peak %.1f MB" % (frames, os.path.getsize(record) / 1e6, peak))
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
