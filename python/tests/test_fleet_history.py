"""rangeview-fleet --history: every run and its rows in SQLite and in a PostgreSQL server started for the
session, the same cases on both: the schema made on first use and versioned, runs appended in one
transaction each, units named by --unit-from or a store's unit attribute, the rise of median noise
flagged, --show."""
import csv
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import uuid

import pytest

import rangeview
from rangeview import _fleet_history, fleet
from rangeview._fleet_history import History
from simulator import BUILD, Simulator, free_port

pytestmark = pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")

FLEET = [sys.executable, str(BUILD / "rangeview-fleet")]
IN_CI = os.environ.get("CI") == "true"
SUMMARY = "frames,pixels,pixels_with_noise,median_noise,p90_noise,fill_rate,mean_distance,mean_amplitude\n"


def run_fleet(*args, cwd=None):
    done = subprocess.run(FLEET + [str(a) for a in args], capture_output=True, text=True, timeout=300, cwd=cwd)
    return done.returncode, done.stdout, done.stderr


def write_recording(path, seed, frames=12, noise=4.0):
    from test_fleet import write_recording as written
    return written(path, seed, frames, noise=noise)


def fake_unit(path, median_noise, fill_rate=0.9, frames=5, fault=""):
    unit = fleet.Unit(path)
    unit.take({"frames": frames, "fault": fault, "missed": "", "times": None, "identity": None, "cached": False,
               "summary": SUMMARY + "%d,100,90,%s,9,%s,1500,100" % (frames, median_noise, fill_rate)})
    return unit


# ---- the databases ----

def _missing(reason):
    if IN_CI:
        pytest.fail("PostgreSQL is needed in CI: " + reason)
    pytest.skip(reason)


@pytest.fixture(scope="session")
def postgresql():
    """A PostgreSQL server of its own on a free loopback port, run by an unprivileged user (initdb refuses
    root), trusting connections from 127.0.0.1; stopped at the end of the session whatever happened."""
    try:
        import psycopg2  # noqa: F401
    except ImportError:
        _missing("psycopg2 (python3-psycopg2) is not installed")
    found = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"), key=lambda p: int(p.split("/")[4]))
    if not found:
        _missing("PostgreSQL's initdb is not installed (the postgresql package)")
    binaries = os.path.dirname(found[-1])
    folder = tempfile.mkdtemp(prefix="rangeview-postgresql-")
    as_user = []
    if os.geteuid() == 0:
        os.chown(folder, 65534, 65534)  # nobody
        as_user = ["runuser", "-u", "nobody", "--"]
    data, port = os.path.join(folder, "data"), free_port()
    started = False
    try:
        made = subprocess.run(as_user + [os.path.join(binaries, "initdb"), "-D", data, "-A", "trust", "-U", "fleet",
                                         "--no-sync", "-E", "UTF8", "--locale=C"], capture_output=True, text=True)
        assert made.returncode == 0, made.stdout + made.stderr
        start = subprocess.run(as_user + [os.path.join(binaries, "pg_ctl"), "-D", data, "-l",
                                          os.path.join(folder, "log"), "-w", "-t", "60", "-o",
                                          "-c listen_addresses=127.0.0.1 -p %d -k %s -c fsync=off" % (port, folder),
                                          "start"], capture_output=True, text=True)
        started = True
        assert start.returncode == 0, start.stdout + start.stderr
        yield "postgresql://fleet@127.0.0.1:%d/" % port
    finally:
        if started:
            subprocess.run(as_user + [os.path.join(binaries, "pg_ctl"), "-D", data, "-m", "immediate", "-w", "stop"],
                           capture_output=True)
        shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture(params=["sqlite", "postgresql"])
def db(request, tmp_path):
    """A database no run has written into: an SQLite file's path, or a new PostgreSQL database."""
    if request.param == "sqlite":
        return str(tmp_path / "fleet.db")
    import psycopg2
    server = request.getfixturevalue("postgresql")
    name = "h" + uuid.uuid4().hex[:12]
    connection = psycopg2.connect(server + "postgres")
    connection.autocommit = True
    connection.cursor().execute("CREATE DATABASE " + name)
    connection.close()
    return server + name


