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
import collections
import csv
import io
import os
import time

from . import _core, _fleet_history, _fleet_tasks
from ._fleet_tasks import FileChanged, fault_of as _fault_of  # noqa: F401 (FileChanged: callers' name)

FRAMES_PER_TASK = 1000  # about 94 MB of text, a tenth of a second to parse
FRAMES_PER_CHUNK = 500
SUMMARY_FIELDS = ("frames", "pixels", "pixels_with_noise", "median_noise", "p90_noise", "fill_rate",
                  "mean_distance", "mean_amplitude")
FLEET_FIELDS = ("path",) + SUMMARY_FIELDS + ("fault", "verdict", "why", "size", "modified")
TIME_FIELDS = ("start_utc", "duration_s", "frames_probably_lost")
MERGE_FAN_IN = 8
NO_WORKER_GRACE_S = 10  # a cluster with no worker able to run (none, or all paused) this long is given up
FETCH_WAIT_S = 1  # results fetched a second at a time, so a silent worker is seen meanwhile
SILENT_WORKER_S = 10  # a worker that has not answered the scheduler this long while the run waits is silent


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
    """One recording of the fleet as the client keeps it: its figures (the whole frames before any
    damage), the damage or the reason it could not be read, and the verdict. Its per-pixel sums went
    into the fleet's total on the cluster."""

    __slots__ = ("path", "given", "sensor", "frames", "summary_text", "fault", "missed", "times", "identity",
                 "cached")

    def __init__(self, path, sensor=None, given=None):
        self.path = os.path.abspath(path)  # as the tasks open it, on any worker whatever its folder
        self.given = path if given is None else given  # as the user named it
        self.sensor = sensor  # a store's group, or None
        self.frames = 0
        self.summary_text = None  # summary.csv of its frames, as rangeview-report writes it
        self.fault = ""
        self.missed = ""
        self.times = None     # a timed store's start_utc, duration_s, frames_probably_lost
        self.identity = None  # (device, inode, size, modified ns) of the version read
        self.cached = False   # its figures came from --cache

    def take(self, figures):
        """What a worker made of the recording (fleet's tasks' figures)."""
        self.frames = figures["frames"]
        self.summary_text = figures["summary"]
        self.fault = figures["fault"]
        self.missed = figures["missed"]
        self.times = figures["times"]
        self.identity = tuple(figures["identity"]) if figures["identity"] else None
        self.cached = figures["cached"]

    @property
    def name(self):
        """As fleet.csv names it: the file, or a store's sensor as STORE/NAME."""
        name = printable(self.given)
        return name if self.sensor is None else name.rstrip("/" + os.sep) + "/" + printable(self.sensor)

    @property
    def passed(self):
        return not self.fault and not self.missed and self.frames > 0

    def summary(self):
        """The summary fields as rangeview-report writes them, by name (empty ones for no frame)."""
        header, line = (self.summary_text or _NO_FRAME_SUMMARY).splitlines()
        return dict(zip(header.split(","), line.split(",")))

    def why(self):
        reasons = [text for text in (self.fault, self.missed) if text]
        if not reasons and self.frames == 0:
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
            # One read from several files (a store's) has no one size: left empty; its time is its
            # first file's (a store's metadata's) last writing.
            size = _fleet_tasks.one_file_size(self.identity)
            row.update(size="" if size is None else str(size),
                       modified=modified.strftime("%Y-%m-%dT%H:%M:%SZ"))
        return row


_NO_FRAME_SUMMARY = _core.Stats().summary_csv()

# ---- the run ----

FOLD_FAN_IN = 16  # recordings' sums added up in one task on the cluster
SMALL_PER_TASK = 16  # small recordings read by one task
# Recordings on the cluster at once, topped up as they finish: enough to keep many workers busy, and
# the scheduler's and the client's state for them bounded, however many recordings the run has.
IN_FLIGHT = 1000


