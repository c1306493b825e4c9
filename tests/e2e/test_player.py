"""rangeview-play on real windows, with the recording as the oracle."""
import filecmp
import glob
import math
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
from idle_wakeups import switches  # noqa: E402  the context switches of every thread of a process
from harness import (BUILD, Run, Screen, Simulator, Viewer, check, color_of, scenario_table, type_key, telling_value as value,
                     find_window, wait_for_title, window_origin, write_compared, write_telling_record)

FRAMES = 12
BLOCK_LINES = 75


def write_record(path, frames=FRAMES, tail=b"", damaged=(), old=True):
    """The made-up recording; in each frame of `damaged` (1-based) the sixth
    distance of its first line is 70000. `old`: last written a minute ago,
    as a finished recording is."""
    write_telling_record(path, frames, tail)
    if damaged:
        lines = open(path, "rb").read().split(b"\r\n")
        for frame in damaged:
            values = lines[(frame - 1) * BLOCK_LINES + 1].split(b" ")
            values[5] = b"70000"
            lines[(frame - 1) * BLOCK_LINES + 1] = b" ".join(values)
        open(path, "wb").write(b"\r\n".join(lines))
    if old:
        os.utime(path, (time.time() - 60, time.time() - 60))


def damage_line(frame):
    return (frame - 1) * BLOCK_LINES + 2


class Player:
    """The player on a recording of its own, its windows moved apart."""

    def __init__(self, *args, frames=FRAMES, tail=b"", damaged=(), old=True, record=None, cwd=None,
                 file_size_limit=None):
        self.folder = tempfile.mkdtemp(prefix="rangeview-play-")
        self.record = record or os.path.join(self.folder, "rec.txt")
        if record is None:
            write_record(self.record, frames, tail, damaged, old)
        self.run = Run(program="rangeview-play", cwd=cwd or self.folder, args=list(args) + [self.record],
                       file_size_limit=file_size_limit)

    def __enter__(self):
        run = self.run
        run.viewer.output.wait_for("Key help")
        self.original = self.window("Original image")
        self.undistorted = self.window("Undistorted image")
        self.cloud = self.window("Point Cloud")
        run.xdotool("windowmove", "--sync", self.undistorted, 0, 160)
        run.xdotool("windowmove", "--sync", self.original, 0, 0)
        time.sleep(0.5)
        return self

    def __exit__(self, *exc):
        self.run.__exit__(*exc)
        shutil.rmtree(self.folder, ignore_errors=True)
        return False

    def window(self, name, timeout=15):
        return find_window(self.run, name, timeout)

    def title(self, window=None):
        return self.run.xdotool("getwindowname", window or self.original).strip()

    def frame(self, window=None):
        return int(re.search(r" - frame (\d+)/", self.title(window)).group(1))

    def wait_title(self, pattern, window=None, timeout=10):
        return wait_for_title(self.run, window or self.original, pattern, timeout)

    def key(self, window, key, frame=None):
        type_key(self.run, window, key)
        if frame is None:
            time.sleep(0.3)
            return
        for _ in range(50):
            if self.frame() == frame:
                return
            time.sleep(0.05)
        check(False, "after %s the title says %r, not frame %d" % (key, self.title(), frame))

    def click(self, window, x, y):
        """A left click on image pixel (x, y); the value printed there. The
        click opens "Pixel over time": waited for, and focus given back."""
        before = len(self.run.viewer.output.text())
        self.run.xdotool("mousemove", "--window", window, 3 * x + 1, 3 * y + 1, "click", "1")
        pattern = re.compile(r"Frame (\d+)\nSelect point: \((\d+), (\d+)\)\n  (\w+) data: (\d+)\n")
        for _ in range(100):
            got = pattern.search(self.run.viewer.output.text(), before)
            if got:
                self.pixel = self.window("Pixel over time")
                self.wait_title(r"\(%d, %d\) frame %s:" % (x, y, got.group(1)), self.pixel)
                return int(got.group(1)), (int(got.group(2)), int(got.group(3))), got.group(4), int(got.group(5))
            time.sleep(0.05)
        check(False, "no click was printed:\n" + self.run.viewer.output.text()[before:])

    def quit(self):
        type_key(self.run, self.original, "q")
        status = self.run.viewer.process.wait(15)
        check(status == 0, "status %d after Q" % status)


def export(record, out, first, last):
    return subprocess.run([os.path.join(BUILD, "rangeview-export"), record, "--out", out, "--first", str(first),
                           "--last", str(last)], capture_output=True, text=True)


def same_files(saved, exported):
    names = sorted(os.listdir(exported))
    check(sorted(os.listdir(saved)) == names, "saved %s, exported %s" % (sorted(os.listdir(saved)), names))
    for name in names:
        check(filecmp.cmp(os.path.join(saved, name), os.path.join(exported, name), shallow=False),
              "%s differs from the exporter's" % name)


def steps_and_seeks_show_the_recorded_values():
    with Player("--paused", "--first", "5") as p:
        check(p.frame() == 5, "--first 5 shows frame %d" % p.frame())
        check(re.search(r"^Original image - rec\.txt - frame 5/12, paused", p.title()), "the title: " + p.title())
        for window, key, frame in [(p.original, "Right", 6), (p.undistorted, "Left", 5), (p.cloud, "Right", 6),
                                   (p.cloud, "Left", 5)]:
            p.key(window, key, frame)
        for window, key, frame in [(p.original, "period", 6), (p.cloud, "comma", 5), (p.undistorted, "End", FRAMES),
                                   (p.cloud, "Home", 1), (p.cloud, "Right", 2), (p.original, "period", 3),
                                   (p.undistorted, "comma", 2)]:
            p.key(window, key, frame)
            for w in (p.original, p.undistorted, p.cloud):
                check(p.frame(w) == frame, "%s: not every title says frame %d: %s" % (key, frame, p.title(w)))
            shown, point, kind, got = p.click(p.original, 40 + frame, 3 + frame)
            check(shown == frame and point == (40 + frame, 3 + frame), "the click printed frame %d %s" % (shown, point))
            check((kind, got) == ("Original", value(frame - 1, 2, 3 + frame, 40 + frame)),
                  "frame %d raw (%d, %d): printed %s %d" % (frame, 40 + frame, 3 + frame, kind, got))
            _, _, kind, got = p.click(p.undistorted, 300, 20)
            check((kind, got) == ("Undistorted", value(frame - 1, 0, 20, 300)),
                  "frame %d undistorted (300, 20): printed %s %d" % (frame, kind, got))
        # The arrows in an image window after a click there.
        p.key(p.undistorted, "Right", 3)
        p.key(p.undistorted, "Left", 2)
        # The trackbar under "Original image" counts from 1 and shows the
        # real maximum; dragged to its end it shows the last frame.
        width = int(re.search(r"Geometry: (\d+)x", p.run.xdotool("getwindowgeometry", p.original)).group(1))
        handle = 133 + (p.frame() - 1) * (width - 146) // (FRAMES - 1)
        p.run.xdotool("mousemove", "--window", p.original, handle, 3 * 24 + 12, "mousedown", "1")
        for x in range(handle, width, 100):  # a drag, as a hand moves
            p.run.xdotool("mousemove", "--window", p.original, x, 3 * 24 + 12)
            time.sleep(0.03)
        p.run.xdotool("mousemove", "--window", p.original, width - 5, 3 * 24 + 12)
        p.run.xdotool("mouseup", "1")
        for _ in range(50):
            if p.frame() == FRAMES:
                break
            time.sleep(0.05)
        check(p.frame() == FRAMES, "the trackbar dragged to its end shows frame %d" % p.frame())
        _, _, kind, got = p.click(p.original, 10, 10)
        check(got == value(FRAMES - 1, 2, 10, 10), "after the seek a click printed %d" % got)
        p.quit()


def undistortion_source(u, v):
    """Where in the raw image the undistortion samples undistorted pixel (u, v): the sensor's lens model
    (its camera matrix, skew included, and five distortion coefficients), worked out here on its own."""
    fx, skew, cx, fy = 150.2220801, -0.108434946, 162.2812846, 150.6335141
    cy = struct.unpack("<d", struct.pack("<Q", 0x402071DB94E6AC70))[0]
    k1, k2, p1, p2, k3 = -0.335407997, 0.115186431, -0.000201873, 0.0000252497, -0.018024688
    y = (v - cy) / fy
    x = (u - cx - skew * y) / fx
    r2 = x * x + y * y
    radial = 1 + ((k3 * r2 + k2) * r2 + k1) * r2
    xd = x * radial + 2 * p1 * x * y + p2 * (r2 + 2 * x * x)
    yd = y * radial + p1 * (r2 + 2 * y * y) + 2 * p2 * x * y
    return fx * xd + skew * yd + cx, fy * yd + cy