def query(db, text):
    """Rows of one statement, as any other client of the database sees them (committed only)."""
    if db.startswith("postgresql://"):
        import psycopg2
        connection = psycopg2.connect(db)
    else:
        import sqlite3
        connection = sqlite3.connect(db)
    try:
        cursor = connection.cursor()
        cursor.execute(text)
        rows = cursor.fetchall() if cursor.description else []
        connection.commit()
        return rows
    finally:
        connection.close()


def count_rows(db):
    return query(db, "SELECT COUNT(*) FROM fleet_runs")[0][0], query(db, "SELECT COUNT(*) FROM fleet_rows")[0][0]


@pytest.fixture(scope="module")
def recordings(tmp_path_factory):
    """Three small text recordings of three units, SN001 the noisiest."""
    folder = tmp_path_factory.mktemp("history")
    return [write_recording(folder / ("SN%03d_bench.txt" % k), k, noise=4.0 + 2 * (k == 1)) for k in (1, 2, 3)]


def median_of(path):
    with rangeview.open(path) as recording:
        return rangeview.stats(recording).figures()["median_noise"]


# ---- runs ----

def test_first_use_makes_the_schema_and_each_run_appends(db, recordings, tmp_path):
    with pytest.raises(_fleet_history.NoHistory):
        History(db, create=False)
    with History(db) as history:  # opening makes nothing
        assert history.version is None
    if not db.startswith("postgresql://"):
        assert not os.path.exists(db)
    for number in (1, 2):
        status, out, err = run_fleet(*recordings, "--out", tmp_path / "out", "--workers", 1, "--history", db,
                                     "--unit-from", r"SN(\d+)_", "--max-median-noise", 100)
        assert status == 0, err
        assert count_rows(db) == (number, 3 * number)
    assert query(db, "SELECT version FROM fleet_schema") == [(_fleet_history.SCHEMA_VERSION,)]
    with History(db) as history:
        runs = history.runs()
        assert len({run_id for run_id, _, _ in runs}) == 2 and runs[0][1] < runs[1][1]
        options = runs[1][2]
        assert options["limits"] == {"max_median_noise": 100.0} and options["unit_from"] == r"SN(\d+)_"
        assert options["inputs"] == [str(p) for p in recordings]
        rows = history.unit_history("002")
    assert [row.run_id for row in rows] == [run_id for run_id, _, _ in runs]
    written = {r["path"]: r for r in csv.DictReader(open(tmp_path / "out" / "fleet.csv", newline=""))}
    row = written[str(recordings[1])]
    assert rows[-1].path == row["path"] and rows[-1].frames == int(row["frames"]) == 12
    assert "%.6g" % rows[-1].median_noise == row["median_noise"] and rows[-1].verdict == row["verdict"] == "pass"
    kept = query(db, "SELECT size, modified FROM fleet_rows WHERE unit = '002' ORDER BY run_id")
    assert {(str(size), modified) for size, modified in kept} == {(row["size"], row["modified"])}
    page = (tmp_path / "out" / "fleet.html").read_text()
    assert page.count("<polyline") >= 3 and '<table id="history">' in page  # the earlier run charted


def test_a_units_history_comes_in_the_order_of_its_runs(db):
    times = ["2026-03-0%dT10:00:00.000000Z" % day for day in (2, 1, 3)]
    with History(db) as history:
        for when, noise in zip(times, (2.0, 1.0, 3.0)):
            history.write_run([fake_unit("a.txt", noise), fake_unit("b.txt", 10 + noise)], ["A", "B"], {}, when=when)
        history.write_run([fake_unit("a.txt", "", frames=0, fault="cannot read")], ["A"], {},
                          when="2026-02-01T00:00:00.000000Z")
        rows = history.unit_history("A")
        assert [r.run_utc[:10] for r in rows] == ["2026-02-01", "2026-03-01", "2026-03-02", "2026-03-03"]
        assert [r.median_noise for r in rows] == [None, 1.0, 2.0, 3.0]
        assert history.unit_history("C") == []
        first, latest = history.earlier(["A", "B", "C"], last=2)["A"]
        assert first.median_noise == 1.0 and first.run_utc.startswith("2026-03-01")  # the first with a figure
        assert [r.median_noise for r in latest] == [2.0, 3.0]
        assert set(history.earlier(["A", "B", "C"])) == {"A", "B"}


