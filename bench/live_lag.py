"""How far behind a paced sensor the viewer's screen falls.

A sensor of our own, paced like the real one, sends frames on a fixed
schedule from the moment it is started; a frame whose turn has come waits
in the sender while the link is full. Every 0.2 s after a 2 s warm-up the
lag is sampled, in frames:

    frames due by the schedule - frames handed to the link
    + (bytes handed to the link but not sent yet
       + bytes waiting in the viewer's receive queue) / frame size

that is, the frames due that the viewer has not taken yet. (The send
queue's whole length would count each frame twice on loopback: its bytes
stay unacknowledged while they wait in the viewer's queue.) A viewer that
keeps pace shows 0 to 1 (a frame is taken within a millisecond or two of
its sending); one that stalls lets the frames pile up in the link, and a
full link holds the sender back. Each run prints the worst and the median
sample, and the share of a core the viewer used; several viewer builds
given on the command line are run in turn, round after round, so they
share the machine's mood.

    python3 bench/live_lag.py [--runs N] [--seconds S] [--fps 60,250]
                              [--windows small,4k] VIEWER [VIEWER...]

Needs Xvfb and xdotool; the port is the viewer's built-in one (50660 on
127.0.0.1), so nothing else may listen there meanwhile.
"""
import argparse
import fcntl
import math
import multiprocessing
import os
import select
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from bench_gui import cpu_seconds, stop_viewer, xdotool  # noqa: E402
from harness import Display  # noqa: E402

PORT = 50660
COMMAND = 50
FRAME_BYTES = 2 * 320 * 24 * 2 + 3
WARM_UP = 2.0
SAMPLE_EVERY = 0.2
SIOCOUTQNSD = 0x894B  # bytes in a socket's send queue not sent yet
SCREENS = {"small": ("1600x1200x24", None), "4k": ("3840x2160x24", (3840, 2160))}


def sensor_frame():
    """A plausible frame: a slanted wall with a few pixels unmeasured."""
    distance = bytearray()
    amplitude = bytearray()
    for row in range(24):
        for column in range(320):
            d = 0 if (row * 320 + column) % 97 == 0 else 800 + column * 3 + row * 5
            distance += d.to_bytes(2, "little")
            amplitude += (200 + (column ^ row) % 300).to_bytes(2, "little")
    return bytes(distance + amplitude + b"\0\0\0")


class PacedSensor:
    """Answers the viewer's commands and, after the start command, sends
    frame i at start + i / fps, never skipping one. It runs in a process of
    its own, so the sampling never delays a frame; the start time and the
    bytes handed to the link are shared with the sampler."""

    def __init__(self, fps, port=PORT):
        self.fps = fps
        self.port = port
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", port))
        self.listener.listen(1)
        self.started_at = multiprocessing.Value("d", -1.0, lock=False)
        self.asks, self.answers = multiprocessing.Pipe()
        self.process = multiprocessing.Process(target=self._serve, daemon=True)
        self.process.start()
        self.listener.close()

    @property
    def streaming(self):
        return self.started_at.value >= 0

    def lag(self):
        """Asks the sender, at one moment, for the bytes it has handed to
        the link and those of them the link has not sent yet, and reads the
        bytes waiting in the viewer's receive queue."""
        self.asks.send(None)
        now, sent, unsent = self.asks.recv()
        behind = math.floor((now - self.started_at.value) * self.fps) + 1 - sent / FRAME_BYTES
        return max(0.0, behind) + (unsent + viewer_queue(self.port)) / FRAME_BYTES

    def due(self):
        """The frames the schedule has sent by now, counted from 1."""
        return math.floor((time.monotonic() - self.started_at.value) * self.fps) + 1

    def stop(self):
        self.process.kill()
        self.process.join()

    def _serve(self):
        frame = sensor_frame()
        link, _ = self.listener.accept()
        self.listener.close()
        link.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        link.setblocking(False)
        pending = b""
        started = None
        sent = 0
        while True:
            now = time.monotonic()
            due = math.floor((now - started) * self.fps) + 1 if started is not None else 0
            want = sent < due * FRAME_BYTES
            if want or started is None:
                timeout = 0.05
            else:
                timeout = max(0.0, started + due / self.fps - now)
            readable, writable, _ = select.select([link, self.answers], [link] if want else [], [], timeout)
            if self.answers in readable:
                self.answers.recv()
                unsent = struct.unpack("i", fcntl.ioctl(link.fileno(), SIOCOUTQNSD, b"\0" * 4))[0]
                self.answers.send((time.monotonic(), sent, unsent))
            if link in readable:
                try:
                    data = link.recv(4096)
                except ConnectionError:
                    return
                if not data:
                    return
                pending += data
                while len(pending) >= COMMAND:
                    command, pending = pending[:COMMAND].decode().strip(), pending[COMMAND:]
                    if command.startswith("roi"):
                        link.sendall(b"ok\r\n")
                    elif command.startswith("getDistance"):
                        started = time.monotonic()
                        self.started_at.value = started
                    elif command == "join":
                        started = None
                    elif command == "disconnect":
                        link.close()
                        return
            if writable:
                try:
                    n = link.send(frame[sent % FRAME_BYTES:])
                except BlockingIOError:
                    n = 0
                except ConnectionError:
                    return
                sent += n


