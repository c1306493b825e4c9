"""rangeview-report and rangeview-export on stores: byte for byte what they give on the text of the same frames,
plus the time where the store has it."""
import filecmp
import os
import shutil
import subprocess

import numpy as np
import pytest

import rangeview

from simulator import BUILD, record_frames, record_replayed

pytest.importorskip("zarr")


def run(program, *args):
    return subprocess.run([str(BUILD / program)] + [str(a) for a in args], capture_output=True, text=True,
                          timeout=120)


@pytest.fixture(scope="module")
def recordings(tmp_path_factory):
    """The same 60 frames as text, as a store recorded live (timed) and as that text converted (untimed)."""
    folder = tmp_path_factory.mktemp("store-tools")
    source = record_frames(folder / "source.txt", 70, "--fps", "500", "--noise", "4")
    for name in ("run.txt", "timed.zarr"):
        record_replayed(source, folder / name, 60, 100)
    assert run("rangeview-convert", folder / "run.txt", folder / "untimed.zarr").returncode == 0
    return {name: folder / name for name in ("run.txt", "timed.zarr", "untimed.zarr")}


def differing(left, right):
    names = sorted(os.listdir(left))
    assert names == sorted(os.listdir(right))
    return filecmp.cmpfiles(left, right, names, shallow=False)[1]


def test_the_report_on_a_store_is_the_report_on_its_text_plus_the_time(recordings, tmp_path):
    for name in recordings:
        done = run("rangeview-report", recordings[name], "--out", tmp_path / name)
        assert done.returncode == 0, done.stderr
    text = tmp_path / "run.txt"
    # The page names its recording; everything else is the same bytes.
    assert differing(text, tmp_path / "untimed.zarr") == ["report.html"]
    assert differing(text, tmp_path / "timed.zarr") == ["report.html", "summary.csv"]
    plain = (text / "summary.csv").read_text().splitlines()
    timed = (tmp_path / "timed.zarr" / "summary.csv").read_text().splitlines()
    assert timed[0] == plain[0] + ",start_utc,duration_s,frames_probably_lost"
    assert timed[1].startswith(plain[1] + ",")
    start, duration, lost = timed[1].split(",")[-3:]
    with rangeview.open(recordings["timed.zarr"]) as rec:
        times = rec.times
    assert start == str(times[0]) and float(duration) == pytest.approx((times[-1] - times[0]) / np.timedelta64(1, "s"))
    assert int(lost) >= 0
    page = (tmp_path / "timed.zarr" / "report.html").read_text()
    assert f"Recorded from {start} UTC" in page


def test_the_export_of_a_store_is_the_export_of_its_text_plus_the_time(recordings, tmp_path):
    for name in recordings:
        done = run("rangeview-export", recordings[name], "--out", tmp_path / name, "--png", "--ply", "--pcd", "--csv",
                   "--first", 5, "--last", 8)
        assert done.returncode == 0, done.stderr
    text = tmp_path / "run.txt"
    assert differing(text, tmp_path / "untimed.zarr") == []
    timed = tmp_path / "timed.zarr"
    with rangeview.open(recordings["timed.zarr"]) as rec:
        times = [str(t) for t in rec.times[4:8]]
    for number, time in zip(range(5, 9), times):
        stem = f"frame_{number:06d}"
        for png in ("_undistorted.png", "_raw.png"):
            assert filecmp.cmp(text / (stem + png), timed / (stem + png), shallow=False)
        plain_csv = (text / (stem + ".csv")).read_text().splitlines()
        timed_csv = (timed / (stem + ".csv")).read_text().splitlines()
        assert timed_csv == [plain_csv[0] + ",time"] + [line + "," + time for line in plain_csv[1:]]
        ply = (timed / (stem + ".ply")).read_bytes()
        assert ply.replace(f"comment time {time} UTC\n".encode(), b"", 1) == (text / (stem + ".ply")).read_bytes()
        pcd = (timed / (stem + ".pcd")).read_bytes()
        assert pcd.replace(f"# time {time} UTC\n".encode(), b"", 1) == (text / (stem + ".pcd")).read_bytes()


