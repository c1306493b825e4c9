"""The player asked for 1000 frames/s in its small windows, under Xvfb: the frames shown per second (its
titles' own figure) beside the share of a core it uses.

    python3 bench/player_rate_bench.py BUILD_DIR
"""
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from bench_gui import play_rate, wait_for_display  # noqa: E402
from harness import write_telling_record  # noqa: E402

BUILD = os.path.abspath(sys.argv[1])


def main():
    wait_for_display()
    with tempfile.TemporaryDirectory() as folder:
        record = os.path.join(folder, "rate.txt")
        write_telling_record(record, 600)
        os.utime(record, (time.time() - 60, time.time() - 60))
        shown, share = play_rate(BUILD, record)
        shown.sort()
        print("asked 1000 frames/s: %d shown a second (median of %d looks), %.0f%% of a core" %
              (shown[len(shown) // 2], len(shown), 100 * share))


if __name__ == "__main__":
    main()
