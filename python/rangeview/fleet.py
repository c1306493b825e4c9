"""Many recordings, many machines: the report's figures over a fleet of sensors, on Dask.

array(path, section) is one recording as a lazy dask.array (N, 24, 320) uint16, chunked by frames
through the frame index. report(paths, out) reads every recording in tasks of frame ranges on a Dask
cluster, merges the tasks' accumulators per recording in a tree on the cluster, adds up the
recordings' as they arrive, and writes fleet.csv (a row per recording), the fleet's own report
(summary.csv, the maps, histogram.csv and report.html exactly as rangeview-report writes them for the
frames of every recording together) and fleet.html. The figures are exact: with 1 worker or 100, a
recording's row equals rangeview-report on it, and the fleet's figures equal rangeview-report on the
recordings one after another.
"""
import csv
import io
import os
import threading
import time

from . import _core

FRAMES_PER_TASK = 1000  # about 94 MB of text, a tenth of a second to parse
FRAMES_PER_CHUNK = 500
SUMMARY_FIELDS = ("frames", "pixels", "pixels_with_noise", "median_noise", "p90_noise", "fill_rate",
                  "mean_distance", "mean_amplitude")
FLEET_FIELDS = ("path",) + SUMMARY_FIELDS + ("fault", "verdict", "why", "size", "modified")
TIME_FIELDS = ("start_utc", "duration_s", "frames_probably_lost")
MERGE_FAN_IN = 8
# A future whose worker died is "lost" only until the scheduler runs its task again; an "error" is the
# task's own (its file's), a "cancelled" one the cluster's: the scheduler that held it is gone.
FAILED = ("error", "cancelled")
NO_WORKER_GRACE_S = 10  # a cluster with no worker able to run (none, or all paused) this long is given up


# Every file a run writes into --out: a reused folder loses those of an earlier run that this one does
# not write, and nothing else of what it holds.
REPORT_FILES = ("fleet.csv", "fleet.html", "summary.csv", "histogram.csv", "report.html", "mean_distance.png",
                "mean_distance_colour.png", "noise_x100.png", "noise_colour.png", "fill_rate_x10000.png",
                "fill_rate_colour.png", "mean_amplitude.png", "mean_amplitude_colour.png")
LOCK_NAME = ".rangeview-fleet.lock"


class OutputBusy(OSError):
    """Another run is writing into the same --out."""