@pytest.mark.parametrize("program, args", [("rangeview-report", ["--out", "x"]),
                                           ("rangeview-export", ["--out", "x"])])
def test_a_sensor_the_store_lacks_or_a_sensor_for_text_is_a_usage_error(recordings, tmp_path, program, args):
    done = run(program, recordings["timed.zarr"], "--sensor", "other", *args)
    assert done.returncode == 2 and "no sensor 'other' in the store" in done.stderr and done.stderr.count("\n") == 1
    done = run(program, recordings["run.txt"], "--sensor", "sensor", *args)
    assert done.returncode == 2 and "is a record file" in done.stderr


def test_a_group_named_by_its_folder_is_read_as_the_store_and_its_sensor(recordings, tmp_path):
    store = recordings["timed.zarr"]
    for program, args in (("rangeview-report", ()), ("rangeview-export", ("--ply", "--csv", "--last", 3))):
        for name, how in (("by-name", (store, "--sensor", "sensor")), ("by-folder", (store / "sensor",))):
            done = run(program, *how, "--out", tmp_path / program / name, *args)
            assert done.returncode == 0, done.stderr
        # The page names the recording as it was given; every other file is the same bytes.
        assert differing(tmp_path / program / "by-name", tmp_path / program / "by-folder") in ([], ["report.html"])
    assert run("rangeview-convert", store / "sensor", tmp_path / "back.txt").returncode == 0
    assert filecmp.cmp(tmp_path / "back.txt", recordings["run.txt"], shallow=False)
    done = run("rangeview-report", store / "sensor", "--sensor", "other", "--out", tmp_path / "x")
    assert done.returncode == 2 and done.stderr.count("\n") == 1
    assert "the folder is the group of sensor sensor: name sensor or none with --sensor" in done.stderr
    # "/." names the same folder; a sensor's folder the store lacks is asked of the store, which names its own.
    done = run("rangeview-report", f"{store}/sensor/.", "--out", tmp_path / "dot")
    assert done.returncode == 0 and filecmp.cmp(tmp_path / "dot" / "summary.csv",
                                                tmp_path / "rangeview-report" / "by-folder" / "summary.csv"), done.stderr
    done = run("rangeview-report", store / "zz", "--out", tmp_path / "zz")
    assert done.returncode == 2 and "no sensor 'zz' in the store (it holds sensor)" in done.stderr, done.stderr
    # Nothing of a program's own is written into a store's folder.
    done = run("rangeview-convert", store / "sensor", store / "copy.txt")
    assert done.returncode == 2 and "lies in the store" in done.stderr and not (store / "copy.txt").exists()
    # The fleet names it as it names the store's sensor, and reads it once however it is named.
    done = fleet(store, f"{store}/sensor/", "--out", tmp_path / "fleet", "--workers", "1")
    assert done.returncode == 0, done.stderr
    assert f"{store}/sensor/ is {store}/sensor: read once" in done.stdout.splitlines()
    rows = (tmp_path / "fleet" / "fleet.csv").read_text().splitlines()[1:]
    assert [row.split(",")[0] for row in rows] == [f"{store}/sensor"]


def fleet(*args):
    import sys
    return subprocess.run([sys.executable, str(BUILD / "rangeview-fleet")] + [str(a) for a in args],
                          capture_output=True, text=True, timeout=300)


