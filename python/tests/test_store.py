"""rangeview-record --out NAME.zarr, read back by readers nobody here wrote (Debian's zarr and xarray): the frames
the sensor sent, exact, with their arrival times; whole after SIGKILL and on a full disk; never over another store."""
import pathlib
import pickle
import re
import signal
import subprocess
import time
import warnings

import numpy as np
import pytest

import rangeview

from simulator import BUILD, Simulator, record_frames
from standin import StandIn, stamp

zarr = pytest.importorskip("zarr")
xr = pytest.importorskip("xarray")
pytest.importorskip("dask.array")  # xarray opens stores lazily through it

SECTIONS = ("distance", "amplitude", "raw")


@pytest.fixture(scope="module")
def source(tmp_path_factory):
    """A text recording of 150 distinct frames, which the simulator plays back as a sensor would."""
    path = record_frames(tmp_path_factory.mktemp("store") / "source.txt", 150, "--fps", "500", "--noise", "4")
    with rangeview.open(path, strict=True) as rec:
        return path, {section: rec.read(section) for section in SECTIONS}


def record(out, *args, sim_args=("--fps", "200")):
    """rangeview-record into `out` from a simulator of its own; the finished process."""
    sim = Simulator(*sim_args)
    try:
        return subprocess.run([str(BUILD / "rangeview-record"), "--port", str(sim.port), "--out", str(out)] +
                              list(args), capture_output=True, text=True, timeout=60)
    finally:
        sim.stop()


def leftovers(store):
    return [p for p in pathlib.Path(store).rglob("*") if p.name.endswith(".part")]


