"""The Windows build under wine, against the Linux simulator on loopback."""
import glob
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time

from harness import (BUILD, CONNECTED, ENTER, NO_SENSOR_HINT, STARTED, STOPPED, WINDOWS_BUILD, Run, Simulator, check,
                     check_recording, expect_transcript, fail, open_windows, scenario_table, telling_value, type_key, utf8_title, write_compared,
                     find_window, wait_for_title,
                     write_telling_record)

FULL_RUN = ["roi", "getDistanceAndAmplitudeSorted", "join", "disconnect"]


def no_sensor():
    with Run(sim_args=None) as run:
        run.viewer.waiting_for_enter()
        expect_transcript(run.viewer, "Conneting ...\nConnect device failed!\n" + NO_SENSOR_HINT + ENTER)
        check(run.viewer.press_enter() == 255, "status is not -1")


def quit_key_in_each_window(window_index):
    def scenario():
        with Run(sim_args=[]) as run:
            windows = open_windows(run)
            time.sleep(1.0)
            type_key(run, windows[window_index], "q")
            run.viewer.waiting_for_enter()
            expect_transcript(run.viewer, CONNECTED + STARTED + STOPPED)
            run.sim.log.wait_for("disconnecting")
            check(run.sim.commands() == FULL_RUN, "the simulator got %s" % run.sim.commands())
            check(run.viewer.press_enter(timeout=30) == 0, "status is not 0")
    return scenario


def interrupt():
    with Run(sim_args=[]) as run:
        open_windows(run)
        run.viewer.interrupt()
        run.viewer.waiting_for_enter()
        expect_transcript(run.viewer, CONNECTED + STARTED + STOPPED)
        run.sim.log.wait_for("disconnecting")
        check(run.sim.commands() == FULL_RUN, "the simulator got %s" % run.sim.commands())
        check(run.viewer.press_enter(timeout=30) == 0, "status is not 0")


def silent_sensor_times_out_with_winsock_code():
    with Run(sim_args=["--stall"]) as run:
        run.viewer.output.wait_for("Start processing", timeout=30)
        run.viewer.waiting_for_enter(timeout=20)
        expect_transcript(run.viewer, CONNECTED + STARTED + "recv failed: 10060\n" + STOPPED)
        run.sim.log.wait_for("disconnecting")
        check(run.sim.commands() == FULL_RUN, "the simulator got %s" % run.sim.commands())
        check(run.viewer.press_enter(timeout=30) == 0, "status is not 0")


def sensor_closes_mid_frame():
    with Run(sim_args=["--close-mid-block"]) as run:
        run.viewer.waiting_for_enter(timeout=30)
        got = run.viewer.output.text()
        head = CONNECTED + STARTED
        check(got.startswith(head), "start-up transcript differs:\n" + got)
        tail = got[len(head):]
        # Winsock reports the clean close with no error code of its own; the
        # stop or disconnect send may then meet the reset (10053, 10054).
        endings = [(r"send failed: 100(53|54)\nFailed to send stop command! Please cut off device's power directly\.\n", 255),
                   (r"send failed: 100(53|54)\nFailed to send disconnect command! Please cut off device's power directly\.\n", 255),
                   (re.escape("Device is successfully stopped and disconnected!\n"), 0)]
        for ending, status in endings:
            if re.fullmatch(r"recv failed: 0\n" + ending + re.escape(ENTER), tail):
                check(run.viewer.press_enter(timeout=30) == status, "status is not %d" % status)
                return
        fail("after the close the transcript is not recv failed: 0 then path F, G or H:\n" + tail)


def recording_has_a_unicode_name_and_exact_blocks():
    with Run(sim_args=["--fps", "20"]) as run:
        original, _, cloud = open_windows(run)
        type_key(run, original, "o")
        name = run.viewer.output.wait_for(r"Writing data to file: (.*) \.\.\.\n").group(1)
        time.sleep(2.0)
        type_key(run, cloud, "p")
        run.viewer.output.wait_for("Record was paused")
        type_key(run, cloud, "q")
        run.viewer.waiting_for_enter()
        # The console line carries the name in UTF-8, and the file system holds
        # the same name: U+FF1A twice, whatever wine's code page.
        check(re.fullmatch(r"\d{4}-\d\d-\d\d \d\d\uff1a\d\d\uff1a\d\d\.txt", name), "odd file name %r" % name)
        files = glob.glob(os.path.join(run.viewer.cwd, "*.txt"))
        check(files == [os.path.join(run.viewer.cwd, name)], "the working directory holds %s" % files)
        first, blocks = check_recording(files[0], 20)
        print("recorded frames %d to %d" % (first, first + blocks - 1))
        check(run.viewer.press_enter(timeout=30) == 0, "status is not 0")


