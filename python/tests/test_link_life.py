"""The module through a script's whole life: threads from the first use, signal handlers that close links,
forks, daemon threads at exit, slow consumers, files changed under a recording. Every case runs in a fresh
interpreter of its own, where nothing (numpy included) was imported before the script's own imports."""
import json
import os
import pathlib
import pickle
import re
import signal
import subprocess
import sys
import textwrap
import time

import pytest

import rangeview

from simulator import BUILD, Simulator, record_frames
from standin import StandIn

HERE = pathlib.Path(__file__).parent


def script_env():
    env = dict(os.environ)
    env["PYTHONFAULTHANDLER"] = "1"  # a crash shows where it was
    env["PYTHONPATH"] = os.pathsep.join(p for p in (str(HERE), env.get("PYTHONPATH", "")) if p)
    return env


def run(script, *args, timeout=60):
    """Runs `script` in a fresh interpreter; its last line of output, read as JSON, and the finished process."""
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(script)] + [str(a) for a in args],
                          capture_output=True, text=True, timeout=timeout, env=script_env())
    lines = done.stdout.strip().splitlines()
    return (json.loads(lines[-1]) if lines and done.returncode == 0 else None), done


def start(script, *args):
    """Starts `script` in a fresh interpreter and waits for its first line."""
    child = subprocess.Popen([sys.executable, "-c", textwrap.dedent(script)] + [str(a) for a in args],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=script_env())
    first = child.stdout.readline()
    assert first, child.communicate(timeout=10)
    return child


def signal_and_wait(child, signal_number, settle=0.3):
    """Sends the signal once the child has run `settle` s; (status, stdout, stderr, seconds it took to end)."""
    time.sleep(settle)
    sent = time.monotonic()
    child.send_signal(signal_number)
    out, errors = child.communicate(timeout=15)
    return child.returncode, out, errors, time.monotonic() - sent


def stopped(stand_in, client=0):
    return stand_in.commands_of(client)[-2:] == ["join", "disconnect"]


@pytest.fixture
def stand_ins():
    """Makes stand-in sensors (StandIn's arguments), stopped after the test."""
    made = []

    def make(*args, **kwargs):
        made.append(StandIn(*args, **kwargs))
        return made[-1]

    yield make
    for stand_in in made:
        stand_in.stop()


@pytest.fixture
def stalled():
    """A simulator that answers the ROI command and then sends nothing."""
    sim = Simulator("--stall")
    yield sim
    sim.stop()


@pytest.fixture(scope="module")
def recording(tmp_path_factory):
    return record_frames(tmp_path_factory.mktemp("life") / "rec.txt", 24, "--fps", "200")


# ---- first use from threads ----

def test_first_frames_from_threads_before_numpy_was_imported(recording, stand_ins):
    sensors = [stand_ins(), stand_ins()]
    script = """
        import concurrent.futures, json, sys, threading
        import rangeview
        rec = rangeview.open(sys.argv[1])
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            frames = list(pool.map(rec.__getitem__, range(len(rec))))
        taken = []
        def read(port):
            with rangeview.connect("127.0.0.1", port) as link:
                taken.append(len([next(link) for _ in range(5)]))
        threads = [threading.Thread(target=read, args=(int(p),)) for p in sys.argv[2:]]
        for t in threads: t.start()
        for t in threads: t.join()
        print(json.dumps([len(frames), taken]))
    """
    for _ in range(3):
        result, done = run(script, recording, *[s.port for s in sensors], timeout=30)
        assert result == [24, [5, 5]], done.stderr
    assert all(stopped(s, c) for s in sensors for c in range(3))


# ---- signals ----

CLOSING_HANDLER = """
    import json, signal, sys, rangeview
    link = rangeview.connect("127.0.0.1", int(sys.argv[1]))
    signal.signal(int(sys.argv[2]), lambda *a: link.close())
    print("streaming", flush=True)
    frames = sum(1 for _ in link)
    print(json.dumps(frames))
"""


@pytest.mark.parametrize("signal_number", [signal.SIGTERM, signal.SIGINT, signal.SIGHUP])
def test_a_signal_handler_that_closes_the_link_ends_the_loop(signal_number, stand_ins):
    stand_in = stand_ins()
    child = start(CLOSING_HANDLER, stand_in.port, int(signal_number))
    status, out, errors, took = signal_and_wait(child, signal_number)
    assert status == 0, errors
    assert int(out.split()[-1]) > 5 and took < 1.0
    assert stopped(stand_in)


