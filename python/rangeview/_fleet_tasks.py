"""What the fleet's workers run: a recording planned, read whole or in parts, its parts merged in
frame order, its figures made, and the recordings' accumulators added up where they are. A task
hands the client only what it keeps of a recording, its figures (a few hundred bytes); the per-pixel
sums stay on the cluster until the fleet's total is made."""
import hashlib
import json
import os
import re
import stat
import zlib

from . import _core


class FileChanged(Exception):
    """The recording changed (replaced, written to) between the plan and a part, or during either."""


def _stamp(status):
    # The change time too: a file rewritten in place with its size and modification time put back.
    return status.st_dev, status.st_ino, status.st_size, status.st_mtime_ns, status.st_ctime_ns


def identity_of(path, sensor):
    """What tells one version of a recording from another: the device, inode, size, modification and
    change times of the file it is read from; for one read from several (a store's sensor: its
    consolidated metadata and each chunk, which Zarr rewrites without touching the metadata), the
    first file's and a digest of them all. The recording names its files; opening it for that reads
    no frame."""
    files = [os.fsdecode(name) for name in _core._recording_files(path, sensor)]
    if len(files) == 1:
        return _stamp(os.stat(files[0]))
    digest = hashlib.sha256()
    for name in files:
        try:
            stamp = _stamp(os.lstat(name))
        except FileNotFoundError:
            stamp = None  # a chunk left out under a fill value
        digest.update(repr((name, stamp)).encode("utf-8", "surrogateescape"))
    return _stamp(os.stat(files[0])) + (len(files), int(digest.hexdigest()[:16], 16))


def one_file_size(identity):
    """The size of a recording read from one file; None for one read from several."""
    return identity[2] if len(identity) == 5 else None


def unchanged(path, sensor, identity):
    try:
        same = identity_of(path, sensor) == tuple(identity)
    except OSError:
        same = False
    if not same:
        raise FileChanged("changed while it was read")


def fault_of(error):
    """A recording's failure in words: its file's own error, or what the cluster did to its task."""
    if isinstance(error, OSError) and error.strerror:
        return "cannot read: " + error.strerror
    if isinstance(error, (_core.RecordError, FileChanged)):
        return str(error)
    name = type(error).__name__
    if name == "KilledWorker":
        return "the workers reading it died each time (%s)" % name
    return "%s: %s" % (name, error) if str(error) else name


def times_of(recording, frames):
    """A timed recording's start_utc, duration_s and frames_probably_lost over its first `frames` frames
    (the whole ones counted), as rangeview-report writes them; None for one that did not time them."""
    return recording._report_times(frames) if frames > 0 else None


def _fault_text(fault):
    line, words = fault
    return "line %d: %s" % (line, words) if line > 0 else words


def _without_fault(stats):
    """The same sums with no fault: the fleet's figures cover the damaged recordings' whole frames."""
    if stats.fault is None:
        return stats
    plain = _core.Stats.__new__(_core.Stats)
    plain.__setstate__((stats.__getstate__()[0], None))
    return plain


class Done:
    """A recording read: its figures for the client, its sums for the fleet's total."""

    def __init__(self, figures, stats):
        self.figures = figures
        self.stats = stats  # without a fault; None when no whole frame was read


class Fold:
    """Recordings added up: their figures by their number in the run, and the sum of their frames."""

    def __init__(self, figures, stats):
        self.figures = figures
        self.stats = stats


def failed(fault):
    return Done({"frames": 0, "fault": fault, "missed": "", "summary": None, "times": None, "identity": None,
                 "cached": False}, None)


def done(found, limits, cached=False):
    """A recording's Done from what reading it found: (sums, damage past the whole frames, times, identity)."""
    stats, tail, times, identity = found
    # Damage inside a frame comes before any in the tail: the reader stops at the first.
    fault = stats.fault or tail
    figures = {"frames": stats.frames, "fault": _fault_text(fault) if fault is not None else "",
               "missed": stats.missed(**limits) if stats.frames > 0 else "",
               "summary": stats.summary_csv(), "times": times, "identity": identity, "cached": cached}
    return Done(figures, _without_fault(stats) if stats.frames > 0 else None)


