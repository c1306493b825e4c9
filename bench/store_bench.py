"""Stores against text, side by side in one run: bytes, Python reading all three sections, and rangeview-record
keeping up with 2,000 frames/s from one sensor and 2 x 500 frames/s from two, with the CPU each costs per frame.

    /usr/bin/python3 bench/store_bench.py BUILD_DIR
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
sys.path.insert(0, os.path.join(BUILD, "python"))
import rangeview  # noqa: E402

sys.path.insert(0, os.path.dirname(__file__))
from python_bench import best_of  # noqa: E402

SECTIONS = ("distance", "amplitude", "raw")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def simulator(port, *args):
    sim = subprocess.Popen([os.path.join(BUILD, "rangesim"), "--once", "--port", str(port)] + list(args),
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    sim.stdout.readline()  # listening
    return sim


def record(folder, out, seconds=None, frames=None, rate=1000, sensors=1):
    """rangeview-record from `sensors` simulators of `rate` frames/s (noise 4); (summary, recorder CPU seconds,
    the frames each simulator sent)."""
    ports = [free_port() for _ in range(sensors)]
    sims = [simulator(port, "--fps", str(rate), "--noise", "4") for port in ports]
    command = [os.path.join(BUILD, "rangeview-record"), "--out", out]
    if sensors == 1:
        command += ["--port", str(ports[0])]
    else:
        command += [arg for i, port in enumerate(ports) for arg in ("--sensor", f"s{i}=127.0.0.1:{port}")]
    command += ["--seconds", str(seconds)] if seconds else ["--frames", str(frames)]
    recorder = subprocess.Popen(command, cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    summary = recorder.stdout.read()
    _, status, usage = os.wait4(recorder.pid, 0)
    sent = []
    for sim in sims:
        sim.kill()
        log = sim.communicate()[0]
        sent.append(int(re.search(r"stopped after (\d+) frames", log).group(1)))
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit("rangeview-record failed:\n" + summary)
    return summary, usage.ru_utime + usage.ru_stime, sent


def figures(summary):
    """(frames kept, frames received, frames probably lost) of every sensor in a summary."""
    kept = [int(n) for n in re.findall(r"^\s*frames: (\d+)$", summary, re.M)]
    received = [int(n) for n in re.findall(r"^\s*frames received: (\d+)$", summary, re.M)]
    lost = [int(n) for n in re.findall(r"frames probably lost: (\d+)", summary)]
    return kept, lost, received


def size_of(path):
    if os.path.isfile(path):
        return os.path.getsize(path)
    return sum(os.path.getsize(os.path.join(d, f)) for d, _, files in os.walk(path) for f in files)


def read_all(path):
    with rangeview.open(path) as rec:
        for section in SECTIONS:
            rec.read(section)


def main():
    folder = tempfile.mkdtemp(prefix="rangeview-store-bench-")
    try:
        text = os.path.join(folder, "noise.txt")
        record(folder, text, frames=2000)
        store = os.path.join(folder, "noise.zarr")
        subprocess.run([os.path.join(BUILD, "rangeview-convert"), text, store], check=True)
        print("2,000 frames of rangesim --noise 4")
        ratio = size_of(store) / size_of(text)
        print(f"  bytes: text {size_of(text) / 1e6:.1f} MB, store {size_of(store) / 1e6:.1f} MB: {ratio:.2f}x "
              f"(wanted <= 0.25x)")
        text_s = best_of(3, lambda: read_all(text))
        store_s = best_of(3, lambda: read_all(store))
        print(f"  Python reading all three sections: text {text_s:.3f} s, store {store_s:.3f} s: "
              f"{text_s / store_s:.1f}x faster from the store (wanted >= 4x)")

        print("rangeview-record, 5 s of frames each, noise 4 (CPU of the recorder alone; frames sent but not kept were\n"
              "still on their way when the recorder stopped at 5 s; frames received and not kept would be listed)")
        for rate, sensors in ((2000, 1), (500, 2)):
            runs = {}
            for kind in ("txt", "zarr"):
                out = os.path.join(folder, f"live-{rate}-{sensors}.{kind}")
                runs[kind] = record(folder, out, seconds=5, rate=rate, sensors=sensors)
            per_frame = {}
            for kind, (summary, cpu, sent) in runs.items():
                kept, lost, received = figures(summary)
                per_frame[kind] = cpu / max(1, sum(kept))
                # Sent but not kept: frames on their way when the recorder stopped, or lost.
                print(f"  {sensors} x {rate} frames/s into {kind:4}: sent {sent}, kept {kept}"
                      f"{', received ' + str(received) if received else ''}, probably lost by the gaps {lost}, "
                      f"CPU {cpu:.2f} s, {per_frame[kind] * 1e6:.0f} us per frame")
            print(f"  {sensors} x {rate} frames/s: CPU per frame, store / text: "
                  f"{per_frame['zarr'] / per_frame['txt']:.2f}x (wanted <= 1x)")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
