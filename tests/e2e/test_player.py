"""rangeview-play on real windows, with the recording as the oracle."""
import filecmp
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

from harness import BUILD, Run, check, scenario_table, type_key, telling_value as value, write_telling_record

FRAMES = 12


def write_record(path, frames=FRAMES, tail=b""):
    write_telling_record(path, frames, tail)


class Player:
    """The player on a recording of its own, its windows moved apart."""

    def __init__(self, *args, frames=FRAMES, tail=b""):
        self.folder = tempfile.mkdtemp(prefix="rangeview-play-")
        self.record = os.path.join(self.folder, "rec.txt")
        write_record(self.record, frames, tail)
        self.run = Run(program="rangeview-play", cwd=self.folder, args=[self.record] + list(args))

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

    def window(self, name):
        env = dict(os.environ, DISPLAY=self.run.display.name)
        for _ in range(150):
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s - " % name], env=env,
                                   stdout=subprocess.PIPE, text=True).stdout.split()
            if found:
                return found[0]
            time.sleep(0.1)
        check(False, "no window %s" % name)

    def title(self, window=None):
        return self.run.xdotool("getwindowname", window or self.original).strip()

    def frame(self, window=None):
        return int(re.search(r" - frame (\d+)/", self.title(window)).group(1))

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
        """A left click on image pixel (x, y); the value printed there."""
        before = len(self.run.viewer.output.text())
        self.run.xdotool("mousemove", "--window", window, 3 * x + 1, 3 * y + 1, "click", "1")
        pattern = re.compile(r"Frame (\d+)\nSelect point: \((\d+), (\d+)\)\n  (\w+) data: (\d+)\n")
        for _ in range(100):
            got = pattern.search(self.run.viewer.output.text(), before)
            if got:
                return int(got.group(1)), (int(got.group(2)), int(got.group(3))), got.group(4), int(got.group(5))
            time.sleep(0.05)
        check(False, "no click was printed:\n" + self.run.viewer.output.text()[before:])

    def quit(self):
        type_key(self.run, self.original, "q")
        status = self.run.viewer.process.wait(15)
        check(status == 0, "status %d after Q" % status)


def steps_and_seeks_show_the_recorded_values():
    with Player("--paused", "--first", "5") as p:
        check(p.frame() == 5, "--first 5 shows frame %d" % p.frame())
        # The arrows in every window. Once an image window has been clicked,
        # its toolkit view keeps the arrows for itself; . and , act everywhere.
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
        # The trackbar under "Original image" seeks with the mouse: its
        # handle dragged to the end of the slider (which starts after the
        # label and the position: the handle's centre is 133 pixels in at 0).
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


def save_writes_what_the_exporter_writes():
    with Player("--paused", "--first", "7") as p:
        p.key(p.cloud, "s")
        p.run.viewer.output.wait_for(r"Saved .*frame_000007\.ply\n")
        saved = os.path.join(p.folder, "rec")
        exported = os.path.join(p.folder, "exported")
        subprocess.run([os.path.join(BUILD, "rangeview-export"), p.record, "--out", exported, "--first", "7",
                        "--last", "7"], check=True, capture_output=True)
        names = sorted(os.listdir(exported))
        check(sorted(os.listdir(saved)) == names, "saved %s, exported %s" % (os.listdir(saved), names))
        for name in names:
            check(filecmp.cmp(os.path.join(saved, name), os.path.join(exported, name), shallow=False),
                  "%s differs from the exporter's" % name)
        # Again: nothing is replaced, and the player says so.
        p.key(p.original, "s")
        p.run.viewer.output.wait_for(r"Not saved .*frame_000007\.ply: File exists\n")
        p.quit()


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
        p.key(p.undistorted, "space")
        paused = p.frame()
        time.sleep(0.6)
        check(p.frame() == paused and " paused at 5 fps" in p.title(), "Space does not pause: " + p.title())
        p.key(p.cloud, "l")
        check(", loop" not in p.title(), "L does not turn the loop off: " + p.title())
        p.key(p.cloud, "Escape")
        check(p.run.viewer.process.wait(15) == 0, "Esc does not end the player")


def damaged_tail_and_one_frame():
    # Whole frames, then a block cut short: played, and the damage said once.
    with Player("--paused", frames=4, tail=b"Distance:\r\n1 2 3\r\n") as p:
        p.key(p.cloud, "End", 4)
        p.key(p.cloud, "period", 4)
        errors = p.run.viewer.errors.text()
        check(errors.count("rangeview-play: ") == 1 and ":302: expected 320 values, found 3; playing the 4 whole "
              "frames before it" in errors, "the damage is not said once with its line:\n" + errors)
        p.quit()
    with Player(frames=1) as p:
        check(p.frame() == 1 and "frame 1/1" in p.title(), "a one-frame file: " + p.title())
        p.key(p.original, "period", 1)
        p.quit()
    # No recording at all: one line and status 1.
    folder = tempfile.mkdtemp(prefix="rangeview-play-")
    try:
        empty = os.path.join(folder, "empty.txt")
        open(empty, "wb").close()
        for path, said in ((os.path.join(folder, "missing.txt"), "No such file or directory"),
                           (empty, "holds no whole frame")):
            done = subprocess.run([os.path.join(BUILD, "rangeview-play"), path], capture_output=True, text=True,
                                  env=dict(os.environ, DISPLAY=os.environ.get("DISPLAY", ":0")), timeout=15)
            check(done.returncode in (1,) and done.stderr.count("\n") == 1 and said in done.stderr or
                  "no display" in done.stderr, "%s: status %d, %r" % (path, done.returncode, done.stderr))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def closing_a_window_or_a_signal_quits():
    with Player("--paused") as p:
        p.run.xdotool("windowclose", p.cloud)
        check(p.run.viewer.process.wait(15) == 0, "closing the point cloud does not end the player")
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        with Player("--paused") as p:
            p.run.viewer.process.send_signal(number)
            check(p.run.viewer.process.wait(15) == 0, "signal %d does not end the player like Q" % number)


scenario_table({
    "steps_and_seeks_show_the_recorded_values": steps_and_seeks_show_the_recorded_values,
    "save_writes_what_the_exporter_writes": save_writes_what_the_exporter_writes,
    "plays_at_the_rate_asked": plays_at_the_rate_asked,
    "damaged_tail_and_one_frame": damaged_tail_and_one_frame,
    "closing_a_window_or_a_signal_quits": closing_a_window_or_a_signal_quits,
})