# ---- the cache: a recording's sums kept under its identity, so a rerun reads only what changed ----

CACHE_MAGIC = b"rangeview-fleet-cache 1\n"


def cache_refusal(cache):
    """Why entries cannot be taken from the folder `cache`, or None. Whoever can write into it could
    plant an entry that turns a failing recording into a pass, so it must be this user's and no one
    else's to write into (where the system has owners and modes to tell). A folder still to be made
    is made for this user alone."""
    try:
        status = os.stat(cache)
    except FileNotFoundError:
        return None
    except OSError as error:
        return error.strerror
    if not stat.S_ISDIR(status.st_mode):
        return "it exists and is not a folder"
    if not hasattr(os, "getuid"):
        return None
    if status.st_uid != os.getuid():
        return "it belongs to another user, who could write entries into it"
    if status.st_mode & (stat.S_IWGRP | stat.S_IWOTH):
        return "others can write into it (chmod go-w)"
    return None


# What an entry may hold besides its sums: anything else is a miss.
_UTC = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?\Z")
_SECONDS = re.compile(r"\d+\.\d{6}\Z")
_COUNT = re.compile(r"(0|[1-9]\d*)?\Z")


def _sound_fault(value):
    return value is None or (isinstance(value, list) and len(value) == 2 and type(value[0]) is int and
                             value[0] >= 0 and isinstance(value[1], str) and value[1] != "")


def _sound_times(value):
    if value is None:
        return True
    if not isinstance(value, dict) or set(value) != {"start_utc", "duration_s", "frames_probably_lost"}:
        return False
    if not all(isinstance(text, str) for text in value.values()):
        return False
    return bool(_UTC.match(value["start_utc"]) and _SECONDS.match(value["duration_s"]) and
                _COUNT.match(value["frames_probably_lost"]))


def _sound_entry(meta, identity):
    return (isinstance(meta, dict) and set(meta) == {"identity", "fault", "tail", "times"} and
            meta["identity"] == list(identity) and _sound_fault(meta["fault"]) and _sound_fault(meta["tail"]) and
            _sound_times(meta["times"]))


def _cache_file(cache, path, sensor, identity):
    key = json.dumps([os.fsdecode(path), sensor, list(identity), _core.__version__])
    return os.path.join(cache, hashlib.sha256(key.encode("utf-8", "surrogateescape")).hexdigest() + ".sums")


def cached(cache, path, sensor):
    """Whether the cache holds an entry for the recording as it is now (not whether it is sound)."""
    try:
        return os.path.exists(_cache_file(cache, path, sensor, identity_of(path, sensor)))
    except (OSError, ValueError, _core.RecordError):
        return False


def cache_load(cache, path, sensor, identity):
    """What an earlier run found in this version of the recording, or None. The file holds JSON and
    the sums' bytes, no code: a damaged or foreign entry is a miss."""
    if not cache:
        return None
    try:
        with open(_cache_file(cache, path, sensor, identity), "rb") as entry:
            data = entry.read()
        if not data.startswith(CACHE_MAGIC):
            return None
        head, sums = data[len(CACHE_MAGIC):].split(b"\n", 1)
        meta = json.loads(head)
        if not _sound_entry(meta, identity):
            return None
        stats = _core.Stats.__new__(_core.Stats)
        stats.__setstate__((zlib.decompress(sums), tuple(meta["fault"]) if meta["fault"] else None))
        tail = tuple(meta["tail"]) if meta["tail"] else None
        return stats, tail, meta["times"], tuple(identity)
    except (OSError, ValueError, KeyError, TypeError, zlib.error):
        return None


