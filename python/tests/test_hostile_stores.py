"""Stores made by others, hostile or merely foreign, through every program that reads one: a refusal is one
line and status 1 (RecordError in Python), damage is told for its frames, nothing outside the store is read,
nothing waits, and what Zarr allows reads as zarr reads it."""
import json
import os
import shutil
import subprocess
import sys

import numpy as np
import pytest

import rangeview

from simulator import BUILD, record_frames, record_replayed

zarr = pytest.importorskip("zarr")


@pytest.fixture(scope="module")
def base(tmp_path_factory):
    """A timed store of 300 frames (chunks of 256) and, beside it, another store whose chunks hold other values."""
    folder = tmp_path_factory.mktemp("hostile")
    source = record_frames(folder / "source.txt", 320, "--fps", "500", "--noise", "4")
    record_replayed(source, folder / "base.zarr", 300, 500)
    record_replayed(source, folder / "other.zarr", 300, 500)
    return folder


def edit_metadata(store, change):
    path = store / ".zmetadata"
    document = json.loads(path.read_text())
    change(document["metadata"])
    path.write_text(json.dumps(document))


def set_array(array, key, value):
    def craft(store):
        edit_metadata(store, lambda m: m["sensor/%s/.zarray" % array].__setitem__(key, value))
    return craft


def dot_dot_group(store):
    # The group's arrays copied beside the store, and the metadata pointing at them through "..".
    for name in ("distance", "amplitude", "raw", "time"):
        shutil.copytree(store / "sensor" / name, store.parent / name)
    edit_metadata(store, lambda m: m.update({key.replace("sensor/", "../", 1): value
                                             for key, value in list(m.items()) if key.startswith("sensor/")}) or
                  [m.pop(key) for key in list(m) if key.startswith("sensor/")])


def linked_chunk(store):
    chunk = store / "sensor" / "raw" / "0.0.0"
    chunk.unlink()
    os.symlink(store.parent.parent / "other.zarr" / "sensor" / "raw" / "1.0.0", chunk)


def fifo_chunk(store):
    chunk = store / "sensor" / "raw" / "1.0.0"
    chunk.unlink()
    os.mkfifo(chunk)


def claims_gigabytes(store):
    # Chunks of 100,000 frames for the 300 the arrays hold, and a chunk whose header claims 1.5 GB.
    for section in ("distance", "amplitude", "raw"):
        set_array(section, "chunks", [100000, 24, 320])(store)
    header = bytes([2, 1, 5, 2]) + (100000 * 24 * 320 * 2).to_bytes(4, "little") + (65536).to_bytes(4, "little") + \
        (16).to_bytes(4, "little")
    (store / "sensor" / "distance" / "0.0.0").write_bytes(header)


# (name, craft, what every reader says, the whole frames before the damage it names (None: refused at open))
CASES = [
    ("a group named ..", dot_dot_group, "the store holds no sensor's frames", None),
    ("chunks as text", set_array("distance", "chunks", ["256", 24, 320]), "distance: not an array of frames", None),
    ("shape as text", set_array("raw", "shape", ["300", 24, 320]), "raw: not an array of frames", None),
    ("zarr_format as text", set_array("amplitude", "zarr_format", "2"), "amplitude: not a Zarr version 2 array",
     None),
    ("dtype a number", set_array("distance", "dtype", 5), "distance: values of type ?, not <u2", None),
    ("a chunk claiming gigabytes", claims_gigabytes, "distance: chunks of 100000 frames for 300 frames", None),
    ("a chunk linked to another store's", linked_chunk, "chunk raw/0.0.0 is a link, not a file of the store", 0),
    ("a chunk that is a FIFO", fifo_chunk, "chunk raw/1.0.0 is not a regular file", 256),
]


def run(program, *args, timeout=60):
    return subprocess.run([str(BUILD / program)] + [str(a) for a in args], capture_output=True, text=True,
                          timeout=timeout)


