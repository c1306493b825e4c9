"""The player on a long store: the time from start to its first frame in the titles, and from a go-to's
Enter to the title of the frame asked (medians over 20), under Xvfb.

    python3 bench/player_store_bench.py BUILD_DIR STORE.zarr
"""
import os
import random
import re
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_gui import close_player, open_paused, wait_for, wait_for_display, xdotool  # noqa: E402

BUILD, STORE = os.path.abspath(sys.argv[1]), sys.argv[2]


def main():
    wait_for_display()
    openings = []
    for _ in range(5):
        player, window, seconds = open_paused(BUILD, STORE)
        openings.append(seconds)
        if len(openings) < 5:
            close_player(player)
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
