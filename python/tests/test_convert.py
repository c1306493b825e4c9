"""rangeview-convert between the record format and stores: byte for byte back to text, exact into a store that
Debian's zarr and xarray read, and nothing left behind when the input is damaged or the output is taken."""
import subprocess

import numpy as np
import pytest

import rangeview

from simulator import BUILD, record_frames, record_replayed

zarr = pytest.importorskip("zarr")
xr = pytest.importorskip("xarray")

CONVERT = str(BUILD / "rangeview-convert")


def convert(*args):
    return subprocess.run([CONVERT] + [str(a) for a in args], capture_output=True, text=True, timeout=120)


@pytest.fixture(scope="module")
def recorded(tmp_path_factory):
    """The same 150 frames recorded by rangeview-record as text and as a store."""
    folder = tmp_path_factory.mktemp("convert")
    source = record_frames(folder / "source.txt", 160, "--fps", "500", "--noise", "4")
    return {name: record_replayed(source, folder / name, 150, 200) for name in ("run.txt", "run.zarr")}


def test_a_store_converts_to_the_text_the_recorder_wrote_and_back(recorded, tmp_path):
    text, store = recorded["run.txt"], recorded["run.zarr"]
    done = convert(store, tmp_path / "from-store.txt")
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "from-store.txt").read_bytes() == text.read_bytes()

    done = convert(text, tmp_path / "from-text.zarr", "--sensor", "bench")
    assert done.returncode == 0, done.stderr
    group = zarr.open_consolidated(str(tmp_path / "from-text.zarr"), mode="r")["bench"]
    original = zarr.open_consolidated(str(store), mode="r")["sensor"]
    for section in ("distance", "amplitude", "raw"):
        assert np.array_equal(group[section][:], original[section][:]), section
    assert "time" not in group and group.attrs["timed"] is False
    dataset = xr.open_zarr(str(tmp_path / "from-text.zarr"), group="bench")
    assert dataset.sizes["frame"] == 150 and "time" not in dataset
    with rangeview.open(tmp_path / "from-text.zarr") as rec:
        assert rec.times is None and rec[0].time is None and len(rec) == 150

    assert convert(tmp_path / "from-text.zarr", tmp_path / "again.txt").returncode == 0
    assert (tmp_path / "again.txt").read_bytes() == text.read_bytes()


def cut_mid_frame(data):
    return data[:len(data) // 2 + 1000]


def third_amp_title_spoilt(data):
    at = -1
    for _ in range(3):
        at = data.index(b"Amp:", at + 1)
    return data[:at] + b"Amp :" + data[at + 4:]


@pytest.mark.parametrize("damage, line", [(cut_mid_frame, None), (third_amp_title_spoilt, 2 * 75 + 26)])
def test_damage_in_the_text_leaves_no_store(recorded, tmp_path, damage, line):
    broken = tmp_path / "broken.txt"
    broken.write_bytes(damage(recorded["run.txt"].read_bytes()))
    done = convert(broken, tmp_path / "out.zarr")
    assert done.returncode == 1 and done.stderr.startswith("rangeview-convert: " + str(broken) + ": line ")
    assert done.stderr.count("\n") == 1
    if line is not None:
        assert f": line {line}: " in done.stderr, done.stderr
    assert not (tmp_path / "out.zarr").exists()


def test_outputs_already_there_are_never_touched_and_wrong_pairs_are_refused(recorded, tmp_path):
    taken = tmp_path / "taken.txt"
    taken.write_text("mine")
    done = convert(recorded["run.zarr"], taken)
    assert done.returncode == 1 and "File exists" in done.stderr and taken.read_text() == "mine"
    assert list(tmp_path.iterdir()) == [taken]  # no temporary file left
    for args, complaint in (([recorded["run.txt"], tmp_path / "x.txt"], "OUT must be a store"),
                            ([recorded["run.zarr"], tmp_path / "x.zarr"], "OUT must be a text file"),
                            ([recorded["run.txt"]], "IN and OUT are needed")):
        done = convert(*args)
        assert done.returncode == 2 and complaint in done.stderr and done.stderr.count("\n") == 1
    # A sensor the store does not hold is the command line's to mend, as in every other reader.
    done = convert(recorded["run.zarr"], tmp_path / "y.txt", "--sensor", "nope")
    assert done.returncode == 2 and "no sensor 'nope' in the store" in done.stderr
