"""Keys typed in the real windows, and recordings checked against what the simulator sent."""
import glob
import os
import re
import time

from harness import (CONNECTED, HELP, STARTED, STOPPED, Run, check, check_recording, expect_transcript,
                     open_windows, scenario_table, type_key)


def record_from_image_window_pause_from_point_cloud():
    with Run(sim_args=["--fps", "10"]) as run:
        original, _, cloud = open_windows(run)
        type_key(run, original, "o")
        name = run.viewer.output.wait_for(r"Writing data to file: (.*) \.\.\.\n").group(1)
        time.sleep(1.0)
        type_key(run, cloud, "p")
        run.viewer.output.wait_for("Record was paused")
        type_key(run, original, "h")
        run.viewer.output.wait_for(re.escape("Record was paused.\n" + HELP))
        type_key(run, cloud, "Q")
        run.viewer.waiting_for_enter()
        expect_transcript(run.viewer, CONNECTED + STARTED + "Writing data to file: %s ...\n" % name +
                          "Record was paused.\n" + HELP + STOPPED)
        check(re.fullmatch(r"\d{4}-\d\d-\d\d \d\d\uff1a\d\d\uff1a\d\d\.txt", name), "odd file name %r" % name)
        check(glob.glob(os.path.join(run.viewer.cwd, "*.txt")) == [os.path.join(run.viewer.cwd, name)],
              "the recording is not the one file in the working directory")
        check_recording(os.path.join(run.viewer.cwd, name), 3)
        check(run.viewer.press_enter() == 0, "status is not 0")


def recording_past_a_file_size_limit():
    # ulimit -f, or a service's LimitFSIZE: the write fails, the file keeps
    # its whole frames and the viewer goes on.
    with Run(sim_args=["--fps", "10"], file_size_limit=250000) as run:
        original, _, cloud = open_windows(run)
        type_key(run, original, "o")
        name = run.viewer.output.wait_for(r"Writing data to file: (.*) \.\.\.\n").group(1)
        kept = int(run.viewer.output.wait_for(r"The file was cut back to its (\d+) whole frames", timeout=10).group(1))
        check("File too large" in run.viewer.output.text(), "the warning does not name the reason")
        time.sleep(0.5)
        check(run.viewer.process.poll() is None, "the viewer did not survive the limit")
        type_key(run, cloud, "q")
        run.viewer.waiting_for_enter()
        check(run.viewer.output.text().endswith(STOPPED), "the run did not end in path H")
        _, blocks = check_recording(os.path.join(run.viewer.cwd, name), 1)
        check(blocks == kept, "%d frames in the file, the warning says %d" % (blocks, kept))
        check(run.viewer.press_enter() == 0, "status is not 0")


def recording_running_at_quit_is_complete(ending):
    def scenario():
        sim_args = ["--fps", "10"] + (["--close-after", "60"] if ending == "link_failure" else [])
        with Run(sim_args=sim_args) as run:
            original, _, _ = open_windows(run)
            type_key(run, original, "O")
            name = run.viewer.output.wait_for(r"Writing data to file: (.*) \.\.\.\n").group(1)
            if ending == "quit_key":
                time.sleep(1.0)
                type_key(run, original, "q")
            elif ending == "interrupt":
                time.sleep(1.0)
                run.viewer.interrupt()
            run.viewer.waiting_for_enter(timeout=30)
            # Everything is on disk while the viewer still waits for ENTER.
            blocks = check_recording(os.path.join(run.viewer.cwd, name), 2)
            run.viewer.press_enter()
            check(check_recording(os.path.join(run.viewer.cwd, name), 2) == blocks,
                  "the file changed after the run ended")
    return scenario


scenario_table({
    "recording_past_a_file_size_limit": recording_past_a_file_size_limit,
    "record_from_image_window_pause_from_point_cloud": record_from_image_window_pause_from_point_cloud,
    "recording_at_quit_key": recording_running_at_quit_is_complete("quit_key"),
    "recording_at_interrupt": recording_running_at_quit_is_complete("interrupt"),
    "recording_at_link_failure": recording_running_at_quit_is_complete("link_failure"),
})
