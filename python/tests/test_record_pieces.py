"""rangeview-record --format and --rotate against stand-in sensors that number their frames, read back by readers of
the tests' own (Debian's zarr, numpy on the text): stores named after the time like text files, and recordings cut
into pieces where every frame sent is in exactly one piece, in order, on one clock."""
import datetime
import pathlib
import re
import struct
import subprocess

import numpy as np
import pytest

from simulator import BUILD
from standin import StandIn

zarr = pytest.importorskip("zarr")

RECORD = str(BUILD / "rangeview-record")
TIME = r"\d{4}-\d\d-\d\d \d\d：\d\d：\d\d"


def record(cwd, *args, timeout=60):
    return subprocess.run([RECORD] + [str(a) for a in args], cwd=cwd, capture_output=True, text=True, timeout=timeout)


def recorded(cwd, *args, gaps=(0.01,)):
    """rangeview-record from stand-ins (one per gap; with several, `args` names them); the finished process."""
    stand_ins = [StandIn(gaps=lambda n, gap=gap: gap) for gap in gaps]
    try:
        ports = [s.port for s in stand_ins]
        where = ["--port", ports[0]] if len(ports) == 1 else []
        done = record(cwd, *where, *[a.format(*ports) if isinstance(a, str) else a for a in args])
    finally:
        for stand_in in stand_ins:
            stand_in.stop()
    assert done.returncode == 0, done.stdout + done.stderr
    return done


def local_name(seconds):
    return datetime.datetime.fromtimestamp(seconds).strftime("%Y-%m-%d %H：%M：%S")


def store_stamps(amplitude):
    """(numbers, send times in us) of the stand-in's frames, from their stored amplitude sections (mirrored)."""
    head = np.ascontiguousarray(amplitude[:, 0, ::-1][:, :6], dtype="<u2").view(np.uint8).reshape(-1, 12)
    return head[:, 8:].copy().view("<i4")[:, 0], head[:, :8].copy().view("<i8")[:, 0]


def text_numbers(path):
    """The stand-in's numbers of the frames of a record file, read with numpy: 75-line blocks, CR LF."""
    lines = pathlib.Path(path).read_bytes().split(b"\r\n")
    assert lines[-1] == b"" and (len(lines) - 1) % 75 == 0, path
    numbers = []
    for start in range(0, len(lines) - 1, 75):
        assert lines[start] == b"Distance:" and lines[start + 25] == b"Amp:" and lines[start + 50] == b"Rawdist:"
        row = np.array(lines[start + 26].split(), dtype=np.uint16)[::-1]
        numbers.append(struct.unpack("<qi", row[:6].astype("<u2").tobytes())[1])
    return numbers


def pieces_said(stdout):
    """The pieces the summary lists, in order: (name, what it says of the frames)."""
    listed = stdout[stdout.index("\nbytes written: "):].splitlines()[2:]
    return [tuple(re.fullmatch(r"  (.+): (.+) frames", line).groups()) for line in listed]


# A wrong command line is refused before anything is made or any sensor touched.
@pytest.mark.parametrize("args, complaint", [
    (["--format", "csv"], "--format takes text or zarr, not 'csv'"),
    (["--format", "ZARR"], "--format takes text or zarr, not 'ZARR'"),
    (["--format"], "--format"),
    (["--format", "zarr", "--out", "run.txt"], "--format zarr needs an --out name ending in .zarr, not 'run.txt'"),
    (["--out", "run", "--format", "zarr"], "--format zarr needs an --out name ending in .zarr, not 'run'"),
    (["--format", "text", "--out", "run.zarr"], "--format text needs an --out name not ending in .zarr"),
    (["--out", "RUN.ZARR", "--format", "text"], "--format text needs an --out name not ending in .zarr"),
    (["--rotate", "0"], "--rotate takes a period such as 90s, 15m or 1h, at least 0.1 s, not '0'"),
    (["--rotate", "0.05"], "not '0.05'"),
    (["--rotate", "15min"], "not '15min'"),
    (["--rotate", "-5s"], "not '-5s'"),
    (["--rotate", "1e3"], "not '1e3'"),
    (["--rotate", "1h30m"], "not '1h30m'"),
    (["--rotate", ""], "not ''"),
    (["--rotate"], "--rotate"),
])
def test_a_wrong_format_or_period_is_a_usage_error(tmp_path, args, complaint):
    done = record(tmp_path, *args, timeout=10)
    assert done.returncode == 2 and done.stdout == "", done.stdout
    assert done.stderr.startswith("rangeview-record: ") and complaint in done.stderr, done.stderr
    assert done.stderr.count("\n") == 1
    assert list(tmp_path.iterdir()) == []


