"""The live loop: keeping pace with a fast sensor, and answering the operator while frames stop."""
import os
import re
import statistics
import time

from harness import (CONNECTED, HELP, STARTED, STOPPED, Run, check, check_recording, expect_transcript,
                     open_windows, scenario_table, type_key)

FRAME_BYTES = 30723
PORT = 50660


def unread_frames():
    """Frames the viewer has received but not yet read: its receive queue on
    the loopback link, from the kernel's table of TCP sockets. A viewer that
    falls behind leaves the frames there."""
    with open("/proc/net/tcp") as table:
        next(table)
        for row in table:
            fields = row.split()
            remote_port = int(fields[2].split(":")[1], 16)
            if remote_port == PORT and fields[3] == "01":  # the viewer's end, established
                return int(fields[4].split(":")[1], 16) / FRAME_BYTES
    return 0.0


def keeps_pace_and_records_every_frame(fps):
    def scenario():
        with Run(sim_args=["--fps", str(fps)]) as run:
            original, _, cloud = open_windows(run)
            type_key(run, original, "o")
            name = run.viewer.output.wait_for(r"Writing data to file: (.*) \.\.\.\n").group(1)
            backlog = []
            end = time.time() + 4
            while time.time() < end:
                backlog.append(unread_frames())
                time.sleep(0.05)
            type_key(run, cloud, "p")
            run.viewer.output.wait_for("Record was paused")
            # Keys typed fast (about 12 a second) while frames pour in each act
            # once. The image windows' toolkit keeps only the last of the keys
            # that arrive between two services of the windows, every 10 ms.
            for window in (original, cloud):
                run.xdotool("windowfocus", "--sync", window)
                run.xdotool("key", "--delay", "80", *["h"] * 5)
            run.viewer.output.wait_for(re.escape("Record was paused.\n" + HELP * 10), timeout=5)
            type_key(run, cloud, "q")
            run.viewer.waiting_for_enter()
            expect_transcript(run.viewer, CONNECTED + STARTED + "Writing data to file: %s ...\n" % name +
                              "Record was paused.\n" + HELP * 10 + STOPPED)
            sent = int(run.sim.log.wait_for(r"stopped after (\d+) frames").group(1))
            first, blocks = check_recording(os.path.join(run.viewer.cwd, name), 1)
            # About four seconds of frames, every one of them, in order.
            check(blocks >= 3.5 * fps, "%d frames recorded in about 4 s at %d frames/s" % (blocks, fps))
            check(first + blocks <= sent, "recorded frames the simulator never sent")
            # Within 50 ms of the present: the frames waiting, sampled every 50 ms.
            print("frames waiting: %s" % " ".join("%.1f" % b for b in backlog))
            print("frames waiting at %d frames/s: median %.2f, max %.2f (%d samples); %d frames recorded"
                  % (fps, statistics.median(backlog), max(backlog), len(backlog), blocks))
            limit = max(2.0, 0.05 * fps)
            late = [b for b in backlog if b > limit]
            check(len(late) <= len(backlog) // 10,
                  "more than %.1f frames waiting in %d of %d samples: %s" % (limit, len(late), len(backlog), backlog))
            check(run.viewer.press_enter() == 0, "status is not 0")
    return scenario


def keeps_pace_with_large_windows():
    # All three windows at 3840 x 2160, drawn by software GL: a refresh costs
    # far more than a frame period at 60 frames/s. Every frame is still
    # recorded, and the frames waiting stay within a refresh or two instead
    # of piling up.
    with Run(sim_args=["--fps", "60"], screen="3840x2160x24") as run:
        windows = open_windows(run)
        for window in windows:
            run.xdotool("windowsize", window, "3840", "2160")
        type_key(run, windows[0], "o")
        name = run.viewer.output.wait_for(r"Writing data to file: (.*) \.\.\.\n").group(1)
        time.sleep(1.0)
        backlog = []
        end = time.time() + 5
        while time.time() < end:
            backlog.append(unread_frames())
            time.sleep(0.05)
        type_key(run, windows[2], "p")
        run.viewer.output.wait_for("Record was paused", timeout=10)
        type_key(run, windows[2], "q")
        run.viewer.waiting_for_enter(timeout=30)
        _, blocks = check_recording(os.path.join(run.viewer.cwd, name), 1)
        print("frames waiting with 4K windows: median %.1f, max %.1f; %d frames recorded in about 6 s"
              % (statistics.median(backlog), max(backlog), blocks))
        check(blocks >= 5 * 60, "%d frames recorded in about 6 s at 60 frames/s" % blocks)
        last_second = backlog[-20:]
        check(statistics.median(backlog) <= 15 and max(last_second) <= 30,
              "frames pile up: %s" % " ".join("%.0f" % b for b in backlog))
        check(run.viewer.press_enter(timeout=30) == 0, "status is not 0")


def keys_act_while_sensor_silent():
    # Five frames, then nothing while the link stays open.
    with Run(sim_args=["--frames", "5"]) as run:
        original, _, cloud = open_windows(run)
        run.sim.log.wait_for("sent 5 frames, pausing")
        type_key(run, original, "h")
        run.viewer.output.wait_for(re.escape(STARTED + HELP), timeout=1)
        typed = time.time()
        type_key(run, cloud, "q")
        run.viewer.waiting_for_enter(timeout=5)
        took = time.time() - typed
        check(took < 1.5, "Q took %.1f s to end the run while the sensor was silent" % took)
        expect_transcript(run.viewer, CONNECTED + STARTED + HELP + STOPPED)
        run.sim.log.wait_for("disconnecting")
        check(run.sim.commands()[-2:] == ["join", "disconnect"], "the simulator got %s" % run.sim.commands())
        check(run.viewer.press_enter() == 0, "status is not 0")


def trickling_sensor_times_out():
    # One byte a millisecond: a frame would take half a minute.
    with Run(sim_args=["--chunk", "1"]) as run:
        run.viewer.output.wait_for("Start processing")
        started = time.time()
        run.viewer.waiting_for_enter(timeout=15)
        waited = time.time() - started
        check(4 <= waited <= 8, "the trickling link was given up after %.1f s" % waited)
        expect_transcript(run.viewer, CONNECTED + STARTED + "recv failed: 11\n" + STOPPED)
        run.sim.log.wait_for("disconnecting")
        check(run.sim.commands()[-2:] == ["join", "disconnect"], "the simulator got %s" % run.sim.commands())
        check(run.viewer.press_enter() == 0, "status is not 0")


scenario_table({
    "keeps_pace_and_records_every_frame_at_60_fps": keeps_pace_and_records_every_frame(60),
    "keeps_pace_and_records_every_frame_at_250_fps": keeps_pace_and_records_every_frame(250),
    "keeps_pace_with_large_windows": keeps_pace_with_large_windows,
    "keys_act_while_sensor_silent": keys_act_while_sensor_silent,
    "trickling_sensor_times_out": trickling_sensor_times_out,
})
