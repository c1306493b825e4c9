"""A rig: the sensors of one store, recorded together on one clock, as a mapping of name to Recording, with
their frames paired in time as rangeview-play and rangeview-export pair them."""
import os
import collections.abc
from typing import Any, Dict, Optional, Union

from . import _core

_Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

POSE_FIELDS = ("x", "y", "z", "yaw", "pitch", "roll")


class Rig(collections.abc.Mapping[str, _core.Recording]):
    """The sensors of a store by name (rig["left"] is that sensor's Recording), in name order.

    Rig frame k is frame k of the first sensor (by name) with each other sensor's frame of the same moment:
    the nearest in time on the store's clock, or none (-1) when that lies further than the sensor's median gap
    (the same frame number for untimed stores). rig.pairs holds them all; rig.frame(k) reads one."""

    def __init__(self, path: _Path, strict: bool = False) -> None:
        self.path = path
        self._recordings: Dict[str, _core.Recording] = {}
        # Read at the open, so that they stay when the recordings are closed: a pose, None, or why none.
        self._poses: Dict[str, Union[None, Dict[str, float], ValueError]] = {}
        try:
            for name in _core.sensors(path):
                self._recordings[name] = recording = _core.open(path, strict=strict, sensor=name)
                try:
                    kept = recording._pose
                    self._poses[name] = None if kept is None else dict(zip(POSE_FIELDS, kept))
                except ValueError as error:
                    self._poses[name] = ValueError("%s: %s" % (name, error))
        except BaseException:
            self.close()
            raise
        self._pairs: Any = None

    def __getitem__(self, name: str) -> _core.Recording:
        return self._recordings[name]

    def __iter__(self) -> collections.abc.Iterator[str]:
        return iter(self._recordings)

    def __len__(self) -> int:
        return len(self._recordings)

    @property
    def pairs(self) -> Any:
        """int64 array (rig frames, sensors): each sensor's frame of each rig frame, -1 for none."""
        if self._pairs is None:
            self._pairs = _core._rig_frames(list(self._recordings.values()))
            self._pairs.flags.writeable = False
        return self._pairs

    @property
    def frames(self) -> int:
        """The number of rig frames: the first sensor's frames."""
        return int(len(self.pairs))

    def frame(self, k: int) -> Dict[str, Optional[_core.Frame]]:
        """Rig frame k: {name: Frame, or None where the sensor has no frame of that moment}."""
        row = self.pairs[k]
        return {name: (None if row[i] < 0 else recording[int(row[i])])
                for i, (name, recording) in enumerate(self._recordings.items())}

    @property
    def poses(self) -> Dict[str, Optional[Dict[str, float]]]:
        """{name: {"x", "y", "z", "yaw", "pitch", "roll"}} as the store keeps them (rangeview-record --pose), None
        for a sensor it keeps none of; position in the distance unit, angles in degrees (docs/tools.md).
        ValueError, naming the sensor, when what a sensor keeps is no pose (as rangeview-export refuses it)."""
        poses: Dict[str, Optional[Dict[str, float]]] = {}
        for name, kept in self._poses.items():
            if isinstance(kept, ValueError):
                raise kept
            poses[name] = None if kept is None else dict(kept)
        return poses

    def close(self) -> None:
        for recording in self._recordings.values():
            recording.close()

    def __enter__(self) -> "Rig":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()


def open(path: _Path, strict: bool = False, sensor: Optional[str] = None) -> Any:
    """A record file or a store's sensor as a Recording, or, for a store of several sensors opened without
    sensor=, the Rig of all of them. A record file or a store of one sensor is always a Recording."""
    if sensor is None and _core._group_of(path) is None and _core._is_store(path):
        try:
            several = len(_core.sensors(path)) > 1
        except (OSError, _core.RecordError):
            several = False  # the Recording's open says why
        if several:
            return Rig(path, strict=strict)
    return _core.open(path, strict=strict, sensor=sensor)