def go_to_a_frame_and_a_pixel_over_time():
    with Player("--paused", frames=30) as p:
        type_key(p.run, p.original, "2")
        type_key(p.run, p.undistorted, "7")
        p.wait_title(r", go to 27_")
        p.key(p.cloud, "g", 27)
        check("go to" not in p.title(), "the digits stay after G: " + p.title())
        for keys in (["1", "BackSpace", "9", "Return"], ["4", "0", "Return"], ["1", "Escape"]):
            for k in keys:
                type_key(p.run, p.original, k)
        time.sleep(0.5)
        check(p.frame() == 9 and "go to" not in p.title() and p.run.viewer.process.poll() is None,
              "digits, Backspace, Enter, a frame past the end and Esc: " + p.title())
        p.run.viewer.output.wait_for("No frame 40: the recording has 30 frames\n")
        # A pixel over time, against the file's values, following the steps.
        p.click(p.original, 100, 12)
        for window, key, frame in ((p.original, "period", 10), (p.pixel, "comma", 9), (p.undistorted, "End", 30)):
            p.key(window, key, frame)
            p.wait_title(r"\(100, 12\) frame %d: raw distance %d, amplitude %d$"
                         % (frame, value(frame - 1, 2, 12, 100), value(frame - 1, 1, 12, 100)), p.pixel)
        # In "Undistorted image" the amplitude is the raw image's, at the raw pixel the undistortion samples.
        for x, y in ((7, 3), (300, 20)):
            p.click(p.undistorted, x, y)
            raw_x, raw_y = (int(math.floor(v + 0.5)) for v in undistortion_source(x, y))
            p.wait_title(r"\(%d, %d\) frame 30: distance %d, amplitude %d at raw \(%d, %d\)$"
                         % (x, y, value(29, 0, y, x), value(29, 1, raw_y, raw_x), raw_x, raw_y), p.pixel)
        # Closing it leaves the player; the next click opens it again.
        p.run.xdotool("windowclose", p.pixel)
        time.sleep(0.5)
        check(p.run.viewer.process.poll() is None, "closing Pixel over time ended the player")
        p.key(p.original, "Home", 1)
        p.click(p.original, 1, 1)
        p.quit()


def save_writes_what_the_exporter_writes():
    with Player("--paused", "--first", "7") as p:
        p.key(p.cloud, "s")
        p.run.viewer.output.wait_for(r"Saved .*frame_000007\.ply\n")
        exported = os.path.join(p.folder, "exported")
        export(p.record, exported, 7, 7)
        same_files(os.path.join(p.folder, "rec"), exported)
        # Again: nothing is replaced, and the player says so.
        p.key(p.original, "s")
        p.run.viewer.output.wait_for(r"Not saved frame 7: .*frame_000007_undistorted\.png: File exists\n")
        # A range: B, E, W, against the exporter's range.
        for key, frame in (("Home", 1), ("b", 1), ("period", 2), ("period", 3), ("e", 3)):
            p.key(p.original, key, frame)
        p.wait_title(r", range 1-3; colours: ")
        p.key(p.undistorted, "w")
        p.run.viewer.output.wait_for(r"Exported frames 1 to 3 to .*rec: 9 files\n")
        shutil.rmtree(exported)
        export(p.record, exported, 1, 3)
        saved = os.path.join(p.folder, "rec")
        for name in glob.glob(os.path.join(saved, "frame_000007*")):
            os.remove(name)
        same_files(saved, exported)
        p.quit()
    # A disk that takes the PNGs but not the PLY: none of the frame's files stay.
    with Player("--paused", file_size_limit=60000) as p:
        p.key(p.cloud, "s")
        p.run.viewer.output.wait_for(r"Not saved frame 1: .*frame_000001\.ply: File too large\n")
        saved = os.path.join(p.folder, "rec")
        check(not os.path.exists(saved) or os.listdir(saved) == [], "a half-saved frame: %s" % os.listdir(saved))
        p.quit()
    # --save-to, and a recording whose folder cannot take the frames: the
    # working directory instead, said.
    work = tempfile.mkdtemp(prefix="rangeview-work-")
    try:
        with Player("--paused", "--save-to", os.path.join(work, "chosen"), cwd=work) as p:
            p.key(p.cloud, "s")
            p.run.viewer.output.wait_for(r"Saved %s/chosen/frame_000001\.ply\n" % re.escape(work))
            p.quit()
        with Player("--paused", cwd=work) as p:
            open(os.path.join(p.folder, "rec"), "w").close()  # a file where the folder would go
            p.key(p.cloud, "s")
            p.run.viewer.output.wait_for(r"Cannot create .*rec: .*; saving in rec in the working directory instead\n")
            check(os.path.exists(os.path.join(work, "rec", "frame_000001.ply")), "not saved in the working directory")
            p.quit()
    finally:
        shutil.rmtree(work, ignore_errors=True)


def range_export_is_the_exporter():
    """W refuses a range with a file in the way before writing any, as the exporter does; Q or a signal
    during W ends it at a frame boundary with a line, the frames written kept whole."""
    for ending in ("q", signal.SIGTERM):
        with Player("--paused", frames=400) as p:
            saved = os.path.join(p.folder, "rec")
            os.mkdir(saved)
            in_the_way = os.path.join(saved, "frame_000250.ply")
            open(in_the_way, "w").close()
            for key in ("Home", "b", "End", "e"):
                type_key(p.run, p.original, key)
            p.wait_title(r", range 1-400; colours: ")
            p.key(p.undistorted, "w")
            p.run.viewer.output.wait_for(r"Export refused: %s: exists already\n" % re.escape(in_the_way))
            check(os.listdir(saved) == ["frame_000250.ply"], "written before refusing: %s" % os.listdir(saved))
            os.remove(in_the_way)
            p.key(p.undistorted, "w")
            p.wait_title(r"exporting")
            time.sleep(0.5)
            if ending == "q":
                type_key(p.run, p.original, "q")
            else:
                p.run.viewer.process.send_signal(ending)
            check(p.run.viewer.process.wait(15) == 0, "status after stopping W")
            said = p.run.viewer.output.wait_for(r"range export stopped at frame (\d+) of 1-400: frames 1\.\.(\d+) written\n")
            stopped, last = int(said.group(1)), int(said.group(2))
            check(last == stopped - 1 and 1 < stopped < 400, "stopped at %d, %d written" % (stopped, last))
            names = sorted(os.listdir(saved))
            check(len(names) == 3 * last and names[-1] == "frame_%06d_undistorted.png" % last,
                  "%d files for %d frames, the last %s" % (len(names), last, names[-1]))
            exported = os.path.join(p.folder, "exported")
            export(p.record, exported, last, last)
            for name in os.listdir(exported):
                check(filecmp.cmp(os.path.join(saved, name), os.path.join(exported, name), shallow=False),
                      "the last frame written differs from the exporter's: " + name)


def plays_at_the_rate_asked():
    with Player("--fps", "10", "--loop", frames=200) as p:
        check(" playing at 10 fps, loop" in p.title(), "the title does not say the rate: " + p.title())
        start, started = p.frame(), time.time()
        time.sleep(2.0)
        moved, took = p.frame() - start, time.time() - started
        # Never faster than asked, and on an idle machine about as fast.
        check(0.3 * 10 * took <= moved <= 10 * took + 2, "%d frames in %.1f s at 10 fps" % (moved, took))
        p.key(p.cloud, "bracketright")
        check(" playing at 20 fps" in p.title(), "] does not double the rate: " + p.title())
        p.key(p.original, "bracketleft")
        p.key(p.original, "bracketleft")
        check(" playing at 5 fps" in p.title(), "[ does not halve the rate: " + p.title())
        # Past the slowest rate [ stays, and ] comes back to every rate it left.
        for _ in range(6):
            type_key(p.run, p.original, "bracketleft")
        p.wait_title(r" playing at 0\.3125 fps")
        for _ in range(4):
            type_key(p.run, p.original, "bracketright")
        p.wait_title(r" playing at 5 fps")
        p.key(p.undistorted, "space")
        paused = p.frame()
        time.sleep(0.6)
        check(p.frame() == paused and " paused at 5 fps" in p.title(), "Space does not pause: " + p.title())
        p.key(p.cloud, "l")
        check(", loop" not in p.title(), "L does not turn the loop off: " + p.title())
        p.key(p.cloud, "Escape")
        check(p.run.viewer.process.wait(15) == 0, "Esc does not end the player")


def record_store(folder, name, *sim_args, sensors=("sensor",), frames=40):
    """A store recorded by rangeview-record from simulators of its own, a group per name."""
    sims = [Simulator("--port", str(50671 + i), *sim_args) for i in range(len(sensors))]
    try:
        where = ["--port", "50671"] if sensors == ("sensor",) else [
            a for i, n in enumerate(sensors) for a in ("--sensor", "%s=127.0.0.1:%d" % (n, 50671 + i))]
        done = subprocess.run([os.path.join(BUILD, "rangeview-record"), "--frames", str(frames), "--out", name] + where,
                              cwd=folder, capture_output=True, text=True, timeout=60)
    finally:
        for sim in sims:
            sim.stop()
    check(done.returncode == 0, "the recorder failed:\n" + done.stdout)
    return os.path.join(folder, name)


def shift_click(p, window, x, y, said):
    """A Shift+click on image pixel (x, y); what the player printed after it, once it holds `said`."""
    before = len(p.run.viewer.output.text())
    p.run.xdotool("mousemove", "--window", window, 3 * x + 1, 3 * y + 1, "keydown", "shift", "click", "1", "keyup",
                  "shift")
    for _ in range(200):
        text = p.run.viewer.output.text()[before:]
        if said in text:
            return text
        time.sleep(0.05)
    check(False, "no %r after a Shift+click; got %r" % (said, p.run.viewer.output.text()[before:]))


