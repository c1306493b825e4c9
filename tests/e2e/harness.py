"""Runs the real viewer against the real simulator on a private Xvfb display."""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

BUILD = os.environ.get("RANGEVIEW_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
# Set to a Windows build folder, the viewer runs from there under wine; the
# simulator and the probes stay the Linux ones of BUILD.
WINDOWS_BUILD = os.environ.get("RANGEVIEW_WINDOWS_BUILD")


def viewer_command(program):
    if WINDOWS_BUILD:
        return ["wine", os.path.join(WINDOWS_BUILD, program + ".exe")]
    return [os.path.join(BUILD, program)]

HELP = ("Key help:\n"
        "  [A]  Zoom out point cloud.\n"
        "  [D]  Zoom in point cloud.\n"
        "  [O]  Record distance and amp data.\n"
        "  [P]  Pause data record.\n"
        "  [H]  Print key help.\n"
        "  [Q]  Quit.\n"
        "Vision help:\n"
        "  [Z]  Top view.\n"
        "  [X]  Left side view.\n"
        "  [C]  Oblique view (from upper left).\n"
        "  [R]  Reset observation position (default is device's position).\n")
CONNECTED = "Conneting ...\nDevice conneted!\n"
# Nothing listens on the simulator's port: the second line after the failure.
NO_SENSOR_HINT = "Tried 127.0.0.1, port 50660 (Connection refused): the simulator on this machine; start rangesim first.\n"
STARTED = "Start processing ...\n" + HELP
ENTER = "Press ENTER to exit.\n"
STOPPED = "Device is successfully stopped and disconnected!\n" + ENTER


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


class Lines:
    """Collects a child's output lines in a thread, so waits never block."""

    def __init__(self, stream):
        self.lines = []
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self.thread.start()

    def _read(self, stream):
        for line in iter(stream.readline, ""):
            with self.lock:
                self.lines.append(line)

    def text(self):
        with self.lock:
            return "".join(self.lines)

    def wait_for(self, pattern, timeout=15):
        deadline = time.time() + timeout
        while time.time() < deadline:
            found = re.search(pattern, self.text())
            if found:
                return found
            time.sleep(0.02)
        fail("timed out waiting for %r; got:\n%s" % (pattern, self.text()))


class Display:
    def __init__(self, size="1600x1200x24"):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", size, "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read_end, 16)
            if not chunk:
                fail("Xvfb did not start")
            number += chunk
        os.close(read_end)
        self.name = ":" + number.decode().strip()

    def stop(self):
        self.process.terminate()
        self.process.wait()


class Simulator:
    def __init__(self, *args):
        self.process = subprocess.Popen([os.path.join(BUILD, "rangesim"), "--once"] + list(args),
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.log = Lines(self.process.stdout)
        self.log.wait_for("listening on")

    def commands(self):
        return re.findall(r"rangesim: command (\S+)", self.log.text())

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()


class Viewer:
    def __init__(self, display, program="rangeview", env=None, cwd=None, read_output=True, file_size_limit=None,
                 args=()):
        environment = dict(os.environ)
        self.runtime = tempfile.mkdtemp(prefix="rangeview-xdg-")
        environment.update({"DISPLAY": display.name if display else "", "XDG_RUNTIME_DIR": self.runtime})
        environment.update(env or {})
        self.own_cwd = cwd is None
        self.cwd = cwd or tempfile.mkdtemp(prefix="rangeview-run-")
        def limit():  # as ulimit -f, or a service's LimitFSIZE
            import resource
            hard = resource.getrlimit(resource.RLIMIT_FSIZE)[1]
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, hard))
        self.process = subprocess.Popen(viewer_command(program) + list(args), stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                        env=environment, cwd=self.cwd,
                                        preexec_fn=limit if file_size_limit else None)
        # Without a reader thread the test may close its end of the output
        # pipe, as a console that goes away does.
        self.output = Lines(self.process.stdout) if read_output else None
        self.errors = Lines(self.process.stderr)

    def interrupt(self):
        self.process.send_signal(signal.SIGINT)

    def waiting_for_enter(self, timeout=20):
        self.output.wait_for(re.escape(ENTER), timeout)
        time.sleep(0.2)
        check(self.process.poll() is None, "the viewer ended without waiting for ENTER")

    def press_enter(self, timeout=15):
        self.process.stdin.write("\n")
        self.process.stdin.flush()
        return self.process.wait(timeout)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        shutil.rmtree(self.runtime, ignore_errors=True)
        if self.own_cwd:
            shutil.rmtree(self.cwd, ignore_errors=True)