def cache_store(cache, path, sensor, found):
    """Kept whole (a temporary file renamed into place) or not at all; a cache that cannot be written
    costs the next run its reading, never this run's figures."""
    if not cache:
        return
    stats, tail, times, identity = found
    meta = {"identity": list(identity), "fault": list(stats.fault) if stats.fault else None,
            "tail": list(tail) if tail else None, "times": times}
    data = CACHE_MAGIC + json.dumps(meta).encode("ascii") + b"\n" + zlib.compress(stats.__getstate__()[0], 1)
    try:
        os.makedirs(cache, mode=0o700, exist_ok=True)
        _core._write_whole_file(_cache_file(cache, path, sensor, identity), data)
    except OSError:
        pass


# ---- the tasks ----

def plan(path, frames_per_task, sensor, cache):
    """A recording's frame count, the damage past its whole frames, its parts of about frames_per_task
    frames (a record file's found by one pass that reads no value, a store's of whole chunks), its
    times when it has them, and the identity of the version read; or "cached" when an earlier run read
    this version."""
    identity = identity_of(path, sensor)
    if cache_load(cache, path, sensor, identity) is not None:
        return "cached"
    with _core.open(path, sensor=sensor) as recording:
        frames = len(recording)
        found = frames, recording.fault, recording._parts(frames_per_task), times_of(recording, frames)
    unchanged(path, sensor, identity)
    return found + (identity,)


def whole(path, sensor, limits, cache):
    """A recording small enough for one task: planned and read in one opening, or taken from the cache.
    Its file's own trouble is its figures' fault, never the task's error."""
    try:
        identity = identity_of(path, sensor)
        found = cache_load(cache, path, sensor, identity)
        if found is not None:
            return done(found, limits, cached=True)
        with _core.open(path, sensor=sensor) as recording:
            frames = len(recording)
            stats = _core.stats(recording, 0, frames, partial=True) if frames else _core.Stats()
            times = times_of(recording, stats.frames)
            tail = recording.fault
        unchanged(path, sensor, identity)
        found = stats, tail, times, identity
        cache_store(cache, path, sensor, found)
        return done(found, limits)
    except (OSError, _core.RecordError, FileChanged) as error:
        return failed(fault_of(error))


def whole_batch(numbers, paths, sensors, limits, cache):
    """Small recordings, each read whole (numbers[i] is paths[i]'s number in the run): their figures
    and the sum of their frames, as a Fold."""
    figures = {}
    total = _core.Stats()
    for number, path, sensor in zip(numbers, paths, sensors):
        read = whole(path, sensor, limits, cache)
        figures[number] = read.figures
        if read.stats is not None:
            total = total + read.stats
    return Fold(figures, total)


def range_stats(path, part, sensor=None, identity=None):
    """A part's accumulator (a part as the plan gave it), from the version of the recording its plan
    read: checked before and after."""
    if identity is not None:
        unchanged(path, sensor, identity)
    stats = _core._part_stats(path, sensor, part)
    if identity is not None:
        unchanged(path, sensor, identity)
    return stats


def merge_in_order(*parts):
    """Parts of one recording, in frame order: the frames up to the first damage, as rangeview-report
    reads a file, so a part after a damaged one is left out."""
    total = _core.Stats()
    for part in parts:
        total = total + part
        if part.fault is not None:
            break
    return total


def finish(path, sensor, limits, cache, tail, times, identity, *parts):
    """A recording read in parts: the last merge, its figures, and its sums kept for a rerun."""
    stats = merge_in_order(*parts)
    if stats.fault is not None and times is not None:  # damage inside: the times of the frames before it
        with _core.open(path, sensor=sensor) as recording:
            times = times_of(recording, stats.frames)
        unchanged(path, sensor, identity)
    found = stats, tail, times, identity
    cache_store(cache, path, sensor, found)
    return done(found, limits)


def fold(numbers, *items):
    """Recordings' Done (numbers[i] is the recording's number in the run) and earlier Folds (None)
    added up: the figures gathered, the sums added (exactly, in any order)."""
    figures = {}
    total = _core.Stats()
    for number, item in zip(numbers, items):
        if number is None:
            figures.update(item.figures)
        else:
            figures[number] = item.figures
        if item.stats is not None:
            total = total + item.stats
    return Fold(figures, total)
