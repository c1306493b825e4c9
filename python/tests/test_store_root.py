"""The root of every store says what it is and what wrote it (title, program, version, a CF history line), read by
Debian's zarr as any reader would, whichever program wrote the store; the readers still read the frames."""
import datetime
import re
import subprocess

import pytest

from simulator import BUILD, Simulator
from standin import StandIn

zarr = pytest.importorskip("zarr")
xr = pytest.importorskip("xarray")

HISTORY = re.compile(r"^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ) (.+)$")


def build_version():
    done = subprocess.run([str(BUILD / "rangeview-record"), "--version"], capture_output=True, text=True, timeout=10)
    return done.stdout.split()[1]


def recorded(out, *args):
    sim = Simulator("--fps", "200")
    try:
        done = subprocess.run([str(BUILD / "rangeview-record"), "--port", str(sim.port), "--out", str(out)] +
                              list(args), capture_output=True, text=True, timeout=60)
    finally:
        sim.stop()
    assert done.returncode == 0, done.stdout + done.stderr
    return sim.port


def history_of(attributes):
    """(when, what) of the history line; `when` is checked to be the time the store was written."""
    when, what = HISTORY.match(attributes["history"]).groups()
    written = datetime.datetime.strptime(when, "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=datetime.timezone.utc)
    assert abs((datetime.datetime.now(datetime.timezone.utc) - written).total_seconds()) < 120, when
    return what


def root(store):
    attributes = dict(zarr.open_group(str(store), mode="r").attrs)
    # The consolidated copy, which readers of a store still being written open, says the same.
    assert dict(zarr.open_consolidated(str(store), mode="r").attrs) == attributes
    return attributes


def test_the_recorder_names_itself_its_version_and_its_command_line(tmp_path):
    out = tmp_path / "my run.zarr"
    port = recorded(out, "--frames", "5")
    attributes = root(out)
    assert attributes["title"] == "rangeview recording"
    assert attributes["program"] == "rangeview-record" and attributes["version"] == build_version()
    assert history_of(attributes) == f"rangeview-record --port {port} --out '{out}' --frames 5"
    assert xr.open_zarr(str(out), group="sensor").sizes["frame"] == 5  # readers read on


def test_a_converted_store_names_the_converter(tmp_path):
    recorded(tmp_path / "run.txt", "--frames", "4")
    done = subprocess.run([str(BUILD / "rangeview-convert"), str(tmp_path / "run.txt"), str(tmp_path / "run.zarr")],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    attributes = root(tmp_path / "run.zarr")
    assert attributes["title"] == "rangeview recording"
    assert attributes["program"] == "rangeview-convert" and attributes["version"] == build_version()
    assert history_of(attributes) == f"rangeview-convert {tmp_path / 'run.txt'} {tmp_path / 'run.zarr'}"


def test_python_names_itself_and_the_module_version(tmp_path):
    import rangeview
    stand_in = StandIn(gaps=lambda n: 0.005)
    out = tmp_path / "py.zarr"
    try:
        with rangeview.connect("127.0.0.1", stand_in.port, record=out) as link:
            for _ in range(5):
                next(link)
    finally:
        stand_in.stop()
    attributes = root(out)
    assert attributes["title"] == "rangeview recording"
    assert attributes["program"] == "rangeview (Python)" and attributes["version"] == build_version()
    assert history_of(attributes) == f"rangeview (Python) {build_version()}"
    assert xr.open_zarr(str(out), group="sensor").sizes["frame"] >= 5