def two_stores_apart(folder, later_s):
    """Two timed stores of 40 frames at 20 frames/s, recorded at once by two recorders, B started `later_s`
    after A: on the UTC clock they share, A's first frames have no B frame of their moment."""
    sims = [Simulator("--port", str(port), "--fps", "20", "--noise", "4") for port in (50671, 50672)]
    try:
        runs = []
        for port, name in ((50671, "a.zarr"), (50672, "b.zarr")):
            runs.append(subprocess.Popen([os.path.join(BUILD, "rangeview-record"), "--frames", "40", "--port",
                                          str(port), "--out", name], cwd=folder, stdout=subprocess.PIPE,
                                         stderr=subprocess.STDOUT, text=True))
            time.sleep(later_s)
        said = [run.communicate(timeout=60)[0] for run in runs]
    finally:
        for sim in sims:
            sim.stop()
    check(all(run.returncode == 0 for run in runs), "a recorder failed:\n" + "\n".join(said))
    return os.path.join(folder, "a.zarr"), os.path.join(folder, "b.zarr")


def ply_point(exported, frame, x, y):
    """Pixel (x, y)'s point in the exporter's PLY of a frame (exported with --ply --csv): the PLY lists the
    pixels with a distance, row after row."""
    rows = [line.split(",") for line in open(os.path.join(exported, "frame_%06d.csv" % frame)).read().split()[1:]]
    before = sum(1 for r, c, d, *_ in rows if int(d) != 0 and (int(r), int(c)) < (y, x))
    body = open(os.path.join(exported, "frame_%06d.ply" % frame), "rb").read().split(b"end_header\n")[1]
    return [float(v) for v in body.decode().split("\n")[before].split()[:3]]


def rig_frame_pairs(store):
    """For each frame of the rig's first sensor (left), right's frame of the same moment, worked out by numpy
    from the times the store keeps: the nearest, or -1 when it lies further than right's median gap."""
    script = ("import sys, numpy as np, rangeview\n"
              "left, right = (rangeview.open(sys.argv[1], sensor=s).times for s in ('left', 'right'))\n"
              "gap = np.median(np.diff(right))\n"
              "for t in left:\n"
              "    i = int(np.argmin(np.abs(right - t)))\n"
              "    print(i if abs(right[i] - t) <= gap else -1)\n")
    done = subprocess.run(["/usr/bin/python3", "-c", script, store], capture_output=True, text=True, timeout=60,
                          env=dict(os.environ, PYTHONPATH=os.path.join(BUILD, "python")))
    check(done.returncode == 0, done.stderr)
    return [int(line) for line in done.stdout.split()]


def a_rig_plays_in_step():
    """A store of two sensors at 40 and 60 frames/s, right placed by its pose: the windows stack both, each strip
    under its name; a click in right's strip prints right's frame of the rig frame's moment and the value its own
    export holds; S saves each sensor's files as the exporter does alone and the rig's cloud as rangeview-export
    writes it for the store; Q ends it. Three text files play as a rig by frame number."""
    folder = tempfile.mkdtemp(prefix="rangeview-play-rig-")
    sims = [Simulator("--port", str(50671 + i), "--fps", str(fps)) for i, fps in enumerate((40, 60))]
    try:
        done = subprocess.run([os.path.join(BUILD, "rangeview-record"), "--frames", "30", "--out", "rig.zarr",
                               "--sensor", "left=127.0.0.1:50671", "--sensor", "right=127.0.0.1:50672",
                               "--pose", "right=120,0,-40,90,0,0"], cwd=folder, capture_output=True, text=True,
                              timeout=60)
    finally:
        for sim in sims:
            sim.stop()
    check(done.returncode == 0, "the recorder failed:\n" + done.stdout)
    store = os.path.join(folder, "rig.zarr")
    pairs = rig_frame_pairs(store)
    try:
        with Player("--paused", record=store) as p:
            p.run.xdotool("windowmove", "--sync", p.undistorted, 0, 420)  # below the taller stack
            p.wait_title(r" - rig\.zarr: left, right - frame 1/30, ")
            p.wait_title(r"; tints: left red, right green$", p.cloud)
            strip = 34  # a name's band of 10 rows, then the sensor's 24
            for frame in (2, 9):
                for digit in str(frame):
                    type_key(p.run, p.original, digit)
                p.key(p.original, "g", frame)
                before = len(p.run.viewer.output.text())
                x, row = 37, 5
                p.run.xdotool("mousemove", "--window", p.original, 3 * x + 1, 3 * (strip + 10 + row) + 1, "click", "1")
                pattern = re.compile(r"Sensor right, frame (\d+) \(rig frame (\d+)\)\nSelect point: \((\d+), (\d+)\)\n"
                                     r"  Original data: (\d+)\n")
                for _ in range(100):
                    got = pattern.search(p.run.viewer.output.text(), before)
                    if got:
                        break
                    time.sleep(0.05)
                check(got is not None, "right's click: %r" % p.run.viewer.output.text()[before:])
                right = int(got.group(1))
                check(right == pairs[frame - 1] + 1 and int(got.group(2)) == frame and
                      (int(got.group(3)), int(got.group(4))) == (x, row),
                      "rig frame %d: right's frame %d, numpy's %d" % (frame, right, pairs[frame - 1] + 1))
                exported = os.path.join(folder, "right-%d" % right)
                done = subprocess.run([os.path.join(BUILD, "rangeview-export"), store + "/right", "--out", exported,
                                       "--csv", "--first", str(right), "--last", str(right)], capture_output=True)
                check(done.returncode == 0, "the export of right failed")
                with open(os.path.join(exported, "frame_%06d.csv" % right)) as csv:
                    raw = csv.read().splitlines()[1 + row * 320 + x].split(",")[4]
                check(raw == got.group(5), "right's value %s, its export's %s" % (got.group(5), raw))
            # "Pixel over time": a curve for each sensor at the pixel clicked; the title gives their values now.
            left = os.path.join(folder, "left-9")
            done = subprocess.run([os.path.join(BUILD, "rangeview-export"), store + "/left", "--out", left, "--csv",
                                   "--ply", "--first", "9", "--last", "9"], capture_output=True)
            check(done.returncode == 0, "the export of left failed")
            with open(os.path.join(left, "frame_000009.csv")) as csv:
                left_raw = csv.read().splitlines()[1 + row * 320 + x].split(",")[4]
            pixel = find_window(p.run, "Pixel over time")
            p.wait_title(r"^Pixel over time - \(37, 5\) of each sensor, rig frame 9: raw distance left %s, right %s$"
                         % (left_raw, got.group(5)), pixel)
            p.run.xdotool("windowmove", "--sync", pixel, 0, 900)  # both off the Undistorted image
            p.run.xdotool("windowmove", "--sync", p.cloud, 700, 650)
            # Shift+clicks in two sensors' strips: the distance between their points placed in the rig's space.
            # right's pose turns it a quarter about y, (x, y, z) to (z, y, -x), then moves it by (120, 0, -40).
            right = pairs[8] + 1
            right_points = os.path.join(folder, "right-points")
            done = subprocess.run([os.path.join(BUILD, "rangeview-export"), store + "/right", "--out", right_points,
                                   "--csv", "--ply", "--first", str(right), "--last", str(right)], capture_output=True)
            check(done.returncode == 0, "the export of right failed")
            shift_click(p, p.undistorted, 10, 10 + 3, "Shift+click the second pixel\n")
            said = shift_click(p, p.undistorted, 300, strip + 10 + 20, "\n")

            def f32(v):  # as the player adds in single precision
                return struct.unpack("f", struct.pack("f", v))[0]
            a = ply_point(left, 9, 10, 3)
            rx, ry, rz = ply_point(right_points, right, 300, 20)
            b = [f32(rz + 120), ry, f32(-rx - 40)]
            want = "%.3f" % math.sqrt(sum((u - v) ** 2 for u, v in zip(a, b)))
            check(re.search(r"Measure to \(300, 20\) of right frame %d: .*; 3-D distance from \(10, 3\) of left "
                            r"frame 9: %s\n" % (right, re.escape(want)), said),
                  "measured %r, the placed points give %s" % (said, want))
            # S: each sensor's own files, and the rig's cloud, as rangeview-export writes them.
            p.key(p.original, "s")
            p.run.viewer.output.wait_for(r"Saved .*rig/frame_000009\.ply\n")
            exported = os.path.join(folder, "exported")
            done = subprocess.run([os.path.join(BUILD, "rangeview-export"), store, "--out", exported, "--ply", "--png",
                                   "--first", "9", "--last", "9"], capture_output=True, text=True)
            check(done.returncode == 0, done.stderr)
            saved = os.path.join(folder, "rig")
            for name in ("frame_000009.ply", "left/frame_000009.ply", "left/frame_000009_raw.png",
                         "right/frame_%06d.ply" % (pairs[8] + 1), "right/frame_%06d_undistorted.png" % (pairs[8] + 1)):
                check(filecmp.cmp(os.path.join(saved, name), os.path.join(exported, name), shallow=False),
                      "%s differs from the exporter's" % name)
            # B, E, W: the rig's range, as rangeview-export writes it.
            for key, frame in (("Home", 1), ("period", 2), ("b", 2), ("period", 3), ("period", 4), ("e", 4)):
                p.key(p.original, key, frame)
            p.wait_title(r", range 2-4; colours: ")
            p.key(p.original, "w")
            files = int(p.run.viewer.output.wait_for(r"Exported rig frames 2 to 4 to .*rig: (\d+) files\n").group(1))
            exported = os.path.join(folder, "exported-range")
            done = subprocess.run([os.path.join(BUILD, "rangeview-export"), store, "--out", exported, "--ply", "--png",
                                   "--first", "2", "--last", "4"], capture_output=True, text=True)
            check(done.returncode == 0, done.stderr)
            written = [os.path.relpath(os.path.join(d, f), exported) for d, _, fs in os.walk(exported) for f in fs]
            check(len(written) == files and all(filecmp.cmp(os.path.join(saved, name), os.path.join(exported, name),
                                                            shallow=False) for name in written),
                  "W wrote %d files; the exporter %s" % (files, sorted(written)))
            p.quit()
        texts = []
        for name in ("a.txt", "b.txt", "c.txt"):
            texts.append(os.path.join(folder, name))
            write_record(texts[-1], frames=6 if name != "c.txt" else 4)
        with Player("--paused", texts[0], texts[1], record=texts[2]) as p:
            p.run.xdotool("windowmove", "--sync", p.undistorted, 0, 420)
            p.wait_title(r" - rig: a\.txt, b\.txt, c\.txt - frame 1/6, ")
            p.key(p.original, "End", 6)
            before = len(p.run.viewer.output.text())
            p.run.xdotool("mousemove", "--window", p.original, 3 * 3 + 1, 3 * (2 * strip + 12) + 1, "click", "1")
            p.run.viewer.output.wait_for(r"Sensor c\.txt: no frame of this moment\n")
            p.quit()
        # One sensor named by its folder saves beside the store, as --sensor does, never into the store.
        before = sorted(os.listdir(store))
        with Player("--paused", record=store + "/right") as p:
            p.key(p.original, "s")
            p.run.viewer.output.wait_for(r"Saved .*%srig%sframe_000001\.ply\n" % (os.sep, os.sep))
            p.quit()
        check(sorted(os.listdir(store)) == before, "S wrote into the store: %s" % sorted(os.listdir(store)))
        # A spoilt kept pose places no rig cloud, as rangeview-export refuses it; each sensor's own files are saved.
        spoilt = os.path.join(folder, "spoilt.zarr")
        shutil.copytree(store, spoilt)
        for name in ("right/.zattrs", ".zmetadata"):
            with open(os.path.join(spoilt, name)) as f:
                text = f.read()
            with open(os.path.join(spoilt, name), "w") as f:
                f.write(re.sub(r'"yaw": 90\.0', '"yaw": "90"', text))
        with Player("--paused", "--save-to", os.path.join(folder, "spoilt-saved"), record=spoilt) as p:
            p.key(p.original, "s")
            p.run.viewer.output.wait_for(r"Not saved the rig's cloud: right's pose attribute is not six numbers .*"
                                         r"\(--pose right=\.\.\. gives one\)\n")
            check(os.path.exists(os.path.join(folder, "spoilt-saved", "right", "frame_000001.ply")),
                  "right's own files were not saved")
            p.quit()
        # A store of several sensors and another recording: all of them, as a rig.
        with Player("--paused", store, record=texts[2]) as p:
            p.wait_title(r" - rig: left, right, c\.txt - frame 1/30, ")
            p.quit()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def frames_in(title):
    shown, count = re.search(r" - frame (\d+)/(\d+)\+?, ", title).groups()
    return int(shown), int(count)


