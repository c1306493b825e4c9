"""How far behind four paced sensors a live rig in rangeview-play falls, and its CPU against four viewers.

Four sensors of our own (bench/live_lag.py's paced sensor) send 60 frames/s each on ports of their own;
rangeview-play --live shows all four in one view. Every 0.2 s after a 2 s warm-up it samples, in frames:

    link   each sensor's frames due by its schedule that the player has not taken off its link yet
    shown  the first sensor's frames due less the frame its strip shows (from the window's title): the
           link, the hand-over and the drawing together

and the share of a core the player used. The same seconds of the single-sensor viewer (rangeview, on its
built-in port 50660) give one viewer's share; four viewers' sum is four times that, since four cannot
listen on the one built-in port at once. Both are run in turn, round after round.

    python3 bench/rig_live_lag.py [--runs N] [--seconds S] [--fps 60] BUILD_DIR
"""
import argparse
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from bench_gui import cpu_seconds, xdotool  # noqa: E402
from harness import Display  # noqa: E402
from live_lag import PacedSensor, WARM_UP, one_run  # noqa: E402

PORTS = (50691, 50692, 50693, 50694)


def rig_run(build, fps, seconds, every=0.2):
    display = Display("1600x1200x24")
    sensors = [PacedSensor(fps, port) for port in PORTS]
    work = tempfile.mkdtemp(prefix="rangeview-rig-lag-")
    runtime = tempfile.mkdtemp(prefix="rangeview-xdg-")
    args = [os.path.join(build, "rangeview-play")]
    for i, port in enumerate(PORTS):
        args += ["--live", "s%d=127.0.0.1:%d" % (i, port)]
    log = open(os.path.join(work, "player.log"), "w")
    process = subprocess.Popen(args, stdout=log, stderr=subprocess.STDOUT, cwd=work,
                               env=dict(os.environ, DISPLAY=display.name, XDG_RUNTIME_DIR=runtime))
    links, shown = [], []
    try:
        deadline = time.monotonic() + 20
        window = ""
        while time.monotonic() < deadline and not window:
            window = xdotool("search", "--onlyvisible", "--name", "^Original image - ", display=display.name).split()
            window = window[0] if window else ""
            time.sleep(0.1)
        if not window or not all(s.streaming for s in sensors):
            raise RuntimeError("the rig did not start: " + open(os.path.join(work, "player.log")).read())
        began = time.monotonic()
        time.sleep(WARM_UP)
        cpu_before, sampling_began = cpu_seconds(process.pid), time.monotonic()
        while time.monotonic() - began < WARM_UP + seconds:
            links.append(max(s.lag() for s in sensors))
            title = xdotool("getwindowname", window, display=display.name)
            got = re.search(r" - frame (\d+)/", title)
            if got:
                shown.append(max(0, sensors[0].due() - int(got.group(1))))
            time.sleep(every)
        cpu = (cpu_seconds(process.pid) - cpu_before) / (time.monotonic() - sampling_began)
    finally:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(30)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        for sensor in sensors:
            sensor.stop()
        display.stop()
        log.close()
        subprocess.run(["rm", "-rf", work, runtime])
    return links, shown, cpu


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=8.0)
    parser.add_argument("--fps", type=float, default=60)
    parser.add_argument("build")
    args = parser.parse_args()
    rows = []
    for _ in range(args.runs):
        links, shown, cpu = rig_run(os.path.abspath(args.build), args.fps, args.seconds)
        _, one_cpu = one_run(os.path.join(os.path.abspath(args.build), "rangeview"), args.fps, "small", args.seconds)
        rows.append((max(links), statistics.median(links), max(shown), statistics.median(shown), cpu, one_cpu))
    print("4 sensors at %.0f frames/s into one rangeview-play --live, sampled every 0.2 s for %.0f s after %.0f s"
          % (args.fps, args.seconds, WARM_UP))
    print("run  link worst  link median  shown worst  shown median  rig cpu %  4 viewers cpu %  ratio")
    for i, (lw, lm, sw, sm, cpu, one) in enumerate(rows, 1):
        print("%3d  %10.1f  %11.1f  %11d  %12.1f  %9.0f  %15.0f  %5.2f" % (i, lw, lm, sw, sm, 100 * cpu, 400 * one,
                                                                            cpu / (4 * one) if one else 0))


if __name__ == "__main__":
    main()
