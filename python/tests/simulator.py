"""A simulator on a free loopback port of its own, for the module's tests."""
import os
import pathlib
import re
import socket
import subprocess

BUILD = pathlib.Path(os.environ.get("RANGEVIEW_BUILD", pathlib.Path(__file__).parents[2] / "build"))


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Simulator:
    def __init__(self, *args):
        self.port = free_port()
        self.process = subprocess.Popen([str(BUILD / "rangesim"), "--once", "--port", str(self.port)] + list(args),
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.lines = [self.process.stdout.readline()]  # "listening on ..."

    def commands(self):
        self.process.wait(10)
        log = "".join(self.lines) + self.process.stdout.read()
        return re.findall(r"rangesim: command (\S+)", log)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()


def record_frames(path, frames, *args):
    """A text recording of `frames` frames from a simulator started with `args`, through the module's own link."""
    import rangeview
    sim = Simulator(*args)
    try:
        with rangeview.connect("127.0.0.1", sim.port, record=path) as link:
            for _ in range(frames):
                next(link)
    finally:
        sim.stop()
    return path


def record_replayed(source, out, frames, fps):
    """rangeview-record keeps `frames` frames of the recording `source`, replayed by a simulator at `fps`,
    in `out` (text, or a store by its name); asserts that it ended well."""
    sim = Simulator("--fps", str(fps), "--replay", str(source))
    try:
        done = subprocess.run([str(BUILD / "rangeview-record"), "--port", str(sim.port), "--frames", str(frames),
                               "--out", str(out)], capture_output=True, text=True, timeout=120)
    finally:
        sim.stop()
    assert done.returncode == 0, done.stdout + done.stderr
    return out
