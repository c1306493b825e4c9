"""Replay and export of recordings, end to end."""
import os
import re
import shutil
import subprocess
import tempfile
import time

from harness import BUILD, Run, SmallDisk, check, check_recording, open_windows, scenario_table, type_key

BLOCK_LINES = 75


def record(run, seconds):
    original, _, _ = open_windows(run)
    type_key(run, original, "o")
    name = run.viewer.output.wait_for(r"Writing data to file: (.*) \.\.\.\n").group(1)
    time.sleep(seconds)
    type_key(run, original, "p")
    run.viewer.output.wait_for("Record was paused")
    type_key(run, original, "q")
    run.viewer.waiting_for_enter()
    check(run.viewer.press_enter() == 0, "status is not 0")
    return os.path.join(run.viewer.cwd, name)


def blocks_of(path):
    lines = open(path, "rb").read().split(b"\r\n")[:-1]
    check(len(lines) % BLOCK_LINES == 0, "%s does not hold whole blocks" % path)
    return [b"\n".join(lines[i:i + BLOCK_LINES]) for i in range(0, len(lines), BLOCK_LINES)]


def replay_round_trip():
    work = tempfile.mkdtemp(prefix="rangeview-replay-")
    try:
        with Run(sim_args=["--fps", "10"], cwd=work) as run:
            original = record(run, 1.5)
        first = blocks_of(original)
        check(len(first) >= 5, "only %d frames recorded" % len(first))
        os.rename(original, os.path.join(work, "original.txt"))
        original = os.path.join(work, "original.txt")
        with Run(sim_args=["--replay", original, "--loop", "--fps", "10"], cwd=work) as run:
            run.sim.log.wait_for("replaying %d frames" % len(first))
            again = record(run, 2.5)
        second = blocks_of(again)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    check(len(second) > len(first), "the replay was recorded for only %d frames" % len(second))
    # The second recording starts wherever the replay was; from there it must
    # run through the first recording frame after frame, looping at its end.
    check(second[0] in first, "the replayed frame is not one of the recorded frames")
    start = first.index(second[0])
    for i, block in enumerate(second):
        check(block == first[(start + i) % len(first)], "replayed block %d differs from the recording" % i)