def matches_source(group, frames, expected):
    """Each frame the store holds is one of the source's, in order, from wherever the replay began."""
    first = next(i for i in range(len(expected["raw"])) if np.array_equal(group["raw"][0], expected["raw"][i]))
    for section in SECTIONS:
        stored = group[section][:frames]
        wanted = np.concatenate([expected[section]] * (2 + frames // len(expected[section])))[first:first + frames]
        if not np.array_equal(stored, wanted):
            return False
    return True


def test_a_store_holds_the_frames_the_sensor_sent_with_their_times(source, tmp_path):
    path, expected = source
    out = tmp_path / "run.zarr"
    done = record(out, "--frames", "150", sim_args=("--fps", "100", "--replay", str(path)))
    assert done.returncode == 0, done.stdout + done.stderr
    group = zarr.open_consolidated(str(out), mode="r")["sensor"]
    for section in SECTIONS:
        assert group[section].dtype == np.uint16 and group[section].shape == (150, 24, 320)
        assert np.array_equal(group[section][:], expected[section]), section
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        dataset = xr.open_zarr(str(out), group="sensor")
    assert dataset.distance.dtype == np.uint16 and dataset.distance.dims == ("frame", "row", "column")
    times = dataset.time.values
    assert times.dtype == np.dtype("datetime64[ns]")
    gaps = np.diff(times).astype("timedelta64[us]").astype(np.int64)
    assert (gaps > 0).all() and 8000 < np.median(gaps) < 12000  # 100 frames/s
    assert group["time"].attrs["units"].startswith("microseconds since " + str(times[0])[:19])
    assert abs((np.datetime64("now") - times[0]).astype("timedelta64[s]").astype(int)) < 60  # the clock is UTC
    attributes = dict(group.attrs)
    # The link's figures as the recorder's summary gives them (on a busy machine a late frame may count as lost).
    said_lost = int(re.search(r"frames probably lost: (\d+)", done.stdout).group(1))
    assert attributes["frames_received"] == 150 and attributes["frames_probably_lost"] == said_lost
    assert attributes["program"] == "rangeview-record" and len(attributes["camera_matrix"]) == 3
    assert leftovers(out) == []


def test_a_store_killed_mid_recording_opens_with_its_frames_exact(source, tmp_path):
    path, expected = source
    out = tmp_path / "killed.zarr"
    sim = Simulator("--fps", "200", "--replay", str(path), "--loop")
    try:
        recorder = subprocess.Popen([str(BUILD / "rangeview-record"), "--port", str(sim.port), "--out", str(out)],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(3.0)
        recorder.send_signal(signal.SIGKILL)
        recorder.wait()
    finally:
        sim.stop()
    group = zarr.open_consolidated(str(out), mode="r")["sensor"]
    frames = group["raw"].shape[0]
    assert frames >= 200 * 1.5, frames  # every frame that came more than a second before
    assert group["time"].shape == (frames,) and group["distance"].shape[0] == frames
    assert matches_source(group, frames, expected)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert xr.open_zarr(str(out), group="sensor").sizes["frame"] == frames


@pytest.mark.parametrize("sensors", [["--port"], ["--sensor", "quiet=127.0.0.1:{port}", "--sensor",
                                                  "steady=127.0.0.1:{steady}"]], ids=["one", "one of two"])
def test_a_sensor_that_pauses_has_its_frames_on_disk_before_a_kill(sensors, tmp_path):
    """44 frames, then the sensor pauses: the writer's own clock puts them on disk, no later frame needed."""
    quiet, steady = StandIn(gaps=lambda n: 60.0 if n == 43 else 0.005), StandIn(gaps=lambda n: 0.01)
    out = tmp_path / "paused.zarr"
    where = [a.format(port=quiet.port, steady=steady.port) for a in sensors]
    if where == ["--port"]:
        where.append(str(quiet.port))
    try:
        recorder = subprocess.Popen([str(BUILD / "rangeview-record"), "--out", str(out)] + where,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(3.0)  # the 44 frames take 0.2 s; the writer's clock comes round within a second
        recorder.send_signal(signal.SIGKILL)
        recorder.wait()
    finally:
        quiet.stop()
        steady.stop()
    group = zarr.open_consolidated(str(out), mode="r")["sensor" if len(where) == 2 else "quiet"]
    assert group["raw"].shape[0] == 44
    numbers, _ = sent(group["amplitude"][:])
    assert np.array_equal(numbers, np.arange(44))


def test_a_full_disk_ends_the_recording_with_a_whole_store(source, tmp_path):
    path, expected = source
    disk = tmp_path / "small"
    disk.mkdir()
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8m", "tmpfs", str(disk)],
                      stderr=subprocess.DEVNULL).returncode != 0:
        pytest.skip("cannot mount a tmpfs here")
    try:
        out = disk / "full.zarr"
        done = record(out, sim_args=("--fps", "500", "--replay", str(path), "--loop"))
        assert done.returncode == 1
        assert "No space left on device; recording stopped, the store keeps its" in done.stdout, done.stdout
        assert done.stdout.count("WARN:") == 1, done.stdout  # one failure, one warning
        assert "Device is successfully stopped and disconnected!" in done.stdout
        group = zarr.open_consolidated(str(out), mode="r")["sensor"]
        frames = group["raw"].shape[0]
        assert frames > 0 and matches_source(group, frames, expected)
        assert leftovers(out) == []
    finally:
        subprocess.run(["umount", str(disk)])


def test_a_name_already_taken_is_refused(tmp_path):
    taken = tmp_path / "taken.zarr"
    taken.mkdir()
    (taken / "mine").write_text("an earlier store")
    done = record(taken, "--frames", "5")
    assert done.returncode == 1 and "File exists" in done.stdout
    assert [p.name for p in taken.iterdir()] == ["mine"]


def sent(amplitude):
    """(numbers, send times in us) of the stand-in's frames, from their stored amplitude sections."""
    head = np.ascontiguousarray(amplitude[:, 0, ::-1][:, :6], dtype="<u2").view(np.uint8).reshape(-1, 12)
    return head[:, 8:].copy().view("<i4")[:, 0], head[:, :8].copy().view("<i8")[:, 0]


def test_two_sensors_record_into_one_store_on_one_clock(tmp_path):
    stand_ins = [StandIn(gaps=lambda n: 0.01), StandIn(gaps=lambda n: 0.02)]
    out = tmp_path / "two.zarr"
    try:
        done = subprocess.run([str(BUILD / "rangeview-record"), "--out", str(out), "--seconds", "2",
                               "--sensor", f"left=127.0.0.1:{stand_ins[0].port}",
                               "--sensor", f"right=127.0.0.1:{stand_ins[1].port}"],
                              capture_output=True, text=True, timeout=60)
    finally:
        for stand_in in stand_ins:
            stand_in.stop()
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stdout.count("Device is successfully stopped and disconnected!") == 2
    # One root for both, naming the recorder and its whole command line.
    root = zarr.open_group(str(out), mode="r").attrs
    assert root["program"] == "rangeview-record" and root["title"] == "rangeview recording"
    assert root["history"].endswith(f"--sensor right=127.0.0.1:{stand_ins[1].port}")
    assert [stand_in.commands_of()[-2:] for stand_in in stand_ins] == [["join", "disconnect"]] * 2
    offsets = {}
    for name, rate in (("left", 100), ("right", 50)):
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            dataset = xr.open_zarr(str(out), group=name)
        numbers, sent_us = sent(dataset.amplitude.values)
        assert np.array_equal(numbers, np.arange(len(numbers))), name  # every frame, in order
        assert 1.5 * rate < len(numbers) <= 2.2 * rate
        assert dataset.attrs["address"] == "127.0.0.1" and dataset.attrs["frames_received"] == len(numbers)
        stored_us = dataset.time.values.astype("datetime64[us]").astype(np.int64)
        offsets[name] = np.median(stored_us - sent_us)  # arrival less sending, on each clock
    # The stand-ins send on one monotonic clock; the store's times are on one clock too, so the two
    # sensors' frames line up: the same offset, give or take a scheduling delay.
    assert abs(offsets["left"] - offsets["right"]) < 5000
    assert rangeview.sensors(out) == ["left", "right"]
    with rangeview.open(out) as rig:  # several sensors, none named: the rig
        assert isinstance(rig, rangeview.Rig) and list(rig) == ["left", "right"]
    with rangeview.open(out, sensor="right") as rec:
        assert rec.sensor == "right" and stamp(rec[3])[0] == 3
    # A group named by its folder is that sensor of the store.
    with rangeview.open(out / "right") as by_folder, rangeview.open(out, sensor="right") as by_name:
        assert by_folder.sensor == "right" and len(by_folder) == len(by_name)
        assert np.array_equal(by_folder.times, by_name.times) and np.array_equal(by_folder[5].raw, by_name[5].raw)
    assert rangeview.sensors(out / "left") == ["left"]
    with pytest.raises(ValueError, match="the group of sensor left: name left or none"):
        rangeview.open(out / "left", sensor="right")


@pytest.mark.parametrize("out", ["run.zarr", "run.txt"])
def test_a_sensor_that_fails_ends_alone_with_its_frames(tmp_path, out):
    steady, closing = Simulator("--fps", "100"), Simulator("--fps", "100", "--close-after", "40")
    try:
        done = subprocess.run([str(BUILD / "rangeview-record"), "--out", str(tmp_path / out), "--seconds", "1.5",
                               "--sensor", f"steady=127.0.0.1:{steady.port}",
                               "--sensor", f"closing=127.0.0.1:{closing.port}"],
                              capture_output=True, text=True, timeout=60)
    finally:
        steady.stop()
        closing.stop()
    assert done.returncode == 1
    assert "sensor closing (127.0.0.1:" in done.stdout and "its 40 frames are kept" in done.stdout, done.stdout
    assert "sensor steady: Device is successfully stopped and disconnected!" in done.stdout
    if out.endswith(".zarr"):
        store = zarr.open_consolidated(str(tmp_path / out), mode="r")
        counts = {name: store[name]["raw"].shape[0] for name in ("steady", "closing")}
    else:
        counts = {}
        for name in ("steady", "closing"):
            with rangeview.open(tmp_path / f"run-{name}.txt", strict=True) as rec:
                counts[name] = len(rec)
    assert counts["closing"] == 40 and counts["steady"] > 100, counts


@pytest.mark.parametrize("args, complaint", [
    (["--sensor", "a=127.0.0.1", "--sensor", "a=127.0.0.2"], "--sensor a is named twice"),
    (["--sensor", "a/b=127.0.0.1"], "--sensor takes NAME=HOST[:PORT]"),
    (["--sensor", "a=localhost"], "a dotted IPv4 address is needed"),
    (["--sensor", "a=127.0.0.1:0"], "--sensor"),
    (["--sensor", "a=127.0.0.1", "--port", "5"], "--address and --port go without it"),
])
def test_sensor_options_that_cannot_be_met_are_refused(args, complaint):
    done = subprocess.run([str(BUILD / "rangeview-record")] + args, capture_output=True, text=True, timeout=10)
    assert done.returncode == 2 and complaint in done.stderr and done.stderr.count("\n") == 1, done.stderr


def test_python_records_a_store_that_reads_back_with_the_live_frames_times(tmp_path):
    stand_in = StandIn(gaps=lambda number: 0.005)
    out = tmp_path / "py.zarr"
    try:
        with rangeview.connect("127.0.0.1", stand_in.port, record=out) as link:
            live = [next(link) for _ in range(300)]
    finally:
        stand_in.stop()
    with rangeview.open(out) as rec:
        assert rec.sensor == "sensor" and len(rec) >= 300
        for frame in live[::7]:
            stored = rec[stamp(frame)[0]]  # every frame received is stored, taken or not
            for section in SECTIONS:
                assert np.array_equal(getattr(frame, section), getattr(stored, section)), section
        # The store keeps the arrivals the live frames were stamped with, to the microsecond, counted
        # from its first frame; .times gives them as UTC.
        first = live[0].time - rec[stamp(live[0])[0]].time
        for frame in live:
            assert round((frame.time - first) * 1e6) == round(rec[stamp(frame)[0]].time * 1e6)
        assert rec.times.dtype == np.dtype("datetime64[us]")
        assert np.array_equal(rec.times, xr.open_zarr(str(out), group="sensor").time.values.astype("datetime64[us]"))
        assert np.array_equal(rec.read("amplitude", 10, 20), zarr.open_consolidated(str(out))["sensor/amplitude"][10:20])
        again = pickle.loads(pickle.dumps(rec))
        assert len(again) == len(rec) and np.array_equal(again.read("raw", -3), rec.read("raw", -3))
        assert rangeview.stats(rec).frames == len(rec)
    with pytest.raises(ValueError, match="no sensor 'other'"):
        rangeview.open(out, sensor="other")
    with pytest.raises(ValueError, match="is a record file"):
        rangeview.open(record_frames(tmp_path / "t.txt", 2), sensor="sensor")
    assert leftovers(out) == []


def test_a_store_with_a_chunk_lost_reads_the_other_chunks(tmp_path):
    out = tmp_path / "lost.zarr"
    done = record(out, "--frames", "300", sim_args=("--fps", "500"))
    assert done.returncode == 0, done.stdout
    (out / "sensor" / "raw" / "0.0.0").unlink()
    with rangeview.open(out) as rec:
        assert rec.fault == (0, "frames 0 to 255: chunk raw/0.0.0 is missing")
        with pytest.raises(rangeview.RecordError, match="frames 0 to 255: chunk raw/0.0.0 is missing"):
            rec[10]
        assert rec[290].raw.shape == (24, 320)
    with pytest.raises(rangeview.RecordError, match="chunk raw/0.0.0 is missing"):
        rangeview.open(out, strict=True)


def test_the_recorder_and_python_store_the_same_figures_by_one_rule(tmp_path):
    """One stand-in run read at once by rangeview-record and by Python's record=: both stores say the
    link's figures with the same attributes, by the same rule (one frame of every five never sent)."""
    stand_in = StandIn(gaps=lambda n: 0.02 if n % 4 == 3 else 0.01)
    frames = 200
    try:
        recorder = subprocess.Popen([str(BUILD / "rangeview-record"), "--port", str(stand_in.port), "--frames",
                                     str(frames), "--out", str(tmp_path / "recorder.zarr")],
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        with rangeview.connect("127.0.0.1", stand_in.port, record=tmp_path / "python.zarr", queue=1000) as link:
            taken = [frame for _, frame in zip(range(frames), link)]
        out, err = recorder.communicate(timeout=60)
    finally:
        stand_in.stop()
    assert recorder.returncode == 0, out + err
    assert [stamp(frame)[0] for frame in taken] == list(range(frames))
    figures = {}
    for name in ("recorder", "python"):
        attributes = dict(zarr.open_consolidated(str(tmp_path / f"{name}.zarr"), mode="r")["sensor"].attrs)
        figures[name] = {key: attributes[key] for key in attributes if key not in ("program", "version")}
    assert figures["recorder"].keys() == figures["python"].keys()
    lost = {name: said["frames_probably_lost"] for name, said in figures.items()}
    for name, said in figures.items():
        # 199 gaps, 49 of them (after frames 3, 7, ..., 195) two periods long: 49 frames never sent.
        assert said["frames_received"] >= frames and abs(said["frames_probably_lost"] - 49) <= 2, lost
    said_lost = int(re.search(r"frames probably lost: (\d+)", out).group(1))
    assert said_lost == figures["recorder"]["frames_probably_lost"]


def test_a_store_name_in_capitals_is_a_store(tmp_path):
    out = tmp_path / "RUN.ZARR"
    done = record(out, "--frames", "5")
    assert done.returncode == 0, done.stdout + done.stderr
    assert out.is_dir() and zarr.open_consolidated(str(out), mode="r")["sensor"]["raw"].shape[0] == 5
    assert rangeview.sensors(out) == ["sensor"]


def test_xarray_gives_time_as_the_coordinate_and_the_documented_dask_reading_runs(tmp_path):
    out = tmp_path / "coords.zarr"
    done = record(out, "--frames", "20")
    assert done.returncode == 0, done.stdout
    with xr.open_zarr(str(out), group="sensor") as ds:
        assert "time" in ds.coords and ds.raw.dims == ("frame", "row", "column")
        assert ds.raw.time.dtype.kind == "M"
    import dask.array as da
    store = zarr.open_consolidated(str(out))
    raw = da.from_zarr(store["sensor/raw"])
    assert raw.shape == (20, 24, 320) and raw.chunks[0] == (20,)