@pytest.mark.parametrize("first_run_there", [False, True])
def test_a_run_stopped_after_its_first_row_adds_nothing(db, monkeypatch, first_run_there):
    if first_run_there:
        with History(db) as history:
            history.write_run([fake_unit("a.txt", 1.0)], ["A"], {})
    before = count_rows(db) if first_run_there else None
    inserted = []
    insert = History._insert_rows

    def stopped(self, cursor, rows):
        insert(self, cursor, rows[:1])
        inserted.append(rows[0])
        raise KeyboardInterrupt  # Ctrl-C between two rows

    monkeypatch.setattr(History, "_insert_rows", stopped)
    with History(db) as history, pytest.raises(KeyboardInterrupt):
        history.write_run([fake_unit("a.txt", 2.0), fake_unit("b.txt", 3.0)], ["A", "B"], {})
    assert len(inserted) == 1
    monkeypatch.undo()
    if first_run_there:
        assert count_rows(db) == before
    elif db.startswith("postgresql://"):
        assert query(db, "SELECT table_name FROM information_schema.tables WHERE table_name LIKE 'fleet%'") == []
    else:
        assert not os.path.exists(db)  # the file this run made is not left behind


def _refuse_second_row(db):
    """A trigger that fails the insertion of a run's second row, as a database failing mid-run would."""
    with History(db) as history:
        history.write_run([fake_unit("a.txt", 1.0)], ["A"], {})
        cursor = history.connection.cursor()
        if history.postgresql:
            cursor.execute("CREATE FUNCTION refuse() RETURNS trigger AS $$ BEGIN "
                           "IF NEW.position = 2 THEN RAISE EXCEPTION 'the disk is full'; END IF; RETURN NEW; "
                           "END $$ LANGUAGE plpgsql")
            cursor.execute("CREATE TRIGGER refuse BEFORE INSERT ON fleet_rows FOR EACH ROW EXECUTE FUNCTION refuse()")
            history.connection.commit()
        else:
            cursor.execute("CREATE TRIGGER refuse BEFORE INSERT ON fleet_rows WHEN NEW.position = 2 "
                           "BEGIN SELECT RAISE(ABORT, 'the disk is full'); END")


def test_a_history_failing_mid_run_fails_the_run_and_writes_no_report(db, recordings, tmp_path):
    _refuse_second_row(db)
    status, out, err = run_fleet(*recordings, "--out", tmp_path / "out", "--workers", 1, "--history", db)
    assert status == 1 and err.count("\n") == 1 and "cannot write the run into" in err, err
    assert "the disk is full" in err and "Traceback" not in err
    assert count_rows(db) == (1, 1)
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("damage, said", [
    ("UPDATE fleet_schema SET version = 2", "schema version 2; this rangeview-fleet reads and writes version 1"),
    ("INSERT INTO fleet_schema (version) VALUES (1)", "schema 2 versions"),
    ("DROP TABLE fleet_schema", "no schema version"),
])
def test_a_history_of_another_schema_is_refused(db, recordings, tmp_path, damage, said):
    with History(db) as history:
        history.write_run([fake_unit("a.txt", 1.0)], ["A"], {})
    query(db, damage)
    for args in ((recordings[0], "--out", tmp_path / "out", "--history", db), ("--history", db, "--show", "A")):
        status, out, err = run_fleet(*args)
        assert status == 1 and err.count("\n") == 1 and said in err and "refused" in err, err
    assert not (tmp_path / "out").exists()
    assert query(db, "SELECT COUNT(*) FROM fleet_runs") == [(1,)]
    with pytest.raises(_fleet_history.SchemaRefused):
        History(db)