IN_A_THREAD = """
    import signal, sys, threading, rangeview
    def read():
        with rangeview.connect("127.0.0.1", int(sys.argv[1])) as link:
            print("streaming", flush=True)
            for frame in link: pass
    thread = threading.Thread(target=read)
    thread.start()
    thread.join()
"""


@pytest.mark.parametrize("signal_number, status", [(signal.SIGTERM, 143), (signal.SIGHUP, 129)])
def test_a_stop_signal_stops_a_link_opened_in_another_thread(signal_number, status, stand_ins):
    stand_in = stand_ins()
    child = start(IN_A_THREAD, stand_in.port)
    returned, _, errors, took = signal_and_wait(child, signal_number)
    # Python's SystemExit, or the signal itself while the main thread never ran Python.
    assert returned in (status, -signal_number), errors
    assert took < 1.0 and "Traceback" not in errors
    assert stopped(stand_in)


def test_the_handlers_come_back_when_the_last_link_closes_in_a_thread(stand_ins):
    stand_in = stand_ins()
    script = """
        import json, signal, sys, threading, time, rangeview
        seen = []
        def read():
            with rangeview.connect("127.0.0.1", int(sys.argv[1])) as link:
                next(link)
                time.sleep(0.1)
                seen.append(signal.getsignal(signal.SIGTERM) is signal.SIG_DFL)
        thread = threading.Thread(target=read)
        thread.start()
        thread.join()
        time.sleep(0.05)  # the main thread settles the handlers between its steps
        print(json.dumps([seen[0], signal.getsignal(signal.SIGTERM) is signal.SIG_DFL,
                          signal.getsignal(signal.SIGHUP) is signal.SIG_DFL]))
    """
    result, done = run(script, stand_in.port)
    assert result == [False, True, True], done.stderr


def test_ctrl_c_while_another_thread_waits_ends_the_process(stalled):
    script = """
        import threading, sys, rangeview
        link = rangeview.connect("127.0.0.1", int(sys.argv[1]))
        thread = threading.Thread(target=lambda: [f for f in link])
        thread.start()
        print("waiting", flush=True)
        thread.join()
    """
    child = start(script, stalled.port)
    status, _, errors, took = signal_and_wait(child, signal.SIGINT)
    assert "KeyboardInterrupt" in errors and status == -signal.SIGINT
    assert took < 0.2 + 0.3  # the interrupt, and the sensor's close after the disconnect
    assert stalled.commands()[-2:] == ["join", "disconnect"]


# ---- the end of the interpreter ----

DAEMON = """
    import sys, threading, time, rangeview
    def read():
        if sys.argv[1] == "link":
            for frame in rangeview.connect("127.0.0.1", int(sys.argv[2])): pass
        else:
            rec = rangeview.open(sys.argv[2])
            while True: rec.read("raw")
    threading.Thread(target=read, daemon=True).start()
    time.sleep(0.3)
    print("running", flush=True)
    time.sleep(float(sys.argv[3]))
"""


@pytest.mark.parametrize("what", ["link", "recording"])
@pytest.mark.parametrize("ending, status", [("exit", 0), ("sigterm", 143)])
def test_a_daemon_thread_reading_at_exit(recording, what, ending, status, stand_ins):
    stand_in = stand_ins()
    where = stand_in.port if what == "link" else recording
    child = start(DAEMON, what, where, 0.2 if ending == "exit" else 30)
    if ending == "sigterm":
        returned, _, errors, _ = signal_and_wait(child, signal.SIGTERM, settle=0.1)
    else:
        _, errors = child.communicate(timeout=15)
        returned = child.returncode
    # With no link open, SIGTERM keeps its default action.
    expected = status if ending == "exit" or what == "link" else -signal.SIGTERM
    assert returned == expected and "terminate called" not in errors, errors
    if what == "link":
        assert stopped(stand_in)


# ---- time, loss and the queue ----

