"""The player asked for 1000 frames/s in its small windows, under Xvfb: the frames shown per second (its
titles' own figure) beside the share of a core it uses.

    python3 bench/player_rate_bench.py BUILD_DIR
"""
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import write_telling_record  # noqa: E402

BUILD = os.path.abspath(sys.argv[1])


def xdotool(*args):
    return subprocess.run(["xdotool"] + [str(a) for a in args], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True).stdout.strip()


def cpu_seconds(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    with tempfile.TemporaryDirectory() as folder:
        record = os.path.join(folder, "rate.txt")
        write_telling_record(record, 600)
        os.utime(record, (time.time() - 60, time.time() - 60))
        player = subprocess.Popen([os.path.join(BUILD, "rangeview-play"), "--loop", "--fps", "1000", record],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            window = None
            for _ in range(200):
                found = xdotool("search", "--name", "^Original image - ").split()
                if found:
                    window = found[0]
                    break
                time.sleep(0.05)
            time.sleep(3.0)  # the rate figure settles
            started, cpu = time.time(), cpu_seconds(player.pid)
            shown = []
            while time.time() - started < 5.0:
                got = re.search(r"playing at 1000 fps(?: \((\d+) shown\))?", xdotool("getwindowname", window))
                if got:
                    shown.append(int(got.group(1)) if got.group(1) else 1000)
                time.sleep(0.5)
            share = (cpu_seconds(player.pid) - cpu) / (time.time() - started)
            shown.sort()
            print("asked 1000 frames/s: %d shown a second (median of %d looks), %.0f%% of a core" %
                  (shown[len(shown) // 2], len(shown), 100 * share))
        finally:
            player.kill()
            player.wait()


if __name__ == "__main__":
    main()