# ---- units ----

@pytest.mark.parametrize("pattern, path, sensor, named", [
    (r"SN(\d+)", "rig/SN042_a.txt", None, "042"),
    (r"^rig/(\w+)/", "rig/left/a.txt", None, "left"),
    (r"SN(\d+)", "rig/a.txt", None, "rig/a.txt"),          # no match: the name
    (r"SN(\d*)", "rig/SNx.txt", None, "rig/SNx.txt"),      # an empty group: the name
    (r"(left|right)$", "run.zarr", "left", "left"),        # a store's sensor in its name
    (None, "rig/SN042_a.txt", None, "rig/SN042_a.txt"),
])
def test_a_unit_is_named_by_the_first_group_or_its_name(pattern, path, sensor, named):
    compiled = _fleet_history.unit_pattern(pattern) if pattern else None
    assert _fleet_history.unit_name(fleet.Unit(path, sensor=sensor), compiled) == named


@pytest.fixture(scope="module")
def stores(tmp_path_factory):
    """Stores of 6 frames: one recorded with --unit, the same with its attribute changed, one without."""
    folder = tmp_path_factory.mktemp("stores")
    made = {}
    for name, unit in (("named.zarr", 'SN-77 "β"'), ("plain.zarr", None)):
        sim = Simulator("--fps", "200")
        try:
            done = subprocess.run([str(BUILD / "rangeview-record"), "--port", str(sim.port), "--frames", "6",
                                   "--out", str(folder / name)] + (["--unit", unit] if unit else []),
                                  capture_output=True, text=True, timeout=120)
        finally:
            sim.stop()
        assert done.returncode == 0, done.stdout + done.stderr
        made[name] = folder / name
    for name, value in (("number.zarr", 42), ("control.zarr", "a\x1b[31m\nb")):
        shutil.copytree(made["named.zarr"], folder / name)
        metadata = json.loads((folder / name / ".zmetadata").read_text())
        metadata["metadata"]["sensor/.zattrs"]["unit"] = value
        (folder / name / ".zmetadata").write_text(json.dumps(metadata))
        made[name] = folder / name
    return made


def test_the_unit_attribute_rangeview_record_writes(stores):
    attributes = json.loads((stores["named.zarr"] / "sensor" / ".zattrs").read_text())
    assert attributes["unit"] == 'SN-77 "β"'
    assert "unit" not in json.loads((stores["plain.zarr"] / "sensor" / ".zattrs").read_text())
    for name, named in (("named.zarr", 'SN-77 "β"'), ("plain.zarr", None), ("number.zarr", None),
                        ("control.zarr", "a\\x1b[31m\\nb")):
        assert _fleet_history.store_unit(stores[name], "sensor") == named, name


def test_stores_go_by_their_unit_attribute_unless_unit_from_names_them(db, stores, tmp_path):
    inputs = [stores["named.zarr"], stores["plain.zarr"]]
    status, out, err = run_fleet(*inputs, "--out", tmp_path / "a", "--history", db, "--workers", 1)
    assert status == 0, err
    units = query(db, "SELECT unit, path FROM fleet_rows ORDER BY position")
    assert units == [('SN-77 "β"', "%s/sensor" % inputs[0]), ("%s/sensor" % inputs[1],) * 2]
    status, out, err = run_fleet(*inputs, "--out", tmp_path / "b", "--history", db, "--unit-from", r"(\w+)\.zarr")
    assert status == 0, err
    assert query(db, "SELECT COUNT(*) FROM fleet_rows WHERE unit IN ('named', 'plain')") == [(2,)]


