"""A rig's store: each sensor's pose kept by rangeview-record, and rangeview-export's one cloud of a rig frame: every
sensor's own points (as it exports them alone) turned and moved by a transform worked here from the documented axes,
each sensor's frame the one nearest in time."""
import filecmp
import json
import math
import re
import subprocess

import numpy as np
import pytest

import rangeview

from simulator import BUILD, Simulator

POSES = {"left": (0, 0, 0, 0, 0, 0), "right": (250, -10.5, 40, 90, 0, 0), "tilted": (-100, 30, 5, 30, -10, 5)}


def record_rig(out, rates, frames, poses=None):
    """The store `out`, and what the recorder said, of a rig recorded by rangeview-record for `frames` frames a sensor: a simulator for each name
    in `rates`, in order, at its frames/s, with the poses named in `poses` kept; asserts that the recorder ended
    well."""
    poses = poses or {}
    sims = {name: Simulator("--fps", str(fps)) for name, fps in rates.items()}
    args = [str(BUILD / "rangeview-record"), "--frames", str(frames), "--out", str(out)]
    for name, sim in sims.items():
        args += ["--sensor", f"{name}=127.0.0.1:{sim.port}"]
        if name in poses:
            args += ["--pose", f"{name}=" + ",".join(str(v) for v in poses[name])]
    try:
        done = subprocess.run(args, capture_output=True, text=True, timeout=60)
    finally:
        for sim in sims.values():
            sim.stop()
    assert done.returncode == 0, done.stdout + done.stderr
    return out, done.stdout


@pytest.fixture(scope="module")
def rig(tmp_path_factory):
    """Three sensors at 40, 60 and 50 frames/s, recorded for 30 frames each with their poses but the first's."""
    poses = {name: pose for name, pose in POSES.items() if name != "left"}
    return record_rig(tmp_path_factory.mktemp("rig") / "rig.zarr", {"left": 40, "right": 60, "tilted": 50}, 30, poses)[0]


def export(*args):
    return subprocess.run([str(BUILD / "rangeview-export")] + [str(a) for a in args], capture_output=True, text=True,
                          timeout=120)


def ply_points(path):
    """The vertices of an ASCII PLY as float64 columns (x, y, z as the float32 values their text stands for), and its
    property names."""
    text = path.read_text()
    header, body = text.split("end_header\n")
    names = [line.split()[-1] for line in header.splitlines() if line.startswith("property")]
    rows = np.array([line.split() for line in body.splitlines()], dtype=np.float64).reshape(-1, len(names))
    rows[:, :3] = rows[:, :3].astype(np.float32)
    return names, rows


def rotation(yaw, pitch, roll):
    """R = Ryaw Rpitch Rroll, x right, y up, z ahead: roll turns +x toward +y, pitch +z toward +y, yaw +z toward +x."""
    y, p, r = (math.radians(a) for a in (yaw, pitch, roll))
    ryaw = np.array([[math.cos(y), 0, math.sin(y)], [0, 1, 0], [-math.sin(y), 0, math.cos(y)]])
    rpitch = np.array([[1, 0, 0], [0, math.cos(p), math.sin(p)], [0, -math.sin(p), math.cos(p)]])
    rroll = np.array([[math.cos(r), -math.sin(r), 0], [math.sin(r), math.cos(r), 0], [0, 0, 1]])
    return ryaw @ rpitch @ rroll


def test_the_recorder_keeps_each_sensors_pose_in_its_group(rig):
    for name, pose in POSES.items():
        attributes = json.loads((rig / name / ".zattrs").read_text())
        if name == "left":
            assert "pose" not in attributes
        else:
            assert attributes["pose"] == dict(zip(("x", "y", "z", "yaw", "pitch", "roll"), map(float, pose)))