class _Run:
    """The client's side of one run: what is on the cluster, what came back, and the counts the
    progress shows. Futures are let go as soon as what they hold has moved on."""

    def __init__(self, client, units, frames_per_task, progress, limits, cache):
        import queue
        self.client = client
        self.units = units
        self.frames_per_task = frames_per_task
        self.progress = _progress_caller(progress)
        self.limits = limits
        self.cache = os.path.abspath(cache) if cache else None
        self.settled = queue.SimpleQueue()  # (kind, number, future) as each settles, from the client's thread
        self.parts_done = self.parts_total = self.planned = self.recordings_done = 0
        self.ready = []      # (number or None, future) of Done and Fold results waiting to be added up
        self.folding = 0     # folds on the cluster
        self.plans = []        # (number, future) of plans made, to be fetched together
        self.waiting = collections.deque(range(len(units)))  # not yet submitted, in the order given
        self.heard = {}      # worker's address: (its last answer as the scheduler saw it, when that changed here)
        self.silent = ()     # workers that answer nothing, as the progress names them
        self.given_up = set()  # silent workers the scheduler was asked to forget
        self.watched = 0.0   # when the workers were last looked at

    def watch(self, kind, number, futures):
        for future in futures:
            future.add_done_callback(lambda f, k=kind, n=number: self.settled.put((k, n, f)))

    def top_up(self):
        """Recordings submitted many at a time, so the scheduler spreads them over the workers, up to
        IN_FLIGHT unfinished. The tasks name the recordings by path (and offset), so any worker can
        read any part."""
        in_flight = len(self.units) - len(self.waiting) - self.recordings_done
        if not self.waiting or in_flight > IN_FLIGHT // 2:
            return
        whole, planned = [], []
        for _ in range(min(IN_FLIGHT - in_flight, len(self.waiting))):
            number = self.waiting.popleft()
            (whole if self._fits_one_task(self.units[number]) else planned).append(number)
        if whole:
            self._submit_small(whole)
        if planned:
            futures = self.client.map(_fleet_tasks.plan, [self.units[n].path for n in planned],
                                      [self.frames_per_task] * len(planned),
                                      [self.units[n].sensor for n in planned], [self.cache] * len(planned),
                                      pure=False)
            for number, future in zip(planned, futures):
                self.watch("plan", number, [future])

    def _submit_small(self, numbers, per_task=None):
        """Recordings each read in one go, SMALL_PER_TASK to a task (fewer when there are few, so that
        every worker gets some): the cluster's cost per task, several times a small recording's reading,
        is shared. Each batch's result is added up like a fold."""
        if per_task is None:
            workers = max(1, len(self.client.scheduler_info().get("workers", {})))
            per_task = max(1, min(SMALL_PER_TASK, len(numbers) // (4 * workers)))
        batches = [numbers[i:i + per_task] for i in range(0, len(numbers), per_task)]
        futures = self.client.map(_fleet_tasks.whole_batch, batches,
                                  [[self.units[n].path for n in batch] for batch in batches],
                                  [[self.units[n].sensor for n in batch] for batch in batches],
                                  [self.limits] * len(batches), [self.cache] * len(batches), pure=False)
        for batch, future in zip(batches, futures):
            self.watch("batch", tuple(batch), [future])
        self.planned += len(numbers)
        self.parts_total += len(numbers)

    def _fits_one_task(self, unit):
        """Read in one task: a recording of at most a task's frames (as far as is known without
        finding them: a record file's from its size), or one whose sums an earlier run kept in the cache
        (as far as this machine sees the cache; a worker that sees it too takes them from there)."""
        if self.cache and _fleet_tasks.cached(self.cache, unit.path, unit.sensor):
            return True
        try:
            return 0 <= _core._frames_at_most(unit.path, unit.sensor) <= self.frames_per_task
        except (OSError, ValueError, _core.RecordError):
            return True  # its task says why it cannot be read

    def settle(self, kind, number, future):
        if future.status == "cancelled":
            raise _cluster_gone(self.client, "the work was cancelled")
        if kind == "part":
            self.parts_done += future.status == "finished"
            return
        if kind == "batch":
            if future.status == "finished":
                self.parts_done += len(number)
                self.recordings_done += len(number)
                self.ready.append((None, future))
            elif len(number) > 1:  # one of them may be what killed its workers: each on its own now
                self.planned -= len(number)
                self.parts_total -= len(number)
                self._submit_small(list(number), per_task=1)
            else:  # its workers died each time (its file's own trouble is in its figures)
                self.units[number[0]].fault = _fault_of(_error_of(future))
                self.recordings_done += 1
            return
        if kind == "fold":
            self.folding -= 1
            if future.status != "finished":
                raise FleetError("the cluster failed adding up the recordings: %s" % _fault_of(_error_of(future)))
            self.ready.append((None, future))
            return
        unit = self.units[number]
        if future.status != "finished":  # the task's error: its file's, or its workers' deaths
            unit.fault = _fault_of(_error_of(future))
            self.recordings_done += 1
            return
        if kind == "done":
            self.recordings_done += 1
            self.ready.append((number, future))
        elif kind == "plan":
            self.plans.append((number, future))

    def _parts(self, number, found):
        unit = self.units[number]
        self.planned += 1
        if found == "cached":
            self.planned -= 1
            self._submit_small([number], per_task=1)
            return
        frames, tail, parts, times, identity = found
        unit.identity, unit.times = tuple(identity), times  # the version read, should a part fail
        if frames == 0:
            stats = _core.Stats()
            unit.take(_fleet_tasks.done((stats, tail, times, identity), self.limits).figures)
            self.recordings_done += 1
            return
        parts = self.client.map(_fleet_tasks.range_stats, [unit.path] * len(parts), parts,
                                [unit.sensor] * len(parts), [identity] * len(parts), pure=False)
        self.parts_total += len(parts)
        self.watch("part", number, parts)
        # Merged in frame order, MERGE_FAN_IN at a time; the last merge makes the figures.
        while len(parts) > MERGE_FAN_IN:
            parts = [self.client.submit(_fleet_tasks.merge_in_order, *parts[i:i + MERGE_FAN_IN], pure=False)
                     for i in range(0, len(parts), MERGE_FAN_IN)]
        last = self.client.submit(_fleet_tasks.finish, unit.path, unit.sensor, self.limits, self.cache, tail,
                                  times, identity, *parts, pure=False)
        self.watch("done", number, [last])

    def add_up(self, final):
        """The recordings' results waiting are added up on the cluster FOLD_FAN_IN at a time; at the
        end, all that is left in one."""
        while len(self.ready) >= FOLD_FAN_IN or (final and self.folding == 0 and
                                                  (len(self.ready) > 1 or any(n is not None for n, _ in self.ready))):
            batch, self.ready = self.ready[:FOLD_FAN_IN], self.ready[FOLD_FAN_IN:]
            future = self.client.submit(_fleet_tasks.fold, [n for n, _ in batch], *[f for _, f in batch], pure=False)
            self.folding += 1
            self.watch("fold", None, [future])

    @property
    def finished(self):
        return (self.recordings_done == len(self.units) and self.folding == 0 and
                all(n is None for n, _ in self.ready) and len(self.ready) <= 1)

    def show(self):
        if self.progress:
            self.progress(self.parts_done, self.parts_total, self.recordings_done, len(self.units), self.planned,
                          self.silent)

    def watch_silence(self):
        """Workers that have not answered the scheduler for SILENT_WORKER_S while the run waits (stopped,
        swapping, cut off): named on the progress, and the scheduler asked to forget them, so their
        tasks go to the others (a scheduler that runs no function of ours keeps them: then they are
        only named). Asked at most once a second; the answers are timed on this machine's clock."""
        now = time.monotonic()
        if now - self.watched < 1.0:
            return
        self.watched = now
        workers = self.client.scheduler_info().get("workers", {})
        silent = []
        for address, worker in workers.items():
            seen = worker.get("last_seen")
            if address not in self.heard or self.heard[address][0] != seen:
                self.heard[address] = (seen, now)
                continue
            # Its task counts are those of its last answer, stale as the rest: while the run waits, any
            # worker may hold a task or a part that the others need.
            if now - self.heard[address][1] > SILENT_WORKER_S:
                silent.append(address)
        self.silent = tuple(sorted(silent))
        for address in self.silent:
            if address not in self.given_up and len(workers) > 1:
                self.given_up.add(address)
                self._forget(address)

    def fetch(self, futures):
        """The futures' results in one exchange with the cluster. A worker that holds one and answers
        nothing would hold the exchange for as long as the network allows: it is asked for FETCH_WAIT_S
        at a time, the workers looked at between (a silent one forgotten, what it held made again)."""
        import asyncio
        while True:
            try:
                return self.client.sync(self.client._gather, futures, callback_timeout=FETCH_WAIT_S)
            except asyncio.TimeoutError:
                self._check_workers(None)
                self.watch_silence()
                self.show()

    def _forget(self, address):
        async def forget(dask_scheduler, address=address):  # defined here: sent by value, nothing to import there
            return await dask_scheduler.remove_worker(address, stimulus_id="silent-worker", close=False)
        try:
            self.client.run_on_scheduler(forget, wait=False)
        except Exception:  # the scheduler runs no function sent to it: the worker is only named
            pass

    def run(self):
        """Until every recording is done and added up; the Units filled in, and the fleet's accumulator."""
        import queue
        self.top_up()
        no_worker_since = None
        shown = 0.0
        while not self.finished:
            try:
                kind, number, future = self.settled.get(timeout=0.5)
            except queue.Empty:
                no_worker_since = self._check_workers(no_worker_since)
                self.watch_silence()
                self.show()
                shown = time.monotonic()
                continue
            no_worker_since = None
            self.settle(kind, number, future)
            del future
            while True:  # everything settled meanwhile, in one go
                try:
                    kind, number, future = self.settled.get_nowait()
                except queue.Empty:
                    break
                self.settle(kind, number, future)
                del future
            self.top_up()
            if self.plans:  # fetched in one exchange with the cluster, not one by one
                numbers, futures = zip(*self.plans)
                self.plans = []
                for number, found in zip(numbers, self.fetch(list(futures))):
                    self._parts(number, found)
                del futures
            self.add_up(final=self.recordings_done == len(self.units))
            if time.monotonic() - shown >= 0.2:
                self.watch_silence()
                self.show()
                shown = time.monotonic()
        self.show()
        fleet = _core.Stats()
        if self.ready:
            total, = self.fetch([self.ready[0][1]])
            self.ready = []
            for number, figures in total.figures.items():
                self.units[number].take(figures)
            fleet = total.stats
        return self.units, fleet

    def _check_workers(self, since):
        """Asleep until a future settles; the workers are counted only when none has for a while."""
        client = self.client
        if client.status not in ("running", "connecting"):
            raise _cluster_gone(client, "the client is %s" % client.status)
        try:
            running, known = _running_workers(client)
        except Exception as error:  # the scheduler cannot be asked: it went away
            raise _cluster_gone(client, type(error).__name__) from None
        if running:
            return None
        since = since or time.monotonic()
        if time.monotonic() - since > NO_WORKER_GRACE_S:
            state = "%d paused" % known if known else "none left"
            raise FleetError("no worker is able to run on the cluster (%s) after %d s: %s" %
                             (client.scheduler.address, NO_WORKER_GRACE_S, state))
        return since


def _progress_caller(progress):
    """progress(parts done, parts known, recordings done, recordings[, recordings planned[, silent
    workers]]): the fifth and sixth only to a callable that takes them."""
    if progress is None:
        return None
    import inspect
    try:
        parameters = inspect.signature(progress).parameters.values()
        takes = 6 if any(p.kind == p.VAR_POSITIONAL for p in parameters) else \
            sum(p.kind in (p.POSITIONAL_ONLY, p.POSITIONAL_OR_KEYWORD) for p in parameters)
    except (TypeError, ValueError):
        takes = 4
    takes = max(4, min(6, takes))
    return lambda *counts: progress(*counts[:takes])


def _run(client, units, frames_per_task, progress, limits, cache):
    """Every recording read on `client`; the Units in the order given, and the fleet's accumulator."""
    import dask
    # Each submission shows the dashboard the code that made it, read from its source file; this
    # module's long functions are passed over for the caller's, which costs a few milliseconds less a task.
    ignored = dask.config.get("distributed.diagnostics.computations.ignore-modules", [])
    from concurrent.futures import CancelledError
    from distributed.comm.core import CommClosedError
    with dask.config.set({"distributed.diagnostics.computations.ignore-modules": list(ignored) + ["rangeview"]}):
        try:
            return _Run(client, units, frames_per_task, progress, limits, cache).run()
        except (CancelledError, CommClosedError) as error:
            raise _cluster_gone(client, type(error).__name__) from None


def is_store(path):
    """A folder named *.zarr, or one that holds a store's metadata: one recording per sensor (the module's
    own rule, as every program reads one)."""
    return _core._is_store(path)


def _identity(path):
    """What makes two names one recording: the file's (or store folder's) device and inode; the
    absolute path when it cannot be asked."""
    try:
        status = os.stat(path)
        return status.st_dev, status.st_ino
    except OSError:
        return os.path.abspath(path)


def _store_of(group_folder):
    """The store a group's folder is in: STORE.zarr of STORE.zarr/NAME (or STORE.zarr/NAME/)."""
    path = os.fspath(group_folder)
    separators = b"/" + os.fsencode(os.sep) if isinstance(path, bytes) else "/" + os.sep
    return os.path.dirname(path.rstrip(separators))


def _units(paths, repeats):
    """A unit per record file, and per sensor of each store (a store that cannot be listed: one
    failing unit); a group's folder (STORE.zarr/NAME) is its store's sensor. A recording named twice,
    by any path, is one unit; (first name, again) pairs go into `repeats`."""
    units = []
    seen = {}
    for path in paths:
        group = _core._group_of(path)
        if group is not None:
            recordings = [(_store_of(path), group)]
        elif not is_store(path):
            recordings = [(path, None)]
        else:
            try:
                sensors = _core.sensors(path)
            except (OSError, _core.RecordError):
                sensors = []
            # None listed: one unit whose reading says why.
            recordings = [(path, sensor) for sensor in sensors or [""]]
        for where, sensor in recordings:
            unit = Unit(where, sensor)
            identity = (_identity(where), sensor)
            if identity in seen:
                repeats.append((seen[identity], path if group is not None or sensor is None else unit.name))
                continue
            seen[identity] = unit.name
            units.append(unit)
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
    def cached(self):
        """How many recordings' figures came from the cache, unread."""
        return sum(unit.cached for unit in self.units)

    @property
    def passed(self):
        return all(unit.passed for unit in self.units)

    def failing(self):
        return [unit for unit in self.units if not unit.passed]


def report(paths, out, client=None, frames_per_task=FRAMES_PER_TASK, max_median_noise=None, max_p90_noise=None,
           min_fill=None, progress=None, unreadable=(), cache=None, workers=None, dashboard=None, history=None,
           unit_from=None, max_noise_rise=None):
    """Reads the recordings at `paths` on a Dask cluster and writes the fleet's report into the folder
    `out` (made where missing): fleet.csv, fleet.html, and summary.csv, histogram.csv, the maps and
    report.html of all their frames together. `client` is a distributed.Client; without one, `workers`
    (default: one per core) read the recordings on this machine: a small fleet (about
    HERE_SECONDS_PER_WORKER of reading for each worker, judged by the files' sizes) in threads of this
    process, a larger one on a local cluster of worker processes started for the call (its diagnostics
    page only when `dashboard` is given: a callable that is told the page's address). A recording that cannot be read, or
    is damaged, fails in its row (its whole frames counted, as rangeview-report counts them) and the
    others go on. The limits make a unit fail as rangeview-report's FAIL line does. progress(parts
    done, parts known, recordings done, recordings[, recordings planned[, silent workers]]) is called at
    least twice a second while the work goes (the fifth and sixth only to a callable that takes them;
    the sixth is a tuple of the addresses of workers that have answered nothing for SILENT_WORKER_S
    seconds: their tasks go to the other workers). `cache`: a folder
    (made where missing) where each recording's sums are kept under its identity, so that a later run
    reads only the recordings that are new or changed (Result.cached counts the others); the workers
    must see it at the same path, and it must be this user's alone to write into (ValueError
    otherwise: whoever can write an entry could make a failing recording pass). `unreadable`: (path,
    reason) of candidates that could not be read or judged, each a failing row. Paths are made absolute
    here: the workers read them as this process names them. A recording named twice is read once
    (Result.repeats). `history`: a database (an SQLite file's path, a postgresql:// address, or an open
    _fleet_history.History) that the run and its rows are added to in one transaction, before the
    files are placed; its units named by `unit_from` (a regular expression whose first group is found
    in the name), else by a store's `unit` attribute, else by the name; a unit whose median noise rose
    by more than `max_noise_rise` since its first run there fails. A history that cannot be written
    fails the run (_fleet_history.HistoryError) and no file is placed. Returns a Result."""
    if isinstance(paths, (str, bytes, os.PathLike)):
        raise TypeError("paths must be a list of recordings, not one path (%r): [path] for one" % (paths,))
    if frames_per_task < 1:
        raise ValueError("frames_per_task must be at least 1, not %r" % (frames_per_task,))
    paths = [os.fspath(p) for p in paths]
    if cache is not None:
        refused = _fleet_tasks.cache_refusal(cache)
        if refused:
            raise ValueError("cannot use %s as the cache: %s" % (printable(os.fsdecode(cache)), refused))
    keeping = None
    if history is not None:  # opened, and its schema judged, before any reading
        keeping = _fleet_history.Keeping(history, unit_from, max_noise_rise, paths)
    elif unit_from is not None or max_noise_rise is not None:
        raise ValueError("unit_from and max_noise_rise are for a history")
    reader = _Here(workers, dashboard) if client is None else (lambda *task: _run(client, *task))
    made_here = not os.path.lexists(out)
    lock = _OutputLock(out)
    done = False
    try:
        result = _report_locked(paths, out, reader, frames_per_task, progress, unreadable,
                                dict(max_median_noise=max_median_noise, max_p90_noise=max_p90_noise,
                                     min_fill=min_fill), cache, keeping)
        done = True
        return result
    finally:
        if keeping is not None:
            keeping.close()
        lock.release(out)
        if made_here and not done:
            try:
                os.rmdir(out)  # made for this run, and nothing written
            except OSError:
                pass


def _report_locked(paths, out, reader, frames_per_task, progress, unreadable, limits, cache, keeping=None):
    import shutil
    import tempfile
    repeats = []
    units = _units(paths, repeats)
    units, fleet = reader(units, frames_per_task, progress, limits, cache) if units else ([], _core.Stats())
    for path, reason in unreadable:
        unit = Unit(path)
        unit.fault = reason
        units.append(unit)
    if keeping is not None:
        keeping.judge(units)  # a unit whose noise rose too far fails, in every file
    from . import _fleet_page
    # Written first into a folder of its own beside the others, then moved in: a run that fails on
    # the way leaves the folder as it was.
    staging = tempfile.mkdtemp(prefix=".rangeview-fleet-", dir=out)
    try:
        files = []
        if fleet.frames > 0:
            if len(units) == 1:  # rangeview-report's own files for it, its name and times included
                fleet.write_report(staging, os.fsencode(units[0].given), units[0].times)
            else:
                fleet.write_report(staging, "%d recordings, frames of each in turn (fleet.csv lists them)" % len(units))
            files += [name for name in REPORT_FILES if os.path.exists(os.path.join(staging, name))]
        _core._write_whole_file(os.path.join(staging, "fleet.csv"), fleet_csv(units).encode("utf-8"))
        page = _fleet_page.page(units, fleet, staging, limits,
                                history=keeping.page_section(units) if keeping is not None else "")
        _core._write_whole_file(os.path.join(staging, "fleet.html"), page.encode("utf-8"))
        files += ["fleet.csv", "fleet.html"]
        if keeping is not None:
            keeping.write(units, limits)  # one transaction; when it fails, no file is placed
        _place_run(staging, out, files)
    finally:
        shutil.rmtree(staging, ignore_errors=True)
    return Result(units, fleet, [name for name in files if name.endswith((".csv", ".html"))], repeats)


# About a second of reading for one core: a fleet that takes at most this long for each worker is read
# in threads of the client's own process, where starting a cluster (one to three seconds) would cost
# more than the reading. Text is parsed at about 940 MB a second (a 1000-frame task of 94 MB in a tenth
# of a second); a store's frames are counted at 10,000 a second, less than it takes.
HERE_SECONDS_PER_WORKER = 1.0
TEXT_BYTES_PER_SECOND = 940e6
STORE_FRAMES_PER_SECOND = 10000


class _Here:
    """The recordings read on this machine: in this process's threads when the fleet is small, on a
    local cluster otherwise (or when its dashboard is asked for)."""

    def __init__(self, workers, dashboard):
        self.workers = workers or os.cpu_count() or 1
        self.dashboard = dashboard

    def __call__(self, units, frames_per_task, progress, limits, cache):
        if self.dashboard is None and _reads_within(units, cache, HERE_SECONDS_PER_WORKER * self.workers):
            return _read_in_threads(units, self.workers, progress, limits, cache)
        with local_client(self.workers, dashboard=self.dashboard is not None) as client:
            if self.dashboard is not None:
                self.dashboard(client.dashboard_link)
            return _run(client, units, frames_per_task, progress, limits, cache)


def _reads_within(units, cache, seconds):
    """Whether one core would read the units in at most `seconds`, as far as is known without reading
    them (a record file by its size, a store by the frames its metadata gives; one whose sums the cache
    holds, or that cannot be asked, counts nothing): asked one unit at a time, no further than needed."""
    total = 0.0
    for unit in units:
        if cache and _fleet_tasks.cached(cache, unit.path, unit.sensor):
            continue
        try:
            if unit.sensor is None:
                total += os.stat(unit.path).st_size / TEXT_BYTES_PER_SECOND
            else:
                total += max(0, _core._frames_at_most(unit.path, unit.sensor)) / STORE_FRAMES_PER_SECOND
        except (OSError, ValueError, _core.RecordError):
            continue
        if total > seconds:
            return False
    return True


def _read_in_threads(units, workers, progress, limits, cache):
    """Each recording read whole by one of `workers` threads (the reading lets go of the interpreter);
    the units filled in, and the fleet's accumulator (sums exact in any order)."""
    import queue
    from concurrent.futures import ThreadPoolExecutor
    show = _progress_caller(progress)
    cache = os.path.abspath(cache) if cache else None
    fleet = _core.Stats()
    # Each future, once settled, is handed over through a queue whose wait is one call into C.
    # concurrent.futures.wait takes every future's lock in a loop of Python: a Ctrl-C or a stop
    # signal raised in the middle of it left some taken, the threads then waited forever to settle
    # theirs, and the pool's shutdown with them.
    settled = queue.SimpleQueue()
    with ThreadPoolExecutor(max_workers=workers, thread_name_prefix="rangeview-fleet") as pool:
        pending = {}
        try:
            for number, unit in enumerate(units):
                future = pool.submit(_fleet_tasks.whole, unit.path, unit.sensor, limits, cache)
                pending[future] = number
                future.add_done_callback(settled.put)
            while pending:
                finished = []
                try:
                    finished.append(settled.get(timeout=0.5))
                    while True:
                        finished.append(settled.get_nowait())
                except queue.Empty:
                    pass
                for future in finished:
                    unit = units[pending.pop(future)]
                    try:
                        read = future.result()
                    except Exception as error:  # what a cluster's task would have failed with
                        unit.fault = _fault_of(error)
                        continue
                    unit.take(read.figures)
                    if read.stats is not None:
                        fleet = fleet + read.stats
                if show:
                    done = len(units) - len(pending)
                    show(done, len(units), done, len(units), len(units), ())
        except BaseException:  # Ctrl-C: what has not started never does; the threads under way end soon
            for future in pending:
                future.cancel()
            raise
    return units, fleet


class local_client:
    """A Dask cluster of worker processes on this machine, on the loopback only and private to this
    run, as a context: `with local_client(workers) as client:`. Its scheduler and workers speak TLS
    with certificates made for the run and held in memory (distributed's Security.temporary()), so no
    other process on the machine, whoever runs it, can submit work to it. Its diagnostics pages are
    plain HTTP, which any user of the machine could read: they are there only when `dashboard` asks
    (client.dashboard_link); otherwise the HTTP ports distributed opens on the loopback serve nothing."""

    def __init__(self, workers=None, dashboard=False):
        self.workers = workers or os.cpu_count() or 1
        self.dashboard = dashboard

    def __enter__(self):
        # Ctrl-C while distributed starts its processes leaves a cluster half made, which its own exit
        # handler then fails to close: the start is not interrupted. The workers inherit the ignoring,
        # so a terminal's Ctrl-C reaches this process alone, which stops them in order.
        import signal
        import threading
        if threading.current_thread() is not threading.main_thread():
            return self._start()
        previous = signal.signal(signal.SIGINT, signal.SIG_IGN)
        try:
            return self._start()
        finally:
            signal.signal(signal.SIGINT, previous)

    def _start(self):
        import logging
        import dask
        from distributed import Client, LocalCluster
        from distributed.security import Security
        security = Security.temporary()
        # distributed starts its workers with MALLOC_TRIM_THRESHOLD_ set, so that freed memory goes back
        # to the system at once: then every accumulator a task makes (a quarter of a megabyte) is a
        # fresh mapping, a page fault for each of its pages, which costs a small recording's task
        # several times its reading. These workers live for one run: their allocator keeps what it frees.
        environment = dict(dask.config.get("distributed.nanny.pre-spawn-environ", {}))
        environment.pop("MALLOC_TRIM_THRESHOLD_", None)
        settings = {"distributed.nanny.pre-spawn-environ": environment}
        if not self.dashboard:
            # distributed opens its HTTP servers whatever is asked (on every address, were none
            # given): with no routes they answer nothing.
            settings.update({"distributed.scheduler.http.routes": [], "distributed.worker.http.routes": []})
        with dask.config.set(settings):
            # Every port on the loopback: the scheduler, the workers and their HTTP servers.
            self.cluster = LocalCluster(n_workers=self.workers, threads_per_worker=1, processes=True,
                                        host="127.0.0.1", protocol="tls://", security=security,
                                        dashboard_address="127.0.0.1:0", worker_dashboard_address="127.0.0.1:0",
                                        scheduler_kwargs={"dashboard": self.dashboard},
                                        silence_logs=logging.CRITICAL)
        self.client = Client(self.cluster, security=security)
        return self.client

    def __exit__(self, *exc):
        # Closing is not interrupted either: a Ctrl-C between the client's close and the cluster's would
        # leave the cluster to distributed's exit handler, which a further Ctrl-C breaks with a traceback.
        import signal
        import threading
        if threading.current_thread() is not threading.main_thread():
            return self._close()
        previous = signal.signal(signal.SIGINT, signal.SIG_IGN)
        try:
            self._close()
        finally:
            signal.signal(signal.SIGINT, previous)

    def _close(self):
        try:
            self.client.close()
        finally:
            self.cluster.close()
