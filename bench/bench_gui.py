"""What the benchmarks of the windowed programs share: xdotool's answers, a process's CPU time, waiting for a
condition, and the player started, timed by its titles and closed again (on $DISPLAY, e.g. under xvfb-run)."""
import os
import re
import signal
import subprocess
import time

PLAYER_WINDOW = "^Original image - "  # the title the player's first window starts with


def xdotool(*args, display=None):
    """xdotool's answer, stripped; on the X display named `display` if given, else on $DISPLAY."""
    env = dict(os.environ, DISPLAY=display) if display else None
    return subprocess.run(["xdotool"] + [str(a) for a in args], env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True).stdout.strip()


def cpu_seconds(pid):
    """User and system time of a process, all its threads, in seconds."""
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def wait_for(test, timeout=30.0):
    """The moment `test()` first gave something true and what it gave, looking every 10 ms; ends the benchmark
    after `timeout` seconds without."""
    deadline = time.perf_counter() + timeout
    while time.perf_counter() < deadline:
        got = test()
        if got:
            return time.perf_counter(), got
        time.sleep(0.01)
    raise SystemExit("timed out")


def stop_viewer(viewer, timeout):
    """Ends the viewer (started with its stdin a pipe) as a console's Ctrl-C and Enter would, killed if it has not
    ended within `timeout` seconds."""
    viewer.send_signal(signal.SIGTERM)
    try:
        viewer.communicate(b"\n", timeout=timeout)
    except subprocess.TimeoutExpired:
        viewer.kill()
        viewer.wait()


def wait_for_display():
    """xvfb-run may start us before its server takes clients."""
    wait_for(lambda: subprocess.run(["xdotool", "getdisplaygeometry"], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL).returncode == 0)


def player_window():
    """The moment the player's first window showed up, and its id."""
    shown, found = wait_for(lambda: xdotool("search", "--name", PLAYER_WINDOW).split())
    return shown, found[0]


def close_player(player):
    player.kill()
    player.wait()
    # The killed player's windows are gone before the next is looked for.
    wait_for(lambda: not xdotool("search", "--name", PLAYER_WINDOW))


def play_rate(build, recording, fps=1000):
    """The player looping `recording` asked for `fps` frames/s: after 3 s for its figure to settle, the frames shown
    a second by its title at each look, every 0.5 s for 5 s, and the share of a core it used meanwhile."""
    player = subprocess.Popen([os.path.join(build, "rangeview-play"), "--loop", "--fps", str(fps), recording],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        _, window = player_window()
        time.sleep(3.0)
        started, cpu = time.time(), cpu_seconds(player.pid)
        shown = []
        while time.time() - started < 5.0:
            got = re.search(r"playing at %d fps(?: \((\d+) shown\))?" % fps, xdotool("getwindowname", window))
            if got:
                shown.append(int(got.group(1)) if got.group(1) else fps)
            time.sleep(0.5)
        return shown, (cpu_seconds(player.pid) - cpu) / (time.time() - started)
    finally:
        close_player(player)


def open_paused(build, recording):
    """The player started paused on `recording`: the process, its first window's id and the seconds from its start
    to frame 1 in that window's title."""
    started = time.perf_counter()
    player = subprocess.Popen([os.path.join(build, "rangeview-play"), "--paused", recording],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        _, window = player_window()
        shown, _ = wait_for(lambda: re.search(r" - frame 1/\d+,", xdotool("getwindowname", window)))
    except BaseException:
        player.kill()
        player.wait()
        raise
    return player, window, shown - started
