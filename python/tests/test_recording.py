"""Recordings read at once by threads, forked children and a closing owner; damage found and never hidden."""
import concurrent.futures
import copy
import multiprocessing
import os
import pickle
import subprocess
import sys
import threading

import numpy as np
import pytest

import rangeview

FRAMES = 40


def telling(frame, section, row, column):
    """A value that tells where it is: frame, section (0 distance, 1 amplitude, 2 raw), row, column."""
    return (frame * 1009 + section * 101 + row * 31 + column * 7) % 4000 + 1


def block(frame, values=None):
    lines = []
    for section, title in enumerate((b"Distance:", b"Amp:", b"Rawdist:")):
        lines.append(title)
        for row in range(24):
            lines.append(b"".join(b"%d " % telling(frame, section, row, c) for c in range(320)))
    if values:
        for line, text in values.items():
            lines[line] = text
    return b"".join(line + b"\r\n" for line in lines)


def expected(frame, section):
    rows, columns = np.mgrid[0:24, 0:320]
    return ((frame * 1009 + section * 101 + rows * 31 + columns * 7) % 4000 + 1).astype(np.uint16)


@pytest.fixture(scope="module")
def telling_file(tmp_path_factory):
    path = tmp_path_factory.mktemp("telling") / "telling.txt"
    path.write_bytes(b"".join(block(f) for f in range(FRAMES)))
    return path


def check_frame(frame, i):
    assert frame.index == i
    for section, array in enumerate((frame.distance, frame.amplitude, frame.raw)):
        assert np.array_equal(array, expected(i, section)), (i, section)


def test_threads_read_what_serial_reading_reads(telling_file):
    with rangeview.open(telling_file) as rec:
        order = [i % FRAMES for i in range(7 * FRAMES)]
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            for i, frame in zip(order, pool.map(rec.__getitem__, order)):
                check_frame(frame, i)
            sections = list(pool.map(lambda s: rec.read(s, 3, 37), ["distance", "amplitude", "raw"] * 4))
        for k, got in enumerate(sections):
            assert np.array_equal(got, np.stack([expected(f, k % 3) for f in range(3, 37)]))
        assert len(rec) == FRAMES and rec.fault is None


def test_close_while_threads_read_never_crashes(telling_file):
    for _ in range(5):
        rec = rangeview.open(telling_file)
        outcomes = []

        def reader():
            try:
                for i in range(FRAMES):
                    check_frame(rec[i], i)
                outcomes.append("done")
            except ValueError as error:
                assert str(error) == "the recording is closed"
                outcomes.append("closed")

        threads = [threading.Thread(target=reader) for _ in range(4)]
        for thread in threads:
            thread.start()
        rec.close()
        for thread in threads:
            thread.join()
        assert len(outcomes) == 4
        with pytest.raises(ValueError, match="closed"):
            len(rec)
        with pytest.raises(ValueError, match="closed"):
            rec[0]
        assert "closed" in repr(rec)


opened_before_fork = []


def read_in_child(i):
    rec = opened_before_fork[0]
    frame = rec[i]
    return frame.index, int(frame.raw.astype(np.int64).sum()), len(rec)


def test_a_recording_opened_before_a_fork_reads_right_in_the_children(telling_file):
    with rangeview.open(telling_file) as rec:
        rec[7]  # the parent reads too, before and after
        opened_before_fork[:] = [rec]
        with multiprocessing.get_context("fork").Pool(3) as pool:
            got = pool.map(read_in_child, list(range(FRAMES)) * 2)
        check_frame(rec[8], 8)
    opened_before_fork.clear()
    assert got == [(i, int(expected(i, 2).astype(np.int64).sum()), FRAMES) for i in range(FRAMES)] * 2


def test_a_damaged_value_is_one_frame_that_fails_every_time(tmp_path):
    path = tmp_path / "damaged.txt"
    # Frame 30's first distance line starts with 70000.
    path.write_bytes(b"".join(block(f, {1: b"70000 " + b"1 " * 319} if f == 30 else None) for f in range(FRAMES)))
    line = 30 * 75 + 2
    message = "line %d: value 1 is 70000, above 65535" % line
    with rangeview.open(path) as rec:
        assert len(rec) == FRAMES and rec.fault is None
        for _ in range(3):
            with pytest.raises(rangeview.RecordError, match=message):
                rec[30]
            with pytest.raises(rangeview.RecordError, match=message):
                rec.read("distance", 25, 35)
        assert len(rec) == FRAMES
        assert rec.fault == (line, "value 1 is 70000, above 65535")
        check_frame(rec[31], 31)
        check_frame(rec[29], 29)
        assert rec.read("raw", 31).shape == (FRAMES - 31, 24, 320)
    with pytest.raises(rangeview.RecordError, match=message):
        rangeview.open(path, strict=True)
    export = subprocess.run([os.path.join(os.environ.get("RANGEVIEW_BUILD", "build"), "rangeview-export"), str(path),
                             "--out", str(tmp_path / "out"), "--csv"], capture_output=True, text=True)
    assert "%s:%d: value 1 is 70000, above 65535" % (path, line) in export.stderr