@pytest.mark.parametrize("name, craft, said, whole", CASES, ids=[c[0] for c in CASES])
def test_a_crafted_store_is_refused_in_one_line_by_every_reader(name, craft, said, whole, base, tmp_path):
    folder = tmp_path / "in"
    folder.mkdir()
    store = folder / "crafted.zarr"
    shutil.copytree(base / "base.zarr", store)
    shutil.copytree(base / "other.zarr", tmp_path / "other.zarr")
    craft(store)
    damage_after_frames = bool(whole)  # frames before the bad chunk are whole

    report = run("rangeview-report", store, "--out", tmp_path / "report")
    assert report.returncode == 1 and said in report.stderr, report.stderr
    if damage_after_frames:
        assert "the report covers the %d whole frames before it" % whole in report.stderr, report.stderr
    else:
        assert report.stderr.count("\n") == 1, report.stderr

    export = run("rangeview-export", store, "--out", tmp_path / "export", "--first", "1", "--last", "3")
    if damage_after_frames:
        assert export.returncode == 0, export.stderr  # the frames asked for are whole
    else:
        assert export.returncode == 1 and said in export.stderr and export.stderr.count("\n") == 1, export.stderr

    convert = run("rangeview-convert", store, tmp_path / "out.txt")
    assert convert.returncode == 1 and said in convert.stderr, convert.stderr

    if damage_after_frames:
        with rangeview.open(store) as rec:
            assert said in rec.fault[1] and rec[whole - 1].raw.shape == (24, 320)
            with pytest.raises(rangeview.RecordError, match=said):
                rec[whole]
    else:
        with pytest.raises(rangeview.RecordError, match=said.replace("?", r"\?")):
            rangeview.open(store, strict=True).close()

    fleet = subprocess.run([sys.executable, str(BUILD / "rangeview-fleet"), folder, "--out", tmp_path / "fleet",
                            "--workers", "1"], capture_output=True, text=True, timeout=300)
    assert fleet.returncode == 1, fleet.stderr
    rows = (tmp_path / "fleet" / "fleet.csv").read_text()
    assert ",pass" not in rows and "../" not in rows, rows


def test_stores_written_by_zarr_and_resaved_by_xarray_read_as_zarr_reads_them(base, tmp_path):
    """Zarr leaves out chunks that hold only the fill value; xarray writes `time` in one chunk of its own."""
    xr = pytest.importorskip("xarray")
    original = zarr.open_group(str(base / "base.zarr"), mode="r")["sensor"]
    written = tmp_path / "written.zarr"
    group = zarr.open_group(str(written), mode="w").create_group("sensor")
    for name in ("distance", "amplitude", "raw"):
        values = original[name][:]
        if name == "raw":
            values[200:] = 7  # a chunk of the fill value alone, left out
        array = group.create_dataset(name, data=values, chunks=(100, 24, 320), fill_value=7,
                                     write_empty_chunks=False)
        array.attrs["_ARRAY_DIMENSIONS"] = ["frame", "row", "column"]
    group.create_dataset("time", data=original["time"][:], chunks=(300,))
    group["time"].attrs.update(original["time"].attrs.asdict())
    zarr.consolidate_metadata(str(written))
    assert not (written / "sensor" / "raw" / "2.0.0").exists()

    resaved = tmp_path / "resaved.zarr"
    with xr.open_zarr(str(base / "base.zarr"), group="sensor") as dataset:
        dataset.load().to_zarr(str(resaved), group="sensor", consolidated=True)

    for store in (written, resaved):
        reference = zarr.open_group(str(store), mode="r")["sensor"]
        with rangeview.open(store) as rec:
            assert rec.fault is None and len(rec) == 300
            for section in ("distance", "amplitude", "raw"):
                assert np.array_equal(rec.read(section), reference[section][:]), (store, section)
        export = run("rangeview-export", store, "--out", tmp_path / ("export-" + store.stem), "--csv")
        assert export.returncode == 0, export.stderr


