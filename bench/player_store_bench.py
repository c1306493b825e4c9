"""The player on a long store: the time from start to its first frame in the titles, and from a go-to's
Enter to the title of the frame asked (medians over 20), under Xvfb.

    python3 bench/player_store_bench.py BUILD_DIR STORE.zarr
"""
import os
import random
import re
import statistics
import subprocess
import sys
import time

BUILD, STORE = os.path.abspath(sys.argv[1]), sys.argv[2]


def xdotool(*args):
    return subprocess.run(["xdotool"] + [str(a) for a in args], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True).stdout.strip()


def wait_for(test, timeout=20.0):
    deadline = time.perf_counter() + timeout
    while time.perf_counter() < deadline:
        got = test()
        if got:
            return time.perf_counter(), got
        time.sleep(0.01)
    raise SystemExit("timed out")


def main():
    # xvfb-run may start us before its server takes clients.
    wait_for(lambda: subprocess.run(["xdotool", "getdisplaygeometry"], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL).returncode == 0)
    openings = []
    for _ in range(5):
        started = time.perf_counter()
        player = subprocess.Popen([os.path.join(BUILD, "rangeview-play"), "--paused", STORE],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, found = wait_for(lambda: xdotool("search", "--name", "^Original image - ").split())
        window = found[0]
        shown, _ = wait_for(lambda: re.search(r" - frame 1/\d+,", xdotool("getwindowname", window)))
        openings.append(shown - started)
        if len(openings) < 5:
            player.kill()
            player.wait()
            # The killed player's windows are gone before the next is looked for.
            wait_for(lambda: not xdotool("search", "--name", "^Original image - "))
    frames = int(re.search(r"frame 1/(\d+)", xdotool("getwindowname", window)).group(1))
    print(f"{os.path.basename(STORE)}: {frames} frames")
    print(f"  start to the first frame in the titles: median {statistics.median(openings) * 1000:.0f} ms "
          f"of 5 (wanted < 500 ms)")
    random.seed(1)
    goes = []
    for target in random.sample(range(2, frames + 1), 20):
        xdotool("type", "--window", window, str(target))
        sent = time.perf_counter()
        xdotool("key", "--window", window, "Return")
        shown, _ = wait_for(lambda: f" - frame {target}/" in xdotool("getwindowname", window))
        goes.append(shown - sent)
    print(f"  go-to, Enter to the title of the frame: median {statistics.median(goes) * 1000:.0f} ms, "
          f"longest {max(goes) * 1000:.0f} ms of 20 (wanted < 50 ms; includes xdotool's own calls)")
    player.kill()
    player.wait()


if __name__ == "__main__":
    main()
