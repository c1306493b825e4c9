"""The player on a rig's store of 4 sensors, under Xvfb, beside the player on one of its sensors, in one run:

  rate   asked for 1000 frames/s (--fps 1000 --loop), the frames shown a second (the titles' own figure) and
         the share of a core, for the rig (four strips, four sensors' points) and for one sensor alone
  start  from start to the first frame in the titles of a 1-hour store of 4 sensors at 60 frames/s
         (216,000 frames each; median of 5; wanted < 0.5 s), beside one sensor of it

    python3 bench/rig_play_bench.py BUILD_DIR [--hour-frames N]
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import write_telling_record  # noqa: E402


def xdotool(*args):
    return subprocess.run(["xdotool"] + [str(a) for a in args], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True).stdout.strip()


def cpu_seconds(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def wait_for(test, timeout=30.0):
    deadline = time.perf_counter() + timeout
    while time.perf_counter() < deadline:
        got = test()
        if got:
            return time.perf_counter(), got
        time.sleep(0.01)
    raise SystemExit("timed out")


def gone():
    wait_for(lambda: not xdotool("search", "--name", "^Original image - "))


def rate(build, recording):
    player = subprocess.Popen([os.path.join(build, "rangeview-play"), "--loop", "--fps", "1000", recording],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        _, found = wait_for(lambda: xdotool("search", "--name", "^Original image - ").split())
        time.sleep(3.0)  # the rate figure settles
        started, cpu = time.time(), cpu_seconds(player.pid)
        shown = []
        while time.time() - started < 5.0:
            got = re.search(r"playing at 1000 fps(?: \((\d+) shown\))?", xdotool("getwindowname", found[0]))
            if got:
                shown.append(int(got.group(1)) if got.group(1) else 1000)
            time.sleep(0.5)
        return statistics.median(shown), (cpu_seconds(player.pid) - cpu) / (time.time() - started)
    finally:
        player.kill()
        player.wait()
        gone()


def first_frame(build, recording):
    times = []
    for _ in range(5):
        started = time.perf_counter()
        player = subprocess.Popen([os.path.join(build, "rangeview-play"), "--paused", recording],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, found = wait_for(lambda: xdotool("search", "--name", "^Original image - ").split())
        shown, _ = wait_for(lambda: re.search(r" - frame 1/\d+,", xdotool("getwindowname", found[0])))
        times.append(shown - started)
        player.kill()
        player.wait()
        gone()
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--hour-frames", type=int, default=216000)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    wait_for(lambda: subprocess.run(["xdotool", "getdisplaygeometry"], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL).returncode == 0)
    with tempfile.TemporaryDirectory() as folder:
        record = os.path.join(folder, "frames.txt")
        write_telling_record(record, 60)
        short, hour = os.path.join(folder, "short.zarr"), os.path.join(folder, "hour.zarr")
        for store, frames in ((short, 600), (hour, args.hour_frames)):
            subprocess.run([os.path.join(build, "make_long_store"), record, store, str(frames), "60", "4"],
                           check=True, stdout=subprocess.DEVNULL)
        rig_rate, rig_cpu = rate(build, short)
        one_rate, one_cpu = rate(build, os.path.join(short, "s0"))
        print("asked for 1000 frames/s (600 frames a sensor, looped):")
        print("  rig of 4 sensors: %4.0f rig frames shown a second, %3.0f%% of a core" % (rig_rate, 100 * rig_cpu))
        print("  one sensor:       %4.0f frames shown a second,     %3.0f%% of a core" % (one_rate, 100 * one_cpu))
        print("  rig / one: %.2f" % (rig_rate / one_rate))
        rig_start, one_start = first_frame(build, hour), first_frame(build, os.path.join(hour, "s0"))
        print("start to the first frame, %d frames a sensor at 60 frames/s (median of 5):" % args.hour_frames)
        print("  rig of 4 sensors: %.3f s (wanted < 0.5 s); one sensor: %.3f s; ratio %.2f" %
              (rig_start, one_start, rig_start / one_start))


if __name__ == "__main__":
    main()