@pytest.mark.parametrize("args, said", [
    (["--unit", ""], "--unit takes a name of 1 to 100 bytes"),
    (["--unit", "a" * 101], "--unit takes a name of 1 to 100 bytes"),
    (["--unit", "a\tb"], "--unit takes a name of 1 to 100 bytes"),
    (["--unit", "SN1", "--out", "run.txt"], "--unit is kept in a store"),
    (["--unit", "SN1", "--out", "run.zarr", "--sensor", "a=127.0.0.1"], "not with --sensor"),
])
def test_rangeview_record_refuses_a_unit_it_cannot_keep(args, said, tmp_path):
    done = subprocess.run([str(BUILD / "rangeview-record")] + args, capture_output=True, text=True, cwd=tmp_path,
                          timeout=60)
    assert done.returncode == 2 and done.stderr.count("\n") == 1 and said in done.stderr, done.stderr
    assert os.listdir(tmp_path) == []


def test_rangeview_record_says_unit_in_its_help():
    said = subprocess.run([str(BUILD / "rangeview-record"), "--help"], capture_output=True, text=True).stdout
    assert "--unit NAME" in said


# ---- the rise of noise ----

def test_a_unit_whose_noise_rose_too_far_fails(db, recordings, tmp_path):
    medians = [median_of(path) for path in recordings]
    # SN001 rose by 2 since its first run, SN002 by 0.5, SN003 has no earlier run.
    with History(db) as history:
        history.write_run([fake_unit("x1.txt", medians[0] - 2), fake_unit("x2.txt", medians[1] - 0.5)],
                          ["001", "002"], {}, when="2000-01-01T00:00:00.000000Z")
        history.write_run([fake_unit("x1.txt", medians[0] + 5)], ["001"], {}, when="2000-01-02T00:00:00.000000Z")
    status, out, err = run_fleet(*recordings, "--out", tmp_path / "out", "--workers", 1, "--history", db,
                                 "--unit-from", r"SN(\d+)", "--max-noise-rise", 1)
    assert status == 1, err
    failing = [line for line in out.splitlines() if line.startswith("FAIL ")]
    assert failing == ["FAIL %s: median noise rose by 2 since its first run on 2000-01-01T00:00:00Z (%.6g then)"
                       % (recordings[0], medians[0] - 2)]
    with open(tmp_path / "out" / "fleet.csv", newline="") as f:
        rows = list(csv.DictReader(f))
    assert tuple(rows[0]) == fleet.FLEET_FIELDS  # the same columns
    assert [r["verdict"] for r in rows] == ["fail", "pass", "pass"] and "rose by 2 " in rows[0]["why"]
    with History(db) as kept:
        assert [r.verdict for r in kept.unit_history("001")] == ["pass", "pass", "fail"]
    page = (tmp_path / "out" / "fleet.html").read_text()
    history = page[page.index('<table id="history">'):]
    assert history.count("RISEN") == 1 and history.index("<td>001</td>") < history.index("<td>002</td>")
    assert "<td>003</td>" not in history  # no earlier run to chart
    # No limit: the same rise is shown, and fails nothing.
    status, out, err = run_fleet(*recordings, "--out", tmp_path / "again", "--workers", 1, "--history", db,
                                 "--unit-from", r"SN(\d+)")
    assert status == 0 and "FAIL" not in out, out + err


def test_the_chart_of_a_units_runs():
    points = [("2026-01-0%dT00:00:00Z" % d, noise, fill) for d, noise, fill in
              ((1, 1.0, 0.9), (2, None, None), (3, 2.0, 0.8), (4, 3.0, 0.7))]
    chart = _fleet_history.unit_chart(points)
    assert chart.startswith("<svg") and chart.endswith("</svg>") and "<script" not in chart
    assert chart.count("<polyline") == 2 and chart.count("<circle") == 3  # a gap leaves the first run a dot
    assert _fleet_history.unit_chart([]) == ""
    unit = fake_unit("a.txt", 2.5)
    section = _fleet_history.page_section([unit], ["<b>SN1</b>"], {"<b>SN1</b>": (None, [])})
    assert "No unit of this run" in section
    first = _fleet_history.HistoryRow("2026-01-01T00:00:00Z", "r", "<b>SN1</b>", "a.txt", 5, 1.0, 9.0, 0.9,
                                      "pass", "")
    section = _fleet_history.page_section([unit], ["<b>SN1</b>"], {"<b>SN1</b>": (first, [first])}, 1.0)
    assert "&lt;b&gt;SN1&lt;/b&gt;" in section and "<b>SN1" not in section and "RISEN" in section


