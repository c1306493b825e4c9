"""Live links: every failure an exception of its own kind, several sensors at once, frames that know their time."""
import os
import signal
import socket
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import rangeview

from simulator import Simulator, free_port


@pytest.mark.parametrize("sim_args, error, message, frames_first", [
    (["--stall"], TimeoutError, r"recv failed: 11$", 0),
    (["--close-after", "3"], ConnectionAbortedError, r"recv failed: 0$", 3),
    (["--reset-after", "3"], ConnectionResetError, r"recv failed: 104$", 3),
])
def test_a_failing_link_raises_its_kind_and_stops_the_sensor(capfd, sim_args, error, message, frames_first):
    sim = Simulator("--fps", "100", *sim_args)
    try:
        with rangeview.connect("127.0.0.1", sim.port) as link:
            for _ in range(frames_first):
                next(link)
            with pytest.raises(error, match=message):
                next(link)
            with pytest.raises(StopIteration):
                next(link)  # the link is closed now
        if sim_args == ["--stall"]:
            assert sim.commands()[-2:] == ["join", "disconnect"]
    finally:
        sim.stop()
    assert capfd.readouterr() == ("", "")  # nothing on C's stdout or stderr


def test_a_sensor_that_does_not_answer_the_start_commands_raises(capfd):
    with pytest.raises(ConnectionRefusedError, match=r"Connect device failed! \(127.0.0.1:\d+: "):
        rangeview.connect("127.0.0.1", free_port())
    sim = Simulator("--no-roi-reply")
    try:
        started = time.monotonic()
        with pytest.raises(TimeoutError, match="no reply to the ROI command"):
            rangeview.connect("127.0.0.1", sim.port)
        assert 4.5 < time.monotonic() - started < 7
        assert sim.commands()[-2:] == ["join", "disconnect"]
    finally:
        sim.stop()
    assert capfd.readouterr() == ("", "")


def test_two_sensors_at_once_each_with_its_own_frames_and_file(tmp_path):
    moving, still = Simulator("--fps", "100"), Simulator("--fps", "100", "--static")
    got = {}

    def read(sim, name):
        frames = []
        with rangeview.connect("127.0.0.1", sim.port, record=tmp_path / name) as link:
            for frame in link:
                frames.append(frame)
                if len(frames) == 40:
                    break
        got[name] = frames

    try:
        # Two links in one thread, interleaved, then two threads.
        with rangeview.connect("127.0.0.1", moving.port) as a, rangeview.connect("127.0.0.1", still.port) as b:
            pairs = [(next(a), next(b)) for _ in range(10)]
        assert all(np.array_equal(fb.raw, pairs[0][1].raw) for _, fb in pairs)
        assert not np.array_equal(pairs[0][0].raw, pairs[9][0].raw)
        moving.stop(), still.stop()
        moving, still = Simulator("--fps", "100"), Simulator("--fps", "100", "--static")
        threads = [threading.Thread(target=read, args=(moving, "moving.txt")),
                   threading.Thread(target=read, args=(still, "still.txt"))]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        assert moving.commands()[-2:] == still.commands()[-2:] == ["join", "disconnect"]
    finally:
        moving.stop(), still.stop()
    for name in ("moving.txt", "still.txt"):
        with rangeview.open(tmp_path / name, strict=True) as rec:
            # Every frame received is recorded: the receiver may have had the next one before the link closed.
            assert 40 <= len(rec) <= 42
            for i in (0, 17, 39):
                assert np.array_equal(rec[i].raw, got[name][i].raw)
                assert np.array_equal(rec[i].distance, got[name][i].distance)
    assert all(np.array_equal(f.raw, got["still.txt"][0].raw) for f in got["still.txt"])
    assert not np.array_equal(got["moving.txt"][0].raw, got["moving.txt"][39].raw)


def test_frames_know_their_time_and_the_frames_lost_before_them():
    sim = Simulator("--fps", "100", "--drop-every", "5")
    try:
        with rangeview.connect("127.0.0.1", sim.port) as link:
            frames = [next(link) for _ in range(80)]
            now = time.monotonic()
            stats = link.stats
    finally:
        sim.stop()
    times = [f.time for f in frames]
    assert all(b > a for a, b in zip(times, times[1:]))
    assert 0 <= now - times[-1] < 0.5
    # Every fifth slot of the schedule is left out: one frame lost for every four sent.
    lost = sum(f.lost for f in frames[1:])
    assert abs(lost - 79 / 4) <= 2, [f.lost for f in frames]
    assert abs(stats["lost"] - 79 / 4) <= 3 and stats["frames"] >= 80
    assert 7 < stats["median_gap_ms"] < 13 and 70 < stats["rate"] < 90


def test_a_bad_record_path_opens_nothing(tmp_path):
    class Failing:
        def __fspath__(self):
            raise RuntimeError("no path today")

    sim = Simulator("--fps", "100")
    try:
        with pytest.raises(RuntimeError, match="no path today"):
            rangeview.connect("127.0.0.1", sim.port, record=Failing())
        (tmp_path / "taken.txt").write_text("an earlier recording")
        with pytest.raises(FileExistsError):
            rangeview.connect("127.0.0.1", sim.port, record=tmp_path / "taken.txt")
        assert (tmp_path / "taken.txt").read_text() == "an earlier recording"
    finally:
        sim.stop()
    sim = Simulator("--fps", "100")
    try:
        with rangeview.connect("127.0.0.1", sim.port) as link:
            next(link)
        assert sim.commands()[-2:] == ["join", "disconnect"]
    finally:
        sim.stop()