class Run:
    """One scenario: a display, optionally a simulator, and the viewer."""

    def __init__(self, sim_args=None, program="rangeview", env=None, cwd=None, display=True, read_output=True,
                 file_size_limit=None, screen="1600x1200x24", args=()):
        self.display = self.sim = self.viewer = None
        try:
            self.display = Display(screen) if display else None
            self.sim = Simulator(*sim_args) if sim_args is not None else None
            self.viewer = Viewer(self.display, program, env, cwd, read_output, file_size_limit, args)
        except BaseException:
            self._stop_all()
            raise

    def _stop_all(self):
        for part in (self.viewer, self.sim, self.display):
            if part:
                part.stop()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self._stop_all()
        if exc[0] is not None and exc[0] is not SystemExit:
            return False
        if exc[0] is SystemExit and exc[1].code not in (0, None):
            if self.viewer.output:
                print("--- viewer output ---\n" + self.viewer.output.text())
            print("--- viewer errors ---\n" + self.viewer.errors.text()[-3000:])
            if self.sim:
                print("--- simulator log ---\n" + self.sim.log.text())
        return False

    def xdotool(self, *args):
        env = dict(os.environ, DISPLAY=self.display.name)
        return subprocess.run(["xdotool"] + [str(a) for a in args], env=env, check=True,
                              stdout=subprocess.PIPE, text=True).stdout

    def window(self, name, timeout=15):
        deadline = time.time() + timeout
        while time.time() < deadline:
            env = dict(os.environ, DISPLAY=self.display.name)
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % name],
                                   env=env, stdout=subprocess.PIPE, text=True).stdout.split()
            if found:
                return found[0]
            time.sleep(0.1)
        fail("no window named %r" % name)


def open_windows(run):
    """Waits for start-up and the three windows; returns them as
    (original, undistorted, point cloud) with the image windows moved apart,
    since without a window manager they open on top of each other."""
    run.viewer.output.wait_for("Start processing")
    original = run.window("Original image")
    undistorted = run.window("Undistorted image")
    cloud = run.window("Point Cloud")
    run.xdotool("windowmove", "--sync", undistorted, 0, 150)
    run.xdotool("windowmove", "--sync", original, 0, 0)
    time.sleep(1.0)
    return original, undistorted, cloud


def type_key(run, window, key):
    run.xdotool("windowfocus", "--sync", window)
    run.xdotool("key", key)


def expect_transcript(viewer, expected):
    got = viewer.output.text()
    check(got == expected, "console transcript differs.\n--- expected ---\n%s--- got ---\n%s" % (expected, got))


def scenario_table(scenarios):
    """Runs the scenario named on the command line."""
    name = sys.argv[1] if len(sys.argv) > 1 else ""
    if name not in scenarios:
        fail("unknown scenario %r; known: %s" % (name, ", ".join(sorted(scenarios))))
    scenarios[name]()
    print("PASS: " + name)


class Screen:
    """A screenshot of the whole display, read as RGB pixels."""

    def __init__(self, run):
        env = dict(os.environ, DISPLAY=run.display.name)
        data = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], env=env, check=True,
                              stdout=subprocess.PIPE).stdout
        header = []
        position = 0
        while len(header) < 4:
            while data[position:position + 1].isspace():
                position += 1
            end = position
            while not data[end:end + 1].isspace():
                end += 1
            header.append(data[position:end])
            position = end
        self.width, self.height = int(header[1]), int(header[2])
        self.pixels = data[position + 1:]

    def at(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.pixels[i:i + 3])

    def region(self, x, y, w, h):
        return b"".join(self.pixels[3 * ((y + j) * self.width + x):3 * ((y + j) * self.width + x + w)]
                        for j in range(h))


