"""The player on a rig's store of 4 sensors, under Xvfb, beside the player on one of its sensors, in one run:

  rate   asked for 1000 frames/s (--fps 1000 --loop), the frames shown a second (the titles' own figure) and
         the share of a core, for the rig (four strips, four sensors' points) and for one sensor alone
  start  from start to the first frame in the titles of a 1-hour store of 4 sensors at 60 frames/s
         (216,000 frames each; median of 5; wanted < 0.5 s), beside one sensor of it

    python3 bench/rig_play_bench.py BUILD_DIR [--hour-frames N]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from bench_gui import close_player, open_paused, play_rate, wait_for_display  # noqa: E402
from harness import write_telling_record  # noqa: E402


def rate(build, recording):
    shown, share = play_rate(build, recording)
    return statistics.median(shown), share


def first_frame(build, recording):
    times = []
    for _ in range(5):
        player, _, seconds = open_paused(build, recording)
        times.append(seconds)
        close_player(player)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--hour-frames", type=int, default=216000)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    wait_for_display()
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