def test_a_full_disk_raises_in_the_loop_with_whole_frames_kept(tmp_path):
    disk = tmp_path / "small"
    disk.mkdir()
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", str(disk)],
                      stderr=subprocess.DEVNULL).returncode != 0:
        pytest.skip("cannot mount a tmpfs here")
    sim = Simulator("--fps", "200")
    try:
        given = 0
        with pytest.raises(OSError) as raised:
            with rangeview.connect("127.0.0.1", sim.port, record=disk / "full.txt") as link:
                for _ in link:
                    given += 1
        assert raised.value.errno == 28 and "cut back to its" in str(raised.value)
        assert sim.commands()[-2:] == ["join", "disconnect"]
        with rangeview.open(disk / "full.txt", strict=True) as rec:
            assert 10 < len(rec) == given
    finally:
        sim.stop()
        subprocess.run(["umount", str(disk)])


def test_ctrl_c_while_waiting_for_the_roi_reply():
    sim = Simulator("--no-roi-reply")
    script = ("import rangeview, sys\n"
              "print('connecting', flush=True)\n"
              "rangeview.connect('127.0.0.1', %d)\n" % sim.port)
    try:
        child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 text=True, env=dict(os.environ))
        assert child.stdout.readline() == "connecting\n"
        time.sleep(0.5)
        interrupted = time.monotonic()
        child.send_signal(signal.SIGINT)
        _, errors = child.communicate(timeout=10)
        assert time.monotonic() - interrupted < 0.8  # 0.2 s, and the 0.3 s wait for the sensor's close
        assert "KeyboardInterrupt" in errors
        assert sim.commands()[-2:] == ["join", "disconnect"]
    finally:
        sim.stop()


def run_child(script, signal_number, after=0.5):
    """Runs `script` in a child Python; once it printed its first line,
    sends it `signal_number` and returns (status, stderr, seconds it took to end)."""
    child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
    child.stdout.readline()
    time.sleep(after)
    sent = time.monotonic()
    child.send_signal(signal_number)
    _, errors = child.communicate(timeout=15)
    return child.returncode, errors, time.monotonic() - sent


LIVE_LOOP = ("import rangeview, signal\n"
             "%s"
             "with rangeview.connect('127.0.0.1', %d) as link:\n"
             "    print('streaming', flush=True)\n"
             "    for frame in link: pass\n")


@pytest.mark.parametrize("signal_number, status", [(signal.SIGTERM, 143), (signal.SIGHUP, 129)])
def test_a_stop_signal_during_a_live_loop_stops_the_sensor(signal_number, status):
    sim = Simulator("--fps", "100")
    try:
        returncode, errors, took = run_child(LIVE_LOOP % ("", sim.port), signal_number)
        assert returncode == status, errors
        assert took < 1.0
        assert sim.commands()[-2:] == ["join", "disconnect"]
    finally:
        sim.stop()


def test_a_handler_of_the_scripts_own_is_left_alone():
    sim = Simulator("--fps", "100")
    own = ("stopped = []\n"
           "signal.signal(signal.SIGTERM, lambda *a: stopped.append(1))\n")
    script = LIVE_LOOP % (own, sim.port) + "print('after')\n"
    script = script.replace("for frame in link: pass", "for frame in link:\n        if stopped: break")
    try:
        returncode, errors, _ = run_child(script, signal.SIGTERM)
        assert returncode == 0, errors
        assert sim.commands()[-2:] == ["join", "disconnect"]
    finally:
        sim.stop()
    sim = Simulator("--fps", "100")
    try:
        with rangeview.connect("127.0.0.1", sim.port):
            assert signal.getsignal(signal.SIGTERM) is not signal.SIG_DFL
        assert signal.getsignal(signal.SIGTERM) is signal.SIG_DFL  # given back with the last link
    finally:
        sim.stop()


def test_an_abort_still_stops_the_sensor():
    sim = Simulator("--fps", "100")
    script = ("import os, rangeview\n"
              "link = rangeview.connect('127.0.0.1', %d)\n"
              "next(link)\n"
              "print('streaming', flush=True)\n"
              "os.abort()\n" % sim.port)
    try:
        child = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=15)
        assert child.returncode == -signal.SIGABRT
        assert sim.commands()[-2:] == ["join", "disconnect"]
    finally:
        sim.stop()


def test_ctrl_c_while_connecting():
    # A listener whose queue is full: a connect to it waits for the whole
    # time-out.
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(0)
    port = listener.getsockname()[1]
    fillers = []
    for _ in range(3):
        filler = socket.socket()
        filler.setblocking(False)
        filler.connect_ex(("127.0.0.1", port))
        fillers.append(filler)
    script = ("import rangeview\n"
              "print('connecting', flush=True)\n"
              "rangeview.connect('127.0.0.1', %d)\n" % port)
    try:
        returncode, errors, took = run_child(script, signal.SIGINT)
        assert "KeyboardInterrupt" in errors and returncode != 0
        assert took < 0.5
    finally:
        for s in fillers + [listener]:
            s.close()