class _OutputLock:
    """An exclusive lock on the --out folder for one run, taken before any reading."""

    def __init__(self, out):
        import fcntl
        os.makedirs(out, exist_ok=True)
        self.file = open(os.path.join(out, LOCK_NAME), "a")
        try:
            fcntl.flock(self.file, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            self.file.close()
            raise OutputBusy("another rangeview-fleet is writing into %s" % printable(out)) from None

    def release(self, out):
        try:
            os.remove(os.path.join(out, LOCK_NAME))
        except OSError:
            pass
        self.file.close()


def _place_run(staging, out, written):
    """The files of this run, each whole, moved from `staging` into `out`, and the report files of an
    earlier run that this one did not write removed: the folder never mixes two runs."""
    for name in REPORT_FILES:
        if name not in written and os.path.lexists(os.path.join(out, name)):
            os.remove(os.path.join(out, name))
    for name in written:
        os.replace(os.path.join(staging, name), os.path.join(out, name))


class FleetError(RuntimeError):
    """The cluster failed, not a recording: no worker able to run, or the scheduler gone. Nothing is
    written; rangeview-fleet ends with status 3."""


def _cluster_gone(client, why):
    return FleetError("the scheduler at %s is gone (%s)" % (getattr(client.scheduler, "address", "?"), why))


def _running_workers(client):
    """Workers that can run a task now (not paused by their memory limit, not closing)."""
    workers = client.scheduler_info().get("workers", {})
    return sum(1 for worker in workers.values() if worker.get("status", "running") == "running"), len(workers)


def array(path, section="distance", frames_per_chunk=FRAMES_PER_CHUNK, sensor=None):
    """One recording as a lazy dask.array (N, 24, 320) uint16 of one section ("distance", "amplitude"
    or "raw"), chunked by frames_per_chunk frames. The index is made here, once, and travels in the
    graph as the recording's pickled state (its path, index and the file's identity); each chunk's task
    opens the file on whichever worker runs it, reads and closes it, so no file stays open for the
    array. Two calls on the same unchanged file give the same keys. A damaged frame raises RecordError
    when its chunk is computed. A Zarr store's sensor (the only one, or `sensor`) is chunked on the
    store's own chunks."""
    import pickle
    import dask.array as da
    import numpy as np
    from dask.base import tokenize
    if section not in ("distance", "amplitude", "raw"):
        raise ValueError('section must be "distance", "amplitude" or "raw", not %r' % (section,))
    if frames_per_chunk < 1:
        raise ValueError("frames_per_chunk must be at least 1, not %r" % (frames_per_chunk,))
    with _core.open(path, sensor=sensor) as recording:
        if recording._chunk_frames:
            frames_per_chunk = recording._chunk_frames
        frames = len(recording)
        state = pickle.dumps(recording)
    if frames == 0:
        return da.zeros((0, 24, 320), dtype=np.uint16)
    token = tokenize(os.path.abspath(os.fsdecode(path)), sensor, section, frames_per_chunk, state)
    name, held = "rangeview-%s-%s" % (section, token), "rangeview-recording-" + token
    graph = {held: state}  # one key: the index travels once per worker
    starts = range(0, frames, frames_per_chunk)
    for i, start in enumerate(starts):
        graph[(name, i, 0, 0)] = (_read_section, held, section, start, min(start + frames_per_chunk, frames))
    sizes = tuple(min(frames_per_chunk, frames - start) for start in starts)
    return da.Array(graph, name, chunks=(sizes, (24,), (320,)), dtype=np.uint16)


def _read_section(state, section, start, stop):
    import pickle
    with pickle.loads(state) as recording:
        return recording.read(section, start, stop)


# ---- the tasks ----

class FileChanged(Exception):
    """The recording changed (replaced, written to) between the plan and a part, or during either."""


def _identity_of(path, sensor):
    """What tells one version of a recording from another: device, inode, size and modification time
    of the file, or of a store's consolidated metadata (rewritten whenever the store grows)."""
    status = os.stat(os.path.join(path, ".zmetadata") if sensor is not None else path)
    return status.st_dev, status.st_ino, status.st_size, status.st_mtime_ns


def _unchanged(path, sensor, identity):
    try:
        same = _identity_of(path, sensor) == identity
    except OSError:
        same = False
    if not same:
        raise FileChanged("changed while it was read")


def _plan(path, frames_per_task, sensor=None):
    """A recording's frame count, the damage past its whole frames, the frames of a task and where
    every task's first frame begins (one pass over a text file that reads no value), a timed store's
    start, duration and lost frames (or None), and the identity of the version read."""
    identity = _identity_of(path, sensor)
    with _core.open(path, sensor=sensor) as recording:
        if sensor is None:
            plan = len(recording), recording.fault, frames_per_task, recording._offsets(frames_per_task), None
        else:
            # A store: tasks of whole chunks, each read by position in the store.
            chunk = recording._chunk_frames
            per_task = max(1, round(frames_per_task / chunk)) * chunk
            frames = len(recording)
            plan = frames, recording.fault, per_task, [None] * len(range(0, frames, per_task)), _times_of(recording)
    _unchanged(path, sensor, identity)
    return plan + (identity,)


def _times_of(recording):
    import json
    import numpy as np
    times = recording.times
    if times is None or len(times) == 0:
        return None
    lost = json.loads(recording._attributes).get("frames_probably_lost")
    duration = (times[-1] - times[0]) / np.timedelta64(1, "us") / 1e6
    return {"start_utc": str(times[0]), "duration_s": "%.6f" % duration,
            "frames_probably_lost": str(lost) if isinstance(lost, int) else ""}


def _range_stats(path, offset, first, count, sensor=None, identity=None):
    """A part's accumulator, from the version of the recording its plan read: checked before and after."""
    if identity is not None:
        _unchanged(path, sensor, identity)
    if sensor is None:
        stats = _core._stats_at(path, offset, first, count)
    else:
        with _core.open(path, sensor=sensor) as recording:
            stats = _core.stats(recording, first, first + count, partial=True)
    if identity is not None:
        _unchanged(path, sensor, identity)
    return stats


def _merge_in_order(*parts):
    """Parts of one recording, in frame order: the frames up to the first damage, as rangeview-report
    reads a file, so a part after a damaged one is left out."""
    total = _core.Stats()
    for part in parts:
        total = total + part
        if part.fault is not None:
            break
    return total


def _without_fault(stats):
    """The same sums with no fault: the fleet's figures cover the damaged recordings' whole frames."""
    if stats.fault is None:
        return stats
    plain = _core.Stats.__new__(_core.Stats)
    plain.__setstate__((stats.__getstate__()[0], None))
    return plain


def _tree(client, merge, futures):
    """Merges futures in order, MERGE_FAN_IN at a time, until one is left."""
    while len(futures) > 1:
        futures = [client.submit(merge, *futures[i:i + MERGE_FAN_IN], pure=False)
                   for i in range(0, len(futures), MERGE_FAN_IN)]
    return futures[0]


# ---- one recording's row ----

def printable(text):
    """A name or reason on one line, whatever it holds: bytes that are no UTF-8 as \\xNN, control
    characters as \\n, \\t, \\x1b ... (as the other tools print names)."""
    if isinstance(text, bytes):
        raw = text
    else:
        raw = os.fsdecode(text).encode("utf-8", "surrogateescape")
    decoded = raw.decode("utf-8", "backslashreplace")
    return "".join(ch if ch >= " " and ch != "\x7f" else ch.encode("unicode_escape").decode("ascii")
                   for ch in decoded)


# A spreadsheet takes a cell that starts with one of these as a formula (climate-chamber names such as
# "+40C.txt" are real): such a cell is written with a leading apostrophe, as spreadsheets expect.
FORMULA_STARTS = ("=", "+", "-", "@")


def _cell(text):
    return "'" + text if text.startswith(FORMULA_STARTS) else text


class Unit:
    """One recording of the fleet: its accumulator (the whole frames before any damage), the damage or
    the reason it could not be read, and the verdict."""

    def __init__(self, path, sensor=None, given=None):
        self.path = os.path.abspath(path)  # as the tasks open it, on any worker whatever its folder
        self.given = path if given is None else given  # as the user named it
        self.sensor = sensor  # a store's group, or None
        self.stats = None
        self.fault = ""
        self.missed = ""
        self.times = None     # a timed store's start_utc, duration_s, frames_probably_lost
        self.identity = None  # (device, inode, size, modified ns) of the version read

    @property
    def name(self):
        """As fleet.csv names it: the file, or a store's sensor as STORE/NAME."""
        name = printable(self.given)
        return name if self.sensor is None else name.rstrip("/" + os.sep) + "/" + self.sensor

    @property
    def passed(self):
        return not self.fault and not self.missed and self.stats is not None and self.stats.frames > 0

    def summary(self):
        """The summary fields as rangeview-report writes them, by name (empty ones for no frame)."""
        header, line = (self.stats or _core.Stats()).summary_csv().splitlines()
        return dict(zip(header.split(","), line.split(",")))

    def why(self):
        reasons = [text for text in (self.fault, self.missed) if text]
        if not reasons and (self.stats is None or self.stats.frames == 0):
            reasons.append("no whole frame")
        return "; ".join(reasons)

    def row(self, spreadsheet=False):
        """fleet.csv's fields; for a spreadsheet, text cells never read as formulas."""
        cell = _cell if spreadsheet else str
        row = {"path": cell(self.name)}
        row.update(self.summary())
        row.update(fault=cell(printable(self.fault)), verdict="pass" if self.passed else "fail",
                   why=cell(printable(self.why())))
        row.update(self.times or {})
        if self.identity is not None:
            import datetime
            modified = datetime.datetime.fromtimestamp(self.identity[3] // 1000000000, datetime.timezone.utc)
            # A store's size is its chunks': left empty; its time is its metadata's last writing.
            row.update(size=str(self.identity[2]) if self.sensor is None else "",
                       modified=modified.strftime("%Y-%m-%dT%H:%M:%SZ"))
        return row


def _fault_of(error):
    if isinstance(error, OSError) and error.strerror:
        return "cannot read: " + error.strerror
    if isinstance(error, (_core.RecordError, FileChanged)):
        return str(error)
    name = type(error).__name__
    if name == "KilledWorker":
        return "the workers reading it died each time (%s)" % name
    return "%s: %s" % (name, error) if str(error) else name


# ---- the run ----

class _Recording:
    def __init__(self, unit, planned):
        self.unit = unit
        self.planned = planned
        self.parts = []
        self.merged = None
        self.done = False


def _run(client, paths, frames_per_task, progress, repeats):
    """Every recording read on `client`; the Units in the order given, and the fleet's accumulator."""
    import dask
    # Each submission shows the dashboard the code that made it, read from its source file; this
    # module's long functions are passed over for the caller's, which costs a few milliseconds less a task.
    ignored = dask.config.get("distributed.diagnostics.computations.ignore-modules", [])
    from concurrent.futures import CancelledError
    from distributed.comm.core import CommClosedError
    with dask.config.set({"distributed.diagnostics.computations.ignore-modules": list(ignored) + ["rangeview"]}):
        try:
            return _run_tasks(client, paths, frames_per_task, progress, repeats)
        except (CancelledError, CommClosedError) as error:
            raise _cluster_gone(client, type(error).__name__) from None


def _run_tasks(client, paths, frames_per_task, progress, repeats):
    news = threading.Event()  # set from the client's thread as a future settles

    def watch(futures):
        for future in futures:
            future.add_done_callback(lambda _: news.set())
        return futures

    # Submitted together, so that the scheduler spreads them over the workers at once. The tasks
    # name the recordings by path and offset, so any worker can read any part.
    units = _units(paths, repeats)
    planned = watch(client.map(_plan, [u.path for u in units], [frames_per_task] * len(units),
                               [u.sensor for u in units], pure=False))
    recordings = [_Recording(unit, plan) for unit, plan in zip(units, planned)]
    parts_total = parts_done = 0
    no_worker_since = None
    while not all(r.done for r in recordings):
        for r in recordings:
            if r.done:
                continue
            if r.merged is None:
                if r.planned.status == "finished":
                    frames, tail, per_task, offsets, r.unit.times, identity = r.planned.result()
                    r.unit.identity = identity
                    if tail is not None:
                        r.unit.fault = "line %d: %s" % tail if tail[0] > 0 else tail[1]
                    if frames == 0:
                        r.unit.stats = _core.Stats()
                        r.done = True
                        continue
                    starts = list(range(0, frames, per_task))
                    r.parts = watch(client.map(_range_stats, [r.unit.path] * len(starts), offsets, starts,
                                               [min(per_task, frames - start) for start in starts],
                                               [r.unit.sensor] * len(starts), [identity] * len(starts),
                                               pure=False))
                    parts_total += len(r.parts)
                    r.merged, = watch([_tree(client, _merge_in_order, list(r.parts))])
                elif r.planned.status == "cancelled":
                    raise _cluster_gone(client, "the work was cancelled")
                elif r.planned.status in FAILED:
                    r.unit.fault = _fault_of(_error_of(r.planned))
                    r.done = True
                continue
            if r.merged.status == "finished":
                r.unit.stats = r.merged.result()
                if r.unit.stats.fault is not None:
                    # Damage inside a frame comes before any in the tail: the reader stops at the first.
                    line, words = r.unit.stats.fault
                    r.unit.fault = "line %d: %s" % (line, words) if line > 0 else words
                r.done = True
            elif r.merged.status == "cancelled":
                raise _cluster_gone(client, "the work was cancelled")
            elif r.merged.status in FAILED:
                r.unit.fault = _fault_of(_error_of(r.merged))
                r.unit.stats = None
                r.done = True
        # A part is let go once read: the merges above it hold its sums only while they need them.
        for r in recordings:
            still = [part for part in r.parts if part.status != "finished"]
            parts_done += len(r.parts) - len(still)
            r.parts = still if not r.done else []
        if progress:
            progress(parts_done, parts_total, sum(r.done for r in recordings), len(recordings))
        if all(r.done for r in recordings):
            break
        # Asleep until a future settles; the workers are counted only when none has for a while.
        if news.wait(0.5):
            news.clear()
            no_worker_since = None
            continue
        if client.status not in ("running", "connecting"):
            raise _cluster_gone(client, "the client is %s" % client.status)
        try:
            running, known = _running_workers(client)
        except Exception as error:  # the scheduler cannot be asked: it went away
            raise _cluster_gone(client, type(error).__name__) from None
        if running:
            no_worker_since = None
        else:
            no_worker_since = no_worker_since or time.monotonic()
            if time.monotonic() - no_worker_since > NO_WORKER_GRACE_S:
                state = "%d paused" % known if known else "none left"
                raise FleetError("no worker is able to run on the cluster (%s) after %d s: %s" %
                                 (client.scheduler.address, NO_WORKER_GRACE_S, state))
    # The fleet's sums: each recording's, as it came, added here (exact, in any order).
    fleet = _core.Stats()
    for r in recordings:
        if r.unit.stats is not None:
            fleet = fleet + _without_fault(r.unit.stats)
    return [r.unit for r in recordings], fleet


def is_store(path):
    """A folder named *.zarr, or one that holds a store's metadata: one recording per sensor."""
    return os.path.isdir(path) and (os.fsdecode(path).rstrip("/" + os.sep).endswith(".zarr") or
                                    os.path.exists(os.path.join(path, ".zgroup")))


def _identity(path):
    """What makes two names one recording: the file's (or store folder's) device and inode; the
    absolute path when it cannot be asked."""
    try:
        status = os.stat(path)
        return status.st_dev, status.st_ino
    except OSError:
        return os.path.abspath(path)


def _units(paths, repeats):
    """A unit per record file, and per sensor of each store (a store that cannot be listed: one
    failing unit). A recording named twice, by any path, is one unit; (first name, again) pairs go
    into `repeats`."""
    units = []
    seen = {}
    for path in paths:
        identity = _identity(path)
        if identity in seen:
            repeats.append((seen[identity], path))
            continue
        seen[identity] = path
        if not is_store(path):
            units.append(Unit(path))
            continue
        try:
            sensors = _core.sensors(path)
        except (OSError, _core.RecordError):
            sensors = []
        # None listed: one unit whose reading says why.
        units.extend(Unit(path, sensor) for sensor in sensors or [""])
    return units


def _error_of(future):
    try:
        return future.exception(timeout=10)
    except Exception as error:  # the future itself could not be asked
        return error


# ---- the files ----

def fleet_csv(units):
    # Timed stores add when they were recorded and what their links lost.
    fields = FLEET_FIELDS + (TIME_FIELDS if any(unit.times for unit in units) else ())
    text = io.StringIO(newline="")
    writer = csv.DictWriter(text, fieldnames=fields, lineterminator="\n", restval="")
    writer.writeheader()
    for unit in units:
        writer.writerow(unit.row(spreadsheet=True))
    return text.getvalue()


class Result:
    """What report() found: the units in the order given, the fleet's accumulator, the files written."""

    def __init__(self, units, fleet, files, repeats=()):
        self.units = units
        self.fleet = fleet
        self.files = files
        self.repeats = list(repeats)  # (first name, the same recording named again)

    @property
    def passed(self):
        return all(unit.passed for unit in self.units)

    def failing(self):
        return [unit for unit in self.units if not unit.passed]


def report(paths, out, client=None, frames_per_task=FRAMES_PER_TASK, max_median_noise=None, max_p90_noise=None,
           min_fill=None, progress=None, unreadable=()):
    """Reads the recordings at `paths` on a Dask cluster and writes the fleet's report into the folder
    `out` (made where missing): fleet.csv, fleet.html, and summary.csv, histogram.csv, the maps and
    report.html of all their frames together. `client` is a distributed.Client; without one a local
    cluster of worker processes, one per core, runs for the call. A recording that cannot be read, or
    is damaged, fails in its row (its whole frames counted, as rangeview-report counts them) and the
    others go on. The limits make a unit fail as rangeview-report's FAIL line does. progress(parts
    done, parts known, recordings done, recordings) is called as the work goes. `unreadable`: (path,
    reason) of candidates that could not be read or judged, each a failing row. Paths are made absolute
    here: the workers read them as this process names them. A recording named twice is read once
    (Result.repeats). Returns a Result."""
    if isinstance(paths, (str, bytes, os.PathLike)):
        raise TypeError("paths must be a list of recordings, not one path (%r): [path] for one" % (paths,))
    if frames_per_task < 1:
        raise ValueError("frames_per_task must be at least 1, not %r" % (frames_per_task,))
    paths = [os.fspath(p) for p in paths]
    if client is None:
        with local_client() as own:
            return report(paths, out, own, frames_per_task, max_median_noise, max_p90_noise, min_fill, progress,
                          unreadable)
    made_here = not os.path.lexists(out)
    lock = _OutputLock(out)
    done = False
    try:
        result = _report_locked(paths, out, client, frames_per_task, progress, unreadable,
                                dict(max_median_noise=max_median_noise, max_p90_noise=max_p90_noise,
                                     min_fill=min_fill))
        done = True
        return result
    finally:
        lock.release(out)
        if made_here and not done:
            try:
                os.rmdir(out)  # made for this run, and nothing written
            except OSError:
                pass


def _report_locked(paths, out, client, frames_per_task, progress, unreadable, limits):
    import shutil
    import tempfile
    repeats = []
    units, fleet = _run(client, paths, frames_per_task, progress, repeats) if paths else ([], _core.Stats())
    for path, reason in unreadable:
        unit = Unit(path)
        unit.fault = reason
        unit.stats = _core.Stats()
        units.append(unit)
    for unit in units:
        if unit.stats is not None and unit.stats.frames > 0:
            unit.missed = unit.stats.missed(**limits)
    from . import _fleet_page
    # Written first into a folder of its own beside the others, then moved in: a run that fails on
    # the way leaves the folder as it was.
    staging = tempfile.mkdtemp(prefix=".rangeview-fleet-", dir=out)
    try:
        files = []
        if fleet.frames > 0:
            fleet.write_report(staging, "%d recording%s, frames of each in turn (fleet.csv lists them)"
                               % (len(units), "" if len(units) == 1 else "s"))
            files += [name for name in REPORT_FILES if os.path.exists(os.path.join(staging, name))]
        _core._write_whole_file(os.path.join(staging, "fleet.csv"), fleet_csv(units).encode("utf-8"))
        page = _fleet_page.page(units, fleet, staging, limits)
        _core._write_whole_file(os.path.join(staging, "fleet.html"), page.encode("utf-8"))
        files += ["fleet.csv", "fleet.html"]
        _place_run(staging, out, files)
    finally:
        shutil.rmtree(staging, ignore_errors=True)
    return Result(units, fleet, [name for name in files if name.endswith((".csv", ".html"))], repeats)


class local_client:
    """A Dask cluster of worker processes on this machine, on the loopback only and private to this
    run, as a context: `with local_client(workers) as client:`. Its scheduler and workers speak TLS
    with certificates made for the run and held in memory (distributed's Security.temporary()), so no
    other process on the machine, whoever runs it, can submit work to it."""

    def __init__(self, workers=None):
        self.workers = workers or os.cpu_count() or 1

    def __enter__(self):
        import logging
        from distributed import Client, LocalCluster
        # Every port on the loopback: the scheduler, the workers and their diagnostics pages.
        from distributed.security import Security
        security = Security.temporary()
        self.cluster = LocalCluster(n_workers=self.workers, threads_per_worker=1, processes=True,
                                    host="127.0.0.1", protocol="tls://", security=security,
                                    dashboard_address="127.0.0.1:0", worker_dashboard_address="127.0.0.1:0",
                                    silence_logs=logging.CRITICAL)
        self.client = Client(self.cluster, security=security)
        return self.client

    def __exit__(self, *exc):
        self.client.close()
        self.cluster.close()
