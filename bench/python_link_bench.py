"""The Python module's live links, measured side by side in one run.

CPU: four sensors at 100 frames/s read by one Python process from four threads (each link's receiver
recording its frames, and without recording), against four rangeview-record processes recording the same,
for the same time. Time stamps: a stand-in sensor writes its send time into each frame; a consumer that
sleeps 0.3 s between frames reads them; the frame's .time less the send time is the delay the stamp adds.
With --baseline DIR (a build/python folder of another build), that module is measured beside this one.

usage: python_link_bench.py BUILD [--seconds S] [--baseline DIR]
"""
import argparse
import os
import pathlib
import socket
import subprocess
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
TESTS = HERE.parent / "python" / "tests"

READER = """
import numpy  # first: a module from before numpy was made ready at import could otherwise hang here
import sys, threading, time, rangeview
ports, seconds, folder = sys.argv[1].split(","), float(sys.argv[2]), sys.argv[3]
def read(i, port):
    record = None if folder == "-" else "%s/py-%d.txt" % (folder, i)
    with rangeview.connect("127.0.0.1", int(port), record=record) as link:
        end = time.monotonic() + seconds
        for frame in link:
            if time.monotonic() >= end:
                break
threads = [threading.Thread(target=read, args=(i, p)) for i, p in enumerate(ports)]
for t in threads: t.start()
for t in threads: t.join()
"""

STAMPS = """
import statistics, sys, time, rangeview
sys.path.insert(0, sys.argv[2])
from standin import stamp
delays = []
with rangeview.connect("127.0.0.1", int(sys.argv[1])) as link:
    for frame in link:
        number, sent = stamp(frame)
        delays.append(frame.time - sent)
        if len(delays) == 12:
            break
        time.sleep(0.3)
print(statistics.median(delays[1:]) * 1000)
"""


def cpu_of(processes):
    """Waits for the processes; their CPU seconds (user + system) together."""
    total = 0.0
    for p in processes:
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
        if p.returncode != 0:
            raise SystemExit("a measured process failed: %s" % p.args)
        total += usage.ru_utime + usage.ru_stime
    return total


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def simulators(build, count):
    sims = []
    for _ in range(count):
        port = free_port()
        sim = subprocess.Popen([str(build / "rangesim"), "--once", "--fps", "100", "--port", str(port)],
                               stdout=subprocess.PIPE, text=True)
        sim.stdout.readline()  # listening
        sims.append((sim, port))
    return sims


def stop(sims):
    for sim, _ in sims:
        sim.kill()
        sim.wait()


def python_cpu(build, module, seconds, folder):
    sims = simulators(build, 4)
    try:
        env = dict(os.environ, PYTHONPATH=str(module))
        reader = subprocess.Popen(["/usr/bin/python3", "-c", READER, ",".join(str(p) for _, p in sims),
                                   str(seconds), folder], env=env)
        return cpu_of([reader])
    finally:
        stop(sims)


def recorder_cpu(build, seconds, folder):
    sims = simulators(build, 4)
    try:
        recorders = [subprocess.Popen([str(build / "rangeview-record"), "--port", str(port), "--seconds",
                                       str(seconds), "--out", "%s/rec-%d.txt" % (folder, i)],
                                      stdout=subprocess.DEVNULL)
                     for i, (_, port) in enumerate(sims)]
        return cpu_of(recorders)
    finally:
        stop(sims)


def stamp_delay_ms(module):
    with tempfile.TemporaryDirectory() as folder:
        port_file = pathlib.Path(folder) / "port"
        stand_in = subprocess.Popen(["/usr/bin/python3", str(TESTS / "standin.py"), str(port_file), "0.05"])
        try:
            while not port_file.exists() or not port_file.read_text():
                time.sleep(0.05)
            env = dict(os.environ, PYTHONPATH=str(module))
            out = subprocess.run(["/usr/bin/python3", "-c", STAMPS, port_file.read_text(), str(TESTS)], env=env,
                                 capture_output=True, text=True, check=True).stdout
            return float(out)
        finally:
            stand_in.kill()
            stand_in.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", type=pathlib.Path)
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--baseline", type=pathlib.Path)
    args = parser.parse_args()
    build = args.build.resolve()
    modules = [("this build", build / "python")]
    if args.baseline:
        modules.append(("baseline", args.baseline.resolve()))
    print("4 sensors at 100 frames/s for %g s, CPU seconds (user + system):" % args.seconds)
    with tempfile.TemporaryDirectory() as folder:
        recorders = recorder_cpu(build, args.seconds, folder)
        print("  4 rangeview-record processes, recording:  %6.2f" % recorders)
        for name, module in modules:
            sub = tempfile.mkdtemp(dir=folder)
            recording = python_cpu(build, module, args.seconds, sub)
            reading = python_cpu(build, module, args.seconds, "-")
            print("  Python, 4 threads, %-10s recording:  %6.2f  (%.2f x the recorders)" %
                  (name + ",", recording, recording / recorders))
            print("  Python, 4 threads, %-10s reading:    %6.2f  (%.2f x the recorders)" %
                  (name + ",", reading, reading / recorders))
    print("A frame's .time less its send time, median over 11 frames, consumer sleeping 0.3 s, 20 frames/s:")
    for name, module in modules:
        print("  %-10s %8.3f ms" % (name, stamp_delay_ms(module)))


if __name__ == "__main__":
    main()
