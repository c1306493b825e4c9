"""The package's type stubs as mypy sees them once installed, and as stubtest compares them with the module."""
import os
import pathlib
import site
import subprocess
import sys

import pytest

import rangeview

USE = """
import rangeview
with rangeview.open("rec.txt") as rec:
    frames: list = rec[1:3]
    first: rangeview.Frame = rec[0]
    distance = first.distance
    n: int = len(rec)
    fault = rec.fault
    sums: rangeview.Stats = rangeview.stats(rec, 0, 10) + rangeview.stats(rec, 10)
    median: float = sums.figures()["median_noise"]
link = rangeview.connect("127.0.0.1")
when = next(link).time
"""


def mypy_available():
    return subprocess.run([sys.executable, "-c", "import mypy"], capture_output=True).returncode == 0


@pytest.mark.skipif(not mypy_available(), reason="mypy is not installed")
def test_mypy_finds_the_stubs_as_installed(tmp_path):
    # An installed package: the user site of a user base of our own holds it.
    user_site = tmp_path / os.path.relpath(site.getusersitepackages(), site.getuserbase())
    user_site.mkdir(parents=True)
    (user_site / "rangeview").symlink_to(pathlib.Path(rangeview.__file__).parent)
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "MYPYPATH")}
    env.update(PYTHONUSERBASE=str(tmp_path), MYPY_CACHE_DIR=str(tmp_path / "cache"))
    good = subprocess.run([sys.executable, "-m", "mypy", "--strict-optional", "-c", USE], capture_output=True,
                          text=True, env=env, cwd=tmp_path)
    assert good.returncode == 0, good.stdout + good.stderr
    bad = subprocess.run([sys.executable, "-m", "mypy", "-c", USE + "oops: str = len(rec)\n"], capture_output=True,
                         text=True, env=env, cwd=tmp_path)
    assert bad.returncode == 1 and "Incompatible types in assignment" in bad.stdout


@pytest.mark.skipif(not mypy_available(), reason="mypy is not installed")
def test_stubtest_accepts_the_stubs(tmp_path):
    env = dict(os.environ, MYPY_CACHE_DIR=str(tmp_path / "cache"))
    allowlist = pathlib.Path(__file__).parents[1] / "stubtest-allowlist.txt"
    run = subprocess.run([sys.executable, "-m", "mypy.stubtest", "rangeview", "--allowlist", str(allowlist)],
                         capture_output=True, text=True, env=env, cwd=tmp_path)
    assert run.returncode == 0, run.stdout + run.stderr
