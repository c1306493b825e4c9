"""rangeview-record against the simulator and its faults, and rangeview-report
on a stream of known noise and dropouts."""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from harness import BUILD, SmallDisk, Simulator, check, check_recording, scenario_table

STOP_AND_DISCONNECT = ["join", "disconnect"]


class Recorder:
    def __init__(self, args, cwd):
        self.process = subprocess.Popen([os.path.join(BUILD, "rangeview-record")] + args, cwd=cwd,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def finish(self, timeout=20):
        out, err = self.process.communicate(timeout=timeout)
        return self.process.returncode, out, err


def recorded(run_dir, out):
    name = re.search(r"Writing data to file: (.*) \.\.\.\n", out).group(1)
    return os.path.join(run_dir, name)


def recorder_faults():
    # (simulator options, recorder options, how it ends, expected status, a line the output must hold)
    rows = [
        ("frames", ["--fps", "50"], ["--frames", "25"], None, 0, r"frames: 25\n"),
        ("seconds", ["--fps", "50"], ["--seconds", "1"], None, 0, r"duration: 1\.\d\d s\n"),
        ("ctrl-c", ["--fps", "50"], [], "interrupt", 0, r"frames: \d+\n"),
        ("sensor closes mid-block", ["--fps", "50", "--close-mid-block"], [], None, 1, r"recv failed: 0\n"),
        ("sensor closes between frames", ["--fps", "50", "--close-after", "20"], [], None, 1, r"frames: 20\n"),
        ("sensor silent", ["--fps", "50", "--frames", "10"], [], None, 1, r"recv failed: 11\n"),
        # A scheduler stall of 20-30 ms (a busy machine; seen here) can make
        # a few frames of 2,000 at 1 ms gaps look lost; hundreds used to.
        ("1000 frames/s, none lost", ["--fps", "1000"], ["--frames", "2000"], None, 0, r"frames probably lost: \d\n"),
        ("a link losing every 10th frame", ["--fps", "200", "--drop-every", "10"], ["--frames", "300"], None, 0,
         r"frames probably lost: 3[1-4]\n"),
    ]
    for name, sim_args, args, ending, status, pattern in rows:
        work = tempfile.mkdtemp(prefix="rangeview-record-")
        sim = Simulator(*sim_args)
        try:
            recorder = Recorder(args, work)
            if ending == "interrupt":
                time.sleep(1.5)
                recorder.process.send_signal(signal.SIGINT)
            got, out, err = recorder.finish()
            check(got == status, "%s: status %d, not %d\n%s%s" % (name, got, status, out, err))
            check(re.search(pattern, out), "%s: no %r in:\n%s" % (name, pattern, out))
            check("bytes written: " in out, "%s: no summary:\n%s" % (name, out))
            frames = int(re.search(r"frames: (\d+)", out).group(1))
            if frames == 0:
                check(not os.path.exists(recorded(work, out)) and "was removed" in out,
                      "%s: a recording without a frame was left" % name)
            else:
                _, blocks = check_recording(recorded(work, out), 1)
                check(blocks == frames, "%s: %d blocks in the file, the summary says %d" % (name, blocks, frames))
            if status == 0:
                sim.log.wait_for("link closed")
                told = [c for c in sim.commands() if c in STOP_AND_DISCONNECT]
                check(told == STOP_AND_DISCONNECT, "%s: the sensor was told %s" % (name, told))
        finally:
            sim.stop()
            shutil.rmtree(work, ignore_errors=True)
    # A full disk: whole frames kept, a non-zero status, the sensor still stopped.
    with SmallDisk("400k") as disk:
        sim = Simulator("--fps", "50")
        try:
            got, out, err = Recorder(["--out", os.path.join(disk, "r.txt")], disk).finish()
            check(got == 1, "full disk: status %d\n%s" % (got, out))
            check("The file was cut back to its" in out, "full disk: no word of the cut:\n" + out)
            _, blocks = check_recording(os.path.join(disk, "r.txt"), 1)
            check(re.search(r"^frames: %d\n" % blocks, out, re.M), "full disk: the summary does not count the "
                  "%d frames the file holds:\n%s" % (blocks, out))
            sim.log.wait_for("link closed")
            check([c for c in sim.commands() if c in STOP_AND_DISCONNECT] == STOP_AND_DISCONNECT,
                  "full disk: the sensor was not stopped")
        finally:
            sim.stop()
    # A reset at accept: no file is left behind, so the same --out works again.
    work = tempfile.mkdtemp(prefix="rangeview-record-")
    try:
        sim = Simulator("--reset-on-accept")
        try:
            got, out, _ = Recorder(["--out", "again.txt"], work).finish()
        finally:
            sim.stop()
        # The reset meets either the connect (no file made) or the first
        # transfers (the file made, then removed and said so).
        check(got == 1 and os.listdir(work) == [] and ("No frame was recorded; again.txt was removed." in out or
                                                       "Connect device failed!" in out),
              "reset at accept: status %d, folder %s\n%s" % (got, os.listdir(work), out))
        sim = Simulator("--fps", "50")
        try:
            got, out, err = Recorder(["--out", "again.txt", "--frames", "2"], work).finish()
        finally:
            sim.stop()
        check(got == 0 and os.listdir(work) == ["again.txt"], "the retry with the same --out: status %d\n%s%s"
              % (got, out, err))
        # A long --out path, far past 64 bytes.
        folder = os.path.join(work, "f" * 120)
        os.mkdir(folder)
        target = os.path.join(folder, "r" * 100 + ".txt")
        sim = Simulator("--fps", "50")
        try:
            got, out, err = Recorder(["--out", target, "--frames", "3"], work).finish()
        finally:
            sim.stop()
        check(got == 0, "long --out: status %d\n%s%s" % (got, out, err))
        check_recording(target, 3)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    # No sensor at all.
    got, out, _ = Recorder(["--frames", "5"], tempfile.gettempdir()).finish()
    check(got == 1 and "Connect device failed!" in out, "no sensor: status %d\n%s" % (got, out))


def recorder_seconds_hold_on_a_starved_cpu():
    """--seconds 1 while the recorder gets 5% of a core (a cgroup's CPU
    quota) and a 1000 frames/s sensor keeps frames waiting all the time: the
    time limit is checked after every frame, so it still ends near 1 s."""
    group = "/sys/fs/cgroup/cpu/rangeview-starved-%d" % os.getpid()
    try:
        os.mkdir(group)
        with open(os.path.join(group, "cpu.cfs_period_us"), "w") as f:
            f.write("100000")
        with open(os.path.join(group, "cpu.cfs_quota_us"), "w") as f:
            f.write("5000")
    except OSError as error:
        print("SKIP: no CPU cgroup to starve the recorder in (%s)" % error)
        sys.exit(77)
    work = tempfile.mkdtemp(prefix="rangeview-record-")
    sim = Simulator("--fps", "1000")
    try:
        recorder = Recorder(["--out", "r.txt", "--seconds", "1"], work)
        with open(os.path.join(group, "tasks"), "w") as f:
            f.write(str(recorder.process.pid))
        got, out, err = recorder.finish(timeout=30)
        check(got == 0, "status %d\n%s%s" % (got, out, err))
        duration = float(re.search(r"duration: ([\d.]+) s", out).group(1))
        frames = int(re.search(r"^frames: (\d+)", out, re.M).group(1))
        print("starved recorder: %.2f s, %d frames" % (duration, frames))
        check(duration < 3, "--seconds 1 ran %.2f s under a backlog" % duration)
        check_recording(os.path.join(work, "r.txt"), 1)
    finally:
        sim.stop()
        shutil.rmtree(work, ignore_errors=True)
        os.rmdir(group)


def limit_file_size(limit):
    """RLIMIT_FSIZE for the programs this test starts next (as ulimit -f or
    a service's LimitFSIZE), restored by calling the result."""
    import resource
    before = resource.getrlimit(resource.RLIMIT_FSIZE)
    resource.setrlimit(resource.RLIMIT_FSIZE, (limit, before[1]))
    return lambda: resource.setrlimit(resource.RLIMIT_FSIZE, before)


def recorder_ways_out():
    # (how it ends, expected status): the sensor is told to stop and to
    # disconnect on each, also when the recorder does not survive it.
    rows = [
        ("interrupt", signal.SIGINT, 0),
        ("sigterm", signal.SIGTERM, 0),
        ("sighup: an ssh session dropping", signal.SIGHUP, 0),
        ("sigquit", signal.SIGQUIT, -signal.SIGQUIT),
        ("abort", signal.SIGABRT, -signal.SIGABRT),
        ("file-size limit", None, 1),
    ]
    for name, number, status in rows:
        work = tempfile.mkdtemp(prefix="rangeview-record-")
        sim = Simulator("--fps", "50")
        restore = limit_file_size(250000) if number is None else (lambda: None)
        try:
            recorder = Recorder(["--out", "r.txt"], work)
            restore()
            if number is not None:
                time.sleep(1.0)
                recorder.process.send_signal(number)
            got, out, err = recorder.finish()
            check(got == status, "%s: status %d, not %d\n%s%s" % (name, got, status, out, err))
            sim.log.wait_for("link closed")
            told = [c for c in sim.commands() if c in STOP_AND_DISCONNECT]
            check(told == STOP_AND_DISCONNECT, "%s: the sensor was told %s" % (name, told))
            if status >= 0:
                _, blocks = check_recording(os.path.join(work, "r.txt"), 1)
                check(re.search(r"^frames: %d\n" % blocks, out, re.M), "%s: the summary does not count the "
                      "%d frames in the file:\n%s" % (name, blocks, out))
            if number is None:
                check("File too large" in out and "cut back to its %d whole frames" % blocks in out,
                      "%s: no word of the failed write:\n%s" % (name, out))
        finally:
            restore()
            sim.stop()
            shutil.rmtree(work, ignore_errors=True)


def write_record(path, raw_frames):
    """A record file of these raw distances (frames, 24, 320); the distance
    and amplitude sections carry values of their own."""
    with open(path, "wb") as out:
        for raw in raw_frames:
            for title, values in ((b"Distance:", raw // 2), (b"Amp:", raw % 1000), (b"Rawdist:", raw)):
                out.write(title + b"\r\n")
                for row in values:
                    out.write(b"".join(b"%d " % v for v in row) + b"\r\n")


def run_report(record, out_dir, *args):
    done = subprocess.run([os.path.join(BUILD, "rangeview-report"), record, "--out", out_dir] + list(args),
                          capture_output=True, text=True, timeout=60)
    return done.returncode, done.stdout, done.stderr


def report_figures_match_numpy():
    import numpy as np
    import open3d as o3d
    rng = np.random.default_rng(7)
    raw = rng.integers(1, 1000, size=(4, 24, 320), dtype=np.int64)
    raw[rng.random(raw.shape) < 0.1] = 0
    raw[:, 0, 0] = [824, 928, 64, 86]         # mean 475.5 exactly: 476, not 475
    raw[:, 0, 1] = 0                          # never measured: no figure
    raw[:, 0, 2] = 1000                       # constant: noise 0
    raw[:, 0, 3] = [65535, 1, 65535, 1]       # noise far above 655.34: clipped
    raw[:, 0, 4] = [0, 0, 0, 777]             # measured once: no noise figure
    work = tempfile.mkdtemp(prefix="rangeview-report-")
    try:
        record = os.path.join(work, "r.txt")
        write_record(record, raw)
        status, out, err = run_report(record, os.path.join(work, "out"))
        check(status == 0 and err == "", "status %d: %s" % (status, err))
        png = lambda name: np.asarray(o3d.io.read_image(os.path.join(work, "out", name)))
        measured = raw > 0
        count = measured.sum(axis=0)
        total = np.where(measured, raw, 0).sum(axis=0)
        mean16 = np.where(count > 0, (2 * total + count) // np.maximum(2 * count, 1), 0)
        check(np.array_equal(png("mean_distance.png"), mean16), "mean_distance.png is not the exact mean, "
              "rounded half up; at (0,0): %d" % png("mean_distance.png")[0, 0])
        values = np.where(measured, raw, np.nan).astype(np.float64)
        with np.errstate(invalid="ignore", divide="ignore"):
            noise = np.nanstd(values, axis=0, ddof=1)
        noise[count < 2] = np.nan
        got = png("noise_x100.png").astype(np.int64)
        known = ~np.isnan(noise)
        want = np.floor(np.where(known, noise, 0) * 100 + 0.5)
        check(np.all(got[~known] == 65535), "pixels without a noise figure are not 65535")
        check(got[0, 2] == 0, "a constant pixel is %d, not 0" % got[0, 2])
        check(got[0, 3] == 65534, "noise above the range is %d, not clipped to 65534" % got[0, 3])
        ordinary = known & (want < 65534)
        check(np.all(np.abs(got[ordinary] - want[ordinary]) <= 1), "noise_x100.png differs from numpy's figures")
        html = open(os.path.join(work, "out", "report.html"), encoding="utf-8").read()
        clipped = int((want[known] > 65534).sum())
        check("; %d pixel%s above 655.34 clipped to 65534." % (clipped, "" if clipped == 1 else "s") in html,
              "the caption does not say the %d clipped pixels:\n" % clipped +
              re.search(r"<p>sensor unit; 16-bit values in noise[^<]*", html).group(0))
        header, line = open(os.path.join(work, "out", "summary.csv")).read().splitlines()
        summary = dict(zip(header.split(","), line.split(",")))
        for name, value in (("median_noise", np.median(noise[known])), ("p90_noise", np.percentile(noise[known], 90)),
                            ("mean_distance", total.sum() / count.sum())):
            check(abs(float(summary[name]) - value) <= 1e-5 * value, "%s is %s, numpy says %.6g" % (name, summary[name], value))
        # Fewer frames than asked, a damaged first block, a single frame.
        status, _, err = run_report(record, os.path.join(work, "none"), "--first", "5")
        check(status == 1 and err == "rangeview-report: no frames reported: the file has 4 frames\n", err)
        with open(os.path.join(work, "bad.txt"), "wb") as bad:
            bad.write(b"Distanse:\r\n")
        status, _, err = run_report(os.path.join(work, "bad.txt"), os.path.join(work, "none"))
        check(status == 1 and err.count("\n") == 1 and "no whole frame before it" in err, "two lines or none:\n" + err)
        check(not os.path.exists(os.path.join(work, "none")), "a report of nothing left a folder")
        write_record(os.path.join(work, "one.txt"), raw[:1])
        status, _, err = run_report(os.path.join(work, "one.txt"), os.path.join(work, "one"))
        check(status == 0 and "noise needs at least two frames" in err, "one frame: %d %s" % (status, err))
        header, line = open(os.path.join(work, "one", "summary.csv")).read().splitlines()
        check("nan" not in line and dict(zip(header.split(","), line.split(",")))["median_noise"] == "",
              "one frame: summary says %s" % line)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def report_measures_known_noise():
    sigma, dropout = 4.0, 0.1
    work = tempfile.mkdtemp(prefix="rangeview-report-")
    sim = Simulator("--fps", "250", "--static", "--noise", str(sigma), "--dropout", str(dropout))
    try:
        record_file = os.path.join(work, "noise.txt")
        got, out, err = Recorder(["--frames", "300", "--out", record_file], work).finish(timeout=60)
        check(got == 0, "recording failed (%d):\n%s%s" % (got, out, err))
        done = subprocess.run([os.path.join(BUILD, "rangeview-report"), record_file, "--out", os.path.join(work, "report")],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        check(done.returncode == 0, "report failed: " + done.stderr)
        header, row = open(os.path.join(work, "report", "summary.csv")).read().splitlines()
        figures = dict(zip(header.split(","), (float(v) for v in row.split(","))))
        print("median noise %.4f (sigma %.1f), p90 %.4f, fill rate %.5f (1 - P = %.2f)"
              % (figures["median_noise"], sigma, figures["p90_noise"], figures["fill_rate"], 1 - dropout))
        check(figures["frames"] == 300, "the report covers %d frames" % figures["frames"])
        check(abs(figures["median_noise"] - sigma) <= 0.05 * sigma, "median noise %.3f is not within 5%% of %.1f"
              % (figures["median_noise"], sigma))
        check(abs(figures["fill_rate"] - (1 - dropout)) <= 0.01 * (1 - dropout),
              "fill rate %.4f is not within 1%% of %.2f" % (figures["fill_rate"], 1 - dropout))
        for name in ("mean_distance.png", "noise_x100.png", "fill_rate_x10000.png", "mean_amplitude.png",
                     "noise_colour.png", "histogram.csv", "report.html"):
            check(os.path.getsize(os.path.join(work, "report", name)) > 0, name + " is empty")
        # Acceptance thresholds for a test rig: PASS or FAIL naming the figures that miss.
        m, p90, fill = figures["median_noise"], figures["p90_noise"], figures["fill_rate"]
        for k, (limits, status, said) in enumerate([
                (["--max-median-noise", m + 0.5, "--max-p90-noise", p90 + 0.5, "--min-fill", fill - 0.05], 0, r"PASS"),
                (["--max-median-noise", m - 0.5], 1, r"FAIL: median_noise [\d.]+ > [\d.]+"),
                (["--max-p90-noise", p90 + 0.5, "--min-fill", fill + 0.05], 1, r"FAIL: fill_rate [\d.]+ < [\d.]+"),
                (["--max-median-noise", m - 0.5, "--max-p90-noise", p90 - 0.5], 1,
                 r"FAIL: median_noise [\d.]+ > [\d.]+, p90_noise [\d.]+ > [\d.]+")]):
            done = subprocess.run([os.path.join(BUILD, "rangeview-report"), record_file, "--out",
                                   os.path.join(work, "rig%d" % k)] + [str(v) for v in limits],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            last = done.stdout.splitlines()[-1]
            check(done.returncode == status and re.fullmatch(said, last),
                  "%s: status %d, last line %r" % (limits, done.returncode, last))
        shot = os.environ.get("RANGEVIEW_REPORT_SHOT")
        if shot:
            shutil.copytree(os.path.join(work, "report"), shot, dirs_exist_ok=True)
    finally:
        sim.stop()
        shutil.rmtree(work, ignore_errors=True)


def report_opens_in_chromium():
    """The page as a browser shows it: headless Chromium renders it to a
    screenshot, which must show the pictures (many colours, not a blank page)."""
    browser = shutil.which("chromium")
    if browser is None:
        print("SKIP: no chromium")
        raise SystemExit(77)
    work = tempfile.mkdtemp(prefix="rangeview-html-")
    os.environ["RANGEVIEW_REPORT_SHOT"] = work
    try:
        report_measures_known_noise()
        shot = os.path.join(work, "report.png")
        subprocess.run([browser, "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                        "--window-size=1040,1800", "--screenshot=" + shot, "file://" + os.path.join(work, "report.html")],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        check(os.path.exists(shot), "Chromium made no screenshot")
        colours = subprocess.run(["identify", "-format", "%k", shot], stdout=subprocess.PIPE, text=True).stdout
        check(int(colours) > 200, "the page shows only %s colours" % colours)
        keep = os.environ.get("RANGEVIEW_KEEP_SHOT")
        if keep:
            shutil.copy(shot, keep)
    finally:
        shutil.rmtree(work, ignore_errors=True)


scenario_table({
    "recorder_ways_out": recorder_ways_out,
    "recorder_seconds_hold_on_a_starved_cpu": recorder_seconds_hold_on_a_starved_cpu,
    "recorder_faults": recorder_faults,
    "report_measures_known_noise": report_measures_known_noise,
    "report_figures_match_numpy": report_figures_match_numpy,
    "report_opens_in_chromium": report_opens_in_chromium,
})