def test_the_fleet_gives_a_store_the_rows_and_report_of_its_text(recordings, tmp_path):
    # A folder holding the text and both stores: the stores are recordings, not folders to search.
    folder = tmp_path / "in"
    folder.mkdir()
    for name, path in recordings.items():
        os.symlink(path, folder / name)
    done = fleet(folder, "--out", tmp_path / "out", "--workers", "1", "--frames-per-task", "20")
    assert done.returncode == 0, done.stderr
    import csv
    with open(tmp_path / "out" / "fleet.csv", newline="") as f:
        rows = {row["path"]: row for row in csv.DictReader(f)}
    text, timed, untimed = rows[str(folder / "run.txt")], rows[str(folder / "timed.zarr") + "/sensor"], \
        rows[str(folder / "untimed.zarr") + "/sensor"]
    figures = ("frames", "median_noise", "p90_noise", "fill_rate", "mean_distance", "mean_amplitude", "verdict")
    assert all(text[f] == timed[f] == untimed[f] for f in figures), (text, timed, untimed)
    with rangeview.open(recordings["timed.zarr"]) as rec:
        assert timed["start_utc"] == str(rec.times[0]) and timed["frames_probably_lost"] != ""
    assert untimed["start_utc"] == "" and text["start_utc"] == ""
    # A record file's size is its own; a store, read from many files, has none to give.
    assert text["size"] == str(recordings["run.txt"].stat().st_size) and timed["size"] == untimed["size"] == ""
    # The fleet's own report: each recording's frames in turn, as rangeview-report on the three texts.
    copies = [tmp_path / ("copy%d.txt" % k) for k in range(3)]  # one file named thrice is read once
    for copy in copies:
        shutil.copy(recordings["run.txt"], copy)
    alone = fleet(*copies, "--out", tmp_path / "texts", "--workers", "1")
    assert alone.returncode == 0, alone.stderr
    for name in ("summary.csv", "histogram.csv", "mean_distance.png", "noise_x100.png"):
        assert filecmp.cmp(tmp_path / "out" / name, tmp_path / "texts" / name, shallow=False), name
    assert "path,frames" in (tmp_path / "texts" / "fleet.csv").read_text().splitlines()[0]
    assert "start_utc" not in (tmp_path / "texts" / "fleet.csv").read_text()  # text alone: as before


def test_a_fleet_of_one_timed_store_writes_the_reports_own_files(recordings, tmp_path):
    done = run("rangeview-report", recordings["timed.zarr"], "--out", tmp_path / "report")
    assert done.returncode == 0, done.stderr
    done = fleet(recordings["timed.zarr"], "--out", tmp_path / "fleet", "--workers", "1")
    assert done.returncode == 0, done.stderr
    names = sorted(os.listdir(tmp_path / "report"))
    assert "report.html" in names and "summary.csv" in names
    assert filecmp.cmpfiles(tmp_path / "report", tmp_path / "fleet", names, shallow=False)[1:] == ([], [])
    assert "frames_probably_lost" in (tmp_path / "fleet" / "summary.csv").read_text()


def with_attribute(store, into, name, value):
    """A copy of a one-sensor store whose group attribute `name` is `value`, in both places a reader may
    take it from (the group's .zattrs and the consolidated .zmetadata)."""
    import json
    shutil.copytree(store, into)
    meta = json.loads((into / ".zmetadata").read_text())
    meta["metadata"]["sensor/.zattrs"][name] = value
    (into / ".zmetadata").write_text(json.dumps(meta))
    attrs = json.loads((into / "sensor" / ".zattrs").read_text())
    attrs[name] = value
    (into / "sensor" / ".zattrs").write_text(json.dumps(attrs))
    return into


@pytest.mark.parametrize("attribute, written", [(3, "3"), (0, "0"), (True, ""), ("3", ""), (-1, ""), (2.0, "")])
def test_frames_probably_lost_is_written_only_as_a_count(recordings, tmp_path, attribute, written):
    from rangeview import _fleet_tasks
    store = with_attribute(recordings["timed.zarr"], tmp_path / "copy.zarr", "frames_probably_lost", attribute)
    with rangeview.open(store) as rec:
        times = _fleet_tasks.times_of(rec, len(rec))
    assert times["frames_probably_lost"] == written
    done = run("rangeview-report", store, "--out", tmp_path / "report")
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "report" / "summary.csv").read_text().splitlines()[1].endswith("," + written)


def test_a_store_as_a_dask_array_is_chunked_on_its_own_chunks(recordings):
    from rangeview import fleet as fleet_module
    import dask
    stored = fleet_module.array(str(recordings["timed.zarr"]), "raw", frames_per_chunk=7)
    assert stored.chunks[0] == (60,)  # the store's own chunk of 256 frames holds all 60, whatever was asked
    with rangeview.open(recordings["run.txt"]) as rec:
        with dask.config.set(scheduler="threads"):
            assert np.array_equal(stored.compute(), rec.read("raw"))