def run_recorder(*args, cwd):
    done = subprocess.run(["wine", os.path.join(WINDOWS_BUILD, "rangeview-record.exe")] + list(args), cwd=cwd,
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    # The Windows runtime ends lines with CR LF on a pipe.
    text = lambda data: data.decode("utf-8").replace("\r\n", "\n")
    return done.returncode, text(done.stdout), text(done.stderr)


def recorder_says_why_and_names_its_file_in_utf8():
    folder = tempfile.mkdtemp(prefix="rangeview-record-")
    try:
        # A port nobody listens on: Winsock's reason, not "Success".
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        status, out, _ = run_recorder("--port", str(port), cwd=folder)
        check(status == 1, "status %d for a refused connection" % status)
        reason = re.search(r"Connect device failed! \(127\.0\.0\.1:%d: (.*)\)\n" % port, out)
        check(reason and re.search("refused|10061", reason.group(1), re.I),
              "no refusal named in:\n" + out)
        # The time-named file: U+FF1A in the printed name and on disk.
        sim = Simulator("--fps", "50")
        try:
            status, out, err = run_recorder("--frames", "5", cwd=folder)
        finally:
            sim.stop()
        check(status == 0, "status %d:\n%s%s" % (status, out, err))
        name = re.search(r"bytes written: \d+ to (.*)\n", out).group(1)
        check(re.fullmatch(r"\d{4}-\d\d-\d\d \d\d\uff1a\d\d\uff1a\d\d\.txt", name), "odd file name %r" % name)
        check(os.listdir(folder) == [name], "the folder holds %s" % os.listdir(folder))
        check_recording(os.path.join(folder, name), 5)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


# Debian's zarr reads both stores: the same arrays, and times that grow.
SAME_STORES = """
import sys
import numpy as np
import zarr
wine, linux = (zarr.open_consolidated(sys.argv[1] + name, mode="r")["sensor"] for name in ("/wine.zarr", "/linux.zarr"))
for section in ("distance", "amplitude", "raw"):
    assert wine[section].shape == (30, 24, 320) and np.array_equal(wine[section][:], linux[section][:]), section
assert wine["time"].shape == (30,) and (np.diff(wine["time"][:]) > 0).all()
assert wine.attrs["frames_received"] == 30
"""


def recorder_writes_a_store_as_on_linux():
    folder = tempfile.mkdtemp(prefix="rangeview-store-")
    try:
        source = os.path.join(folder, "source.txt")
        write_telling_record(source, 30)
        recorders = {"wine": ["wine", os.path.join(WINDOWS_BUILD, "rangeview-record.exe")],
                     "linux": [os.path.join(BUILD, "rangeview-record")]}
        for side, command in recorders.items():
            sim = Simulator("--fps", "100", "--replay", source)
            try:
                done = subprocess.run(command + ["--frames", "30", "--out", side + ".zarr"], cwd=folder,
                                      stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
            finally:
                sim.stop()
            check(done.returncode == 0, "%s recorder: status %d\n%s" % (side, done.returncode, done.stdout))
        same = subprocess.run(["/usr/bin/python3", "-c", SAME_STORES, folder], capture_output=True, text=True)
        check(same.returncode == 0, "the stores differ:\n" + same.stderr)
        # The Windows converter writes the text the Linux one writes.
        converters = {"wine": ["wine", os.path.join(WINDOWS_BUILD, "rangeview-convert.exe")],
                      "linux": [os.path.join(BUILD, "rangeview-convert")]}
        for side, command in converters.items():
            done = subprocess.run(command + [side + ".zarr", side + ".txt"], cwd=folder, stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=60)
            check(done.returncode == 0, "%s converter: status %d\n%s" % (side, done.returncode, done.stderr))
        texts = [open(os.path.join(folder, side + ".txt"), "rb").read() for side in converters]
        check(texts[0] == texts[1] and len(texts[0]) > 0, "the converted texts differ")
        print("a 30-frame store written under wine holds what Linux's holds; converted, the same text")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def store_is_read_by_the_player_exporter_and_report():
    """A store recorded by rangeview-record.exe, opened by the Windows player, exporter and report: the
    exporter's files and the report's summary are the Linux programs' bytes."""
    folder = tempfile.mkdtemp(prefix="rangeview-store-read-")
    try:
        source = os.path.join(folder, "source.txt")
        write_telling_record(source, 30)
        sim = Simulator("--fps", "50", "--replay", source)
        try:
            done = subprocess.run(["wine", os.path.join(WINDOWS_BUILD, "rangeview-record.exe"), "--frames", "30",
                                   "--out", "run.zarr"], cwd=folder, stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=60)
        finally:
            sim.stop()
        check(done.returncode == 0, "recorder: status %d" % done.returncode)
        for side, prefix in (("wine", ["wine", os.path.join(WINDOWS_BUILD, "%s.exe")]),
                             ("linux", [os.path.join(BUILD, "%s")])):
            tool = lambda name: [part % name if "%s" in part else part for part in prefix]
            for program, args in (("rangeview-export", ["--csv", "--ply", "--png", "--last", "3"]),
                                  ("rangeview-report", [])):
                done = subprocess.run(tool(program) + ["run.zarr", "--out", "%s-%s" % (program, side)] + args,
                                      cwd=folder, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
                check(done.returncode == 0, "%s %s: status %d\n%s" % (side, program, done.returncode, done.stderr))
        for program in ("rangeview-export", "rangeview-report"):
            wine_dir, linux_dir = (os.path.join(folder, "%s-%s" % (program, side)) for side in ("wine", "linux"))
            names = sorted(os.listdir(linux_dir))
            check(sorted(os.listdir(wine_dir)) == names, "%s wrote other files under wine" % program)
            for name in names:
                if name == "report.html":
                    continue  # it names the recording as each system spells the path
                same = open(os.path.join(wine_dir, name), "rb").read() == open(os.path.join(linux_dir, name), "rb").read()
                check(same, "%s/%s differs under wine" % (program, name))
        with Run(program="rangeview-play", cwd=folder, args=["--paused", "run.zarr"]) as run:
            run.viewer.output.wait_for("Key help", timeout=30)
            original = find_window(run, "Original image", 30)
            title = run.xdotool("getwindowname", original)
            # Just recorded, the store may count as growing for a few seconds more: 30+.
            check(re.search(r"run\.zarr - frame 1/30\+?, 0\.000 s, \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} UTC, paused at x1",
                            title), "the player's title: %r" % title)
            type_key(run, original, "q")
            check(run.viewer.process.wait(30) == 0, "the player did not end with status 0 after Q")
        print("the Windows player, exporter and report read a store recorded under wine")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def player_opens_steps_picks_and_quits():
    folder = tempfile.mkdtemp(prefix="rangeview-play-")
    try:
        record = os.path.join(folder, "rec.txt")
        write_telling_record(record, 40)
        os.utime(record, (time.time() - 60, time.time() - 60))  # a finished recording, not one still written
        with Run(program="rangeview-play", cwd=folder, args=["--paused", "--", "rec.txt"]) as run:
            run.viewer.output.wait_for("Key help", timeout=30)
            window = lambda name: find_window(run, name, 30)
            wait_title = lambda pattern, which=None: wait_for_title(run, which or original, pattern)
            original, undistorted, cloud = window("Original image"), window("Undistorted image"), window("Point Cloud")
            run.xdotool("windowmove", "--sync", undistorted, 0, 300)
            run.xdotool("windowmove", "--sync", original, 0, 0)
            wait_title(r"^Original image - rec\.txt - frame 1/40, paused")
            type_key(run, cloud, "period")
            wait_title(r" - frame 2/40")
            geometry = run.xdotool("getwindowgeometry", original)
            width, height = (int(v) for v in re.search(r"Geometry: (\d+)x(\d+)", geometry).groups())
            # Below the trackbar, which Windows puts above the image.
            run.xdotool("mousemove", "--window", original, width // 2, height - 10, "click", "1")
            got = run.viewer.output.wait_for(r"Frame (\d+)\r?\nSelect point: \((\d+), (\d+)\)\r?\n  Original data: (\d+)",
                                             timeout=10)
            frame, x, y, shown = (int(v) for v in got.groups())
            check(frame == 2 and shown == telling_value(1, 2, y, x),
                  "frame %d (%d, %d) printed %d, the file holds %d" % (frame, x, y, shown, telling_value(1, 2, y, x)))
            wait_title(r"\(%d, %d\) frame 2: raw distance %d, amplitude %d$"
                       % (x, y, telling_value(1, 2, y, x), telling_value(1, 1, y, x)), window("Pixel over time"))
            # The new window has the focus (wine gives it back to it): keys of
            # an image window there, digits and Enter, a burst, the range keys.
            for key in ("1", "0", "Return"):
                run.xdotool("key", key)
            wait_title(r" - frame 10/40")
            run.xdotool("key", "--delay", "5", *(["period"] * 20))
            wait_title(r" - frame 30/40")
            for key in ("b", "period", "e", "w"):
                run.xdotool("key", key)
            run.viewer.output.wait_for(r"Exported frames 30 to 31 to rec: 6 files", timeout=15)
            check(sorted(os.listdir(os.path.join(folder, "rec")))[0] == "frame_000030.ply",
                  "the range's files: %s" % os.listdir(os.path.join(folder, "rec")))
            type_key(run, cloud, "q")
            check(run.viewer.process.wait(30) == 0, "Q did not end the player with status 0")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def player_compares_two_recordings_one_with_the_default_name():
    # A named as the recorder names it (with U+FF1A colons), B the same frames with row 3 nearer by 40:
    # every window takes keys, a click in "Difference" prints both values, S saves the difference.
    folder = tempfile.mkdtemp(prefix="rangeview-play-")
    try:
        named = "2026-12-13 07\uff1a44\uff1a07.txt"
        write_telling_record(os.path.join(folder, named), 12)
        os.utime(os.path.join(folder, named), (time.time() - 60, time.time() - 60))
        write_compared(os.path.join(folder, "b.txt"), 12, 40, (0, 0))
        with Run(program="rangeview-play", cwd=folder, args=["--paused", "--", named, "b.txt"]) as run:
            run.viewer.output.wait_for("Key help", timeout=30)
            window = lambda name: find_window(run, name, 30)
            wait_title = lambda pattern, which: wait_for_title(run, which, pattern)
            windows = [window(name) for name in ("Original image", "Undistorted image", "Original image B",
                                                  "Undistorted image B", "Difference")]
            for k, w in enumerate(windows):
                run.xdotool("windowmove", "--sync", w, 0, 130 * k)
            run.xdotool("windowmove", "--sync", window("Point Cloud"), 0, 700)  # clear of them all
            original, difference = windows[0], windows[4]
            for _ in range(100):  # the name as the recorder wrote it, U+FF1A and all
                if utf8_title(run, original).startswith("Original image - %s - frame 1/12, paused" % named):
                    break
                time.sleep(0.1)
            check(utf8_title(run, original).startswith("Original image - %s - frame 1/12, paused" % named),
                  "the title in UTF-8: %r" % utf8_title(run, original))
            # One step from each window, A's and B's alike.
            for k, w in enumerate(windows):
                type_key(run, w, "period")
                wait_title(r" - frame %d/12" % (k + 2), original)
            wait_title(r"^Undistorted image B - b\.txt - frame 6/12", windows[3])
            geometry = run.xdotool("getwindowgeometry", difference)
            width, height = (int(v) for v in re.search(r"Geometry: (\d+)x(\d+)", geometry).groups())
            run.xdotool("mousemove", "--window", difference, width // 2, 3 * 3 + 1, "click", "1")
            got = run.viewer.output.wait_for(r"Frame 6\r?\nSelect point: \((\d+), 3\)\r?\n  Undistorted data: (\d+)\r?\n"
                                             r"  B frame 6: (\d+), difference A - B: (-?\d+)", timeout=10)
            x, mine, theirs, difference_said = (int(v) for v in got.groups())
            check((mine, theirs, difference_said) == (telling_value(5, 0, 3, x), telling_value(5, 0, 3, x) - 40, 40),
                  "the click at (%d, 3) printed %s" % (x, got.group(0)))
            type_key(run, difference, "s")
            run.viewer.output.wait_for(r"Saved .*frame_000006_difference\.png", timeout=15)
            type_key(run, windows[3], "q")
            check(run.viewer.process.wait(30) == 0, "Q in B's window did not end the player with status 0")
        print("the Windows player compares two recordings, one with the recorder's default name")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def rig_player_plays_a_store_and_two_live_stand_ins():
    """The Windows player on a store of two sensors recorded on Linux: stacked, a click names the sensor; then two
    live stand-ins: live, held while frames come, live again, and both told to stop at Q."""
    folder = tempfile.mkdtemp(prefix="rangeview-rig-")
    try:
        sims = [Simulator("--port", str(50671 + i), "--fps", str(fps)) for i, fps in enumerate((40, 60))]
        try:
            done = subprocess.run([os.path.join(BUILD, "rangeview-record"), "--frames", "20", "--out", "rig.zarr",
                                   "--sensor", "left=127.0.0.1:50671", "--sensor", "right=127.0.0.1:50672"],
                                  cwd=folder, capture_output=True, text=True, timeout=60)
        finally:
            for sim in sims:
                sim.stop()
        check(done.returncode == 0, "the recorder failed:\n" + done.stdout)
        with Run(program="rangeview-play", cwd=folder, args=["--paused", "rig.zarr"]) as run:
            run.viewer.output.wait_for("Key help", timeout=30)
            original = find_window(run, "Original image", 30)
            run.xdotool("windowmove", "--sync", find_window(run, "Undistorted image", 30), 0, 400)
            run.xdotool("windowmove", "--sync", original, 0, 0)
            wait_for_title(run, original, r"^Original image - rig\.zarr: left, right - frame 1/20, ", timeout=30)
            geometry = run.xdotool("getwindowgeometry", original)
            width, height = (int(v) for v in re.search(r"Geometry: (\d+)x(\d+)", geometry).groups())
            # Right's strip is the lower half of the image, below the trackbar Windows puts above it.
            run.xdotool("mousemove", "--window", original, width // 2, height - 20, "click", "1")
            run.viewer.output.wait_for(r"Sensor right, frame \d+ \(rig frame 1\)\r?\nSelect point: \(\d+, \d+\)\r?\n"
                                       r"  Original data: \d+", timeout=10)
            type_key(run, original, "q")
            check(run.viewer.process.wait(30) == 0, "Q did not end the rig player with status 0")
        sims = [Simulator("--port", str(50671 + i), "--fps", "30") for i in range(2)]
        try:
            with Run(program="rangeview-play", cwd=folder,
                     args=["--live", "a=127.0.0.1:50671", "--live", "b=127.0.0.1:50672"]) as run:
                original = find_window(run, "Original image", 30)
                wait_for_title(run, original, r" - live: a, b - frame \d+/\d+\+, .*, live; ", timeout=30)
                type_key(run, original, "space")
                wait_for_title(run, original, r", paused while frames come \(End: live\)")
                type_key(run, original, "End")
                wait_for_title(run, original, r", live; ")
                type_key(run, original, "q")
                check(run.viewer.process.wait(30) == 0, "Q did not end the live rig with status 0")
            for sim in sims:
                sim.process.wait(15)
                heard = [c for c in sim.commands() if c in ("join", "disconnect")]
                check(heard == ["join", "disconnect"], "a live sensor heard %s" % sim.commands())
        finally:
            for sim in sims:
                sim.stop()
        print("the Windows player plays a rig's store and two live sensors, and stops both")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


scenario_table({
    "no_sensor": no_sensor,
    "quit_key_in_original_window": quit_key_in_each_window(0),
    "quit_key_in_undistorted_window": quit_key_in_each_window(1),
    "quit_key_in_point_cloud_window": quit_key_in_each_window(2),
    "interrupt": interrupt,
    "silent_sensor_times_out_with_winsock_code": silent_sensor_times_out_with_winsock_code,
    "sensor_closes_mid_frame": sensor_closes_mid_frame,
    "recording_has_a_unicode_name_and_exact_blocks": recording_has_a_unicode_name_and_exact_blocks,
    "recorder_says_why_and_names_its_file_in_utf8": recorder_says_why_and_names_its_file_in_utf8,
    "player_opens_steps_picks_and_quits": player_opens_steps_picks_and_quits,
    "player_compares_two_recordings_one_with_the_default_name": player_compares_two_recordings_one_with_the_default_name,
    "recorder_writes_a_store_as_on_linux": recorder_writes_a_store_as_on_linux,
    "store_is_read_by_the_player_exporter_and_report": store_is_read_by_the_player_exporter_and_report,
    "rig_player_plays_a_store_and_two_live_stand_ins": rig_player_plays_a_store_and_two_live_stand_ins,
})
