"""The Python on docs/python.md runs as it stands, and passes mypy --strict, each block in a fresh interpreter."""
import os
import pathlib
import re
import socket
import subprocess
import sys

import pytest

from simulator import BUILD, Simulator, record_frames

DOCS = pathlib.Path(__file__).parents[2] / "docs" / "python.md"
BLOCKS = re.findall(r"^```python\n(.*?)^```$", DOCS.read_text(), re.S | re.M)
RECORDING = "2019-03-05 14：07：09.txt"
MYPY_CONFIG = "[mypy]\nstrict = True\n[mypy-matplotlib.*]\nignore_missing_imports = True\n"


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    """A folder with the recordings the blocks name: 120 frames of a noisy scene, and a rig of two sensors."""
    where = tmp_path_factory.mktemp("docs")
    record_frames(where / RECORDING, 120, "--fps", "500", "--noise", "4")
    sims = [Simulator("--fps", "100"), Simulator("--fps", "60")]
    try:
        done = subprocess.run([str(BUILD / "rangeview-record"), "--frames", "30", "--out", str(where / "rig.zarr"),
                               "--sensor", f"left=127.0.0.1:{sims[0].port}", "--sensor", f"right=127.0.0.1:{sims[1].port}"],
                              capture_output=True, text=True, timeout=60)
    finally:
        for sim in sims:
            sim.stop()
    assert done.returncode == 0, done.stdout + done.stderr
    (where / "mypy.ini").write_text(MYPY_CONFIG)
    return where


def test_the_page_has_its_blocks():
    assert len(BLOCKS) == 6


@pytest.mark.parametrize("block", BLOCKS, ids=[b.splitlines()[-1][:40] for b in BLOCKS])
def test_a_block_runs_as_written(folder, block):
    sim = None
    if "rangeview.connect" in block:
        # The block connects to the built-in address and port: a simulator there, for this block alone.
        with socket.socket() as probe:
            if probe.connect_ex(("127.0.0.1", 50660)) == 0:
                pytest.fail("something already listens on 127.0.0.1:50660")
        sim = subprocess.Popen([str(BUILD / "rangesim"), "--once", "--fps", "200"], stdout=subprocess.PIPE, text=True)
        assert "listening" in sim.stdout.readline()
    try:
        env = dict(os.environ, MPLBACKEND="Agg")
        run = subprocess.run([sys.executable, "-c", block], cwd=folder, capture_output=True, text=True,
                             timeout=60, env=env)
        assert run.returncode == 0, run.stderr
    finally:
        if sim:
            sim.kill()
            sim.wait()
    for name in ("live.txt", "live.zarr", "out"):
        subprocess.run(["rm", "-rf", str(folder / name)])


@pytest.mark.skipif(subprocess.run([sys.executable, "-c", "import mypy"]).returncode != 0,
                    reason="mypy is not installed")
@pytest.mark.parametrize("block", BLOCKS, ids=[b.splitlines()[-1][:40] for b in BLOCKS])
def test_a_block_passes_mypy_strict(folder, block):
    env = dict(os.environ, MYPY_CACHE_DIR=str(folder / ".mypy_cache"))
    run = subprocess.run([sys.executable, "-m", "mypy", "--config-file", "mypy.ini", "-c", block], cwd=folder,
                         capture_output=True, text=True, env=env)
    assert run.returncode == 0, run.stdout + run.stderr