def test_a_store_or_file_changed_underneath_is_never_read_as_it_was(base, tmp_path):
    """Zarr rewrites a chunk without touching the consolidated metadata; a file can be rewritten in place with
    its size and modification time put back. An open Recording says so, and the fleet's cache reads it again."""
    folder = tmp_path / "in"
    folder.mkdir()
    store = folder / "unit.zarr"
    shutil.copytree(base / "base.zarr", store)
    text = folder / "unit.txt"
    shutil.copy(base / "source.txt", text)
    with rangeview.open(store) as rec:
        group = zarr.open_group(str(store), mode="r+")["sensor"]
        group["raw"][:256] = group["raw"][:256] * 3  # chunk 0 rewritten, .zmetadata as it was
        with pytest.raises(rangeview.RecordError, match="chunk raw/0.0.0 changed since the store was opened"):
            rec[5]

    def fleet(out, *more):
        done = subprocess.run([sys.executable, str(BUILD / "rangeview-fleet"), folder, "--out", tmp_path / out,
                               "--workers", "1"] + list(more), capture_output=True, text=True, timeout=300)
        return done, (tmp_path / out / "fleet.csv").read_text()

    cache = tmp_path / "cache"
    first, _ = fleet("o1", "--cache", cache)
    assert "0 of 2 recordings from the cache" in first.stdout, first.stdout + first.stderr
    group["raw"][:256] = group["raw"][:256] * 3
    data = bytearray(text.read_bytes())
    at = data.index(b" ", data.index(b"Rawdist:") + 12) - 1
    data[at:at + 1] = b"7" if data[at:at + 1] != b"7" else b"8"  # one digit of a raw value, same size
    stamp = os.stat(text)
    text.write_bytes(bytes(data))
    os.utime(text, ns=(stamp.st_atime_ns, stamp.st_mtime_ns))
    again, cached_rows = fleet("o2", "--cache", cache)
    plain, plain_rows = fleet("o3")
    assert "0 of 2 recordings from the cache" in again.stdout, again.stdout
    assert cached_rows == plain_rows


def test_a_header_claiming_gigabytes_costs_no_reader_its_memory(base, tmp_path):
    """Arrays and chunks of 100,000 frames in the metadata, chunks of 16 bytes whose Blosc headers claim 1.5 GB:
    every reader says so within 1 GB of address space (the claim read as memory would take 1.5 GB a chunk)."""
    import resource
    store = tmp_path / "claims.zarr"
    shutil.copytree(base / "base.zarr", store)

    def whole_array(m):
        for section in ("distance", "amplitude", "raw"):
            m["sensor/%s/.zarray" % section].update(shape=[100000, 24, 320], chunks=[100000, 24, 320])
        m.pop("sensor/time/.zarray")
    edit_metadata(store, whole_array)
    header = bytes([2, 1, 5, 2]) + (100000 * 24 * 320 * 2).to_bytes(4, "little") + \
        (65536).to_bytes(4, "little") + (16).to_bytes(4, "little")
    for section in ("distance", "amplitude", "raw"):
        (store / "sensor" / section / "0.0.0").write_bytes(header)

    def limited():
        resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
    said = "chunk raw/0.0.0 is not a Blosc chunk of 1536000000 bytes"
    for program, args in (("rangeview-report", ("--out", tmp_path / "r")),
                          ("rangeview-export", ("--out", tmp_path / "e", "--first", "1", "--last", "2")),
                          ("rangeview-convert", (tmp_path / "c.txt",))):
        done = subprocess.run([str(BUILD / program), store] + [str(a) for a in args], capture_output=True,
                              text=True, timeout=60, preexec_fn=limited)
        assert done.returncode == 1 and "is not a Blosc chunk of 1536000000 bytes" in done.stderr, \
            (program, done.stderr)
    reading = "import rangeview, sys\nwith rangeview.open(sys.argv[1]) as r:\n    r.read('raw', 0, 300)\n"
    done = subprocess.run([sys.executable, "-c", reading, str(store)], capture_output=True, text=True, timeout=60,
                          preexec_fn=limited, env=dict(os.environ, PYTHONPATH=str(BUILD / "python")))
    assert done.returncode == 1 and said in done.stderr and "RecordError" in done.stderr, done.stderr