# ---- --show ----

def test_show_prints_a_units_runs(db, tmp_path):
    with History(db) as history:
        for day, noise in ((3, 2.5), (1, 1.5)):
            history.write_run([fake_unit("rig/a.txt", noise), fake_unit("b.txt", 9.0)], ["A", "B"], {},
                              when="2026-05-0%dT08:00:00.000000Z" % day)
    status, out, err = run_fleet("--history", db, "--show", "A")
    assert status == 0 and err == "", err
    assert out.splitlines() == ["run_utc\trecording\tframes\tmedian_noise\tp90_noise\tfill_rate\tverdict",
                                "2026-05-01T08:00:00.000000Z\trig/a.txt\t5\t1.5\t9\t0.9\tpass",
                                "2026-05-03T08:00:00.000000Z\trig/a.txt\t5\t2.5\t9\t0.9\tpass"]
    status, out, err = run_fleet("--history", db, "--show", "C")
    assert status == 1 and out == "" and err.count("\n") == 1 and "no unit C in the history" in err


def test_show_on_no_history_makes_none(tmp_path):
    status, out, err = run_fleet("--history", tmp_path / "none.db", "--show", "A")
    assert status == 1 and err.count("\n") == 1 and "no history at" in err
    assert not (tmp_path / "none.db").exists()


@pytest.mark.parametrize("args, said", [
    (["--history", "h.db", "--show", "A", "a.txt"], "--show reads the history alone"),
    (["--history", "h.db", "--show", "A", "--out", "o"], "--show reads the history alone"),
    (["--show", "A"], "--show needs --history DB"),
    (["a.txt", "--out", "o", "--unit-from", "SN(.*)"], "--unit-from needs --history DB"),
    (["a.txt", "--out", "o", "--max-noise-rise", "1"], "--max-noise-rise needs --history DB"),
    (["a.txt", "--out", "o", "--history", "h.db", "--unit-from", "SN.*"], "needs a group"),
    (["a.txt", "--out", "o", "--history", "h.db", "--unit-from", "SN(.*"], "--unit-from takes a regular expression"),
    (["a.txt", "--out", "o", "--history", "h.db", "--max-noise-rise", "-1"], "--max-noise-rise takes a number from 0"),
    (["a.txt", "--out", "o", "--history", "h.db", "--max-noise-rise", "nan"], "--max-noise-rise takes a number"),
    (["a.txt", "--out", "o", "--history"], "--history needs a value"),
    (["a.txt", "--out", "o", "--history="], "--history needs a value"),
])
def test_a_wrong_history_command_line_is_one_line_and_status_2(args, said, tmp_path):
    status, out, err = run_fleet(*args, cwd=tmp_path)
    assert status == 2 and err.count("\n") == 1 and said in err, err
    assert os.listdir(tmp_path) == []


def test_the_address_of_a_database_is_said_without_its_password():
    assert _fleet_history.shown("postgresql://fleet:s3cret@127.0.0.1:5432/db") == "postgresql://fleet:***@127.0.0.1:5432/db"
    assert _fleet_history.shown("postgresql://fleet@127.0.0.1:5432/db") == "postgresql://fleet@127.0.0.1:5432/db"
    assert _fleet_history.shown("fleet.db") == "fleet.db"


def test_a_postgresql_server_that_does_not_answer_is_one_line(tmp_path):
    try:
        import psycopg2  # noqa: F401
    except ImportError:
        _missing("psycopg2 (python3-psycopg2) is not installed")
    status, out, err = run_fleet("--history", "postgresql://fleet@127.0.0.1:%d/x" % free_port(), "--show", "A")
    assert status == 1 and err.count("\n") == 1 and "cannot connect to postgresql://fleet@127.0.0.1:" in err, err
