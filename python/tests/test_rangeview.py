"""The rangeview module against the C++ tools on the same files and the simulator."""
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

import rangeview

from simulator import BUILD, Simulator


@pytest.fixture(scope="module")
def recorded(tmp_path_factory):
    """Twelve frames of the simulator's scene, recorded by rangeview-record,
    under a name with U+FF1A in it."""
    folder = tmp_path_factory.mktemp("rec")
    path = folder / "2019-03-05 14\uff1a07\uff1a09.txt"
    sim = Simulator("--fps", "100")
    try:
        subprocess.run([str(BUILD / "rangeview-record"), "--port", str(sim.port), "--frames", "12", "--out", str(path)],
                       check=True, capture_output=True)
    finally:
        sim.stop()
    return path


def test_values_equal_the_exporters_csv(recorded, tmp_path):
    subprocess.run([str(BUILD / "rangeview-export"), str(recorded), "--out", str(tmp_path), "--csv"], check=True,
                   capture_output=True)
    with rangeview.open(recorded) as rec:
        assert len(rec) == 12
        for i in (0, 5, 11):
            table = np.loadtxt(tmp_path / ("frame_%06d.csv" % (i + 1)), delimiter=",", skiprows=1, dtype=np.int64)
            frame = rec[i]
            assert frame.index == i
            for column, array in ((2, frame.distance), (3, frame.amplitude), (4, frame.raw)):
                assert array.dtype == np.uint16 and array.shape == (24, 320)
                assert np.array_equal(array.ravel(), table[:, column])


def test_the_pipeline_is_the_viewers(recorded, tmp_path):
    subprocess.run([str(BUILD / "rangeview-export"), str(recorded), "--out", str(tmp_path), "--ply", "--first", "3",
                    "--last", "3"], check=True, capture_output=True)
    with rangeview.open(recorded) as rec:
        for frame in rec:
            assert np.array_equal(rangeview.undistort(frame.raw), frame.distance)
        frame = rec[2]
    ply = (tmp_path / "frame_000003.ply").read_text().split("end_header\n")[1]
    written = np.array([line.split() for line in ply.splitlines()])
    assert np.array_equal(rangeview.points(frame.distance), written[:, :3].astype(np.float32))
    colours = rangeview.colorize(frame.distance)
    assert colours.shape == (24, 320, 3) and colours.dtype == np.uint8
    # The PLY's colours are the windows' (RGB there, BGR here), pixels without distance left out.
    assert np.array_equal(colours[frame.distance > 0][:, ::-1], written[:, 3:].astype(np.uint8))


def test_random_access_and_read_match_sequential_reading(recorded):
    with rangeview.open(str(recorded)) as rec:
        in_order = [f for f in rec]
        assert [f.index for f in in_order] == list(range(12))
        for i in (11, 0, 7, -1, -12):
            assert np.array_equal(rec[i].raw, in_order[i].raw)
        for section in ("distance", "amplitude", "raw"):
            block = rec.read(section, 2, 9)
            assert block.shape == (7, 24, 320) and block.dtype == np.uint16
            assert np.array_equal(block, np.stack([getattr(f, section) for f in in_order[2:9]]))
        assert rec.read("raw").shape == (12, 24, 320)
        with pytest.raises(IndexError):
            rec[12]
        with pytest.raises(ValueError, match="section"):
            rec.read("depth")


def test_a_damaged_tail_and_files_that_cannot_be_read(recorded, tmp_path):
    damaged = tmp_path / "damaged.txt"
    text = recorded.read_bytes()
    damaged.write_bytes(text[: len(text) * 3 // 4])
    rec = rangeview.open(damaged)
    assert len(rec) == 8
    line, expected = rec.fault
    assert line > 8 * 75 and "expected" in expected
    assert np.array_equal(rec[-1].raw, rangeview.open(recorded)[7].raw)
    with pytest.raises(rangeview.RecordError, match="line %d: " % line):
        rangeview.open(damaged, strict=True)
    assert rangeview.open(recorded).fault is None
    with pytest.raises(FileNotFoundError):
        rangeview.open(tmp_path / "missing.txt")
    with pytest.raises(TypeError):
        rangeview.undistort(np.zeros((24, 320), np.float32))
    with pytest.raises(ValueError):
        rangeview.colorize(np.zeros((24, 321), np.uint16))


def test_the_live_link_gives_frames_in_order_and_stops_the_sensor(tmp_path):
    record = tmp_path / "live.txt"
    sim = Simulator("--fps", "100")
    try:
        frames = []
        with rangeview.connect("127.0.0.1", sim.port, record=record) as link:
            for frame in link:
                assert frame.index == len(frames)
                frames.append(frame.distance.copy())
                if len(frames) == 10:
                    break
        assert sim.commands()[-2:] == ["join", "disconnect"]
    finally:
        sim.stop()
    with rangeview.open(record) as rec:
        # Every frame received is recorded: those still waiting in the queue when the loop ended too.
        assert 10 <= len(rec) <= 20
        assert all(np.array_equal(rec[i].distance, frames[i]) for i in range(10))


@pytest.mark.parametrize("raised", [RuntimeError, KeyboardInterrupt])
def test_an_exception_in_the_loop_still_stops_the_sensor(raised):
    sim = Simulator("--fps", "100")
    try:
        with pytest.raises(raised):
            with rangeview.connect("127.0.0.1", sim.port) as link:
                for _ in link:
                    raise raised("stop here")
        assert sim.commands()[-2:] == ["join", "disconnect"]
    finally:
        sim.stop()


def test_ctrl_c_while_waiting_for_a_frame_stops_the_sensor():
    sim = Simulator("--stall")
    script = ("import rangeview\n"
              "with rangeview.connect('127.0.0.1', %d) as link:\n"
              "    print('waiting', flush=True)\n"
              "    next(link)\n" % sim.port)
    try:
        child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 text=True)
        assert child.stdout.readline() == "waiting\n"
        time.sleep(0.3)
        child.send_signal(signal.SIGINT)
        _, errors = child.communicate(timeout=10)
        assert "KeyboardInterrupt" in errors
        assert sim.commands()[-2:] == ["join", "disconnect"]
    finally:
        sim.stop()