def a_live_rig_pauses_rewinds_and_records():
    """Two live stand-ins at 60 and 30 frames/s: live, the newest frames show; Space holds the view while frames
    keep coming, steps and Home go back through them, End returns to live; --record keeps them all in a store; a
    sensor that closes its link ends alone, its strip says so, the other goes on; every way out tells every
    sensor to stop."""
    folder = tempfile.mkdtemp(prefix="rangeview-play-live-")
    STOP = ["join", "disconnect"]

    def live_run(*args):
        return Run(program="rangeview-play", cwd=folder,
                   args=["--live", "left=127.0.0.1:50671", "--live", "right=127.0.0.1:50672"] + list(args))

    def told_to_stop(sims, how):
        for sim in sims:
            sim.process.wait(15)
            got = [c for c in sim.commands() if c in STOP]
            check(got == STOP, "%s: a sensor heard %s" % (how, sim.commands()))

    try:
        sims = [Simulator("--port", "50671", "--fps", "60"), Simulator("--port", "50672", "--fps", "30")]
        try:
            with live_run("--record", "live.zarr") as run:
                original = find_window(run, "Original image")
                run.xdotool("windowmove", "--sync", original, 0, 0)
                wait_for_title(run, original, r" - live: left, right - frame \d+/\d+\+, .*, live; ")
                wait_for_title(run, find_window(run, "Point Cloud"), r"; tints: left red, right green$")
                type_key(run, original, "space")
                title = wait_for_title(run, original, r", paused while frames come \(End: live\)")
                held, _ = frames_in(title)
                time.sleep(1)
                shown, count = frames_in(run.xdotool("getwindowname", original))
                check(shown == held and count >= held + 40, "paused at %d: shows %d of %d" % (held, shown, count))
                type_key(run, original, "comma")
                type_key(run, original, "comma")
                wait_for_title(run, original, r" - frame %d/" % (held - 2))
                type_key(run, original, "Home")
                wait_for_title(run, original, r" - frame 1/")
                type_key(run, original, "End")
                title = wait_for_title(run, original, r", live; ")
                shown, count = frames_in(title)
                check(shown >= count - 3, "back to live, frame %d of %d" % (shown, count))
                # The slower sensor closes its link: it ends alone, the other goes on.
                sims[1].stop()
                run.viewer.output.wait_for(r"sensor right \(127\.0\.0\.1:50672\): the link ended")
                before, _ = frames_in(run.xdotool("getwindowname", original))
                time.sleep(0.5)
                after, _ = frames_in(run.xdotool("getwindowname", original))
                check(after > before, "left stopped too: %d then %d" % (before, after))
                type_key(run, original, "q")
                check(run.viewer.process.wait(15) == 0, "Q does not end the live rig with 0")
                output = run.viewer.output.text()
                check("sensor left: Device is successfully stopped and disconnected!" in output, output[-600:])
            told_to_stop(sims[:1], "Q")
        finally:
            for sim in sims:
                sim.stop()
        # Everything the live view showed was recorded: every frame of each sensor, in one store.
        # The link's figures are noted as the recorder notes them: each group's frames received are its frames.
        script = ("import json, sys, rangeview\nwith rangeview.open(sys.argv[1]) as rig:\n"
                  "    print(list(rig), all(json.loads(r._attributes)['frames_received'] == len(r) > 0\n"
                  "                         for r in rig.values()))\n")
        done = subprocess.run(["/usr/bin/python3", "-c", script, os.path.join(folder, "live.zarr")],
                              capture_output=True, text=True, env=dict(os.environ, PYTHONPATH=os.path.join(BUILD, "python")))
        check(done.returncode == 0 and done.stdout == "['left', 'right'] True\n", done.stdout + done.stderr)
        # A sensor that cannot be reached has its strip, which says so; the others go on. A store that exists
        # already, or a pose for no sensor, is refused before any sensor is reached.
        sims = [Simulator("--port", "50671", "--fps", "60"), Simulator("--port", "50672", "--fps", "30")]
        try:
            for args, status, said in ((["--record", "live.zarr"], 1, "cannot record to live.zarr: File exists\n"),
                                       (["--pose", "far=1,2,3,4,5,6"], 2, "--pose far names no --live sensor")):
                run = Run(program="rangeview-play", cwd=folder, args=["--live", "left=127.0.0.1:50671"] + args)
                with run:
                    got = run.viewer.process.wait(15)
                    check(got == status, "%s: status %d" % (args, got))
                    run.viewer.errors.wait_for(re.escape(said))
                check(sims[0].commands() == [] and "closed the link" not in sims[0].log.text(),
                      "a sensor was reached before %s was refused" % args)
            with live_run("--live", "far=127.0.0.1:50673") as run:
                original = find_window(run, "Original image")
                run.xdotool("windowmove", "--sync", original, 0, 0)
                wait_for_title(run, original, r" - live: left, right, far - frame \d+/\d+\+, .*, live; ")
                run.xdotool("mousemove", "--window", original, 3 * 20 + 1, 3 * (2 * 34 + 10 + 5) + 1, "click", "1")
                run.viewer.output.wait_for(r"Sensor far: it could not be reached\n")
                type_key(run, original, "q")
                check(run.viewer.process.wait(15) == 0, "Q does not end a live rig with a sensor not reached")
            told_to_stop(sims, "Q with a sensor not reached")
        finally:
            for sim in sims:
                sim.stop()
        # Every way out tells every sensor to stop.
        ways = [("Q", lambda run, window: type_key(run, window, "q")),
                ("the point cloud closed", lambda run, window: run.xdotool("windowclose", find_window(run, "Point Cloud"))),
                ("SIGINT", lambda run, window: run.viewer.process.send_signal(signal.SIGINT)),
                ("SIGTERM", lambda run, window: run.viewer.process.send_signal(signal.SIGTERM)),
                ("SIGHUP", lambda run, window: run.viewer.process.send_signal(signal.SIGHUP)),
                ("the display lost", lambda run, window: run.display.stop())]
        for how, end in ways:
            sims = [Simulator("--port", "50671", "--fps", "60"), Simulator("--port", "50672", "--fps", "30")]
            try:
                with live_run() as run:
                    original = find_window(run, "Original image")
                    wait_for_title(run, original, r", live; ")
                    end(run, original)
                    status = run.viewer.process.wait(15)
                    check(status == (1 if how == "the display lost" else 0), "%s: status %d" % (how, status))
                told_to_stop(sims, how)
            finally:
                for sim in sims:
                    sim.stop()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def timed_stores_are_reviewed_truly():
    """Two timed stores, B begun 1.5 s after A: where B has no frame of A's moment the Difference says so
    instead of comparing; where it has, S saves A's and B's frames byte for byte as the exporter does (their
    times in the PLY comments), and Shift+clicks in B measure B's frame, never across A and B."""
    folder = tempfile.mkdtemp(prefix="rangeview-play-truth-")
    try:
        a, b = two_stores_apart(folder, 1.5)
        with Player("--paused", "--compare", b, record=a) as p:
            windows = {name: p.window(name) for name in ("Original image B", "Undistorted image B", "Difference")}
            for k, name in enumerate(windows):
                p.run.xdotool("windowmove", "--sync", windows[name], 0, 880 + 105 * k)  # below the point cloud
            difference, b_undistorted = windows["Difference"], windows["Undistorted image B"]
            p.wait_title(r"no difference: B: no frame within 0\.0\d+ s \(the nearest 1\.\d+ s away\)$", difference)
            check("B: no frame within" in p.title(b_undistorted), "B's title: " + p.title(b_undistorted))
            for _ in range(2):
                type_key(p.run, p.original, "3")
            p.key(p.original, "g", 33)
            p.wait_title(r"against B frame \d+; A - B: blue -\d+, white 0, red \+\d+", difference)
            b_frame = p.frame(b_undistorted)
            check(b_frame < 20, "A's frame 33 is shown against B's frame %d" % b_frame)
            # S: both frames as the exporter writes them, their times in the PLY's comments.
            p.key(p.original, "s")
            p.run.viewer.output.wait_for(r"Saved .*frame_000033_difference\.png\n")
            saved = os.path.join(folder, "a")
            for store, frame, where in ((a, 33, saved), (b, b_frame, os.path.join(saved, "B"))):
                exported = os.path.join(folder, "exported-%s-%d" % (os.path.basename(store), frame))
                done = export(store, exported, frame, frame)
                check(done.returncode == 0, "the exporter: %r" % done.stderr)
                for name in os.listdir(exported):
                    check(filecmp.cmp(os.path.join(where, name), os.path.join(exported, name), shallow=False),
                          "%s differs from the exporter's" % os.path.join(where, name))
                ply = open(os.path.join(where, "frame_%06d.ply" % frame), "rb").read()
                check(re.search(rb"comment time \d{4}-\d\d-\d\dT[\d:.]+ UTC\n", ply), "no time in the PLY saved")
            # Shift+click: twice in B measures B's frame; a second pixel in A is refused.
            exported = os.path.join(folder, "b-points")
            done = subprocess.run([os.path.join(BUILD, "rangeview-export"), b, "--out", exported, "--ply", "--csv",
                                   "--first", str(b_frame), "--last", str(b_frame)], capture_output=True, text=True)
            check(done.returncode == 0, "the exporter: %r" % done.stderr)

            shift_click(p, b_undistorted, 150, 10, "of B frame %d: point" % b_frame)
            shift_click(p, p.undistorted, 40, 12, "Measure: the first pixel is in B frame %d; Shift+click the second in B "
                                               "too\n" % b_frame)
            said = shift_click(p, b_undistorted, 200, 14, "\n")
            got = re.search(r"3-D distance from \(150, 10\) of B frame %d: ([0-9.]+)\n" % b_frame, said)
            first, second = ply_point(exported, b_frame, 150, 10), ply_point(exported, b_frame, 200, 14)
            want = "%.3f" % math.sqrt(sum((u - v) ** 2 for u, v in zip(first, second)))
            check(got and got.group(1) == want, "measured %r, B's PLY points give %s" % (said, want))
            p.quit()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def plays_a_store_at_its_recorded_pace():
    folder = tempfile.mkdtemp(prefix="rangeview-play-store-")
    try:
        # 20 frames/s with every fifth frame of the schedule left out: gaps of 0.1 s among those of 0.05 s.
        store = record_store(folder, "run.zarr", "--fps", "20", "--drop-every", "5", frames=60)
        with Player("--loop", record=store) as p:
            title = p.title()
            # Just recorded, the store may still grow for a while: its count may end in +.
            check(re.search(r" - frame \d+/60\+?, [\d.]+ s, \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} UTC.*, playing at x1, loop", title),
                  "the title does not give the time and pace: " + title)
            # The recorded seconds advance as the wall clock does.
            seconds = lambda: float(re.search(r" - frame \d+/60\+?, ([\d.]+) s", p.title()).group(1))
            first, started = seconds(), time.time()
            time.sleep(1.5)
            recorded, took = seconds() - first, time.time() - started
            check(0.6 * took <= recorded <= took + 0.1, "%.2f recorded seconds in %.2f s at x1" % (recorded, took))
            p.key(p.cloud, "bracketright")
            check(" playing at x2" in p.title(), "] does not double the pace: " + p.title())
            for _ in range(3):
                type_key(p.run, p.original, "bracketleft")
            p.wait_title(r" playing at x1/4")
            for _ in range(8):
                type_key(p.run, p.original, "bracketright")
            p.wait_title(r" playing as fast as it can")
            # Stepped frame by frame, the frames that came after a left-out one say so.
            p.key(p.original, "space")
            p.key(p.original, "Home", frame=1)
            gaps = []
            for frame in range(2, 13):
                p.key(p.original, "period", frame=frame)
                gaps += re.findall(r"after a gap of ([\d.]+) s", p.title())
            check(len(gaps) >= 2 and all(0.08 <= float(g) <= 0.13 for g in gaps), "gaps said: %s" % gaps)
            # A store of two sensors and a sensor it lacks: one line naming them, status 2.
            two = record_store(folder, "two.zarr", "--fps", "50", sensors=("left", "right"), frames=5)
            done = subprocess.run([os.path.join(BUILD, "rangeview-play"), "--sensor", "front", two], capture_output=True,
                                  text=True, timeout=30, env=dict(os.environ, DISPLAY=p.run.display.name))
            check(done.returncode == 2 and "(it holds left, right)" in done.stderr and
                  done.stderr.count("\n") == 1, "status %d: %s" % (done.returncode, done.stderr))
            p.quit()
        # Its two sensors named by their folders: one set against the other, on the store's one clock.
        with Player("--paused", os.path.join(two, "left"), record=os.path.join(two, "right") + os.sep) as p:
            b = p.window("Original image B")
            check(" - frame 1/5" in p.title() and " - frame 1/5" in p.title(b), p.title() + " | " + p.title(b))
            p.window("Difference")
            p.quit()
        # A chunk that cannot be read damages the frames it holds, numbered as the titles number frames.
        with open(os.path.join(store, "sensor", "raw", "0.0.0"), "wb") as chunk:
            chunk.write(b"cut")
        said = "frames 1 to 60: chunk raw/0.0.0 is not a Blosc chunk of 3932160 bytes"
        with Player("--paused", record=store) as p:
            p.wait_title(r" - frame 1/60 damaged: " + re.escape(said))
            p.key(p.original, "period", 2)
            check(("frame 2/60 damaged: " + said) in p.title(), "frame 2's title: " + p.title())
            errors = p.run.viewer.errors.text()
            check("frame 2 is damaged: " + said in errors, "the console does not say frame 2's damage:\n" + errors)
            p.quit()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def a_store_being_recorded_is_followed():
    folder = tempfile.mkdtemp(prefix="rangeview-play-growing-")
    sim = Simulator("--port", "50671", "--fps", "20")
    try:
        recorder = subprocess.Popen([os.path.join(BUILD, "rangeview-record"), "--port", "50671", "--seconds", "8",
                                     "--out", "live.zarr"], cwd=folder, stdout=subprocess.PIPE, text=True)
        time.sleep(1.6)  # a chunk on disk: the store opens
        with Player("--paused", record=os.path.join(folder, "live.zarr")) as p:
            first = p.wait_title(r" - frame 1/\d+\+")
            early = int(re.search(r"/(\d+)\+", first).group(1))
            out = recorder.communicate(timeout=30)[0]
            recorded = int(re.search(r"^frames: (\d+)$", out, re.M).group(1))
            # The store's length grows as the recorder writes it; End goes to the newest frame.
            p.wait_title(r" - frame 1/%d" % recorded, timeout=5)
            check(early < recorded, "the store did not grow: %d, then %d" % (early, recorded))
            p.key(p.original, "End", frame=recorded)
            # Once unwritten longer than the recorder waits for a silent sensor, it is taken as finished.
            p.wait_title(r" - frame %d/%d, " % (recorded, recorded), timeout=10)
            p.quit()
    finally:
        sim.stop()
        shutil.rmtree(folder, ignore_errors=True)


