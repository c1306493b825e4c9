"""How often an idle viewer wakes the machine: the real viewer on a display
against the simulator at 1 frame/s, and the player paused on a recording,
their context switches (all threads) counted over 10 s, beside a bare loop
that polls every 5 ms, in one run.

    python3 bench/idle_wakeups.py BUILD_DIR      (on a display, e.g. under xvfb-run)
"""
import glob
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_gui import stop_viewer  # noqa: E402

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
SECONDS = 10


def switches(pid):
    total = 0
    for status in glob.glob("/proc/%d/task/*/status" % pid):
        try:
            for line in open(status):
                if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                    total += int(line.split()[1])
        except OSError:
            pass  # a thread that ended meanwhile
    return total


def rate(pid):
    before = switches(pid)
    time.sleep(SECONDS)
    return (switches(pid) - before) / SECONDS


def bare_poll():
    child = os.fork()
    if child == 0:
        while True:
            select.select([], [], [], 0.005)
    try:
        time.sleep(1)
        return rate(child)
    finally:
        os.kill(child, signal.SIGKILL)
        os.waitpid(child, 0)


def viewer():
    sim = subprocess.Popen([os.path.join(BUILD, "rangesim"), "--fps", "1"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    time.sleep(0.3)
    view = subprocess.Popen([os.path.join(BUILD, "rangeview")], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        time.sleep(3)  # windows up, the first frames shown
        return rate(view.pid)
    finally:
        stop_viewer(view, 10)
        sim.kill()
        sim.wait()


def paused_player():
    folder = tempfile.mkdtemp(prefix="rangeview-bench-")
    record = os.path.join(folder, "rec.txt")
    line = b" ".join(b"1000" for _ in range(320)) + b"\r\n"
    block = b"".join(title + b"\r\n" + line * 24 for title in (b"Distance:", b"Amp:", b"Rawdist:"))
    with open(record, "wb") as out:
        out.write(block * 100)
    os.utime(record, (time.time() - 60, time.time() - 60))  # finished, not followed
    player = subprocess.Popen([os.path.join(BUILD, "rangeview-play"), "--paused", record], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    try:
        time.sleep(3)
        return rate(player.pid)
    finally:
        player.send_signal(signal.SIGTERM)
        player.wait()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    reference = bare_poll()
    idle = viewer()
    paused = paused_player()
    print("idle viewer at 1 frame/s: %.0f wake-ups/s; a bare 5 ms poll: %.0f/s; ratio %.2f"
          % (idle, reference, idle / reference))
    print("player paused: %.0f wake-ups/s; ratio to the bare poll %.2f" % (paused, paused / reference))
