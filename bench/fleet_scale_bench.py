"""The fleet over many small recordings, side by side in one run, as ratios:
  2,000 recordings of 3 frames on 2 workers: this build against the fleet as it was before runs at
  scale (BASE, a git revision; skipped where the history is not at hand), time and the client's peak
  memory; this build's client at 500, 2,000 and 5,000 recordings (flat, not growing with them);
  20 large recordings with --cache: the rerun over the unchanged fleet against the first run;
  where a large recording's time goes: its plan pass (finding where the parts begin) against the parts.
bench/fleet_scale_bench.py BUILD [BASE] (Debian's python3, the module in BUILD/python)."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fleet_bench import recording  # noqa: E402

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
base = sys.argv[2] if len(sys.argv) > 2 else "b28ffd5"
here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Run in a process of its own, so that its peak memory is the client's alone (the workers are
# processes of their own): prints "seconds maxrss_kB cached".
RUN = r"""
import os, resource, sys, time
sys.path.insert(0, sys.argv[1])
from rangeview import fleet
paths = [os.path.join(sys.argv[2], name) for name in sorted(os.listdir(sys.argv[2]))]
cache = sys.argv[5] if len(sys.argv) > 5 else None
if __name__ == "__main__":
    with fleet.local_client(int(sys.argv[4])) as client:
        client.submit(sum, [1]).result()  # the workers up
        fleet.report(paths[:1], sys.argv[3], client)  # warm: the workers have imported the module
        start = time.perf_counter()
        extra = {"cache": cache} if cache else {}
        result = fleet.report(paths, sys.argv[3], client, **extra)
        seconds = time.perf_counter() - start
    print(seconds, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss, getattr(result, "cached", 0))
"""


def run(package, folder, out, workers=2, cache=None):
    arguments = ["/usr/bin/python3", "-c", RUN, package, folder, out, str(workers)] + ([cache] if cache else [])
    line = subprocess.run(arguments, check=True, stdout=subprocess.PIPE, text=True).stdout.split()
    return float(line[0]), int(line[1]) / 1024, int(line[2])


def base_package(work):
    """This build's module with the fleet's Python files as they were at BASE; None without the history."""
    package = os.path.join(work, "base")
    shutil.copytree(os.path.join(build, "python"), package)
    for name in ("fleet.py", "_fleet_page.py"):
        shown = subprocess.run(["git", "-C", here, "show", "%s:python/rangeview/%s" % (base, name)],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        if shown.returncode != 0:
            return None
        with open(os.path.join(package, "rangeview", name), "wb") as out:
            out.write(shown.stdout)
    return package


def small_fleet(folder, count, seed):
    os.makedirs(folder)
    one = recording(os.path.join(folder, "seed.txt"), seed, 3)
    with open(one, "rb") as text:
        data = text.read()
    os.remove(one)
    for k in range(count):
        with open(os.path.join(folder, "unit-%05d.txt" % k), "wb") as copy:  # copies: one file each
            copy.write(data)


def main():
    work = tempfile.mkdtemp(prefix="rangeview-fleet-scale-")
    try:
        this = os.path.join(build, "python")
        fleets = {}
        for count in (500, 2000, 5000):
            fleets[count] = os.path.join(work, "fleet%d" % count)
            small_fleet(fleets[count], count, count)
        out = os.path.join(work, "out")
        old = base_package(work)
        if old:
            seconds_old, memory_old, _ = run(old, fleets[2000], out)
        seconds, memory, _ = run(this, fleets[2000], out)
        print("2,000 recordings of 3 frames on 2 workers: this build %.1f s, client peak %.0f MB" % (seconds, memory))
        if old:
            print("  the fleet at %s: %.1f s, client peak %.0f MB: time ratio %.3f (%.1fx faster), memory ratio %.2f"
                  % (base, seconds_old, memory_old, seconds / seconds_old, seconds_old / seconds, memory / memory_old))
        for count in (500, 5000):
            seconds_n, memory_n, _ = run(this, fleets[count], out)
            print("%5d recordings: %.1f s (%.2f ms a recording), client peak %.0f MB"
                  % (count, seconds_n, 1000 * seconds_n / count, memory_n))
        for count in (500, 2000, 5000):
            shutil.rmtree(fleets[count])
        large = os.path.join(work, "large")
        os.makedirs(large)
        for k in range(20):
            recording(os.path.join(large, "unit-%02d.txt" % k), k, 1500)
        cache = os.path.join(work, "cache")
        first, _, _ = run(this, large, out, cache=cache)
        again, _, cached = run(this, large, out, cache=cache)
        plain, _, _ = run(this, large, out)
        print("20 recordings of 1,500 frames on 2 workers: without a cache %.2f s, first run with --cache %.2f s, "
              "the rerun %.2f s (%d from the cache): rerun ratio %.3f" % (plain, first, again, cached, again / first))
        sys.path.insert(0, this)
        from rangeview import _core
        path = os.path.join(large, "unit-00.txt")
        start = time.perf_counter()
        for _ in range(5):
            with _core.open(path) as rec:
                parts = rec._parts(1000)
        planning = (time.perf_counter() - start) / 5
        start = time.perf_counter()
        for part in parts:
            _core._part_stats(path, None, part)
        reading = time.perf_counter() - start
        print("a recording of %.0f MB in the page cache: the plan pass %.3f s, its parts %.3f s: plan/parts %.3f"
              % (os.path.getsize(path) / 1e6, planning, reading, planning / reading))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
