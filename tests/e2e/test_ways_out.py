"""Every way the viewer can end, and what the sensor is told in each; and
special keys, which must not act as the letters of their low byte."""
import re
import signal
import time

from harness import (CONNECTED, ENTER, HELP, STARTED, STOPPED, Run, check, expect_transcript,
                     open_windows, scenario_table, type_key)

STOP_AND_DISCONNECT = ["join", "disconnect"]


def sensor_told(run, expected):
    run.sim.log.wait_for("link closed", timeout=15)
    got = [c for c in run.sim.commands() if c in ("join", "disconnect")]
    check(got == expected, "the sensor was told %s, not %s" % (got, expected))


def ends_in_path_h(run, status=0, before=""):
    run.viewer.waiting_for_enter()
    expect_transcript(run.viewer, CONNECTED + STARTED + before + STOPPED)
    sensor_told(run, STOP_AND_DISCONNECT)
    check(run.viewer.press_enter() == status, "status is not %d" % status)


def by_key(window_index):
    def scenario():
        with Run(sim_args=[]) as run:
            windows = open_windows(run)
            type_key(run, windows[window_index], "q")
            ends_in_path_h(run)
    return scenario


def by_destroying(window_index):
    # Another program destroys the window: no close request reaches the toolkit.
    def scenario():
        with Run(sim_args=[]) as run:
            windows = open_windows(run)
            run.xdotool("windowclose", windows[window_index])
            ends_in_path_h(run)
    return scenario


def by_signal(number):
    def scenario():
        with Run(sim_args=[]) as run:
            open_windows(run)
            run.viewer.process.send_signal(number)
            ends_in_path_h(run)
    return scenario


def by_interrupt_at_the_prompt():
    with Run(sim_args=[]) as run:
        windows = open_windows(run)
        type_key(run, windows[0], "q")
        run.viewer.waiting_for_enter()
        run.viewer.interrupt()
        check(run.viewer.process.wait(5) == 0, "an interrupt at the prompt did not end it like ENTER")
        sensor_told(run, STOP_AND_DISCONNECT)


def by_closing_the_terminal():
    # The terminal goes: SIGHUP, nobody reads the output, the input is closed.
    with Run(sim_args=[], read_output=False) as run:
        run.window("Point Cloud")
        time.sleep(1.0)
        run.viewer.process.stdout.close()
        run.viewer.process.send_signal(signal.SIGHUP)
        run.viewer.process.stdin.close()
        check(run.viewer.process.wait(10) == 0, "the viewer did not end through path H")
        sensor_told(run, STOP_AND_DISCONNECT)


def with_nobody_reading_the_console():
    # rangeview | head -n 2: the reader is gone while the viewer streams.
    with Run(sim_args=[], read_output=False) as run:
        original = run.window("Original image")
        time.sleep(1.0)
        run.viewer.process.stdout.close()
        type_key(run, original, "h")  # prints into the closed pipe
        time.sleep(0.5)
        check(run.viewer.process.poll() is None, "a console nobody reads ended the viewer")
        type_key(run, original, "q")
        run.viewer.process.stdin.close()
        check(run.viewer.process.wait(10) == 0, "status is not 0")
        sensor_told(run, STOP_AND_DISCONNECT)


def by_losing_the_display():
    with Run(sim_args=[]) as run:
        open_windows(run)
        run.display.stop()
        status = run.viewer.process.wait(15)
        check(status != 0, "the viewer ended with status 0 after losing its display")
        sensor_told(run, STOP_AND_DISCONNECT)


def by_fatal_signal(number):
    def scenario():
        with Run(sim_args=[]) as run:
            open_windows(run)
            run.viewer.process.send_signal(number)
            status = run.viewer.process.wait(15)
            check(status == -number, "the viewer ended with %s, not by the signal" % status)
            sensor_told(run, STOP_AND_DISCONNECT)
    return scenario


def by_link(sim_args, diagnostic, stop_sent):
    # The link fails: the diagnostic names the cause, then the stop sequence
    # runs; its sends may meet the broken link (path F or G).
    def scenario():
        with Run(sim_args=sim_args) as run:
            run.viewer.waiting_for_enter(timeout=20)
            got = run.viewer.output.text()
            head = CONNECTED + STARTED
            check(got.startswith(head), "start-up transcript differs:\n" + got)
            tail = got[len(head):]
            check(re.match(diagnostic, tail), "the receive diagnostic is not %r:\n%s" % (diagnostic, tail))
            if stop_sent:
                check(tail.endswith(STOPPED), "the run did not end in path H:\n" + tail)
                sensor_told(run, STOP_AND_DISCONNECT)
            run.viewer.press_enter()
    return scenario


def without_a_display():
    with Run(sim_args=[], display=False) as run:
        run.viewer.waiting_for_enter()
        expect_transcript(run.viewer, "No display found: set DISPLAY, or run headless with xvfb-run -a rangeview\n"
                          + ENTER)
        check(run.viewer.press_enter() == 255, "status is not -1")
        time.sleep(0.3)
        check("client connected" not in run.sim.log.text(), "the sensor was contacted")


def special_keys_do_nothing():
    # Real key events (focus, then key) as a person types them.
    keys = ["Home", "Left", "Up", "Right", "Down", "End", "Page_Up", "F1", "Insert", "Delete"]
    with Run(sim_args=[]) as run:
        windows = open_windows(run)
        for window in windows:
            run.xdotool("windowfocus", "--sync", window)
            for key in keys:
                run.xdotool("key", key)
        time.sleep(1.0)
        check(run.viewer.process.poll() is None, "a special key ended the run")
        expect_transcript(run.viewer, CONNECTED + STARTED)
        # Letters still act with Shift or Caps Lock.
        run.xdotool("windowfocus", "--sync", windows[0])
        run.xdotool("key", "shift+h")
        run.viewer.output.wait_for(re.escape(STARTED + HELP))
        run.xdotool("key", "Caps_Lock", "h", "Caps_Lock")
        run.viewer.output.wait_for(re.escape(STARTED + HELP + HELP))
        run.xdotool("key", "shift+q")
        ends_in_path_h(run, before=HELP + HELP)


scenario_table({
    "q_in_original_window": by_key(0),
    "q_in_point_cloud_window": by_key(2),
    "destroying_original_window": by_destroying(0),
    "destroying_undistorted_window": by_destroying(1),
    "destroying_point_cloud_window": by_destroying(2),
    "sigterm": by_signal(signal.SIGTERM),
    "sighup": by_signal(signal.SIGHUP),
    "interrupt_at_the_prompt": by_interrupt_at_the_prompt,
    "terminal_closed": by_closing_the_terminal,
    "nobody_reading_the_console": with_nobody_reading_the_console,
    "display_lost": by_losing_the_display,
    "crash": by_fatal_signal(signal.SIGSEGV),
    "abort": by_fatal_signal(signal.SIGABRT),
    "sigquit": by_fatal_signal(signal.SIGQUIT),
    "link_closed": by_link(["--close-after", "20"], r"recv failed: 0\n", False),
    "link_reset": by_link(["--reset-after", "20"], r"recv failed: 104\n", False),
    "sensor_silent": by_link(["--frames", "5"], r"recv failed: 11\n", True),
    "sensor_trickling": by_link(["--chunk", "1"], r"recv failed: 11\n", True),
    "no_display": without_a_display,
    "special_keys_do_nothing": special_keys_do_nothing,
})
