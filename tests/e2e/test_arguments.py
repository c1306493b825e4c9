"""The viewer's command line: --help and --version print and end, anything else is refused; the sensor is never contacted."""
import os
import re
import subprocess

from harness import BUILD, Simulator, check, scenario_table, viewer_command


def arguments_never_touch_the_sensor():
    sim = Simulator()
    try:
        cases = [  # arguments, status, what stdout holds, what stderr holds
            (["--help"], 0, r"^Usage: rangeview \[--help \| --version\]\n(.*\n)*Sensor: 127\.0\.0\.1, port 50660 ", r"^$"),
            (["-h"], 0, r"^Usage: rangeview ", r"^$"),
            (["--version"], 0, r"^rangeview \d+\.\d+\.\d+\S*\nSensor: 127\.0\.0\.1, port 50660 \(built in; the "
                               r"simulator rangesim on this machine\)\.\n$", r"^$"),
            (["-display", ":5"], 2, r"^$", r"^rangeview: unknown argument '-display': the sensor address is built in "
                                           r"\(see --help\)\n$"),
            (["192.168.0.10"], 2, r"^$", r"^rangeview: unknown argument '192\.168\.0\.10'"),
        ]
        for arguments, status, out, err in cases:
            # No display and no console input: neither is needed to answer.
            env = dict(os.environ, DISPLAY="")
            run = subprocess.run(viewer_command("rangeview") + arguments, stdin=subprocess.DEVNULL,
                                 capture_output=True, text=True, timeout=20, env=env)
            check(run.returncode == status, "%s ended with %d, not %d" % (arguments, run.returncode, status))
            check(re.search(out, run.stdout), "%s printed %r" % (arguments, run.stdout))
            check(re.search(err, run.stderr), "%s said %r on stderr" % (arguments, run.stderr))
        check("client connected" not in sim.log.text(), "the viewer contacted the sensor: " + sim.log.text())
    finally:
        sim.stop()


scenario_table({"arguments_never_touch_the_sensor": arguments_never_touch_the_sensor})