@pytest.mark.parametrize("content, fault", [
    (b"", (0, "the file holds no frame block")),
    (b"\r\n\r\n", (0, "the file holds no frame block")),
    (b"root:x:0:0:root:/root:/bin/bash\n", (1, 'expected "Distance:", found "root:x:0:0:root:/root:/bin/bash"')),
])
def test_a_file_without_frames_says_so(tmp_path, content, fault):
    path = tmp_path / "nothing.txt"
    path.write_bytes(content)
    with rangeview.open(path) as rec:
        assert len(rec) == 0 and rec.fault == fault
    with pytest.raises(rangeview.RecordError, match=fault[1]):
        rangeview.open(path, strict=True)
    example = os.path.join(os.path.dirname(__file__), "..", "examples", "noise.py")
    run = subprocess.run([sys.executable, example, str(path), str(tmp_path / "out.png")], capture_output=True,
                         text=True, env=dict(os.environ, MPLBACKEND="Agg"))
    assert run.returncode == 1 and fault[1] in run.stderr
    assert not (tmp_path / "out.png").exists()


def test_paths_as_the_system_takes_them(tmp_path, telling_file):
    odd = os.fsencode(str(tmp_path)) + b"/caf\xe9.txt"  # not UTF-8
    with open(odd, "wb") as out:
        out.write(block(0) + block(1))
    with rangeview.open(odd) as rec:
        assert len(rec) == 2 and rec.path == odd
    with pytest.raises(ValueError, match="null"):
        rangeview.open(str(telling_file) + "\0.txt")
    with pytest.raises(IsADirectoryError):
        rangeview.open(tmp_path)
    with pytest.raises(FileNotFoundError):
        rangeview.open(tmp_path / "missing.txt")
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    with pytest.raises(OSError, match="not a regular file"):
        rangeview.open(fifo)  # at once, with no writer


def test_python_conventions(telling_file):
    with rangeview.open(telling_file) as rec:
        assert [f.index for f in rec[1:10:3]] == [1, 4, 7]
        assert [f.index for f in rec[::-1]] == list(range(FRAMES - 1, -1, -1))
        assert rec[np.int64(5)].index == 5 and rec[np.uint8(39)].index == 39
        assert repr(rec) == "<rangeview.Recording %r frames=%d fault=None>" % (str(telling_file), FRAMES)
        frame = rec[3]
    for twin in (pickle.loads(pickle.dumps(frame)), copy.deepcopy(frame), copy.copy(frame)):
        check_frame(twin, 3)
        assert twin.time is None and twin.lost == 0
    assert copy.deepcopy(frame).raw is not frame.raw
    assert repr(frame) == "<rangeview.Frame index=3>"
    namespace = {}
    exec("from rangeview import *", namespace)
    assert "open" not in namespace and "connect" in namespace and "Recording" in namespace
    assert rangeview.__version__.startswith("0.")


def test_the_pipeline_takes_a_stack(telling_file):
    with rangeview.open(telling_file) as rec:
        raw = rec.read("raw", 0, 5)
    stack = rangeview.undistort(raw)
    assert stack.shape == (5, 24, 320)
    assert all(np.array_equal(stack[i], rangeview.undistort(raw[i])) for i in range(5))
    colours = rangeview.colorize(stack)
    assert colours.shape == (5, 24, 320, 3)
    assert np.array_equal(colours[2], rangeview.colorize(stack[2]))
    distance = stack[1].copy()
    distance[0, :10] = 0
    organized = rangeview.points(distance, organized=True)
    assert organized.shape == (24, 320, 3) and organized.dtype == np.float32
    assert np.isnan(organized[0, :10]).all()
    assert np.array_equal(organized[distance > 0], rangeview.points(distance))
    clouds = rangeview.points(stack)
    assert len(clouds) == 5 and np.array_equal(clouds[4], rangeview.points(stack[4]))
    assert rangeview.points(stack, organized=True).shape == (5, 24, 320, 3)