def test_format_zarr_without_out_names_the_store_after_the_time_and_never_meets_a_taken_name(tmp_path):
    # Every name the next seconds give is taken already, as after a restart within the second.
    now = int(datetime.datetime.now().timestamp())
    taken = {f"{local_name(t)}.zarr" for t in range(now - 1, now + 30)}
    for name in taken:
        (tmp_path / name).mkdir()
    done = recorded(tmp_path, "--format", "zarr", "--frames", "20")
    made = sorted(p.name for p in tmp_path.iterdir() if p.name not in taken)
    assert len(made) == 1 and re.fullmatch(TIME + "_2\\.zarr", made[0]), made
    assert "bytes written: " in done.stdout and done.stdout.rstrip().endswith(made[0])
    assert all(not any((tmp_path / name).iterdir()) for name in taken)  # left as they were
    numbers, _ = store_stamps(zarr.open_consolidated(str(tmp_path / made[0]), mode="r")["sensor/amplitude"][:])
    assert list(numbers) == list(range(20))


@pytest.mark.parametrize("args, pattern", [
    (["--format", "text"], TIME + "\\.txt"),
    (["--format", "zarr", "--out", "run.zarr"], "run\\.zarr"),
    (["--format", "text", "--out", "run.txt"], "run\\.txt"),
    (["--out", "run.zarr"], "run\\.zarr"),
])
def test_the_format_and_the_name_agree(tmp_path, args, pattern):
    recorded(tmp_path, *args, "--frames", "6")
    made = [p for p in tmp_path.iterdir()]
    assert len(made) == 1 and re.fullmatch(pattern, made[0].name), made
    if made[0].is_dir():
        numbers = list(store_stamps(zarr.open_consolidated(str(made[0]), mode="r")["sensor/amplitude"][:])[0])
    else:
        numbers = text_numbers(made[0])
    assert numbers == list(range(6))


