"""What recording costs a live link's time stamps, store against text, side by side in one run.

Stand-in sensors (python/tests/standin.py, each a process of its own) write their send time into every
frame. One Python process reads them through rangeview.connect(record=...), a link per sensor, each in a
thread, once recording text and once a Zarr store, for the same time. For every frame the script takes:
its .time (stamped by the link's receiver as the last bytes came) less its send time. A writer that held
the receiver up shows as a longer tail and a longer longest gap. Printed: p99 and max of arrival less
send, and the longest gap between frames, for each format, and the store's figures over the text's.

Each case runs --runs times, text and store in turn; the medians are printed (a shared machine is noisy).

usage: store_lag.py BUILD [--seconds S] [--runs N]
"""
import argparse
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
TESTS = HERE.parent / "python" / "tests"

READER = """
import numpy
import sys, threading, time, rangeview
sys.path.insert(0, sys.argv[4])
from standin import stamp
ports, seconds, folder, suffix = sys.argv[1].split(","), float(sys.argv[2]), sys.argv[3], sys.argv[5]
lags, gaps = [], []
lock = threading.Lock()
def read(i, port):
    mine, between, last = [], [], None
    with rangeview.connect("127.0.0.1", int(port), record="%s/s%d.%s" % (folder, i, suffix), queue=100000) as link:
        end = time.monotonic() + seconds
        for frame in link:
            number, sent = stamp(frame)
            mine.append(frame.time - sent)
            if last is not None:
                between.append(frame.time - last)
            last = frame.time
            if time.monotonic() >= end:
                break
    with lock:
        lags.extend(mine[50:])   # past the start, when the link and the stand-in settle
        gaps.extend(between[50:])
threads = [threading.Thread(target=read, args=(i, p)) for i, p in enumerate(ports)]
for t in threads: t.start()
for t in threads: t.join()
lags.sort()
print(lags[int(len(lags) * 0.99)] * 1000, lags[-1] * 1000, max(gaps) * 1000, len(lags))
"""


def start_standins(count, gap, folder):
    procs, ports = [], []
    for i in range(count):
        port_file = os.path.join(folder, "port%d" % i)
        procs.append(subprocess.Popen([sys.executable, str(TESTS / "standin.py"), port_file, str(gap)]))
        for _ in range(100):
            if os.path.exists(port_file) and open(port_file).read():
                break
            time.sleep(0.05)
        ports.append(open(port_file).read())
    return procs, ports


def run(build, sensors, rate, suffix, seconds):
    with tempfile.TemporaryDirectory() as folder:
        procs, ports = start_standins(sensors, 1.0 / rate, folder)
        try:
            env = dict(os.environ, PYTHONPATH=str(pathlib.Path(build) / "python"))
            done = subprocess.run(["/usr/bin/python3", "-c", READER, ",".join(ports), str(seconds), folder,
                                   str(TESTS), suffix], env=env, capture_output=True, text=True, timeout=seconds + 60)
        finally:
            for proc in procs:
                proc.kill()
                proc.wait()
        if done.returncode != 0:
            sys.exit("the reader failed: " + done.stderr)
        p99, worst, gap, frames = done.stdout.split()
        return float(p99), float(worst), float(gap), int(frames)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--seconds", type=float, default=6)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    print("%-22s %-5s %9s %9s %12s %8s" % ("sensors", "as", "p99 ms", "max ms", "longest gap", "frames"))
    for sensors, rate in ((1, 200), (1, 2000), (5, 200)):
        runs = {"txt": [], "zarr": []}
        for _ in range(args.runs):
            for suffix in ("txt", "zarr"):
                runs[suffix].append(run(args.build, sensors, rate, suffix, args.seconds))
        figures = {suffix: [statistics.median(column) for column in zip(*each)] for suffix, each in runs.items()}
        for suffix in ("txt", "zarr"):
            p99, worst, gap, frames = figures[suffix]
            label = "%d at %d frames/s" % (sensors, rate)
            print("%-22s %-5s %9.2f %9.2f %12.2f %8d" % (label, suffix, p99, worst, gap, frames))
        text, store = figures["txt"], figures["zarr"]
        print("%-22s %-5s %9.2f %9.2f %12.2f" % ("", "ratio", store[0] / text[0], store[1] / text[1],
                                                 store[2] / text[2]))


if __name__ == "__main__":
    main()
