"""Recordings and the live link of a 320 x 24 range sensor as numpy arrays: computed by the viewer's own code.

rangeview.open(path) gives a Recording (frames by number, sections as (N, 24, 320) arrays) of a
record file or of a sensor of a Zarr store (rangeview.sensors(path) lists them, .times when timed;
a store of several sensors opened without sensor= gives a Rig, their frames paired in time),
rangeview.connect(address) a Link (live frames); undistort, colorize and points are the
viewer's pipeline. rangeview.stats(rec) sums a recording per pixel as rangeview-report does,
in accumulators that add exactly; rangeview.fleet reports on many recordings with Dask.
`from rangeview import *` leaves Python's own open() alone.
"""
from ._core import Frame as Frame
from ._core import Link as Link
from ._core import LiveFrame as LiveFrame
from ._core import RecordError as RecordError
from ._core import Stats as Stats
from ._core import Recording as Recording
from ._core import __version__ as __version__
from ._core import colorize as colorize
from ._core import connect as connect
from ._core import points as points
from ._core import sensors as sensors
from ._core import stats as stats
from ._core import undistort as undistort
from .rig import Rig as Rig
from .rig import open as open

__all__ = ["Frame", "Link", "LiveFrame", "RecordError", "Recording", "Rig", "Stats", "colorize", "connect", "points", "sensors", "stats",
           "undistort"]
