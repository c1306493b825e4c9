"""The report's accumulators and the fleet on Dask: exact to rangeview-report with any number of workers,
on a local cluster and on an external scheduler with two workers on the loopback, through damage,
missing files, a worker killed mid-run and Ctrl-C."""
import json
import os
import pickle
import pty
import re
import select
import shutil
import signal
import stat
import subprocess
import sys
import time

import numpy as np
import pytest

import rangeview
from rangeview import fleet
from simulator import BUILD

# Dask's client in this process, on Debian's tornado.
pytestmark = pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")

FLEET = [sys.executable, str(BUILD / "rangeview-fleet")]
REPORT = str(BUILD / "rangeview-report")
MAPS = ("mean_distance.png", "noise_x100.png", "fill_rate_x10000.png", "mean_amplitude.png", "mean_distance_colour.png",
        "noise_colour.png", "fill_rate_colour.png", "mean_amplitude_colour.png", "summary.csv", "histogram.csv")


def frame_text(raw):
    out = []
    for title, values in ((b"Distance:", raw // 2), (b"Amp:", raw % 1000), (b"Rawdist:", raw)):
        out.append(title + b"\r\n")
        out.extend(b"".join(b"%d " % v for v in row) + b"\r\n" for row in values)
    return b"".join(out)


def write_recording(path, seed, frames, noise=4.0, damage_at=None):
    """Frames of a flat scene with noise and 10% dropouts; 24 distinct frames in a seeded order."""
    rng = np.random.default_rng(seed)
    pool = []
    for _ in range(24):
        raw = np.clip(rng.normal(1500 + 10 * seed, noise, size=(24, 320)), 1, 65535).astype(np.int64)
        raw[rng.random(raw.shape) < 0.1] = 0
        pool.append(frame_text(raw))
    order = rng.integers(0, len(pool), size=frames)
    blocks = [pool[k] for k in order]
    if damage_at is not None:
        lines = blocks[damage_at].split(b"\r\n")
        lines[55] = b"70000" + lines[55][lines[55].index(b" "):]
        blocks[damage_at] = b"\r\n".join(lines)
    with open(path, "wb") as out:
        out.write(b"".join(blocks))
    return path


@pytest.fixture(scope="module")
def records(tmp_path_factory):
    folder = tmp_path_factory.mktemp("fleet")
    made = {"unit%d" % k: write_recording(folder / ("unit%d.txt" % k), k, 90, noise=4.0 + 3 * (k == 2))
            for k in range(1, 5)}
    made["damaged"] = write_recording(folder / "damaged.txt", 9, 60, damage_at=33)
    cut = folder / "cut.txt"
    cut.write_bytes((folder / "unit1.txt").read_bytes()[:-3000])
    made["cut"] = cut
    return made


def run_report(record, out, *args):
    done = subprocess.run([REPORT, str(record), "--out", str(out)] + list(args), capture_output=True, text=True,
                          timeout=120)
    return done.returncode, done.stdout, done.stderr


def run_fleet(*args, timeout=300, cwd=None):
    done = subprocess.run(FLEET + [str(a) for a in args], capture_output=True, text=True, timeout=timeout, cwd=cwd)
    return done.returncode, done.stdout, done.stderr


def read_csv_rows(path):
    import csv
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def same_files(a, b, names=MAPS):
    return [name for name in names if (a / name).read_bytes() != (b / name).read_bytes()]


# ---- the accumulator ----

@pytest.mark.parametrize("cuts", [[0, 90], [0, 45, 90], [0, 1, 89, 90], [0, 7, 8, 50, 51, 90], [0, 0, 90]])
def test_accumulators_merge_bit_for_bit(records, cuts):
    with rangeview.open(records["unit1"]) as rec:
        whole = rangeview.stats(rec)
        parts = [rangeview.stats(rec, a, b) for a, b in zip(cuts, cuts[1:])]
        assert sum(parts) == whole
        merged = parts[0]
        for part in parts[1:]:
            merged = merged + part
        assert merged == whole and merged.frames == 90
        twin = pickle.loads(pickle.dumps(merged))
        assert twin == whole and twin.summary_csv() == whole.summary_csv()
        assert rangeview.stats(rec, -10) == rangeview.stats(rec, 80, 90)
    assert all(part != whole for part in parts if part.frames < 90)  # equality that can fail


def test_figures_are_the_reports_own(records, tmp_path):
    status, out, err = run_report(records["unit2"], tmp_path / "report")
    assert status == 0, err
    with rangeview.open(records["unit2"]) as rec:
        stats = rangeview.stats(rec)
    assert stats.summary_csv() == (tmp_path / "report" / "summary.csv").read_text() == out
    stats.write_report(tmp_path / "again", str(records["unit2"]))
    assert same_files(tmp_path / "report", tmp_path / "again", MAPS + ("report.html",)) == []
    # A report that cannot be written raises the errno's own OSError, naming the path.
    (tmp_path / "a file").write_text("")
    os.symlink(tmp_path / "nowhere", tmp_path / "dangling")
    for folder, error in ((tmp_path / "a file", NotADirectoryError), (tmp_path / "dangling", FileNotFoundError)):
        with pytest.raises(error) as raised:
            stats.write_report(folder, "x")
        assert raised.value.filename == folder
    with pytest.raises(FileNotFoundError) as raised:
        rangeview._core._write_whole_file(tmp_path / "no folder" / "fleet.csv", b"")
    assert raised.value.filename == tmp_path / "no folder" / "fleet.csv"
    figures = stats.figures()
    header, line = out.splitlines()
    for name, text in zip(header.split(","), line.split(",")):
        assert "%.6g" % figures[name] == text, name
    raw = rangeview.open(records["unit2"]).read("raw").astype(np.float64)
    raw[raw == 0] = np.nan
    with np.errstate(invalid="ignore"):
        noise = np.nanstd(raw, axis=0, ddof=1)
    assert np.allclose(figures["maps"]["noise"], noise, rtol=1e-12, equal_nan=True)
    assert figures["histogram"].sum() == np.count_nonzero(~np.isnan(raw))
    assert stats.missed(max_median_noise=100, min_fill=0.5) == ""
    assert stats.missed(max_median_noise=1).startswith("median_noise ")


def test_damage_raises_or_ends_a_partial_accumulator(records):
    with rangeview.open(records["damaged"]) as rec:
        with pytest.raises(rangeview.RecordError, match=r"^line 2531: value 1 is 70000"):
            rangeview.stats(rec)
        partial = rangeview.stats(rec, partial=True)
        assert partial.frames == 33 and partial.fault == (2531, "value 1 is 70000, above 65535")
        sound = rangeview.stats(rec, 0, 33)
        assert sound.fault is None and partial != sound  # the same sums, one of them ended by damage
        assert partial.__getstate__()[0] == sound.__getstate__()[0]
        assert rangeview.stats(rec, 34).frames == 26
        assert rec.fault[0] == 2531
        # Frames after the damage are not added as if nothing had been lost between, unless asked.
        with pytest.raises(ValueError, match="after the damage"):
            partial + rangeview.stats(rec, 34)
        assert partial + rangeview.Stats() == partial and rangeview.Stats() + partial == partial
        joined = partial.merge(rangeview.stats(rec, 34), across_damage=True)
        assert joined.frames == 59 and joined.fault == partial.fault
    assert rangeview.Stats().frames == 0 and np.isnan(rangeview.Stats().figures()["median_noise"])
    with pytest.raises(ValueError, match="pickled Stats"):
        pickle.loads(pickle.dumps(rangeview.Stats()).replace(b"rvstats1", b"rvstats9"))


def test_damage_to_the_structure_is_met_alike_by_every_reader(records, tmp_path):
    """A misspelt title in frame 21 of 90: one damaged frame for Python (the frames after it read), the
    same first damage and the 20 frames before it for rangeview-report and the fleet, pickled or not."""
    lines = records["unit1"].read_bytes().split(b"\r\n")
    lines[20 * 75 + 25] = b"Amp :"
    spoilt = tmp_path / "spoilt.txt"
    spoilt.write_bytes(b"\r\n".join(lines))
    fault = (20 * 75 + 26, 'expected "Amp:", found "Amp :"')
    with rangeview.open(spoilt) as rec, rangeview.open(records["unit1"]) as sound:
        assert len(rec) == 90 and rec.fault == fault
        with pytest.raises(rangeview.RecordError, match="^line %d: " % fault[0]):
            rec[20]
        copy = pickle.loads(pickle.dumps(rec))
        for i in (21, 89):
            assert np.array_equal(rec[i].raw, sound[i].raw) and np.array_equal(copy[i].raw, sound[i].raw)
        assert np.array_equal(copy.read("amplitude", 21, 90), sound.read("amplitude", 21, 90))
        partial = rangeview.stats(rec, partial=True)
        assert partial.frames == 20 and partial.fault == fault
    status, _, err = run_report(spoilt, tmp_path / "report")
    assert status == 1 and ":%d: %s; the report covers the 20 whole frames" % fault in err, err
    status, _, err = run_fleet(spoilt, "--out", tmp_path / "fleet", "--workers", 1, "--frames-per-task", 7)
    row, = read_csv_rows(tmp_path / "fleet" / "fleet.csv")
    assert status == 1 and row["fault"] == "line %d: %s" % fault and row["frames"] == "20", err
    summary, = read_csv_rows(tmp_path / "report" / "summary.csv")
    assert {k: row[k] for k in summary} == summary


def test_a_pickled_recording_reads_without_a_new_pass(records, tmp_path):
    with rangeview.open(records["cut"]) as rec:
        twin = pickle.loads(pickle.dumps(rec))
        assert len(twin) == len(rec) == 89 and twin.fault == rec.fault
        assert np.array_equal(twin.read("raw", 80), rec.read("raw", 80))
    moved = tmp_path / "moved.txt"
    shutil.copy(records["unit1"], moved)
    state = pickle.dumps(rangeview.open(moved))
    moved.unlink()
    with pytest.raises(FileNotFoundError):
        pickle.loads(state)


def test_array_is_the_recording_lazily(records):
    import dask
    import dask.array as da
    with rangeview.open(records["unit3"]) as rec:
        want = rec.read("raw")
    lazy = fleet.array(records["unit3"], "raw", frames_per_chunk=16)
    assert lazy.shape == (90, 24, 320) and lazy.dtype == np.uint16 and lazy.chunks[0] == (16,) * 5 + (10,)
    with dask.config.set(scheduler="threads"):
        assert np.array_equal(lazy.compute(), want)
        measured = da.where(lazy > 0, lazy.astype(np.float64), np.nan)
        assert np.allclose(da.nanmean(measured, axis=0).compute(), np.nanmean(np.where(want > 0, want, np.nan), axis=0),
                           equal_nan=True)
    with pytest.raises(ValueError, match="section"):
        fleet.array(records["unit3"], "depth")
    with pytest.raises(rangeview.RecordError):
        fleet.array(records["damaged"], "raw", frames_per_chunk=10)[30:40].compute(scheduler="threads")
    # No file stays open for an array, and the same file gives the same keys.
    before = len(os.listdir("/proc/self/fd"))
    arrays = [fleet.array(records["unit3"], "raw", frames_per_chunk=16) for _ in range(1100)]
    assert len(os.listdir("/proc/self/fd")) == before
    assert arrays[0].name == arrays[-1].name and arrays[0].name != fleet.array(records["unit3"], "amplitude").name
    assert np.array_equal(arrays[-1][40:50].compute(scheduler="threads"), want[40:50])


# ---- the program ----

@pytest.fixture(scope="module")
def local_runs(records, tmp_path_factory):
    """The four sound units, the damaged one, the cut one and a missing one, with 1 worker and with 2."""
    work = tmp_path_factory.mktemp("runs")
    inputs = [records[k] for k in ("unit1", "unit2", "unit3", "unit4", "damaged", "cut")] + [work / "missing.txt"]
    runs = {}
    for workers in (1, 2):
        runs[workers] = run_fleet(*inputs, "--out", work / ("w%d" % workers), "--workers", workers,
                                  "--frames-per-task", 20, "--max-median-noise", 5.5)
        runs[workers] += (work / ("w%d" % workers),)
    return inputs, runs


def test_one_recording_gives_the_reports_figures(records, tmp_path):
    status, out, err = run_fleet(records["unit4"], "--out", tmp_path / "fleet", "--workers", 2,
                                 "--frames-per-task", 13)
    assert status == 0, err
    assert out.splitlines()[-1].startswith("1 recording, 0 failing")
    run_report(records["unit4"], tmp_path / "single")
    assert same_files(tmp_path / "fleet", tmp_path / "single", MAPS + ("report.html",)) == []
    row, = read_csv_rows(tmp_path / "fleet" / "fleet.csv")
    summary, = read_csv_rows(tmp_path / "single" / "summary.csv")
    assert {k: row[k] for k in summary} == summary and row["verdict"] == "pass" and row["fault"] == ""


def test_many_recordings_give_the_report_of_their_concatenation(local_runs, records, tmp_path):
    inputs, runs = local_runs
    status, out, err, folder = runs[2]
    whole = b"".join(records[k].read_bytes() for k in ("unit1", "unit2", "unit3", "unit4"))
    lines = records["damaged"].read_bytes().split(b"\r\n")
    whole += b"\r\n".join(lines[:33 * 75]) + b"\r\n"
    whole += b"\r\n".join(records["cut"].read_bytes().split(b"\r\n")[:89 * 75]) + b"\r\n"
    (tmp_path / "all.txt").write_bytes(whole)
    run_report(tmp_path / "all.txt", tmp_path / "all")
    assert same_files(folder, tmp_path / "all") == []


def test_one_worker_two_workers_and_the_rows(local_runs, records, tmp_path):
    inputs, runs = local_runs
    (s1, out1, err1, folder1), (s2, out2, err2, folder2) = runs[1], runs[2]
    assert s1 == s2 == 1, err1 + err2
    assert (folder1 / "fleet.csv").read_bytes() == (folder2 / "fleet.csv").read_bytes()
    assert same_files(folder1, folder2) == []
    rows = {os.path.basename(r["path"]): r for r in read_csv_rows(folder2 / "fleet.csv")}
    assert [r["verdict"] for r in rows.values()] == ["pass", "fail", "pass", "pass", "fail", "fail", "fail"]
    assert rows["unit2.txt"]["why"].startswith("median_noise ") and " > 5.5" in rows["unit2.txt"]["why"]
    for name, frames in (("damaged.txt", 33), ("cut.txt", 89)):
        status, _, err = run_report(records[name[:-4]], tmp_path / name)
        # "rangeview-report: PATH:LINE: WORDS; the report covers ..." against "line LINE: WORDS"
        line, words = err.split(": ", 1)[1].rsplit("; the report covers", 1)[0].split(":", 1)[1].split(": ", 1)
        assert rows[name]["fault"] == "line %s: %s" % (line, words) and rows[name]["frames"] == str(frames)
        summary, = read_csv_rows(tmp_path / name / "summary.csv")
        assert {k: rows[name][k] for k in summary} == summary
    assert rows["missing.txt"]["fault"] == "cannot read: No such file or directory"
    assert rows["missing.txt"]["frames"] == "0" and rows["missing.txt"]["median_noise"] == ""
    failing = [line for line in out2.splitlines() if line.startswith("FAIL ")]
    assert len(failing) == 4 and any("unit2.txt: median_noise" in line for line in failing)
    page = (folder2 / "fleet.html").read_text()
    assert page.index("unit2.txt") < page.index("unit1.txt")  # the failing first
    assert page.count("data:image/png;base64,") == 4 and "<script>" in page


@pytest.mark.parametrize("args, said", [
    ([], "no record file or folder given"),
    (["a.txt"], "--out DIR is missing"),
    (["a.txt", "--out", "o", "--workers", "0"], "--workers takes a whole number from 1 to 1024, not '0'"),
    (["a.txt", "--out", "o", "--min-fill", "1.5"], "--min-fill takes a number from 0 to 1, not '1.5'"),
    (["a.txt", "--out", "o", "--max-p90-noise", "-1"], "--max-p90-noise takes a number above 0, not '-1'"),
    (["a.txt", "--out", "o", "--colour"], "unknown option '--colour'"),
    (["a.txt", "--out"], "--out needs a value"),
    (["a.txt", "--out", "o", "--scheduler", "tcp://127.0.0.1:1", "--workers", "2"], "--workers is for the local"),
    (["a.txt", "--out", "o", "--scheduler", "tcp://127.0.0.1:1", "--dashboard"], "--dashboard is for the local"),
    (["a.txt", "--out", "o", "--scheduler", "ucx://127.0.0.1:8786"], "--scheduler takes tcp://HOST:PORT or tls://"),
    (["a.txt", "--out", "o", "--scheduler", "tcp://127.0.0.1:99999"], "--scheduler takes tcp://HOST:PORT or tls://"),
    (["a.txt", "--out", "o", "--scheduler", "inproc://x"], "--scheduler takes tcp://HOST:PORT or tls://"),
    (["a.txt", "--out", "o", "--scheduler", "tls://127.0.0.1:8786"], "a tls:// scheduler needs --tls-ca-file"),
    (["a.txt", "--out", "o", "--tls-cert", "c.pem"], "are for a cluster named by --scheduler"),
    (["a.txt", "--out", "o", "--scheduler-file", "s.json", "--scheduler", "tcp://127.0.0.1:1"],
     "name the same thing"),
])
def test_a_wrong_command_line_is_one_line_and_status_2(args, said, tmp_path):
    done = subprocess.run(FLEET + args, capture_output=True, text=True, cwd=tmp_path, timeout=60)
    assert done.returncode == 2 and done.stderr.count("\n") == 1 and said in done.stderr, done.stderr
    assert not (tmp_path / "o").exists()


def test_help_version_and_folders(records, tmp_path):
    assert run_fleet("--help")[1].startswith("Usage: rangeview-fleet ")
    assert run_fleet("--version")[1] == "rangeview-fleet %s\n" % rangeview.__version__
    folder = tmp_path / "in" / "sub"
    folder.mkdir(parents=True)
    shutil.copy(records["unit1"], folder / "a.txt")
    (folder / "notes.txt").write_text("not a recording\n")
    shutil.copy(records["unit3"], folder / "b.TXT.bak")
    status, out, err = run_fleet(tmp_path / "in", "--out", tmp_path / "out", "--workers", 1)
    assert status == 0 and out.startswith("1 recording, 0 failing"), out + err
    (tmp_path / "empty").mkdir()
    status, out, err = run_fleet(tmp_path / "empty", "--out", tmp_path / "o2", "--workers", 1)
    assert status == 1 and err == "rangeview-fleet: no record file in %s\n" % (tmp_path / "empty")
    assert not (tmp_path / "o2").exists()


def test_no_candidate_is_left_out_without_a_word(records, tmp_path):
    """A FIFO named *.txt (never opened), a link loop, a recording damaged at its first line and one
    named twice (by a link and by its folder) each get a row or a line; names no spreadsheet takes as a
    formula, and names with bytes that are no UTF-8 or control characters, written escaped."""
    folder = tmp_path / "in"
    folder.mkdir()
    shutil.copy(records["unit1"], folder / "+40C.txt")
    os.mkfifo(folder / "fifo.txt")
    os.symlink("loop.txt", folder / "loop.txt")
    damaged = records["unit3"].read_bytes()
    (folder / "spoilt.txt").write_bytes(b"Distance :" + damaged[len(b"Distance:"):])
    (folder / "notes.txt").write_text("not a recording\n")
    shutil.copy(records["unit4"], os.path.join(os.fsencode(folder), b"\xff\x1b.txt"))
    os.symlink(folder / "+40C.txt", tmp_path / "again.txt")
    shutil.copy(records["unit2"], tmp_path / "@SUM(1+1).txt")
    done = subprocess.run(FLEET + ["in", "again.txt", "@SUM(1+1).txt", "--out", "out", "--workers", "1"], cwd=tmp_path,
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 1, done.stderr
    lines = done.stdout.splitlines()
    assert "again.txt is in/+40C.txt: read once" in lines, done.stdout + done.stderr
    assert "FAIL in/fifo.txt: not a regular file (a pipe, a device or a socket)" in lines
    assert "FAIL in/loop.txt: cannot read: Too many levels of symbolic links" in lines
    assert any(line.startswith("FAIL in/spoilt.txt: damaged at its first line: ") for line in lines)
    assert lines[-1].startswith("6 recordings, 3 failing"), done.stdout
    rows = {row["path"]: row for row in read_csv_rows(tmp_path / "out" / "fleet.csv")}
    assert set(rows) == {"in/+40C.txt", "in/\\xff\\x1b.txt", "in/fifo.txt", "in/loop.txt", "in/spoilt.txt",
                         "'@SUM(1+1).txt"}
    assert rows["in/+40C.txt"]["verdict"] == "pass" and rows["in/+40C.txt"]["frames"] == "90"
    assert "\\xff\\x1b.txt" in (tmp_path / "out" / "fleet.html").read_text()


def test_linked_folders_are_searched_once_and_a_loop_is_said(records, tmp_path):
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    shutil.copy(records["unit2"], elsewhere / "b.txt")
    folder = tmp_path / "in"
    (folder / "real").mkdir(parents=True)
    shutil.copy(records["unit1"], folder / "real" / "a.txt")
    os.symlink(elsewhere, folder / "linked")                 # searched through the link
    os.symlink(folder / "real", folder / "real again")       # a second way to a folder searched: once
    os.symlink(folder, folder / "real" / "up")               # back to a folder it is in: a loop
    os.symlink("loop.zarr", folder / "loop.zarr")             # a link to itself, named as a store
    os.symlink("nowhere", folder / "gone.zarr")
    done = subprocess.run(FLEET + ["in", "--out", "out", "--workers", "1"], cwd=tmp_path, capture_output=True,
                          text=True, timeout=300)
    assert done.returncode == 1, done.stderr
    lines = done.stdout.splitlines()
    assert "FAIL in/real/up: a link back to a folder it is in: a loop, not followed" in lines, done.stdout
    assert "FAIL in/loop.zarr: cannot read: Too many levels of symbolic links" in lines, done.stdout
    assert "FAIL in/gone.zarr: cannot read: No such file or directory" in lines, done.stdout
    rows = [row["path"] for row in read_csv_rows(tmp_path / "out" / "fleet.csv")]
    assert sorted(rows) == ["in/gone.zarr", "in/linked/b.txt", "in/loop.zarr", "in/real/a.txt", "in/real/up"], rows


def test_the_local_clusters_pages_answer_only_when_asked_for(records, tmp_path):
    import urllib.error
    import urllib.request

    def answers(link):
        try:
            return urllib.request.urlopen(link, timeout=10).status
        except urllib.error.HTTPError as error:
            return error.code
    for asked, status in ((False, 404), (True, 200)):
        with fleet.local_client(1, dashboard=asked) as client:
            link = client.dashboard_link
            assert link.startswith("http://127.0.0.1:"), link
            assert answers(link) == status, (asked, link)
            for worker in client.scheduler_info()["workers"].values():
                host, port = worker["host"], worker["services"].get("dashboard")
                assert host == "127.0.0.1"
                if not asked and port is not None:
                    assert answers("http://%s:%d/health" % (host, port)) == 404
    status, _, err = run_fleet(records["unit1"], "--out", tmp_path / "o", "--workers", 1, "--dashboard")
    assert status == 0 and "the cluster's dashboard is at http://127.0.0.1:" in err, err


@pytest.mark.parametrize("way", ["threads", "cluster"])
def test_ctrl_c_in_report_with_its_own_cluster_leaves_nothing_behind(records, tmp_path, way):
    # Ctrl-C at any moment, the cluster's start included: no traceback, no process left. A small fleet is
    # read in the call's threads; with no reading time allowed for threads, a cluster starts for it.
    allowed = "fleet.HERE_SECONDS_PER_WORKER = 0\n" if way == "cluster" else ""
    script = ("import sys\nfrom rangeview import fleet\n%sif __name__ == '__main__':\n"
              "    try:\n        print('ready', flush=True)\n"
              "        fleet.report(sys.argv[2:], sys.argv[1], frames_per_task=5)\n"
              "    except KeyboardInterrupt:\n        print('interrupted')\n" % allowed)
    (tmp_path / "run.py").write_text(script)
    inputs = [str(records[name]) for name in ("unit1", "unit2", "unit3", "unit4")] * 3
    for delay in (0, 0.5, 1.0, 2.0):
        run = subprocess.Popen([sys.executable, str(tmp_path / "run.py"), str(tmp_path / "o"), *inputs],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        assert run.stdout.readline() == "ready\n"  # the modules are in: Ctrl-C is the report's now
        time.sleep(delay)
        children = set()
        deadline = time.monotonic() + 60
        while run.poll() is None and time.monotonic() < deadline:
            try:
                children |= set(open("/proc/%d/task/%d/children" % (run.pid, run.pid)).read().split())
            except OSError:
                pass
            run.send_signal(signal.SIGINT)
            time.sleep(0.5)
        out, err = run.communicate(timeout=60)
        assert "Traceback" not in err and "Exception ignored" not in err, (delay, err)
        left = children
        for _ in range(100):  # a worker told to stop may take a moment to go on a busy machine
            left = [pid for pid in children if os.path.exists("/proc/%s" % pid)]
            if not left:
                break
            time.sleep(0.1)
        assert left == [], (delay, children)


def test_the_out_folder_is_judged_before_any_reading(records, tmp_path):
    (tmp_path / "taken").write_text("mine")
    os.symlink(tmp_path / "nowhere", tmp_path / "dangling")
    for out, said in (("taken", "it exists and is not a folder"),
                      ("dangling", "it is a link to something that does not exist")):
        started = time.monotonic()
        status, _, err = run_fleet(records["unit1"], "--out", tmp_path / out)
        assert status == 1 and err == "rangeview-fleet: cannot create %s: %s\n" % (tmp_path / out, said)
        assert time.monotonic() - started < 5  # no cluster was started
    assert (tmp_path / "taken").read_text() == "mine"
    with pytest.raises(TypeError, match="list of recordings"):
        fleet.report(str(records["unit1"]), tmp_path / "o")


def test_a_file_replaced_during_the_run_fails_as_changed(records, tmp_path):
    """Replaced under its name once its parts are planned: the row is not built from two files."""
    from distributed import Client, LocalCluster
    path = tmp_path / "unit.txt"
    shutil.copy(records["unit1"], path)
    replaced = []

    def replace(parts_done, parts_known, *_):
        if parts_known and not replaced:
            shutil.copy(records["unit2"], tmp_path / "new.txt")
            os.replace(tmp_path / "new.txt", path)
            replaced.append(parts_done)

    with LocalCluster(n_workers=1, threads_per_worker=1, processes=False) as cluster, Client(cluster) as client:
        result = fleet.report([path], tmp_path / "out", client, frames_per_task=1, progress=replace)
    unit, = result.units
    assert replaced and replaced[0] < 90, replaced  # replaced while parts were still to be read
    assert unit.fault == "changed while it was read" and not unit.passed
    row, = read_csv_rows(tmp_path / "out" / "fleet.csv")
    assert row["size"] == str(records["unit1"].stat().st_size) and row["modified"].endswith("Z")


def test_a_rerun_with_a_cache_reads_only_what_changed(records, tmp_path):
    fleet_dir, cache = tmp_path / "fleet", tmp_path / "cache"
    fleet_dir.mkdir()
    for name in ("unit1", "unit2", "damaged"):
        shutil.copy(records[name], fleet_dir / (name + ".txt"))
    runs = []
    for k in range(3):
        if k == 2:  # one recording replaced by another of the same size and time: a new inode
            shutil.copy(records["unit3"], tmp_path / "new.txt")
            os.utime(tmp_path / "new.txt", ns=(os.stat(fleet_dir / "unit1.txt").st_mtime_ns,) * 2)
            os.replace(tmp_path / "new.txt", fleet_dir / "unit1.txt")
        status, out, err = run_fleet(fleet_dir, "--out", tmp_path / ("o%d" % k), "--cache", cache,
                                     "--workers", 1, "--frames-per-task", 40)
        runs.append((status, out))
        assert status == 1, err  # the damaged one fails
    assert "0 of 3 recordings from the cache" in runs[0][1]
    assert "3 of 3 recordings from the cache" in runs[1][1]
    assert "2 of 3 recordings from the cache" in runs[2][1]
    for name in ["fleet.csv", "summary.csv", "histogram.csv"] + list(MAPS):
        assert (tmp_path / "o0" / name).read_bytes() == (tmp_path / "o1" / name).read_bytes(), name
    status, _, _ = run_fleet(fleet_dir, "--out", tmp_path / "plain", "--workers", 1)
    assert (tmp_path / "plain" / "fleet.csv").read_bytes() == (tmp_path / "o2" / "fleet.csv").read_bytes()
    # A damaged entry is a miss, never a wrong figure.
    for entry in cache.iterdir():
        entry.write_bytes(entry.read_bytes()[:200])
    status, out, _ = run_fleet(fleet_dir, "--out", tmp_path / "o3", "--cache", cache, "--workers", 1)
    assert "0 of 3 recordings from the cache" in out
    assert (tmp_path / "o3" / "fleet.csv").read_bytes() == (tmp_path / "o2" / "fleet.csv").read_bytes()


def test_a_cache_others_can_write_into_is_refused_and_a_forged_entry_is_a_miss(records, tmp_path):
    fleet_dir, cache = tmp_path / "fleet", tmp_path / "cache"
    fleet_dir.mkdir()
    for name in ("unit1", "damaged"):
        shutil.copy(records[name], fleet_dir / (name + ".txt"))
    status, _, err = run_fleet(fleet_dir, "--out", tmp_path / "plain", "--workers", 1)
    assert status == 1, err
    plain = (tmp_path / "plain" / "fleet.csv").read_bytes()
    status, _, err = run_fleet(fleet_dir, "--out", tmp_path / "first", "--cache", cache, "--workers", 1)
    assert status == 1, err
    assert stat.S_IMODE(os.stat(cache).st_mode) == 0o700
    # Writable by others, or another user's: whoever can write an entry could forge a pass.
    refusals = [(0o777, None, "others can write into it"), (0o720, None, "others can write into it")]
    if os.getuid() == 0:
        refusals.append((0o700, 65534, "it belongs to another user"))
    for mode, owner, said in refusals:
        os.chmod(cache, mode)
        if owner is not None:
            os.chown(cache, owner, -1)
        status, out, err = run_fleet(fleet_dir, "--out", tmp_path / "refused", "--cache", cache, "--workers", 1)
        assert status == 1 and err.count("\n") == 1 and said in err and "as the cache" in err, (mode, err)
        assert not (tmp_path / "refused").exists()
        with pytest.raises(ValueError, match=said):
            fleet.report([fleet_dir / "unit1.txt"], tmp_path / "refused", cache=cache)
        os.chown(cache, os.getuid(), -1)
    os.chmod(cache, 0o700)
    # Every field of an entry is checked before use: a bad one is a miss, never a crash or a figure.
    entries = {entry: entry.read_bytes() for entry in cache.iterdir()}
    assert len(entries) == 2
    magic = b"rangeview-fleet-cache 1\n"
    times = {"start_utc": "2026-12-13T09:41:07.123456", "duration_s": "1.000000", "frames_probably_lost": "0"}
    forgeries = [
        ("an unknown key in times", lambda meta: meta.update(times=dict(times, colour="red"))),
        ("a formula for a time", lambda meta: meta.update(times=dict(times, start_utc='=HYPERLINK("x")'))),
        ("a count that is no count", lambda meta: meta.update(times=dict(times, frames_probably_lost="True"))),
        ("a fault that is no pair", lambda meta: meta.update(fault="line 3")),
        ("a key of its own", lambda meta: meta.update(verdict="pass")),
        ("not an object", lambda meta: meta.clear()),
    ]
    for k, (what, forge) in enumerate(forgeries):
        for entry, data in entries.items():
            head, sums = data[len(magic):].split(b"\n", 1)
            meta = json.loads(head)
            forge(meta)
            entry.write_bytes(magic + json.dumps(meta if meta else []).encode() + b"\n" + sums)
        out = tmp_path / ("forged%d" % k)
        status, said, err = run_fleet(fleet_dir, "--out", out, "--cache", cache, "--workers", 1)
        assert status == 1 and "Traceback" not in err, (what, err)
        assert "0 of 2 recordings from the cache" in said, what
        assert (out / "fleet.csv").read_bytes() == plain, what


def test_a_sensors_name_is_written_as_the_console_prints_it(tmp_path):
    # A store's group names are the store's to choose: escape bytes and line ends stay one cell, one line.
    unit = fleet.Unit("run.zarr", sensor="left\x1b[31m\nright")
    unit.take({"frames": 0, "fault": "no whole frame", "missed": "", "times": None, "summary": None,
               "identity": None, "cached": False})
    assert unit.name == "run.zarr/left\\x1b[31m\\nright"
    text = fleet.fleet_csv([unit])
    assert "\x1b" not in text and text.count("\n") == 2 and "run.zarr/left\\x1b[31m\\nright," in text


def test_the_page_numbers_units_and_charts_many_as_a_distribution(tmp_path):
    from rangeview import _fleet_page
    summary = "frames,pixels,pixels_with_noise,median_noise,p90_noise,fill_rate,mean_distance,mean_amplitude\n"

    def unit(number, passed):
        made = fleet.Unit("u%03d.txt" % number)
        made.take({"frames": 5, "fault": "" if passed else "line 9: bad", "missed": "", "times": None,
                   "summary": summary + "5,1,1,%d.5,9,0.9,1500,100" % number, "identity": None, "cached": False})
        return made
    few = [unit(1, True), unit(2, False), unit(3, True)]
    page = _fleet_page.page(few, rangeview.Stats(), tmp_path, {})
    assert '<th data-numeric="1">#</th>' in page and '<td class="n" data-key="2">2</td>' in page
    assert page.index("<title>2 u002.txt") < page.index("<title>1 u001.txt")  # the failing first
    many = [unit(k, k % 10 != 0) for k in range(1, 251)]
    page = _fleet_page.page(many, rangeview.Stats(), tmp_path, {"max_median_noise": 100.0})
    assert "how many recordings of 250 fall in each range" in page and "u100.txt</title>" not in page
    counted = re.findall(r"<title>(\d+) (within|missing) the limit with", page)
    # Red where the figure misses its own limit: median noise 100.5 to 250.5 in the noise chart, none in
    # the fill chart, which has no limit (whatever the units fail on).
    assert sum(int(n) for n, kind in counted if kind == "missing") == 151
    assert sum(int(n) for n, kind in counted if kind == "within") == 250 * 2 - 151
    assert page.index("u010.txt") < page.index("u001.txt")


def test_the_pages_charts_come_first_each_coloured_by_its_own_limit_and_end_at_the_data(tmp_path):
    from rangeview import _fleet_page
    summary = "frames,pixels,pixels_with_noise,median_noise,p90_noise,fill_rate,mean_distance,mean_amplitude\n"
    units = []
    for number, (median, fill, missed) in enumerate([(1.5, 0.97, ""), (9.5, 0.97, "median_noise 9.5 > 5"),
                                                      (1.5, 0.5, "fill_rate 0.5 < 0.9")], 1):
        unit = fleet.Unit("u%d.txt" % number)
        unit.take({"frames": 5, "fault": "", "missed": missed, "times": None, "identity": None, "cached": False,
                   "summary": summary + "5,1,1,%g,9,%g,1500,100" % (median, fill)})
        units.append(unit)
    page = _fleet_page.page(units, rangeview.Stats(), tmp_path, {"max_median_noise": 5.0, "min_fill": 0.9})
    noise, fill = page.split("<h2>Fill rate</h2>")
    red = lambda chart: sorted(re.findall(r'fill="#c2453a"><title>\d+ (u\d).txt', chart))  # noqa: E731
    assert red(noise) == ["u2"] and red(fill) == ["u3"]
    # The axis's top label is the highest figure: 9.5 of noise, 97% of fill.
    top = lambda chart: re.findall(r'text-anchor="end">([0-9.]+)</text>', chart)[-1]  # noqa: E731
    assert top(noise) == "9.5" and top(fill.split("</svg>")[0]) == "97"
    assert page.index("<h2>Fill rate</h2>") < page.index('<table id="units">')


def test_a_task_failing_for_one_small_recording_fails_only_that_one(records, tmp_path, monkeypatch):
    """Small recordings are read several to a task; a task that fails for a reason not its files'
    own (here an error out of the reader itself) is done again one recording a task."""
    from distributed import Client, LocalCluster
    from rangeview import _fleet_tasks
    paths = []
    for k in range(12):
        paths.append(tmp_path / ("u%02d.txt" % k))
        shutil.copy(records["unit%d" % (1 + k % 4)], paths[-1])
    read = _fleet_tasks.whole
    calls = []

    def whole(path, *rest):
        calls.append(os.path.basename(path))
        if path.endswith("u05.txt"):
            raise MemoryError("out of memory")
        return read(path, *rest)
    monkeypatch.setattr(_fleet_tasks, "whole", whole)
    with LocalCluster(n_workers=1, threads_per_worker=1, processes=False) as cluster, Client(cluster) as client:
        result = fleet.report(paths, tmp_path / "out", client, max_median_noise=5.5)
    assert calls.count("u05.txt") == 2 and len(calls) > 13, calls  # in its batch, then on its own
    assert [u.fault for u in result.units if u.fault] == ["MemoryError: out of memory"]
    assert [u.passed for u in result.units] == [k % 4 != 1 and k != 5 for k in range(12)]
    rows = read_csv_rows(tmp_path / "out" / "fleet.csv")
    assert [r["frames"] for r in rows] == ["90"] * 5 + ["0"] + ["90"] * 6


def test_a_reused_out_never_mixes_two_runs_and_two_runs_never_share_it(records, tmp_path):
    import fcntl
    out = tmp_path / "out"
    out.mkdir()
    (out / "mine.txt").write_text("the user's own")
    status, _, err = run_fleet(records["unit1"], "--out", out, "--workers", 1)
    assert status == 0 and (out / "summary.csv").exists() and (out / "noise_x100.png").exists(), err
    status, _, err = run_fleet(tmp_path / "missing.txt", "--out", out, "--workers", 1)
    assert status == 1, err
    left = sorted(os.listdir(out))
    assert left == ["fleet.csv", "fleet.html", "mine.txt"], left  # no map or summary of the first run
    with open(out / ".rangeview-fleet.lock", "a") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        status, _, err = run_fleet(records["unit1"], "--out", out, "--workers", 1)
    assert status == 1 and err == "rangeview-fleet: another rangeview-fleet is writing into %s\n" % out, err
    assert sorted(os.listdir(out)) == [".rangeview-fleet.lock", "fleet.csv", "fleet.html", "mine.txt"]


def test_a_file_unreadable_to_its_user_fails_in_its_row(records, tmp_path):
    if os.geteuid() != 0 or shutil.which("setpriv") is None:
        pytest.skip("needs root to run the fleet as another user")
    as_nobody = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
    reach = subprocess.run(as_nobody + FLEET + ["--version"], capture_output=True, text=True, timeout=60,
                           env=dict(os.environ, HOME="/tmp"))
    if reach.returncode != 0:
        pytest.skip("another user cannot run this build (its folder is private): %s" % reach.stderr.strip())
    folder = tmp_path / "in"
    folder.mkdir()
    shutil.copy(records["unit1"], folder / "a.txt")
    shutil.copy(records["unit2"], folder / "secret.txt")
    (folder / "locked").mkdir()
    os.chmod(folder / "secret.txt", 0)
    os.chmod(folder / "locked", 0)
    os.chmod(tmp_path, 0o777)
    for path in (folder, folder / "a.txt"):
        os.chmod(path, 0o755 if path.is_dir() else 0o644)
    parent = tmp_path
    while str(parent) != "/":  # the folders above must let the user through
        os.chmod(parent, os.stat(parent).st_mode | 0o011)
        parent = parent.parent
    env = dict(os.environ, HOME=str(tmp_path), DASK_TEMPORARY_DIRECTORY=str(tmp_path))
    done = subprocess.run(as_nobody + FLEET +
                          [str(folder), "--out", str(tmp_path / "out"), "--workers", "1"], capture_output=True,
                          text=True, timeout=300, env=env)
    lines = done.stdout.splitlines()
    assert done.returncode == 1, done.stdout + done.stderr
    assert "FAIL %s: cannot read: Permission denied" % (folder / "secret.txt") in lines, done.stdout
    assert "FAIL %s: cannot read the folder: Permission denied" % (folder / "locked") in lines, done.stdout
    assert lines[-1].startswith("3 recordings, 2 failing"), done.stdout


# ---- an external cluster ----

class Cluster:
    """dask-scheduler and two dask-worker processes on the loopback, workers without nannies, so a
    killed one stays dead."""

    def __init__(self, work, workers=2, tls=()):
        self.work = work
        self.file = work / "scheduler.json"
        self.tls = list(tls)  # --protocol tls and the three certificate options, for every process
        self.scheduler = subprocess.Popen(["dask-scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
                                           "--dashboard-address", "127.0.0.1:0", "--scheduler-file", str(self.file)]
                                          + self.tls, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.workers = []
        try:
            for _ in range(300):
                if self.file.exists() and self.file.stat().st_size > 0:
                    break
                time.sleep(0.1)
            self.address = json.loads(self.file.read_text())["address"]
            self.workers = [self.add_worker() for _ in range(workers)]
            if workers:
                from distributed import Client
                with Client(scheduler_file=str(self.file), security=self.security(), timeout=30) as client:
                    client.wait_for_workers(workers, timeout=60)
        except BaseException:
            self.stop()
            raise

    def security(self):
        if not self.tls:
            return None
        from distributed.security import Security
        files = dict(zip(self.tls[2::2], self.tls[3::2]))
        return Security(tls_ca_file=files["--tls-ca-file"], tls_client_cert=files["--tls-cert"],
                        tls_client_key=files["--tls-key"], require_encryption=True)

    def add_worker(self, cwd=None, extra=()):
        return subprocess.Popen(["dask-worker", self.address, "--host", "127.0.0.1", "--nthreads", "1", "--no-nanny",
                                 "--no-dashboard", "--dashboard-address", "127.0.0.1:0"] + self.tls[2:] + list(extra),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=cwd)

    def stop(self):
        for process in self.workers + [self.scheduler]:
            if process.poll() is None:
                process.kill()
            process.wait()


@pytest.fixture
def cluster(tmp_path):
    made = Cluster(tmp_path)
    yield made
    made.stop()


@pytest.mark.parametrize("content, said", [(None, "no scheduler file appeared there in 10 s"),
                                           ("{}", "not a scheduler file: it names no scheduler address"),
                                           ("[1, 2]", "not a scheduler file: it names no scheduler address"),
                                           ("not json", "not a scheduler file: it names no scheduler address"),
                                           ('{"address": "tls://127.0.0.1:9"}', "the scheduler at tls://127.0.0.1:9 "
                                            "speaks TLS: give --tls-ca-file, --tls-cert and --tls-key")])
def test_a_scheduler_file_without_a_scheduler_is_the_clusters_failure(records, tmp_path, content, said):
    file = tmp_path / "scheduler.json"
    if content is not None:
        file.write_text(content)
    started = time.monotonic()
    status, _, err = run_fleet(records["unit1"], "--out", tmp_path / "o", "--scheduler-file", file, timeout=60)
    assert status == 3 and "cannot reach the scheduler at %s: " % file in err and said in err and err.count("\n") == 1, err
    assert time.monotonic() - started < 30
    assert not (tmp_path / "o").exists()


def test_an_external_scheduler_gives_the_same_report(local_runs, cluster, tmp_path):
    inputs, runs = local_runs
    status, out, err = run_fleet(*inputs, "--out", tmp_path / "ext", "--scheduler", cluster.address,
                                 "--frames-per-task", 20, "--max-median-noise", 5.5)
    assert (status, out.splitlines()[:-1]) == (runs[1][0], runs[1][1].splitlines()[:-1]), err
    assert (tmp_path / "ext" / "fleet.csv").read_bytes() == (runs[1][3] / "fleet.csv").read_bytes()
    assert same_files(tmp_path / "ext", runs[1][3]) == []


def test_a_worker_in_another_folder_reads_the_users_file(records, tmp_path):
    """Relative names are the user's: a worker started in a folder with a file of the same relative
    name reads the user's file, not its own."""
    from distributed import Client
    mine, theirs = tmp_path / "mine", tmp_path / "theirs"
    for folder, record in ((mine, records["unit1"]), (theirs, records["unit2"])):
        (folder / "in").mkdir(parents=True)
        shutil.copy(record, folder / "in" / "unit-a.txt")
    cluster = Cluster(tmp_path, workers=0)
    try:
        cluster.workers.append(cluster.add_worker(cwd=theirs))
        with Client(cluster.address, timeout=30) as client:
            client.wait_for_workers(1, timeout=60)
        status, out, err = run_fleet("in/unit-a.txt", "--out", "o", "--scheduler", cluster.address, cwd=mine)
    finally:
        cluster.stop()
    assert status == 0, err
    run_report(records["unit1"], tmp_path / "expected")
    summary, = read_csv_rows(tmp_path / "expected" / "summary.csv")
    row, = read_csv_rows(mine / "o" / "fleet.csv")
    assert row["path"] == "in/unit-a.txt" and {k: row[k] for k in summary} == summary


def test_a_tls_cluster_is_reached_with_its_certificates_alone(local_runs, tmp_path):
    """dask-scheduler and dask-worker speaking TLS: the three files reach it, plain TCP does not."""
    from distributed.security import Security
    made = Security.temporary()  # one self-signed certificate and its key, as PEM text
    ca, cert, key = tmp_path / "ca.pem", tmp_path / "cert.pem", tmp_path / "key.pem"
    ca.write_text(made.tls_ca_file)
    cert.write_text(made.tls_client_cert)
    key.write_text(made.tls_client_key)
    tls = ["--protocol", "tls", "--tls-ca-file", str(ca), "--tls-cert", str(cert), "--tls-key", str(key)]
    inputs, runs = local_runs
    cluster = Cluster(tmp_path, workers=1, tls=tls)
    try:
        assert cluster.address.startswith("tls://127.0.0.1:")
        status, out, err = run_fleet(*inputs, "--out", tmp_path / "tls", "--scheduler", cluster.address,
                                     "--max-median-noise", 5.5, *tls[2:])
        assert (status, out.splitlines()[:-1]) == (runs[1][0], runs[1][1].splitlines()[:-1]), err
        assert (tmp_path / "tls" / "fleet.csv").read_bytes() == (runs[1][3] / "fleet.csv").read_bytes()
        plain = "tcp://" + cluster.address[len("tls://"):]
        status, _, err = run_fleet(*inputs, "--out", tmp_path / "plain", "--scheduler", plain, timeout=120)
        assert status == 3 and "cannot reach the scheduler at " + plain in err and err.count("\n") == 1, err
        assert not (tmp_path / "plain").exists()
    finally:
        cluster.stop()


def test_a_worker_killed_mid_run_changes_nothing(local_runs, records, cluster, tmp_path):
    from distributed import Client
    inputs, runs = local_runs
    killed = []

    def kill_one(done, known, *_):
        if not killed and 2 <= done < known:
            cluster.workers[0].send_signal(signal.SIGKILL)
            killed.append(done)

    with Client(cluster.address, timeout=30) as client:
        result = fleet.report(inputs, tmp_path / "k", client, frames_per_task=5, max_median_noise=5.5,
                              progress=kill_one)
    assert killed and cluster.workers[0].wait(10) == -signal.SIGKILL
    assert (tmp_path / "k" / "fleet.csv").read_bytes() == (runs[1][3] / "fleet.csv").read_bytes()
    assert same_files(tmp_path / "k", runs[1][3]) == []
    assert [u.passed for u in result.units] == [True, False, True, True, False, False, False]


def test_a_stopped_worker_is_named_on_the_progress_and_the_run_goes_on(local_runs, records, cluster, tmp_path):
    """SIGSTOP on a worker mid-run: named once silent for SILENT_WORKER_S, the scheduler asked to forget
    it; a peer already fetching a part from it waits for it, so it is let go on again once named."""
    from distributed import Client
    inputs, runs = local_runs
    stopped, named = [], []

    def stop_one(done, known, recordings_done, recordings, planned, silent):
        if not stopped and 2 <= done < known:
            cluster.workers[0].send_signal(signal.SIGSTOP)
            stopped.append(time.monotonic())
        if silent and not named:
            named.append((silent, time.monotonic() - stopped[0]))
            cluster.workers[0].send_signal(signal.SIGCONT)

    try:
        with Client(cluster.address, timeout=30) as client:
            address, = [a for a, pid in client.run(os.getpid).items() if pid == cluster.workers[0].pid]
            result = fleet.report(inputs, tmp_path / "s", client, frames_per_task=5, max_median_noise=5.5,
                                  progress=stop_one)
    finally:
        cluster.workers[0].send_signal(signal.SIGCONT)
    (silent, after), = named
    assert silent == (address,), after
    assert (tmp_path / "s" / "fleet.csv").read_bytes() == (runs[1][3] / "fleet.csv").read_bytes()
    assert [u.passed for u in result.units] == [True, False, True, True, False, False, False]


def test_no_worker_left_is_said_and_fails(records, cluster, tmp_path, monkeypatch):
    from distributed import Client
    monkeypatch.setattr(fleet, "NO_WORKER_GRACE_S", 2)

    def kill_all(done, known, *_):
        if known:
            for worker in cluster.workers:
                worker.send_signal(signal.SIGKILL)

    with Client(cluster.address, timeout=30) as client:
        with pytest.raises(fleet.FleetError, match="no worker is able to run .* none left"):
            fleet.report([records["unit1"]], tmp_path / "none", client, frames_per_task=1, progress=kill_all)
    assert not (tmp_path / "none").exists()


def test_a_cluster_whose_workers_are_all_paused_is_said_and_fails(records, tmp_path, monkeypatch):
    """A worker over its memory limit is paused: alive to the scheduler, but it runs nothing."""
    from distributed import Client
    monkeypatch.setattr(fleet, "NO_WORKER_GRACE_S", 2)
    cluster = Cluster(tmp_path, workers=0)
    try:
        cluster.workers.append(cluster.add_worker(extra=["--memory-limit", "40MB"]))
        with Client(cluster.address, timeout=30) as client:
            client.wait_for_workers(1, timeout=60)
            for _ in range(300):  # its memory watch pauses it within a moment
                if [w["status"] for w in client.scheduler_info()["workers"].values()] == ["paused"]:
                    break
                time.sleep(0.1)
            with pytest.raises(fleet.FleetError, match=r"no worker is able to run .* 1 paused"):
                fleet.report([records["unit1"]], tmp_path / "none", client)
    finally:
        cluster.stop()
    assert not (tmp_path / "none").exists()


def test_the_local_cluster_takes_work_from_this_run_alone(records, tmp_path):
    """Another user of the machine (nobody, when the tests run as root) reaches the local cluster's
    port but cannot submit work: it speaks TLS with certificates made for the run."""
    probe = ("import sys\nfrom distributed import Client\nfrom distributed.security import Security\n"
             "for address, security in ((sys.argv[1], Security.temporary()), (sys.argv[1].replace('tls', 'tcp'), None)):\n"
             "    try:\n"
             "        Client(address, security=security, timeout=5).submit(open, '/etc/hostname').result(5)\n"
             "        print('submitted')\n"
             "    except Exception as error:\n"
             "        print('refused')\n")
    as_nobody = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] if os.geteuid() == 0 else []
    with fleet.local_client(1) as client:
        address = client.scheduler.address
        assert address.startswith("tls://127.0.0.1:")
        done = subprocess.run(as_nobody + ["/usr/bin/python3", "-c", probe, address], capture_output=True, text=True,
                              timeout=120, env=dict(os.environ, HOME="/tmp"))
        assert done.stdout.split() == ["refused", "refused"], done.stdout + done.stderr
        assert client.submit(len, "four").result(30) == 4  # the run's own client still works


def test_the_program_says_no_worker_left(records, tmp_path):
    lonely = Cluster(tmp_path, workers=0)
    try:
        status, out, err = run_fleet(records["unit1"], "--out", tmp_path / "o", "--scheduler", lonely.address)
    finally:
        lonely.stop()
    assert status == 3 and err.startswith("rangeview-fleet: no worker is able to run on the cluster"), err
    assert err.endswith(": the cluster failed; no report written\n") and err.count("\n") == 1, err
    assert not (tmp_path / "o").exists()


def test_a_lost_scheduler_is_the_clusters_failure_not_the_sensors(records, tmp_path):
    many = tmp_path / "many"
    many.mkdir()
    for k in range(12):
        shutil.copy(records["unit%d" % (k % 4 + 1)], many / ("unit-%02d.txt" % k))
    cluster = Cluster(tmp_path, workers=1)
    try:
        run = subprocess.Popen(FLEET + [str(many), "--out", str(tmp_path / "o"), "--scheduler", cluster.address,
                                        "--frames-per-task", "1"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True)
        time.sleep(4)  # the work under way
        cluster.scheduler.send_signal(signal.SIGKILL)
        out, err = run.communicate(timeout=120)
    finally:
        cluster.stop()
    assert run.returncode == 3, (out, err)
    assert err.count("\n") == 1 and "Traceback" not in err and "the cluster failed; no report written" in err, err
    assert "FAIL" not in out and not (tmp_path / "o").exists()


def test_an_unreachable_scheduler_is_said(records, tmp_path):
    status, out, err = run_fleet(records["unit1"], "--out", tmp_path / "o", "--scheduler", "tcp://127.0.0.1:1")
    assert status == 3 and err.startswith("rangeview-fleet: cannot reach the scheduler at tcp://127.0.0.1:1: ")
    assert err.count("\n") == 1 and not (tmp_path / "o").exists(), err


@pytest.mark.parametrize("stop, status", [(signal.SIGINT, 130), (signal.SIGTERM, 143)])
def test_a_stop_signal_ends_with_128_plus_it_and_writes_nothing(records, tmp_path, stop, status):
    """Ctrl-C on a terminal: SIGINT to the whole process group, once the progress line shows parts read;
    SIGTERM to the program alone, as a service manager sends it."""
    inputs = [records["unit%d" % k] for k in range(1, 5)] * 4
    leader, follower = pty.openpty()
    program = subprocess.Popen(FLEET + [str(p) for p in inputs] + ["--out", str(tmp_path / "o"), "--workers", "2",
                                                                    "--frames-per-task", "1"],
                               stdout=subprocess.PIPE, stderr=follower, start_new_session=True)
    os.close(follower)
    seen = b""
    deadline = time.monotonic() + 120
    while not re.search(rb"[1-9][0-9]* of [0-9]+ parts read", seen.rsplit(b"\r", 1)[-1]):
        assert time.monotonic() < deadline, seen
        if select.select([leader], [], [], 1)[0]:
            seen += os.read(leader, 4096)
    if stop == signal.SIGINT:
        os.killpg(program.pid, stop)
    else:
        program.send_signal(stop)
    ended = program.wait(60)
    try:
        while select.select([leader], [], [], 0.5)[0]:
            seen += os.read(leader, 4096)
    except OSError:
        pass
    os.close(leader)
    assert ended == status, seen[-2000:]
    assert b"rangeview-fleet: interrupted; no report written" in seen and b"Traceback" not in seen, seen[-2000:]
    assert not (tmp_path / "o").exists()