def damaged_frames_are_one_frame_each():
    # Frame 6 of 12 has a value above 65535; frame 1 of the second file too.
    with Player("--paused", "--first", "5", damaged=(6,)) as p:
        p.key(p.original, "s")
        p.run.viewer.output.wait_for(r"Saved .*frame_000005\.ply\n")
        exported = os.path.join(p.folder, "exported")
        done = export(p.record, exported, 5, 5)
        check(done.returncode == 0 and done.stderr == "", "the exporter on frame 5: %d %r" % (done.returncode, done.stderr))
        same_files(os.path.join(p.folder, "rec"), exported)
        said = "line %d: value 6 is 70000, above 65535" % damage_line(6)
        p.key(p.original, "period", 6)
        check(("frame 6/12 damaged: " + said) in p.title(), "the damaged frame's title: " + p.title())
        p.key(p.cloud, "s")
        p.run.viewer.output.wait_for("Not saved frame 6: it is damaged: " + said + "\n")
        check(not os.path.exists(os.path.join(p.folder, "rec", "frame_000006.ply")), "a damaged frame was saved")
        for window, key, frame in ((p.original, "period", 7), (p.cloud, "comma", 6), (p.original, "comma", 5),
                                   (p.undistorted, "End", 12), (p.original, "Home", 1)):
            p.key(window, key, frame)
        _, _, _, got = p.click(p.original, 9, 9)
        check(got == value(0, 2, 9, 9), "frame 1 after the damage: %d" % got)
        errors = p.run.viewer.errors.text()
        check(errors.count("frame 6 is damaged: " + said) == 1, "the damage is not said once:\n" + errors)
        # Played and looped past.
        p.key(p.original, "bracketright")
        p.key(p.original, "l")
        p.key(p.original, "space")
        seen = set()
        deadline = time.time() + 15
        while time.time() < deadline and not {12, 1, 7} <= seen:
            seen.add(p.frame())
            time.sleep(0.02)
        check({12, 1, 7} <= seen, "playing did not go past the damage and loop: saw %s" % sorted(seen))
        p.quit()
        for first, last, status in ((5, 5, 0), (6, 6, 1), (7, 12, 0), (1, 12, 1)):
            out = os.path.join(p.folder, "export-%d-%d" % (first, last))
            done = export(p.record, out, first, last)
            check(done.returncode == status and (status == 0) == ("value 6 is 70000" not in done.stderr),
                  "export %d-%d: status %d, %r" % (first, last, done.returncode, done.stderr))
    with Player("--first", "1", "--paused", damaged=(1,), frames=3) as p:
        check(re.search(r"frame 1/3 damaged: line 2: value 6 is 70000", p.title()), "frame 1 damaged: " + p.title())
        p.key(p.original, "period", 2)
        _, _, _, got = p.click(p.undistorted, 5, 0)
        check(got == value(1, 0, 0, 5), "frame 2 after a damaged frame 1: %d" % got)
        p.quit()