def test_the_rig_cloud_is_each_sensors_own_points_placed_by_its_pose(rig, tmp_path):
    done = export(rig, "--out", tmp_path / "rig", "--ply", "--pcd", "--first", 10, "--last", 12)
    assert done.returncode == 0, done.stderr
    assert "exported 3 rig frames of" in done.stdout
    names = sorted(POSES)
    recordings = {name: rangeview.open(rig / name) for name in names}
    for number in (10, 11, 12):
        properties, fused = ply_points(tmp_path / "rig" / f"frame_{number:06d}.ply")
        assert properties == ["x", "y", "z", "red", "green", "blue", "sensor"]
        at = recordings["left"].times[number - 1]
        for index, name in enumerate(names):
            # Its frame of that moment: the nearest in time on the store's one clock.
            times = recordings[name].times
            nearest = int(np.argmin(np.abs(times - at)))
            own = tmp_path / "rig" / name / f"frame_{nearest + 1:06d}.ply"
            alone = export(rig / name, "--out", tmp_path / name, "--ply", "--first", nearest + 1, "--last", nearest + 1)
            assert alone.returncode == 0, alone.stderr
            assert own.read_bytes() == (tmp_path / name / own.name).read_bytes()
            _, points = ply_points(own)
            placed = fused[fused[:, 6] == index]
            assert len(placed) == len(points) > 0
            assert np.array_equal(placed[:, 3:6], points[:, 3:6])  # its own colours
            x, y, z, yaw, pitch, roll = POSES[name]
            if name == "right":
                # A quarter turn: exact, (x, y, z) goes to (z, y, -x), then moved.
                expected = np.stack([points[:, 2] + x, points[:, 1] + y, -points[:, 0] + z], axis=1)
                assert np.array_equal(placed[:, :3], expected.astype(np.float32).astype(np.float64))
            else:
                expected = points[:, :3] @ rotation(yaw, pitch, roll).T + np.array([x, y, z])
                assert np.allclose(placed[:, :3], expected, rtol=1e-6, atol=1e-3)
        # The PCD holds the same points, its `sensor` field an unsigned 32-bit index.
        pcd = (tmp_path / "rig" / f"frame_{number:06d}.pcd").read_bytes()
        head, data = pcd.split(b"DATA binary\n")
        assert b"FIELDS x y z rgb sensor\nSIZE 4 4 4 4 4\nTYPE F F F F U\n" in head
        rows = np.frombuffer(data, dtype=[("xyz", "<f4", 3), ("rgb", "<u4"), ("sensor", "<u4")])
        assert np.array_equal(rows["xyz"].astype(np.float64), fused[:, :3])
        assert np.array_equal(rows["sensor"], fused[:, 6].astype(np.uint32))


@pytest.mark.parametrize("args, status, said", [
    (["--pose", "front=1,2,3,4,5,6"], 2, "--pose front names no sensor of"),
    (["--pose", "left=1,2,3"], 2, "--pose left: six numbers x,y,z,yaw,pitch,roll are needed, not '1,2,3'"),
    (["--pose", "left=1e39,0,0,0,0,0"], 2, "--pose left: a position beyond 1e38 places no point"),
])
def test_a_pose_that_cannot_be_used_is_one_line(rig, tmp_path, args, status, said):
    done = export(rig, "--out", tmp_path / "out", *args)
    assert done.returncode == status and said in done.stderr and done.stderr.count("\n") == 1, done.stderr