def point_clouds_open_in_open3d():
    import numpy
    import open3d
    work = tempfile.mkdtemp(prefix="rangeview-ply-")
    try:
        check_point_clouds(work, numpy, open3d)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def check_point_clouds(work, numpy, open3d):
    # Two frames: distance 200 everywhere but a hole, then a ramp.
    blocks = []
    for frame in range(2):
        rows = []
        for r in range(24):
            values = []
            for c in range(320):
                if frame == 0:
                    values.append(0 if (r < 4 and c < 10) else 200)
                else:
                    values.append(1 + (r * 320 + c) % 500)
            rows.append(values)
        text = "Distance:\r\n"
        text += "".join(" ".join(map(str, row)) + " \r\n" for row in rows)
        text += "Amp:\r\n" + ("5 " * 320 + "\r\n") * 24
        text += "Rawdist:\r\n" + ("9 " * 320 + "\r\n") * 24
        blocks.append((rows, text))
    record_file = os.path.join(work, "two.txt")
    open(record_file, "w", newline="").write(blocks[0][1] + blocks[1][1])
    out = os.path.join(work, "out")
    done = subprocess.run([os.path.join(BUILD, "rangeview-export"), record_file, "--out", out, "--ply", "--pcd"],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    check(done.returncode == 0, "export failed: " + done.stderr)
    check(done.stdout == "exported 2 frames of %s to %s: 4 files\n" % (record_file, out), "summary: " + done.stdout)
    fx, fy = 150.2220801, 150.6335141
    cx, cy = float(numpy.float32(162.2812846)), float(numpy.float32(8.222378399999997))
    for frame, (rows, _) in enumerate(blocks):
        cloud = open3d.io.read_point_cloud(os.path.join(out, "frame_%06d.ply" % (frame + 1)))
        # The binary PCD holds the very same points and colours.
        pcd = open3d.io.read_point_cloud(os.path.join(out, "frame_%06d.pcd" % (frame + 1)))
        # PLY text read back as float gives the very float the PCD holds.
        check(numpy.array_equal(numpy.asarray(pcd.points).astype(numpy.float32),
                                numpy.asarray(cloud.points).astype(numpy.float32)), "PCD points differ")
        check(numpy.allclose(numpy.asarray(pcd.colors), numpy.asarray(cloud.colors)), "PCD colours differ")
        points = numpy.asarray(cloud.points)
        colors = numpy.asarray(cloud.colors)
        expected = [(r, c, d) for r, row in enumerate(rows) for c, d in enumerate(row) if d]
        check(len(points) == len(expected), "frame %d: %d points, expected %d" % (frame, len(points), len(expected)))
        for index in (0, 1, len(expected) // 2, len(expected) - 1):
            r, c, d = expected[index]
            sx, sy = (cx - c) / fx, (cy - r) / fy
            t = d / (sx * sx + sy * sy + 1) ** 0.5
            want = numpy.array([sx * t, sy * t, t])
            check(numpy.allclose(points[index], want, rtol=1e-5, atol=1e-4),
                  "frame %d point %d is %s, expected %s" % (frame, index, points[index], want))
            check(abs(numpy.linalg.norm(points[index]) - d) < 1e-3 * d, "point is not at its distance")
        if frame == 0:
            # 200 is yellow-green on the ramp: red (200 - 180) * 4.25 = 85, green 255, blue 0.
            check(numpy.allclose(colors[0], [85 / 255.0, 1.0, 0.0]), "colour %s" % colors[0])


def command_lines():
    """Both tools: help and version end with 0; a wrong command line ends
    with 2 and one line naming the option and the value, before anything
    is started (no port is opened, no file read)."""
    cases = [
        ("rangesim", ["--help"], 0, r"^Usage: rangesim "),
        ("rangesim", ["-h"], 0, r"^Usage: rangesim "),
        ("rangesim", ["--version"], 0, r"^rangesim \d+\.\d+\.\d+(~dev(\d{8}T\d{4}\.g[0-9a-f]{7})?)?\n$"),
        ("rangesim", ["--port", "70000"], 2, r"--port .*'70000'"),
        ("rangesim", ["--port", "-1"], 2, r"--port .*'-1'"),
        ("rangesim", ["--port", "0"], 2, r"--port .*'0'"),
        ("rangesim", ["--port", "abc"], 2, r"--port .*'abc'"),
        ("rangesim", ["--port", "5066x"], 2, r"--port .*'5066x'"),
        ("rangesim", ["--fps", "nan"], 2, r"--fps .*'nan'"),
        ("rangesim", ["--fps", "inf"], 2, r"--fps .*'inf'"),
        ("rangesim", ["--fps", "0"], 2, r"--fps .*'0'"),
        ("rangesim", ["--frames", "abc"], 2, r"--frames .*'abc'"),
        ("rangesim", ["--frames", "-3"], 2, r"--frames .*'-3'"),
        ("rangesim", ["--chunk", "12x"], 2, r"--chunk .*'12x'"),
        ("rangesim", ["--fps"], 2, r"--fps needs a value"),
        ("rangesim", ["--address", "sensor.local"], 2, r"--address .*'sensor.local'"),
        ("rangesim", ["--colour"], 2, r"unknown option '--colour'"),
        ("rangeview-export", ["--help"], 0, r"^Usage: rangeview-export "),
        ("rangeview-export", ["-h"], 0, r"^Usage: rangeview-export "),
        ("rangeview-export", ["--version"], 0, r"^rangeview-export \d+\.\d+\.\d+(~dev(\d{8}T\d{4}\.g[0-9a-f]{7})?)?\n$"),
        ("rangeview-export", [], 2, r"no record file given"),
        ("rangeview-export", ["a.txt"], 2, r"--out DIR is missing"),
        ("rangeview-export", ["a.txt", "--out"], 2, r"--out needs a value"),
        ("rangeview-export", ["a.txt", "b.txt", "--out", "d"], 2, r"'b.txt'"),
        ("rangeview-export", ["a.txt", "--out", "d", "--jpg"], 2, r"unknown option '--jpg'"),
        ("rangeview-export", ["a.txt", "--out", "d", "--first", "3", "--last", "2"], 2, r"--last 2 comes before --first 3"),
        ("rangeview-record", ["--help"], 0, r"^Usage: rangeview-record "),
        ("rangeview-record", ["--version"], 0, r"^rangeview-record \d+\.\d+\.\d+(~dev(\d{8}T\d{4}\.g[0-9a-f]{7})?)?\n$"),
        ("rangeview-record", ["--frames", "0"], 2, r"--frames .*'0'"),
        ("rangeview-record", ["--seconds", "-1"], 2, r"--seconds .*'-1'"),
        ("rangeview-record", ["--port", "65536"], 2, r"--port .*'65536'"),
        ("rangeview-record", ["--address", "sensor"], 2, r"--address .*'sensor'"),
        ("rangeview-report", ["--help"], 0, r"^Usage: rangeview-report "),
        ("rangeview-report", ["--version"], 0, r"^rangeview-report \d+\.\d+\.\d+(~dev(\d{8}T\d{4}\.g[0-9a-f]{7})?)?\n$"),
        ("rangeview-report", ["a.txt"], 2, r"--out DIR is missing"),
        ("rangeview-report", ["a.txt", "--out", "d", "--first", "x"], 2, r"--first .*'x'"),
        ("rangeview-play", ["--help"], 0, r"^Usage: rangeview-play "),
        ("rangeview-play", ["--version"], 0, r"^rangeview-play \d+\.\d+\.\d+(~dev(\d{8}T\d{4}\.g[0-9a-f]{7})?)?\n$"),
        ("rangeview-play", [], 2, r"no record file given"),
        ("rangeview-play", ["a.txt", "--fps", "0"], 2, r"--fps .*'0'"),
        ("rangeview-play", ["a.txt", "--fps", "5000"], 2, r"--fps .*'5000'"),
        ("rangeview-play", ["a.txt", "--first", "0"], 2, r"--first .*'0'"),
        ("rangeview-play", ["a.txt", "--seek"], 2, r"unknown option '--seek'"),
        ("rangesim", ["--dropout", "1.5"], 2, r"--dropout .*'1.5'"),
        ("rangesim", ["--noise", "-2"], 2, r"--noise .*'-2'"),
    ]
    for program, args, status, pattern in cases:
        done = subprocess.run([os.path.join(BUILD, program)] + args, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True, timeout=10)
        what = "%s %s" % (program, " ".join(args))
        check(done.returncode == status, "%s: status %d, not %d" % (what, done.returncode, status))
        text = done.stdout if status == 0 else done.stderr
        check(re.search(pattern, text), "%s: %r does not match %r" % (what, text, pattern))
        if status == 2:
            check(text.count("\n") == 1 and text.startswith(program + ": ") and done.stdout == "",
                  "%s: not one line on stderr: %r" % (what, text))


def full_disk_keeps_whole_frames():
    # The recorder: the disk fills up mid-recording.
    with SmallDisk("400k") as disk:
        with Run(sim_args=["--fps", "20"], cwd=disk) as run:
            original, _, _ = open_windows(run)
            type_key(run, original, "o")
            name = run.viewer.output.wait_for(r"Writing data to file: (.*) \.\.\.\n").group(1)
            warning = run.viewer.output.wait_for(
                r"failed: No space left on device\. Record was stopped\.\n  The file was cut back to its (\d+) whole frames\.\n")
            kept = int(warning.group(1))
            type_key(run, original, "q")
            run.viewer.waiting_for_enter()
            check(run.viewer.press_enter() == 0, "status is not 0")
            _, blocks = check_recording(os.path.join(disk, name), 1)
            check(blocks == kept, "the file holds %d frames, the warning says %d" % (blocks, kept))
            recording = open(os.path.join(disk, name), "rb").read()
    # The exporter: the output disk fills up part way.
    work = tempfile.mkdtemp(prefix="rangeview-export-")
    try:
        record_file = os.path.join(work, "r.txt")
        open(record_file, "wb").write(recording)
        with SmallDisk("350k") as disk:  # two CSV files of the three fit
            done = subprocess.run([os.path.join(BUILD, "rangeview-export"), record_file, "--out", disk, "--csv"],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            check(done.returncode == 1, "status %d after a full disk" % done.returncode)
            check(re.fullmatch(r"rangeview-export: cannot write %s/frame_\d{6}\.csv: No space left on device\n"
                               % re.escape(disk), done.stderr), "message: %r" % done.stderr)
            names = sorted(os.listdir(disk))
            check(names and all(n.endswith(".csv") for n in names), "left in the folder: %s" % names)
            for n in names:
                lines = open(os.path.join(disk, n)).read().count("\n")
                check(lines == 1 + 320 * 24, "%s is cut short (%d lines)" % (n, lines))
    finally:
        shutil.rmtree(work, ignore_errors=True)


scenario_table({
    "command_lines": command_lines,
    "full_disk_keeps_whole_frames": full_disk_keeps_whole_frames,
    "replay_round_trip": replay_round_trip,
    "point_clouds_open_in_open3d": point_clouds_open_in_open3d,
})