def edited_record(folder, frames, edit):
    """The made-up recording of `frames` frames, its lines (without their CR LF) changed by `edit`, finished
    a minute ago."""
    record = os.path.join(folder, "rec.txt")
    write_record(record, frames=frames)
    lines = open(record, "rb").read().split(b"\r\n")
    edit(lines)
    open(record, "wb").write(b"\r\n".join(lines))
    os.utime(record, (time.time() - 60, time.time() - 60))
    return record


def structural_damage_costs_its_own_lines():
    # Frame 5 of 12 has its amplitude title misspelt, frame 9 a line missing: each is one damaged frame
    # and the frames after them play with their own values; the exporter agrees on the first damage.
    folder = tempfile.mkdtemp(prefix="rangeview-play-")
    try:
        def spoil(lines):
            lines[4 * BLOCK_LINES + 25] = b"Amp :"
            del lines[8 * BLOCK_LINES + 10]
        record = edited_record(folder, 12, spoil)
        said = 'line %d: expected "Amp:", found "Amp :"' % (4 * BLOCK_LINES + 26)
        with Player("--paused", "--first", "4", record=record) as p:
            p.key(p.original, "period", 5)
            check(("frame 5/12 damaged: " + said) in p.title(), "the damaged frame's title: " + p.title())
            for frame in (6, 7, 8):
                p.key(p.original, "period", frame)
                _, _, _, got = p.click(p.original, 9, 9)
                check(got == value(frame - 1, 2, 9, 9), "frame %d after the damage: %d" % (frame, got))
            p.key(p.original, "period", 9)
            check(re.search(r"frame 9/12 damaged: line %d: " % (8 * BLOCK_LINES + 25), p.title()),
                  "the second damaged frame's title: " + p.title())
            p.key(p.original, "End", 12)
            _, _, _, got = p.click(p.original, 9, 9)
            check(got == value(11, 2, 9, 9), "the last frame: %d" % got)
            errors = p.run.viewer.errors.text()
            check(errors.count("frame 5 is damaged: " + said) == 1, "the damage is not said once:\n" + errors)
            p.quit()
        done = export(record, os.path.join(folder, "exported"), 1, 12)
        check(done.returncode == 1 and done.stderr.endswith(":%d: %s\n" % (4 * BLOCK_LINES + 26, said.split(": ", 1)[1])),
              "the exporter: %d %r" % (done.returncode, done.stderr))
        check(sorted(os.listdir(os.path.join(folder, "exported")))[-1].startswith("frame_000004"),
              "the exporter's frames before the damage: %s" % sorted(os.listdir(os.path.join(folder, "exported"))))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def shift_click_measures_in_space():
    # Two Shift+clicks in "Undistorted image": the distance between their points, against the points of
    # the exporter's PLY file for the frame (pixel (0, 5) of frame 1 has no distance, so no point).
    folder = tempfile.mkdtemp(prefix="rangeview-play-")
    try:
        def hole(lines):
            lines[1 + 5] = b"0" + lines[1 + 5][lines[1 + 5].index(b" "):]
        record = edited_record(folder, 3, hole)
        exported = os.path.join(folder, "exported")
        done = subprocess.run([os.path.join(BUILD, "rangeview-export"), record, "--out", exported, "--ply", "--csv"],
                              capture_output=True, text=True)
        check(done.returncode == 0, "the exporter: %r" % done.stderr)

        with Player("--paused", record=record) as p:
            shift_click(p, p.undistorted, 0, 5, "Measure: no distance at (0, 5) of frame 1, so no point there\n")
            shift_click(p, p.original, 7, 7, "Measure: Shift+click in the Undistorted image")
            shift_click(p, p.undistorted, 10, 3, "Shift+click the second pixel\n")
            p.key(p.original, "period", 2)
            said = shift_click(p, p.undistorted, 300, 20, "\n")
            got = re.search(r"3-D distance from \(10, 3\) of frame 1: ([0-9.]+)\n", said)
            a, b = ply_point(exported, 1, 10, 3), ply_point(exported, 2, 300, 20)
            want = "%.3f" % math.sqrt(sum((u - v) ** 2 for u, v in zip(a, b)))
            check(got and got.group(1) == want, "measured %r, the PLY points give %s" % (said, want))
            shown = subprocess.run(["xdotool", "search", "--name", "^Pixel over time"], capture_output=True, text=True,
                                   env=dict(os.environ, DISPLAY=p.run.display.name)).stdout
            check(shown == "" and "Select point" not in p.run.viewer.output.text(),
                  "a Shift+click was taken as a click")
            p.quit()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def ramp_color(distance, low, high):
    """The ramp stretched over low to high: low and below the first blue, above high red, 0 black."""
    if distance == 0:
        return color_of(0)
    if distance <= low:
        return color_of(1)
    if distance > high:
        return color_of(301)
    return color_of(max(1, (distance - low) * 300 // (high - low)))


def a_colour_range_rescales_and_is_told():
    # The made-up distances run from 1 to 4000: with the viewer's ramp nearly all are red; with
    # --range 1000:4000 the windows, the saved points and the exporter's points follow the stretched ramp.
    with Player("--paused") as p:
        check("; colours: blue 60, cyan 120, green 180, yellow 240, red 300" in p.title(), "no legend: " + p.title())
        p.quit()
    with Player("--paused", "--range", "1000:4000", "--first", "2") as p:
        legend = "; colours: blue 1600, cyan 2200, green 2800, yellow 3400, red 4000"
        check(legend in p.title() and legend in p.title(p.undistorted), "the legend: " + p.title())
        ox, oy, _, _ = window_origin(p.run, p.undistorted)
        screen = Screen(p.run)
        for x, y in ((40, 10), (200, 3), (310, 22), (5, 17)):
            want = ramp_color(value(1, 0, y, x), 1000, 4000)
            got = screen.at(ox + 3 * x + 1, oy + 3 * y + 1)
            check(all(abs(g - w) <= 24 for g, w in zip(got, want)),
                  "pixel (%d, %d) shows %s, not %s for distance %d" % (x, y, got, want, value(1, 0, y, x)))
        p.key(p.cloud, "s")
        p.run.viewer.output.wait_for(r"Saved .*frame_000002\.ply\n")
        p.quit()
        exported = os.path.join(p.folder, "exported")
        done = subprocess.run([os.path.join(BUILD, "rangeview-export"), p.record, "--out", exported, "--first", "2",
                               "--last", "2", "--range", "1000:4000"], capture_output=True, text=True)
        check(done.returncode == 0, "the exporter: %r" % done.stderr)
        same_files(os.path.join(p.folder, "rec"), exported)
        vertices = open(os.path.join(exported, "frame_000002.ply")).read().split("end_header\n")[1].split()
        colours = [tuple(int(v) for v in vertices[6 * k + 3:6 * k + 6]) for k in range(24 * 320)]
        wrong = [(k // 320, k % 320) for k in range(24 * 320)
                 if colours[k] != ramp_color(value(1, 0, k // 320, k % 320), 1000, 4000)]
        check(not wrong, "points coloured off the stretched ramp at %s" % wrong[:5])


def two_recordings_side_by_side():
    # B is A with row 3 of every frame's distances 40 units nearer, no distance at (9, 5) of frame 1, and
    # 10 frames to A's 12: B follows A's frame number, the difference is 40 there, keys in B's windows
    # act on both, S saves both and the difference, and closing "Difference" ends the player.
    folder = tempfile.mkdtemp(prefix="rangeview-play-")
    try:
        b = os.path.join(folder, "b.txt")
        write_compared(b, 10, 40, (9, 5))
        with Player("--paused", "--compare", b) as p:
            windows = {name: p.window(name) for name in ("Original image B", "Undistorted image B", "Difference")}
            for k, name in enumerate(windows):
                p.run.xdotool("windowmove", "--sync", windows[name], 0, 880 + 105 * k)  # below the point cloud
            check(re.search(r"^Undistorted image B - b\.txt - frame 1/10", p.title(windows["Undistorted image B"])),
                  "B's title: " + p.title(windows["Undistorted image B"]))
            check(p.title(windows["Difference"]).endswith("against B frame 1; A - B: blue -50, white 0, red +50, "
                                                          "black no distance"), "the difference's title: " +
                  p.title(windows["Difference"]))
            for window, x, y, said in ((p.undistorted, 7, 3, "  B frame 1: %d, difference A - B: 40\n" % (value(0, 0, 3, 7) - 40)),
                                       (windows["Difference"], 9, 5, "  B frame 1: 0, difference A - B: 0 (no distance in one of them)\n"),
                                       (windows["Original image B"], 8, 3, "  B frame 1: %d, difference A - B: 0\n" % value(0, 2, 3, 8))):
                before = len(p.run.viewer.output.text())
                p.click(window, x, y)
                deadline = time.time() + 10
                while said not in p.run.viewer.output.text()[before:] and time.time() < deadline:
                    time.sleep(0.05)
                check(said in p.run.viewer.output.text()[before:], "a click at (%d, %d) printed %r, not %r" %
                      (x, y, p.run.viewer.output.text()[before:], said))
            # Keys in B's windows act on both; A's last frame shows B's last.
            p.key(windows["Undistorted image B"], "period", 2)
            check(" - frame 2/10" in p.title(windows["Original image B"]), "B after a key: " + p.title(windows["Original image B"]))
            p.key(windows["Difference"], "End", 12)
            p.wait_title(r" - frame 10/10", windows["Undistorted image B"])
            # A's points in colour, B's grey, in one cloud.
            cx, cy, width, height = window_origin(p.run, p.cloud)
            screen = Screen(p.run)
            seen = {screen.at(x, y) for x in range(cx, cx + width, 2) for y in range(cy, cy + height, 2)}
            check((160, 160, 160) in seen and any(c[0] != c[1] or c[1] != c[2] for c in seen),
                  "the cloud lacks grey or coloured points: %d colours" % len(seen))
            p.key(p.original, "s")
            p.run.viewer.output.wait_for(r"Saved .*frame_000012_difference\.png\n")
            saved = os.path.join(p.folder, "rec")
            exported = os.path.join(folder, "exported")
            done = export(b, exported, 10, 10)
            check(done.returncode == 0, "the exporter on B: %r" % done.stderr)
            same_files(os.path.join(saved, "B"), exported)
            raw = subprocess.run(["convert", os.path.join(saved, "frame_000012_difference.png"), "-depth", "16", "-endian", "MSB",
                                  "gray:-"],
                                 capture_output=True).stdout
            got = struct.unpack(">%dH" % (24 * 320), raw)
            want = [32768 + (40 if r == 3 else 0) + value(11, 0, r, c) - value(9, 0, r, c) for r in range(24) for c in range(320)]
            wrong = [(k // 320, k % 320, g, w) for k, (g, w) in enumerate(zip(got, want)) if g != w]
            check(not wrong, "the difference PNG is not A - B + 32768: %d pixels, first %s" % (len(wrong), wrong[:3]))
            # A compared recording that cannot be read: one line, status 1, no window.
            done = subprocess.run([os.path.join(BUILD, "rangeview-play"), b, os.path.join(folder, "missing.txt")],
                                  capture_output=True, text=True, env=dict(os.environ, DISPLAY=p.run.display.name),
                                  timeout=15)
            check(done.returncode == 1 and "missing.txt: No such file or directory" in done.stderr and
                  done.stderr.count("\n") == 1, "a missing compared file: %d %r" % (done.returncode, done.stderr))
            p.run.xdotool("windowclose", windows["Difference"])
            check(p.run.viewer.process.wait(15) == 0, "closing the difference window does not end the player")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def damaged_tail_and_one_frame():
    # Whole frames, then a block cut short: played, and the damage said once.
    with Player("--paused", frames=4, tail=b"Distance:\r\n1 2 3\r\n") as p:
        p.key(p.cloud, "End", 4)
        p.key(p.cloud, "period", 4)
        p.run.viewer.errors.wait_for("playing the 4 whole frames before it")
        errors = p.run.viewer.errors.text()
        check(errors.count("rangeview-play: ") == 1 and ":302: expected 320 values, found 3; playing the 4 whole "
              "frames before it" in errors, "the damage is not said once with its line:\n" + errors)
        check(", the file ends in damage at line 302" in p.title(), "the titles do not say it: " + p.title())
        p.quit()
    with Player(frames=1) as p:
        check(p.frame() == 1 and "frame 1/1," in p.title(), "a one-frame file: " + p.title())
        p.key(p.original, "period", 1)
        p.quit()
    # Nothing to play: one line and status 1.
    folder = tempfile.mkdtemp(prefix="rangeview-play-")
    try:
        empty, broken, fifo = (os.path.join(folder, name) for name in ("empty.txt", "broken.txt", "fifo"))
        open(empty, "wb").close()
        open(broken, "wb").write(b"Distance:\r\nAmp:\r\n")
        # Finished long ago: a file written just now may still grow, and is waited for 5 s.
        os.utime(empty, (0, 0))
        os.utime(broken, (0, 0))
        os.mkfifo(fifo)
        for path, said in ((os.path.join(folder, "missing.txt"), "No such file or directory"),
                           (empty, "holds no whole frame"),
                           (broken, "broken.txt: no whole frame: the file ends in damage at line 2: expected"),
                           (folder, "cannot read %s: Is a directory" % folder),
                           (fifo, "not a regular file (a pipe or a device)")):
            started = time.time()
            done = subprocess.run([os.path.join(BUILD, "rangeview-play"), "--", path], capture_output=True, text=True,
                                  env=dict(os.environ, DISPLAY=os.environ.get("DISPLAY", ":0")), timeout=15)
            check(done.returncode == 1 and done.stderr.count("\n") == 1 and said in done.stderr or
                  "no display" in done.stderr, "%s: status %d, %r" % (path, done.returncode, done.stderr))
            check(time.time() - started < 5, "%s took %.1f s" % (path, time.time() - started))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


class Recorder(threading.Thread):
    """Appends frames to a record file as a recorder does, each block in two
    writes, until stopped."""

    def __init__(self, path, first):
        super().__init__(daemon=True)
        self.path, self.next, self.stopped = path, first, threading.Event()
        whole = tempfile.mktemp()
        write_telling_record(whole, 80)
        self.blocks = open(whole, "rb").read().split(b"Distance:")[1:]
        os.remove(whole)

    def run(self):
        with open(self.path, "ab", buffering=0) as out:
            while not self.stopped.is_set() and self.next < len(self.blocks):
                block = b"Distance:" + self.blocks[self.next]
                out.write(block[:5000])
                time.sleep(0.02)
                out.write(block[5000:])
                self.next += 1
                time.sleep(0.08)


def a_growing_recording_is_followed():
    with Player("--paused", frames=5, old=False) as p:
        recorder = Recorder(p.record, 5)
        recorder.start()
        p.wait_title(r"frame 1/(\d\d)\+, paused")
        p.key(p.original, "End")
        check(p.frame() > 5, "End did not go to a frame that came after the start: " + p.title())
        # Playing at the end waits for the next frame, and keeps up with the file (on a loaded
        # machine after a while).
        p.key(p.original, "space")
        deadline = time.time() + 10
        while True:
            title = p.title()
            got = re.search(r"frame (\d+)/(\d+)\+, playing", title)
            if (got and int(got.group(1)) >= int(got.group(2)) - 2) or time.time() > deadline:
                break
            time.sleep(0.2)
        check(got and int(got.group(1)) >= int(got.group(2)) - 2, "playing at the end: " + title)
        recorder.stopped.set()
        recorder.join()
        # Quiet for a few seconds: the count is final.
        title = p.wait_title(r"frame %d/%d, " % (recorder.next, recorder.next), timeout=10)
        check(p.run.viewer.errors.text() == "", "a finished recording said: " + p.run.viewer.errors.text())
        _, _, _, got = p.click(p.original, 3, 4)
        check(got == value(recorder.next - 1, 2, 4, 3), "the last frame's value: %d" % got)
        # Cut short while open: the frames still in it stay, and it is said.
        # Two whole frames and the third without its last 7 bytes (blocks differ in length).
        third_ends = [m.start() for m in re.finditer(b"Distance:", open(p.record, "rb").read())][3]
        with open(p.record, "r+b") as out:
            out.truncate(third_ends - 7)
        p.key(p.original, "Home", 1)
        p.key(p.original, "End")
        p.wait_title(r"frame 2/2, paused at 25 fps, the file was cut short while open")
        errors = p.run.viewer.errors.text()
        check("was cut short while open; the 2 whole frames still in it play on" in errors and "line 0" not in errors,
              "the cut is not said: " + errors)
        p.quit()
    # Waiting for a frame of a file still being written, a stop signal ends it.
    folder = tempfile.mkdtemp(prefix="rangeview-play-")
    try:
        record = os.path.join(folder, "rec.txt")
        write_record(record, 3, old=False)
        with Run(program="rangeview-play", cwd=folder, args=["--first", "50", record]) as run:
            time.sleep(1.0)
            check(run.viewer.process.poll() is None, "--first 50 of a file being written did not wait")
            run.viewer.process.send_signal(signal.SIGINT)
            check(run.viewer.process.wait(5) == 0, "Ctrl-C while waiting for a frame")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def a_file_is_followed_by_its_size_whatever_its_clock():
    """A writer that stops inside a block for longer than the quiet limit: the block is "being written",
    then damage, then taken back when the writer goes on; its file's time an hour behind all along, as on a
    share whose clock is off."""
    with Player("--paused", frames=5, old=False) as p:
        blocks = Recorder(p.record, 5).blocks

        def append(data):
            with open(p.record, "ab") as out:
                out.write(data)
            os.utime(p.record, (time.time() - 3600, time.time() - 3600))
        append(b"Distance:" + blocks[5][:5000])
        p.wait_title(r"frame 1/5\+, paused at 25 fps, the last frame is being written; colours: ")
        # Unchanged for the quiet limit: the unfinished block is damage, said once.
        p.wait_title(r"frame 1/5, paused at 25 fps, the file ends in damage at line \d+: ", timeout=10)
        # The writer goes on: the damage is taken back and the new frames come.
        append(blocks[5][5000:] + b"".join(b"Distance:" + b for b in blocks[6:9]))
        title = p.wait_title(r"frame 1/9\+, paused at 25 fps; colours: ")
        check("damage" not in title, "the damage stayed after the block was finished: " + title)
        p.wait_title(r"frame 1/9, paused at 25 fps; colours: ", timeout=10)
        p.key(p.original, "End", 9)
        _, _, _, got = p.click(p.original, 3, 4)
        check(got == value(8, 2, 4, 3), "the last frame's value: %d" % got)
        p.quit()


def every_key_counts_and_paused_is_quiet():
    with Player("--paused", frames=400) as p:
        # Paused, the player wakes no more often than the idle viewer.
        time.sleep(1.0)
        before, started = switches(p.run.viewer.process.pid), time.time()
        time.sleep(3.0)
        rate = (switches(p.run.viewer.process.pid) - before) / (time.time() - started)
        print("paused: %.0f wake-ups/s" % rate)
        check(rate <= 100, "paused, the player wakes %.0f times a second" % rate)
        # A key storm in an image window: every key is acted on.
        p.click(p.undistorted, 2, 2)
        p.run.xdotool("windowfocus", "--sync", p.original)
        p.run.xdotool("key", "--delay", "2", *(["period"] * 300))
        p.wait_title(r" - frame 301/400, ")
        time.sleep(0.5)
        check(p.frame() == 301, "300 periods moved to frame %d" % p.frame())
        p.run.xdotool("windowfocus", "--sync", p.undistorted)
        p.run.xdotool("key", "--delay", "2", *(["comma"] * 150 + ["Left"] * 50))
        p.wait_title(r" - frame 101/400, ")
        p.quit()


def two_players_on_one_display():
    """Each watches only its own windows: quitting one leaves the other."""
    with Player("--paused") as p:
        other = Viewer(p.run.display, "rangeview-play", None, p.folder, True, None, ["--paused", p.record])
        try:
            other.output.wait_for("Key help")
            time.sleep(1.5)  # both have found their windows
            p.quit()
            time.sleep(1.5)
            check(other.process.poll() is None, "quitting one player ended the other")
        finally:
            other.stop()


def every_key_acts_whatever_the_file_is_called():
    """The image windows' keys and close buttons act whatever the recording's name: the recorder's own
    (its colons U+FF1A, a title some toolkits give in COMPOUND_TEXT), other non-ASCII, 255 bytes."""
    folder = tempfile.mkdtemp(prefix="rangeview-names-")
    try:
        for name in ("2026-12-13 07\uff1a44\uff1a07.txt", "Messung-\u00fc.txt", "x" * 251 + ".txt",
                     "\u00fc" * 125 + ".txt"):
            record = os.path.join(folder, name)
            write_record(record, 20)
            with Player("--paused", record=record) as p:
                p.key(p.original, "Right", frame=2)
                for key in ("1", "2", "Return"):
                    type_key(p.run, p.original, key)
                p.wait_title(r" - frame 12/20, ")
                p.key(p.undistorted, "Left", frame=11)
                p.key(p.undistorted, "Home", frame=1)
                # Closed from outside, "Original image" ends the player as Q does.
                p.run.xdotool("windowclose", p.original)
                status = p.run.viewer.process.wait(15)
                check(status == 0, "%r: status %d after Original image was closed" % (name, status))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def every_way_out():
    # Losing the display while playing: status 1, no abort.
    with Player("--loop", "--fps", "200", frames=40) as p:
        time.sleep(0.5)
        p.run.display.stop()
        status = p.run.viewer.process.wait(15)
        errors = p.run.viewer.errors.text()
        check(status == 1 and "terminate" not in errors, "after the display went: status %d, %r" % (status, errors))
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        with Player("--paused") as p:
            p.run.viewer.process.send_signal(number)
            check(p.run.viewer.process.wait(15) == 0, "signal %d does not end the player like Q" % number)
    with Player("--paused") as p:
        p.run.xdotool("windowclose", p.cloud)
        check(p.run.viewer.process.wait(15) == 0, "closing the point cloud does not end the player")


if __name__ == "__main__":
    scenario_table({
        "steps_and_seeks_show_the_recorded_values": steps_and_seeks_show_the_recorded_values,
        "go_to_a_frame_and_a_pixel_over_time": go_to_a_frame_and_a_pixel_over_time,
        "save_writes_what_the_exporter_writes": save_writes_what_the_exporter_writes,
        "plays_at_the_rate_asked": plays_at_the_rate_asked,
        "damaged_frames_are_one_frame_each": damaged_frames_are_one_frame_each,
        "structural_damage_costs_its_own_lines": structural_damage_costs_its_own_lines,
        "shift_click_measures_in_space": shift_click_measures_in_space,
        "a_colour_range_rescales_and_is_told": a_colour_range_rescales_and_is_told,
        "two_recordings_side_by_side": two_recordings_side_by_side,
        "damaged_tail_and_one_frame": damaged_tail_and_one_frame,
        "a_growing_recording_is_followed": a_growing_recording_is_followed,
        "every_way_out": every_way_out,
        "every_key_counts_and_paused_is_quiet": every_key_counts_and_paused_is_quiet,
        "two_players_on_one_display": two_players_on_one_display,
        "plays_a_store_at_its_recorded_pace": plays_a_store_at_its_recorded_pace,
        "timed_stores_are_reviewed_truly": timed_stores_are_reviewed_truly,
        "a_rig_plays_in_step": a_rig_plays_in_step,
        "a_live_rig_pauses_rewinds_and_records": a_live_rig_pauses_rewinds_and_records,
        "a_store_being_recorded_is_followed": a_store_being_recorded_is_followed,
        "every_key_acts_whatever_the_file_is_called": every_key_acts_whatever_the_file_is_called,
        "a_file_is_followed_by_its_size_whatever_its_clock": a_file_is_followed_by_its_size_whatever_its_clock,
        "range_export_is_the_exporter": range_export_is_the_exporter,
    })