def window_origin(run, window):
    out = run.xdotool("getwindowgeometry", "--shell", window)
    values = dict(line.split("=") for line in out.split())
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def close_window(run, window):
    """Sends WM_DELETE_WINDOW, as a window manager's close button does."""
    from Xlib import X, display as xdisplay, protocol
    d = xdisplay.Display(run.display.name)
    w = d.create_resource_object("window", int(window))
    delete = d.intern_atom("WM_DELETE_WINDOW")
    event = protocol.event.ClientMessage(window=w, client_type=d.intern_atom("WM_PROTOCOLS"),
                                         data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    w.send_event(event, event_mask=X.NoEventMask)
    d.sync()  # a round trip: the server has handled the request before we hang up
    d.close()


def color_of(v):
    """The colour ramp as (red, green, blue), in integers: v * 4.25 == v * 17 / 4."""
    if v == 0:
        return (0, 0, 0)
    if v <= 60:
        return (0, 0, v * 17 // 4)
    if v <= 120:
        return (0, (v - 60) * 17 // 4, 255)
    if v <= 180:
        return (0, 255, (1020 - (v - 120) * 17) // 4)
    if v <= 240:
        return ((v - 180) * 17 // 4, 255, 0)
    if v <= 300:
        return (255, (1020 - (v - 240) * 17) // 4, 0)
    return (255, 0, 0)


def probe_pixel(frame, row, column):
    out = subprocess.run([os.path.join(BUILD, "frame_probe"), "pixel", str(frame), str(row), str(column)],
                         check=True, stdout=subprocess.PIPE, text=True).stdout.split()
    return int(out[0]), int(out[1])


BLOCK_LINES = 75


def check_recording(path, min_blocks):
    """Checks the file's form here and its contents with frame_probe: whole
    CR LF lines, whole frame blocks, and consecutive frames of the scene as
    sent. Returns (first frame, number of blocks)."""
    data = open(path, "rb").read()
    check(data.endswith(b"\r\n"), "the file does not end with a whole line")
    lines = data.split(b"\r\n")[:-1]
    check(b"\n" not in b"".join(lines), "a line end is not CR LF")
    check(len(lines) % BLOCK_LINES == 0, "%d lines are not whole frame blocks" % len(lines))
    for b in range(len(lines) // BLOCK_LINES):
        block = lines[b * BLOCK_LINES:(b + 1) * BLOCK_LINES]
        check(block[0] == b"Distance:" and block[25] == b"Amp:" and block[50] == b"Rawdist:",
              "block %d has wrong section lines" % b)
        for line in block[1:25] + block[26:50] + block[51:]:
            check(line.count(b" ") == 320 and line.endswith(b" "), "a value line is not 320 values each with a space")
    probe = subprocess.run([os.path.join(BUILD, "frame_probe"), "frames", path], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True)
    check(probe.returncode == 0, "the recording is not the frames as sent: " + probe.stderr)
    first, blocks = (int(v) for v in probe.stdout.split())
    check(blocks == len(lines) // BLOCK_LINES, "frame_probe counted %d blocks" % blocks)
    check(blocks >= min_blocks, "only %d frame blocks recorded" % blocks)
    return first, blocks


class SmallDisk:
    """A tmpfs of `size` mounted for the test; the test is skipped (77)
    where it cannot be mounted (not root, no mount namespace)."""

    def __init__(self, size):
        self.path = tempfile.mkdtemp(prefix="rangeview-full-")
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", self.path],
                          stderr=subprocess.DEVNULL).returncode != 0:
            os.rmdir(self.path)
            print("SKIP: cannot mount a tmpfs here")
            sys.exit(77)

    def __enter__(self):
        return self.path

    def __exit__(self, *exc):
        subprocess.run(["umount", self.path])
        os.rmdir(self.path)


def telling_value(frame, section, row, column):
    """The value of a made-up recording at frame, section (0 distance, 1
    amplitude, 2 raw), row and column: each tells where it is."""
    return (frame * 1009 + section * 101 + row * 31 + column * 7) % 4000 + 1


def write_telling_record(path, frames, tail=b""):
    with open(path, "wb") as out:
        for f in range(frames):
            for s, title in enumerate((b"Distance:", b"Amp:", b"Rawdist:")):
                out.write(title + b"\r\n")
                for r in range(24):
                    out.write(b"".join(b"%d " % telling_value(f, s, r, c) for c in range(320)) + b"\r\n")
        out.write(tail)


def write_compared(path, frames, nearer, hole):
    """The made-up recording with its distances `nearer` units nearer in row 3 and none at pixel `hole`."""
    with open(path, "wb") as out:
        for f in range(frames):
            for s, title in enumerate((b"Distance:", b"Amp:", b"Rawdist:")):
                out.write(title + b"\r\n")
                for r in range(24):
                    row = [telling_value(f, s, r, c) for c in range(320)]
                    if s == 0 and r == 3:
                        row = [v - nearer for v in row]
                    if s == 0 and (hole[1], f) == (r, 0):
                        row[hole[0]] = 0
                    out.write(b"".join(b"%d " % v for v in row) + b"\r\n")
    os.utime(path, (time.time() - 60, time.time() - 60))


def find_window(run, name, timeout=15):
    """The run's visible window whose title is `name` followed by " - " and its state."""
    env = dict(os.environ, DISPLAY=run.display.name)
    for _ in range(timeout * 10):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s - " % name], env=env,
                               stdout=subprocess.PIPE, text=True).stdout.split()
        if found:
            return found[0]
        time.sleep(0.1)
    fail("no window %s" % name)


def wait_for_title(run, window, pattern, timeout=10):
    """The window's title once it matches `pattern`."""
    for _ in range(timeout * 20):
        title = run.xdotool("getwindowname", window).strip()
        if re.search(pattern, title):
            return title
        time.sleep(0.05)
    fail("the title never matched %r: %r" % (pattern, run.xdotool("getwindowname", window).strip()))


def utf8_title(run, window):
    """The window's _NET_WM_NAME, the title in UTF-8 as the toolkit (or wine) set it: WM_NAME, which
    xdotool reads, holds only what the locale's encoding can (wine writes U+FF1A there as ':')."""
    from Xlib import display as xdisplay
    shown = xdisplay.Display(run.display.name)
    try:
        name = shown.create_resource_object("window", int(window)).get_full_property(
            shown.intern_atom("_NET_WM_NAME"), shown.intern_atom("UTF8_STRING"))
        return name.value.decode("utf-8") if name is not None else ""
    finally:
        shown.close()