def test_a_given_pose_is_used_over_the_kept_one_and_a_spoilt_one_is_refused(rig, tmp_path):
    done = export(rig, "--out", tmp_path / "given", "--ply", "--first", 2, "--last", 2, "--pose", "right=0,0,0,0,0,0")
    assert done.returncode == 0, done.stderr
    _, fused = ply_points(tmp_path / "given" / "frame_000002.ply")
    right = sorted(POSES).index("right")
    own = sorted((tmp_path / "given" / "right").iterdir())[0]
    assert np.array_equal(fused[fused[:, 6] == right][:, :3], ply_points(own)[1][:, :3])  # as the sensor sees them
    spoilt = tmp_path / "spoilt.zarr"
    subprocess.run(["cp", "-r", str(rig), str(spoilt)], check=True)
    for name in (".zattrs", "../.zmetadata"):
        path = spoilt / "right" / name
        path.write_text(path.read_text().replace('"yaw": 90.0', '"yaw": "90"'))
    done = export(spoilt, "--out", tmp_path / "spoilt", "--ply", "--last", 1)
    assert done.returncode == 1 and "its pose attribute is not six numbers" in done.stderr, done.stderr
    # A pose given for that sensor stands in for the spoilt one.
    done = export(spoilt, "--out", tmp_path / "mended", "--ply", "--first", 2, "--last", 2, "--pose",
                  "right=0,0,0,0,0,0")
    assert done.returncode == 0 and filecmp.cmp(tmp_path / "mended" / "frame_000002.ply",
                                                tmp_path / "given" / "frame_000002.ply", shallow=False), done.stderr
    # Python says so, naming the sensor, and gives the others' poses once the store is closed.
    with rangeview.open(spoilt) as opened:
        with pytest.raises(ValueError, match="^right: its pose attribute is not six numbers"):
            opened.poses
    with rangeview.open(rig) as opened:
        pass
    assert opened.poses["right"] == dict(zip(("x", "y", "z", "yaw", "pitch", "roll"), map(float, POSES["right"])))


def test_python_opens_the_store_as_a_rig_paired_as_the_exporter_pairs_it(rig, tmp_path):
    with rangeview.open(rig) as opened:
        assert isinstance(opened, rangeview.Rig) and list(opened) == sorted(POSES)
        pairs = opened.pairs
        first = opened["left"].times
        assert pairs.shape == (len(opened["left"]), 3) and opened.frames == len(first)
        for i, name in enumerate(opened):
            times = opened[name].times
            gap = np.median(np.diff(times))
            for k, at in enumerate(first):
                nearest = int(np.argmin(np.abs(times - at)))  # ties to the earlier: argmin's first
                assert pairs[k, i] == (nearest if abs(times[nearest] - at) <= gap else -1), (name, k)
        frames = opened.frame(5)
        assert all(frames[name].raw.tobytes() == opened[name][int(pairs[5, i])].raw.tobytes()
                   for i, name in enumerate(opened) if pairs[5, i] >= 0)
        assert opened.poses["left"] is None and opened.poses["right"] == dict(
            zip(("x", "y", "z", "yaw", "pitch", "roll"), map(float, POSES["right"])))
    # A sensor named, by sensor= or by its folder: its Recording, as before.
    assert isinstance(rangeview.open(rig, sensor="right"), rangeview.Recording)
    assert isinstance(rangeview.open(rig / "right"), rangeview.Recording)


def test_a_slower_sensors_frame_of_several_rig_frames_is_exported_once(tmp_path):
    """The first sensor at 60 frames/s, the other at 25: the other's frames each go with two or three rig frames,
    and each is written once, as its own export writes it."""
    rig, said = record_rig(tmp_path / "rig.zarr", {"fast": 60, "slow": 25}, 20)
    # The recorder gives each sensor its own duration: fast had its 20 frames in a third of a second, slow in 0.8 s.
    durations = [float(d) for d in re.findall(r"\n  duration: ([0-9.]+) s\n", said)]
    assert len(durations) == 2 and durations[0] < durations[1] - 0.2, said
    done = export(rig, "--out", tmp_path / "out", "--ply")
    assert done.returncode == 0, done.stderr
    with rangeview.open(rig) as opened:
        slow = sorted({int(i) for i in opened.pairs[:, 1] if i >= 0})
        assert len(slow) < opened.frames  # some of slow's frames go with more than one rig frame
    written = sorted(p.name for p in (tmp_path / "out" / "slow").iterdir())
    assert written == [f"frame_{i + 1:06d}.ply" for i in slow]
    files = 20 + 20 + len(slow)  # the rig's clouds, fast's own, slow's own
    assert f"exported 20 rig frames of {rig} (2 sensors) to {tmp_path / 'out'}: {files} files" in done.stdout