QUEUE = """
    import json, sys, time, rangeview
    from standin import stamp
    port, queue, when_full, pause, count = int(sys.argv[1]), sys.argv[2], sys.argv[3], float(sys.argv[4]), int(sys.argv[5])
    rows = []
    with rangeview.connect("127.0.0.1", port, queue=None if queue == "-" else int(queue), when_full=when_full) as link:
        for frame in link:
            number, sent = stamp(frame)
            rows.append([number, sent, frame.time, time.monotonic(), frame.lost, frame.dropped])
            if len(rows) == count:
                break
            time.sleep(pause)
        stats = link.stats
    print(json.dumps([rows, stats]))
"""


def test_a_slow_consumer_sees_when_each_frame_came_and_nothing_lost(stand_ins):
    stand_in = stand_ins(gaps=lambda n: 0.05)
    result, done = run(QUEUE, stand_in.port, "-", "drop-oldest", 0.3, 6)
    assert result, done.stderr
    rows, stats = result
    delays = sorted(arrived - sent for _, sent, arrived, _, _, _ in rows)
    assert 0 <= delays[len(delays) // 2] < 0.005
    assert [n for n, *_ in rows] == list(range(6))  # 64 frames wait: none dropped, none lost
    assert all(taken - arrived >= 0.2 for _, _, arrived, taken, _, _ in rows[1:])  # they waited, and it shows
    # `lost` is judged from arrival times: a sender held back 40 ms by a busy machine's scheduler (seen here)
    # makes a 50 ms gap look like a frame missing, so a frame or two may be counted though none was.
    assert stats["dropped"] == 0 and stats["lost"] <= 2 and stats["frames"] > 25 and 18 < stats["rate"] < 22


@pytest.mark.parametrize("queue, when_full", [("4", "drop-oldest"), ("-", "latest"), ("2", "block")])
def test_the_queue_gives_way_as_asked_and_counts_what_it_let_go(queue, when_full, stand_ins):
    stand_in = stand_ins(gaps=lambda n: 0.01)
    result, done = run(QUEUE, stand_in.port, queue, when_full, 0.2, 5)
    assert result, done.stderr
    rows, stats = result
    numbers = [n for n, *_ in rows]
    # Each frame's number follows the last one read by the frames let go before it, counted exactly (the
    # stand-in loses none; `lost`, judged from arrival times, has a test of its own below, since this machine's
    # scheduler can hold a 10 ms sender back by 20 ms and more).
    assert all(b - a == dropped + 1 for a, (b, _, _, _, _, dropped) in zip(numbers, rows[1:])), rows
    if when_full == "block":
        assert numbers == list(range(5)) and stats["dropped"] == 0
    else:
        assert all(dropped > 5 for *_, dropped in rows[1:])
        assert sum(dropped for *_, dropped in rows) <= stats["dropped"]
    if when_full == "latest":
        assert all(taken - arrived < 0.05 for _, _, arrived, taken, _, _ in rows[1:])  # always the newest


@pytest.mark.parametrize("gaps, expected_lost", [
    (lambda n: 0.0 if n % 5 != 4 else 0.25, 0),    # bursts of 5 every 250 ms: nothing lost
    (lambda n: 0.04 if n % 3 == 2 else 0.02, 20),  # one frame in three missing from a 20 ms schedule
])
def test_lost_frames_from_arrival_times_agree_frame_by_frame(gaps, expected_lost, stand_ins):
    stand_in = stand_ins(gaps=gaps, frames=61)
    result, done = run(QUEUE, stand_in.port, "-", "drop-oldest", 0, 61)
    assert result, done.stderr
    rows, stats = result
    lost = [row[4] for row in rows]
    # Within 3: the stand-in's sleeps overshoot by 20 ms now and then on a busy machine.
    assert sum(lost) == stats["lost"] and abs(stats["lost"] - expected_lost) <= 3, lost


LOSS = """
    import json, sys, time, rangeview
    port, when_full, count, stall_at, stall = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
    with rangeview.connect("127.0.0.1", port, queue=2 if when_full == "block" else 10000, when_full=when_full) as link:
        for taken, frame in enumerate(link, 1):
            if taken == stall_at:
                time.sleep(stall)  # the script stops reading; with "block" the receiver waits for room
            if taken == count:
                break
        stats = link.stats
    print(json.dumps(stats))
"""


def every_tenth_slot_empty(n):
    return 0.01 if n % 9 == 8 else 0.005  # a 5 ms schedule whose every tenth frame the sensor never sends


# (name, gaps after frame n, frames sent, frames the sensor left out, queue policy, (taken, stall) of the
# script's one pause). Expected lost: the frames left out, a pause counting its periods.
LOSS_CASES = [
    ("bursts of 16 at 60/s", lambda n: 16 / 60 if n % 16 == 15 else 0.0, 192, 0, "drop-oldest", (0, 0)),
    ("bursts of 3 at 500/s", lambda n: 0.006 if n % 3 == 2 else 0.0, 900, 0, "drop-oldest", (0, 0)),
    ("steady 500/s", lambda n: 0.002, 2500, 0, "drop-oldest", (0, 0)),
    ("a 1 s pause at 100/s", lambda n: 1.0 if n == 100 else 0.01, 300, 99, "drop-oldest", (0, 0)),
    # 95 frames held, S x R = 100: the count falls between (measured 96-98 by the recorder).
    ("a 1 s pause in bursts of 5", lambda n: 1.0 if n == 99 else 0.05 if n % 5 == 4 else 0.0, 300, 95,
     "drop-oldest", (0, 0)),
    ("every tenth frame never sent", every_tenth_slot_empty, 450, 49, "drop-oldest", (0, 0)),
    ("a script that blocks the queue for 3 s", lambda n: 0.01, 600, 0, "block", (100, 3.0)),
]


@pytest.mark.parametrize("name, gaps, sent, left_out, when_full, stall", LOSS_CASES, ids=[c[0] for c in LOSS_CASES])
def test_the_loss_rule_end_to_end_through_python_and_the_recorder(name, gaps, sent, left_out, when_full, stall,
                                                                   stand_ins, tmp_path):
    # What a pause predicts: 1 s at 100/s is 100 periods, 99 frames never sent; in bursts of 5 every 50 ms
    # (100 frames/s) a 1 s pause in place of a 50 ms cycle gap holds 95 frames.
    tolerance = max(3, round(0.02 * left_out)) if left_out else max(1, sent // 1000)
    stand_in = stand_ins(gaps=gaps, frames=sent)
    stats, done = run(LOSS, stand_in.port, when_full, sent, stall[0], stall[1], timeout=120)
    assert stats, done.stderr
    assert stats["frames"] >= sent and abs(stats["lost"] - left_out) <= tolerance, (name, stats)
    if when_full == "block":
        return  # the recorder never waits for a script
    recorded = subprocess.run([str(BUILD / "rangeview-record"), "--port", str(stand_in.port), "--frames", str(sent),
                               "--out", str(tmp_path / "run.txt")], capture_output=True, text=True, timeout=120)
    assert recorded.returncode == 0, recorded.stdout + recorded.stderr
    said = int(re.search(r"frames probably lost: (\d+)", recorded.stdout).group(1))
    assert abs(said - left_out) <= tolerance, (name, recorded.stdout)


# ---- fork and exec ----

FORK = """
    import ctypes, json, os, sys, rangeview
    link = rangeview.connect("127.0.0.1", int(sys.argv[1]))
    next(link)
    pid = os.fork()
    if pid == 0:
        if sys.argv[2] == "abort": os.abort()
        if sys.argv[2] == "crash": ctypes.string_at(0)
        try:
            next(link)
        except RuntimeError as e:
            print(json.dumps(str(e)), flush=True)
        sys.exit(0)
    os.waitpid(pid, 0)
    frames = [next(link) for _ in range(20)]
    link.close()
    print(json.dumps(len(frames)))
"""


@pytest.mark.parametrize("child", ["exit", "abort", "crash"])
def test_a_forked_child_leaves_the_parents_sensor_alone(child, stand_ins):
    stand_in = stand_ins()
    result, done = run(FORK, stand_in.port, child)
    assert result == 20, done.stderr
    if child == "exit":
        assert "a forked child cannot use it" in done.stdout
    assert stand_in.commands_of(0) == ["roi", "start", "join", "disconnect"]


def test_programs_started_from_python_inherit_no_link_and_no_record_file(tmp_path, stand_ins):
    stand_in = stand_ins()
    script = """
        import json, subprocess, sys, rangeview
        with rangeview.connect("127.0.0.1", int(sys.argv[1]), record=sys.argv[2]) as link:
            next(link)
            listing = subprocess.run(["ls", "-l", "/proc/self/fd"], close_fds=False, capture_output=True, text=True)
        print(json.dumps(listing.stdout))
    """
    result, done = run(script, stand_in.port, tmp_path / "live.txt")
    assert result is not None, done.stderr
    assert "socket:" not in result and "live.txt" not in result, result


# ---- close from anywhere ----

def test_close_ends_a_next_waiting_in_another_thread_at_once(stalled):
    script = """
        import json, sys, threading, time, rangeview
        link = rangeview.connect("127.0.0.1", int(sys.argv[1]))
        ended = []
        def wait():
            try:
                next(link)
            except StopIteration:
                ended.append(time.monotonic())
        thread = threading.Thread(target=wait)
        thread.start()
        time.sleep(0.3)
        closing = time.monotonic()
        link.close()
        thread.join()
        print(json.dumps(ended[0] - closing))
    """
    result, done = run(script, stalled.port)
    assert result is not None and result < 0.1, done.stderr
    assert stalled.commands()[-2:] == ["join", "disconnect"]


def test_asyncio_cancels_a_waiting_next_and_closes_without_blocking_the_loop(stalled):
    script = """
        import asyncio, json, sys, time, rangeview
        async def main():
            link = rangeview.connect("127.0.0.1", int(sys.argv[1]))
            loop = asyncio.get_running_loop()
            try:
                await asyncio.wait_for(loop.run_in_executor(None, next, link), 0.3)
            except asyncio.TimeoutError:
                pass
            started = time.monotonic()
            link.close()
            return time.monotonic() - started
        print(json.dumps(asyncio.run(main())))
    """
    result, done = run(script, stalled.port, timeout=20)
    assert result is not None and result < 0.5, done.stderr
    assert stalled.commands()[-2:] == ["join", "disconnect"]


def test_every_link_is_stopped_on_an_abort_however_many_there_are(stand_ins):
    stand_in = stand_ins(gaps=lambda n: 0.05)
    script = """
        import os, sys, rangeview
        links = [rangeview.connect("127.0.0.1", int(sys.argv[1])) for _ in range(70)]
        for link in links: next(link)
        os.abort()
    """
    _, done = run(script, stand_in.port)
    assert done.returncode == -signal.SIGABRT, done.stderr
    assert stand_in.clients == 70
    assert all(stopped(stand_in, c) for c in range(70)), stand_in.commands


# ---- recordings: the file under them, ranges, blank objects ----

def telling_file(path, frames, offset=0):
    """A recording of `frames` equal frames, as the recorder writes them; `offset` makes another one."""
    rows = "".join("".join("%d " % ((r * 7 + c + offset) % 3000 + 1) for c in range(320)) + "\r\n" for r in range(24))
    block = "".join(title + "\r\n" + rows for title in ("Distance:", "Amp:", "Rawdist:"))
    path.write_bytes((block * frames).encode())


def test_a_pickled_recording_refuses_a_file_replaced_under_its_name(tmp_path):
    telling_file(tmp_path / "a.txt", 5)
    with rangeview.open(tmp_path / "a.txt") as rec:
        state = pickle.dumps(rec)
    time.sleep(0.02)
    telling_file(tmp_path / "b.txt", 5, offset=1)
    os.replace(tmp_path / "b.txt", tmp_path / "a.txt")
    result, done = run("""
        import json, pickle, sys, rangeview
        try:
            pickle.loads(bytes.fromhex(sys.argv[1]))[0]
            print(json.dumps("read"))
        except rangeview.RecordError as e:
            print(json.dumps(str(e)))
    """, state.hex())
    assert result == "the file changed after it was pickled: it is another file now (replaced under its name)", \
        done.stderr


def test_a_file_written_again_in_place_is_never_read_as_the_recording(tmp_path):
    path = tmp_path / "rec.txt"
    telling_file(path, 20)
    result, done = run("""
        import json, sys, threading, time, rangeview
        rec = rangeview.open(sys.argv[1])
        first = rec[3].raw.copy()
        outcomes = {"same": 0, "other": 0, "refused": 0}
        reading = True
        def read():
            while reading:
                try:
                    same = (rec[3].raw == first).all()
                    outcomes["same" if same else "other"] += 1
                except rangeview.RecordError as e:
                    assert "changed after it was opened" in str(e), e
                    outcomes["refused"] += 1
        threads = [threading.Thread(target=read) for _ in range(4)]
        for t in threads: t.start()
        time.sleep(0.05)
        data = open(sys.argv[1], "rb").read()
        with open(sys.argv[1], "r+b") as f:  # each frame's first raw value changed: another recording
            f.write(data.replace(b"Rawdist:\\r\\n1 ", b"Rawdist:\\r\\n2 "))
        time.sleep(0.1)
        reading = False
        for t in threads: t.join()
        print(json.dumps(outcomes))
    """, path)
    assert result is not None, done.stderr
    assert result["other"] == 0 and result["refused"] > 0, result


@pytest.mark.parametrize("change, words", [
    ("append", None),
    ("truncate", "it was cut short"),
])
def test_a_recording_that_grows_is_read_and_one_cut_short_is_refused(tmp_path, change, words):
    path = tmp_path / "rec.txt"
    telling_file(path, 4)
    result, done = run("""
        import json, sys, rangeview
        rec = rangeview.open(sys.argv[1])
        data = open(sys.argv[1], "rb").read()
        with open(sys.argv[1], "ab" if sys.argv[2] == "append" else "r+b") as f:
            if sys.argv[2] == "append": f.write(data[: len(data) // 4])
            else: f.truncate(len(data) // 2)
        try:
            print(json.dumps([len(rec), int(rec[0].raw[0, 0]), None]))
        except rangeview.RecordError as e:
            print(json.dumps([len(rec), None, str(e)]))
    """, path, change)
    assert result is not None, done.stderr
    assert result[0] == 4 and (result[2] is None if words is None else words in result[2]), result


def test_stats_take_ranges_as_read_does(recording, tmp_path):
    (tmp_path / "empty.txt").write_text("not a recording\n")
    result, done = run("""
        import json, sys, rangeview
        rec = rangeview.open(sys.argv[1])
        empty = rangeview.open(sys.argv[2])
        print(json.dumps([rangeview.stats(rec, len(rec)).frames, rangeview.stats(rec, 500).frames,
                          rangeview.stats(rec, 5, 3).frames, rangeview.stats(empty).frames,
                          len(rec.read("raw", len(rec))), rangeview.stats(rec, -4).frames]))
    """, recording, tmp_path / "empty.txt")
    assert result == [0, 0, 0, 0, 0, 4], done.stderr


def test_objects_made_by_new_refuse_to_work_instead_of_crashing():
    result, done = run("""
        import json, pickle, rangeview
        out = []
        blank = rangeview.Recording.__new__(rangeview.Recording)
        out.append(repr(blank))
        for call in (lambda: len(blank), lambda: blank[0], lambda: blank.read("raw")):
            try:
                call()
            except ValueError as e:
                out.append(str(e))
        out.append(rangeview.Stats.__new__(rangeview.Stats).figures()["frames"])
        out.append(list(rangeview.Link.__new__(rangeview.Link)))
        out.append(rangeview.Frame.__new__(rangeview.Frame).distance.size)
        stats = pickle.loads(pickle.dumps(rangeview.Stats()))
        out.append(stats.frames)
        print(json.dumps(out))
    """)
    assert result == ["<rangeview.Recording None closed>"] + ["the recording is closed"] * 3 + [0, [], 0, 0], \
        done.stderr


def test_ctrl_c_interrupts_stats_of_a_large_recording(tmp_path):
    path = tmp_path / "large.txt"
    telling_file(path, 1)
    block = path.read_bytes()
    with open(path, "wb") as f:
        for _ in range(30):
            f.write(block * 100)  # 3000 frames: about 0.2 s of summing on this machine
    script = """
        import sys, rangeview
        rec = rangeview.open(sys.argv[1])
        print("summing", flush=True)
        rangeview.stats(rec)
    """
    child = start(script, path)
    # Early in the summing: a stats that did not look for Ctrl-C would end only with its last frame.
    status, _, errors, took = signal_and_wait(child, signal.SIGINT, settle=0.02)
    assert "KeyboardInterrupt" in errors and status == -signal.SIGINT
    assert took < 0.15