def viewer_queue(port=PORT):
    """Bytes waiting in the viewer's receive queue of the established link
    on `port`, from the kernel's table."""
    with open("/proc/net/tcp") as table:
        next(table)
        for row in table:
            fields = row.split()
            if fields[3] == "01" and int(fields[2].split(":")[1], 16) == port:
                return int(fields[4].split(":")[1], 16)
    return 0


def wait_for_windows(display, deadline):
    names = ("Original image", "Undistorted image", "Point Cloud")
    found = {}
    while time.monotonic() < deadline and len(found) < len(names):
        for name in names:
            ids = xdotool("search", "--onlyvisible", "--name", "^%s$" % name, display=display.name).split()
            if ids:
                found[name] = ids[0]
        time.sleep(0.1)
    return list(found.values())


def one_run(viewer, fps, windows, seconds, every=SAMPLE_EVERY):
    screen, size = SCREENS[windows]
    display = Display(screen)
    sensor = PacedSensor(fps)
    runtime = tempfile.mkdtemp(prefix="rangeview-xdg-")
    work = tempfile.mkdtemp(prefix="rangeview-lag-")
    log = open(os.path.join(work, "viewer.log"), "w")
    process = None
    samples = []
    try:
        process = subprocess.Popen([os.path.abspath(viewer)], stdin=subprocess.PIPE, stdout=log,
                                   stderr=subprocess.STDOUT, cwd=work,
                                   env=dict(os.environ, DISPLAY=display.name, XDG_RUNTIME_DIR=runtime))
        found = wait_for_windows(display, time.monotonic() + 20)
        if len(found) < 3 or not sensor.streaming:
            with open(os.path.join(work, "viewer.log")) as said:
                raise RuntimeError("%s: %d of 3 windows, %s; the viewer said:\n%s" % (
                    viewer, len(found), "streaming" if sensor.streaming else "the sensor was not started", said.read()))
        if size:
            for window in found:
                xdotool("windowsize", window, *size, display=display.name)
        began = time.monotonic()
        time.sleep(WARM_UP)
        cpu_before, sampling_began = cpu_seconds(process.pid), time.monotonic()
        while time.monotonic() - began < WARM_UP + seconds:
            samples.append(sensor.lag())
            time.sleep(every)
        cpu = (cpu_seconds(process.pid) - cpu_before) / (time.monotonic() - sampling_began)
    finally:
        if process is not None:
            stop_viewer(process, 30)
        sensor.stop()
        display.stop()
        log.close()
        subprocess.run(["rm", "-rf", runtime, work])
    return samples, cpu


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=8.0)
    parser.add_argument("--fps", default="60,250")
    parser.add_argument("--windows", default="small,4k")
    parser.add_argument("--every", type=float, default=SAMPLE_EVERY, help="seconds between samples")
    parser.add_argument("viewers", nargs="+")
    args = parser.parse_args()
    print("lag in frames behind a paced sensor, sampled every %.2f s for %.0f s after %.0f s; worst and median a run"
          % (args.every, args.seconds, WARM_UP))
    for windows in args.windows.split(","):
        for fps in (float(f) for f in args.fps.split(",")):
            results = {viewer: [] for viewer in args.viewers}
            for _ in range(args.runs):
                for viewer in args.viewers:
                    samples, cpu = one_run(viewer, fps, windows, args.seconds, args.every)
                    results[viewer].append((max(samples), statistics.median(samples), cpu))
            for viewer in args.viewers:
                runs = results[viewer]
                print("%-5s windows, %3.0f frames/s, %s:" % (windows, fps, viewer))
                print("    worst  " + " ".join("%6.1f" % w for w, _, _ in runs))
                print("    median " + " ".join("%6.1f" % m for _, m, _ in runs))
                print("    cpu %   " + " ".join("%6.0f" % (100 * c) for _, _, c in runs))
            sys.stdout.flush()


if __name__ == "__main__":
    main()