def test_a_store_cut_into_pieces_holds_every_frame_once_in_order_on_one_clock(tmp_path):
    done = recorded(tmp_path, "--out", "run.zarr", "--rotate", "0.3", "--frames", "200")
    assert re.search(r"^frames: 200$", done.stdout, re.M), done.stdout
    pieces = pieces_said(done.stdout)
    assert len(pieces) >= 4, done.stdout  # two seconds of frames at 100 frames/s
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(name for name, _ in pieces)  # nothing else made
    numbers, offsets = [], []
    for number, (name, said) in enumerate(pieces, 1):
        match = re.fullmatch(f"run_({TIME})(_\\d+)?\\.zarr", name)
        assert match, name
        store = zarr.open_consolidated(str(tmp_path / name), mode="r")
        group = store["sensor"]
        assert store.attrs["piece"] == number and store.attrs["program"] == "rangeview-record"
        assert group.attrs["frames_before"] == len(numbers)
        sent, sent_us = store_stamps(group["amplitude"][:])
        assert len(sent) == int(said) > 0 and group["time"].shape == (len(sent),)
        numbers += list(sent)
        # Each piece's times count from its own first frame, told in UTC on the recording's one clock.
        origin = re.fullmatch(r"microseconds since (\S+)", group["time"].attrs["units"]).group(1)
        origin_us = int(np.datetime64(origin, "us").astype(np.int64))
        arrived_us = origin_us + group["time"][:]
        assert group["time"][0] == 0 and (np.diff(arrived_us) > 0).all()
        # Named after its first frame's local time; the first piece, made before the sensor was started,
        # after that moment, a little before its first frame.
        if number == 1:
            first_second = origin_us // 1000000
            assert local_name(first_second - 10) <= match.group(1) <= local_name(first_second), (name, origin)
        else:
            assert match.group(1) == local_name(origin_us // 1000000), (name, origin)
        offsets.append(arrived_us - sent_us)  # arrival on the store's clock less sending on the stand-in's
    assert numbers == list(range(200))  # no frame lost or doubled at a seam
    # One clock through the pieces: arrival less sending stays what it was, give or take a scheduling delay.
    medians = [np.median(o) for o in offsets]
    assert max(medians) - min(medians) < 3000, medians


def test_text_cut_into_pieces_and_seconds_count_the_whole_recording(tmp_path):
    done = recorded(tmp_path, "--out", "run.txt", "--rotate", "0.25", "--seconds", "1.5")
    frames = int(re.search(r"^frames: (\d+)$", done.stdout, re.M).group(1))
    assert frames > 75, done.stdout  # the limit is on the recording, not on a piece (25 frames each)
    pieces = pieces_said(done.stdout)
    assert len(pieces) >= 4 and sorted(p.name for p in tmp_path.iterdir()) == sorted(n for n, _ in pieces)
    numbers = []
    for name, said in pieces:
        assert re.fullmatch(f"run_{TIME}(_\\d+)?\\.txt", name), name
        these = text_numbers(tmp_path / name)
        assert len(these) == int(said) > 0
        numbers += these
    assert numbers == list(range(frames))


def test_several_sensors_are_cut_together_into_pieces_of_one_store_each(tmp_path):
    done = recorded(tmp_path, "--out", "rig.zarr", "--rotate", "0.4", "--seconds", "2", "--sensor",
                    "left=127.0.0.1:{0}", "--sensor", "right=127.0.0.1:{1}", gaps=(0.01, 0.02))
    pieces = pieces_said(done.stdout)
    assert len(pieces) >= 4, done.stdout
    assert done.stdout.count("written to %d pieces" % len(pieces)) == 2
    numbers = {"left": [], "right": []}
    firsts, lasts, offsets = [], [], {"left": [], "right": []}
    for number, (name, said) in enumerate(pieces, 1):
        store = zarr.open_consolidated(str(tmp_path / name), mode="r")
        assert sorted(store.group_keys()) == ["left", "right"]  # every piece has both sensors
        listed = re.fullmatch(r"left (\d+), right (\d+)", said)
        counts = {"left": int(listed.group(1)), "right": int(listed.group(2))}
        first, last = {}, {}
        for sensor in ("left", "right"):
            group = store[sensor]
            assert group.attrs["frames_before"] == len(numbers[sensor])
            sent, sent_us = store_stamps(group["amplitude"][:])
            assert len(sent) == counts[sensor]
            numbers[sensor] += list(sent)
            if len(sent) == 0:
                assert number == len(pieces), said  # only the last piece may end before a sensor's next frame
                continue
            origin = re.fullmatch(r"microseconds since (\S+)", group["time"].attrs["units"]).group(1)
            arrived_us = int(np.datetime64(origin, "us").astype(np.int64)) + group["time"][:]
            first[sensor], last[sensor] = arrived_us[0], arrived_us[-1]
            offsets[sensor].append(np.median(arrived_us - sent_us))
        firsts.append(first)
        lasts.append(last)
    for sensor, rate in (("left", 100), ("right", 50)):
        said = int(re.search(rf"sensor {sensor} \(.*\):\n  frames: (\d+)", done.stdout).group(1))
        assert numbers[sensor] == list(range(said)) and said > 1.5 * rate, sensor  # every frame once, in order
        assert max(offsets[sensor]) - min(offsets[sensor]) < 3000, offsets[sensor]  # one clock
    for before, first in zip(lasts, firsts[1:-1]):
        # Cut at one moment for both: each sensor's first frame of a piece comes within its period of the other's,
        # and after every frame of the piece before (but for one handed over in the same instant).
        assert abs(first["left"] - first["right"]) < 20000 + 15000, first
        assert max(before.values()) < min(first.values()) + 5000, (before, first)
