"""rangeview-fleet: the report of many recordings at once, on a local Dask cluster or an existing one."""
import math
import os
import signal
import stat
import sys

USAGE = """\
Usage: rangeview-fleet FILE_OR_FOLDER... --out DIR [--scheduler ADDRESS] [--workers N] [--dashboard]
                       [--cache DIR] [--max-median-noise X] [--max-p90-noise X] [--min-fill F]
                       [--history DB [--unit-from REGEX] [--max-noise-rise X]]
       rangeview-fleet --history DB --show UNIT
The figures of rangeview-report for many recordings at once, read in parallel on a Dask cluster:
  FILE_OR_FOLDER        record files and Zarr stores (each sensor its own row, STORE/NAME), and folders
                        searched (with their subfolders) for *.zarr stores and for *.txt files
                        whose first line is a section title
  --out DIR             fleet.csv (a row per recording: path, the summary fields of rangeview-report,
                        fault, verdict, why), fleet.html, and summary.csv, histogram.csv, the maps and
                        report.html of every recording's frames together, as rangeview-report writes them
  --scheduler ADDRESS   run on an existing cluster (tcp://host:8786, or tls://host:8786 with the three
                        --tls-* files); its workers must be able to read the recordings' paths (made
                        absolute here) and import rangeview
  --scheduler-file FILE the cluster named by dask-scheduler's --scheduler-file JSON
  --tls-ca-file FILE, --tls-cert FILE, --tls-key FILE
                        the certificate authority, this client's certificate and key for a TLS cluster
  --workers N           without --scheduler: N workers on this machine (default: one per core): threads
                        of this process for a small fleet (about a second of reading a worker), else
                        worker processes, a cluster private to the run (TLS with certificates made for it)
  --dashboard           start the local cluster whatever the fleet's size, with its diagnostics page on
                        the loopback, its address said on the console (plain HTTP: any user of this
                        machine can read it)
  --frames-per-task N   frames read by one task (default 1000)
  --cache DIR           keep each recording's sums in DIR under its identity (path, device, inode,
                        size, modification time), so a later run reads only what is new or changed
                        (the workers must see DIR at the same path); the figures are the same
  --max-median-noise X, --max-p90-noise X, --min-fill F
                        acceptance limits: a unit whose figures miss them fails, as rangeview-report's
                        FAIL line says
  --history DB          add the run and every row of it to a history of the units, in one transaction
                        (a run stopped on the way adds nothing): an SQLite file (made on first use), or
                        postgresql://USER@HOST:PORT/NAME for a team's PostgreSQL; fleet.html shows each
                        unit's median noise and fill rate over its runs; a history that cannot be written
                        fails the run and no report file is written
  --unit-from REGEX     the unit of a recording in the history: the first group of REGEX found in its
                        name as fleet.csv gives it (e.g. 'SN(\d+)'); else a store's unit attribute
                        (rangeview-record --unit); else that name
  --max-noise-rise X    a unit whose median noise rose by more than X (in median_noise's unit) since its
                        first run in the history fails, the rise said in its why
  --show UNIT           with --history alone: the unit's runs, a line each (tab-separated, under a
                        heading): run time, recording, frames, median and p90 noise, fill rate, verdict
  -h, --help            this text
  --version             the version
A damaged recording fails in its row (its whole frames before the damage counted) and the others go on;
so does one that cannot be read. Each failing unit is named on a line of its own.
Status 0 when every unit passes, 1 when one fails or cannot be read or the report cannot be written
(or the history cannot be opened or written, is of a schema version this program does not know, or
--show names a unit it does not hold),
2 on a wrong command line, 3 when the cluster cannot be reached or failed (the scheduler or its file
not there, a certificate refused, no worker able to run, the scheduler gone: no report written),
128 + the signal's number when stopped by Ctrl-C (130), SIGTERM or SIGHUP (nothing is left half written).
"""

SECTION_TITLES = (b"Distance:", b"Amp:", b"Rawdist:")


class UsageError(Exception):
    pass


def _number(name, text, low, high, whole):
    try:
        value = int(text) if whole else float(text)
    except ValueError:
        value = None
    if value is None or not math.isfinite(value) or not low <= value <= high or (not whole and value <= 0 and low > 0):
        if whole:
            raise UsageError("%s takes a whole number from %d to %d, not '%s'" % (name, low, high, text))
        if high == 1:
            raise UsageError("%s takes a number from 0 to 1, not '%s'" % (name, text))
        raise UsageError("%s takes a number above 0, not '%s'" % (name, text))
    return value


def _rise(text):
    try:
        value = float(text)
    except ValueError:
        value = None
    if value is None or not math.isfinite(value) or value < 0:
        raise UsageError("--max-noise-rise takes a number from 0 up, not '%s'" % text)
    return value


def _check_scheduler(address):
    """tcp://HOST:PORT or tls://HOST:PORT (HOST:PORT is tcp), a port from 1 to 65535."""
    scheme, _, rest = address.rpartition("://")
    host, _, port = rest.rpartition(":")
    if scheme not in ("", "tcp", "tls") or not host or not port.isdigit() or not 1 <= int(port) <= 65535:
        raise UsageError("--scheduler takes tcp://HOST:PORT or tls://HOST:PORT, not '%s'" % address)


def parse(argv):
    options = {"inputs": [], "out": None, "scheduler": None, "workers": None, "frames_per_task": None,
               "max_median_noise": None, "max_p90_noise": None, "min_fill": None, "scheduler_file": None,
               "tls_ca_file": None, "tls_cert": None, "tls_key": None, "cache": None, "dashboard": False,
               "history": None, "unit_from": None, "max_noise_rise": None, "show": None}
    takes = {"--out": "out", "--scheduler": "scheduler", "--workers": "workers",
             "--scheduler-file": "scheduler_file", "--tls-ca-file": "tls_ca_file", "--tls-cert": "tls_cert",
             "--tls-key": "tls_key", "--cache": "cache",
             "--frames-per-task": "frames_per_task", "--max-median-noise": "max_median_noise",
             "--max-p90-noise": "max_p90_noise", "--min-fill": "min_fill", "--history": "history",
             "--unit-from": "unit_from", "--max-noise-rise": "max_noise_rise", "--show": "show"}
    operands_only = False
    i = 0
    while i < len(argv):
        argument = argv[i]
        i += 1
        if operands_only or not argument.startswith("-") or argument == "-":
            options["inputs"].append(argument)
            continue
        if argument == "--":
            operands_only = True
            continue
        if argument in ("-h", "--help"):
            sys.stdout.write(USAGE)
            sys.exit(0)
        if argument == "--dashboard":
            options["dashboard"] = True
            continue
        if argument == "--version":
            from . import __version__
            print("rangeview-fleet " + __version__)
            sys.exit(0)
        name, equals, value = argument.partition("=")
        if name not in takes:
            raise UsageError("unknown option '%s'" % argument)
        if not equals:
            if i >= len(argv):
                raise UsageError("%s needs a value" % name)
            value = argv[i]
            i += 1
        key = takes[name]
        if key in ("workers", "frames_per_task"):
            value = _number(name, value, 1, 1024 if key == "workers" else 10 ** 9, True)
        elif key in ("max_median_noise", "max_p90_noise"):
            value = _number(name, value, 0, math.inf, False)
            if value <= 0:
                raise UsageError("%s takes a number above 0, not '%s'" % (name, argv[i - 1]))
        elif key == "min_fill":
            value = _number(name, value, 0, 1, False)
        elif key == "max_noise_rise":
            value = _rise(value)
        elif key == "unit_from":
            from ._fleet_history import unit_pattern
            try:
                unit_pattern(value)
            except ValueError as error:
                raise UsageError(str(error)) from None
        elif value == "":
            raise UsageError("%s needs a value" % name)
        options[key] = value
    history_only = [name for name, key in (("--unit-from", "unit_from"), ("--max-noise-rise", "max_noise_rise"),
                                           ("--show", "show")) if options[key] is not None]
    if history_only and options["history"] is None:
        raise UsageError("%s needs --history DB" % history_only[0])
    if options["show"] is not None:
        given = [name for name, value in sorted(takes.items()) if options[value] is not None
                 and value not in ("history", "show", "inputs")]
        if options["inputs"] or given or options["dashboard"]:
            raise UsageError("--show reads the history alone: no recording or other option with it")
        return options
    if not options["inputs"]:
        raise UsageError("no record file or folder given")
    if options["out"] is None:
        raise UsageError("--out DIR is missing")
    if options["scheduler"] is not None and options["scheduler_file"] is not None:
        raise UsageError("--scheduler and --scheduler-file name the same thing: give one")
    if options["scheduler"] is not None:
        _check_scheduler(options["scheduler"])
    external = options["scheduler"] is not None or options["scheduler_file"] is not None
    if external and options["workers"] is not None:
        raise UsageError("--workers is for the local cluster, not with --scheduler")
    if external and options["dashboard"]:
        raise UsageError("--dashboard is for the local cluster, not with --scheduler")
    certificates = [options[k] for k in ("tls_ca_file", "tls_cert", "tls_key")]
    if any(certificates) and not external:
        raise UsageError("--tls-ca-file, --tls-cert and --tls-key are for a cluster named by --scheduler")
    if any(certificates) and not all(certificates):
        raise UsageError("TLS needs all three of --tls-ca-file, --tls-cert and --tls-key")
    if (options["scheduler"] or "").startswith("tls://") and not all(certificates):
        raise UsageError("a tls:// scheduler needs --tls-ca-file, --tls-cert and --tls-key")
    return options


# A *.txt in a folder whose first line is no section title is another kind of text, unless a title
# comes within the first block's lines: then it is a recording damaged at its start.
FIRST_BLOCK_BYTES = 128 * 1024


def judge_text_file(path):
    """Whether a *.txt found in a folder is a recording: "yes", "no", or the reason it cannot be judged
    (it cannot be read, it is no regular file, or it is a recording damaged at its first line). Nothing
    is opened that could block: a FIFO or a device is judged by its type alone."""
    import stat
    try:
        kind = os.stat(path).st_mode
        if not stat.S_ISREG(kind):
            return "not a regular file (a pipe, a device or a socket)"
        with open(path, "rb") as f:
            head = f.read(FIRST_BLOCK_BYTES)
    except OSError as error:
        return "cannot read: " + (error.strerror or str(error))
    if head.startswith(b"\xef\xbb\xbf"):
        head = head[3:]
    lines = head.split(b"\n")
    if lines[0].rstrip(b"\r") in SECTION_TITLES:
        return "yes"
    if any(line.rstrip(b"\r") in SECTION_TITLES for line in lines[1:76]):
        return "damaged at its first line: %r is no section title" % lines[0][:40].rstrip(b"\r").decode("latin-1")
    return "no"


def recordings(inputs):
    """The files and stores named, and the record files and stores in the folders named, each folder's in
    name order; and the candidates that could not be read or judged, each with its reason (an
    unreadable folder, a FIFO named *.txt, a recording damaged at its first line, a link that loops or
    leads nowhere), so none is left out without a word. Links to folders are followed, each folder
    searched once however many ways lead to it; a link back to a folder it is in is a loop, said and
    not followed."""
    from .fleet import is_store
    found, problems = [], []
    searched = set()  # (device, inode) of the folders searched

    def search(folder, within):
        try:
            names = sorted(os.listdir(folder))
        except OSError as error:
            problems.append((folder, "cannot read the folder: " + (error.strerror or str(error))))
            return
        subfolders = []
        for name in names:
            path = os.path.join(folder, name)
            try:
                status = os.stat(path)
            except OSError as error:
                # A link that cannot be followed, named as a recording would be.
                if name.lower().endswith((".txt", ".zarr")):
                    problems.append((path, "cannot read: " + (error.strerror or str(error))))
                continue
            if stat.S_ISDIR(status.st_mode):
                if is_store(path):  # a store is a recording, not a folder to search
                    found.append(path)
                else:
                    subfolders.append((path, (status.st_dev, status.st_ino)))
            elif name.lower().endswith(".txt"):
                verdict = judge_text_file(path)
                if verdict == "yes":
                    found.append(path)
                elif verdict != "no":
                    problems.append((path, verdict))
        for path, key in subfolders:
            if key in within:
                problems.append((path, "a link back to a folder it is in: a loop, not followed"))
            elif key not in searched:
                searched.add(key)
                search(path, within | {key})

    for name in inputs:
        if not os.path.isdir(name) or is_store(name):
            found.append(name)
            continue
        status = os.stat(name)
        key = (status.st_dev, status.st_ino)
        if key not in searched:
            searched.add(key)
            search(name, frozenset([key]))
    return found, problems


def out_problem(out):
    """Why the report cannot go into the folder `out`, as rangeview-report says it; None when it can."""
    if os.path.islink(out) and not os.path.exists(out):
        return "it is a link to something that does not exist"
    if os.path.exists(out) and not os.path.isdir(out):
        return "it exists and is not a folder"
    return None


def _printable(text):
    """A name or reason on one line of the console: bytes that are no UTF-8 as \\xNN, control
    characters as \\n, \\t, \\x1b ..."""
    from .fleet import printable
    return printable(text)


def _progress_line(stream):
    """Called at least twice a second while the run goes on: says a stop signal the run may have
    missed, and, on a terminal, shows the counts."""
    said = set()

    def show(parts_done, parts_total, recordings_done, recordings_total, planned, silent=()):
        if _stop_pending:
            raise KeyboardInterrupt
        if not stream.isatty():
            for address in silent:  # a log has no line to rewrite: each silent worker said once
                if address not in said:
                    said.add(address)
                    stream.write("rangeview-fleet: the worker at %s has answered nothing for %d s: its tasks go "
                                 "to the others\n" % (_printable(address), SILENT_SECONDS))
                    stream.flush()
            return
        quiet = "; silent for %d s, its tasks moved: %s" % (SILENT_SECONDS, ", ".join(map(_printable, silent))) \
            if silent else ""
        stream.write("\rrangeview-fleet: %d of %d recordings planned, %d of %d parts read, %d done%s \x1b[K" %
                     (planned, recordings_total, parts_done, parts_total, recordings_done, quiet))
        stream.flush()
    return show


_stopped_by = [signal.SIGINT]  # the signal that ended the run: the status is 128 + its number


# A KeyboardInterrupt raised while Python runs a finaliser (a released future's, say) is printed and
# dropped: the signal is kept here too, and the progress callback raises it again.
_stop_pending = []


def _quiet_about_stops(hook):
    """A stop dropped in a finaliser is not printed (as a traceback): it is raised again in order."""
    def unraisable(info):
        if not isinstance(info.exc_value, KeyboardInterrupt):
            hook(info)
    return unraisable


def _raise_interrupted(number, frame):
    _stopped_by[0] = number
    _stop_pending.append(number)
    raise KeyboardInterrupt


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    try:
        options = parse(argv)
    except UsageError as error:
        sys.stderr.write("rangeview-fleet: %s (see --help)\n" % error)
        return 2
    if options["show"] is not None:
        return _show(options["history"], options["show"])
    # The cluster's libraries log a lost connection and their retries with tracebacks; what matters
    # reaches the console in one line, and this program logs nothing of its own.
    import logging
    logging.disable(logging.CRITICAL)
    sys.unraisablehook = _quiet_about_stops(sys.unraisablehook)
    signal.signal(signal.SIGINT, _raise_interrupted)
    signal.signal(signal.SIGTERM, _raise_interrupted)
    if hasattr(signal, "SIGHUP"):
        signal.signal(signal.SIGHUP, _raise_interrupted)
    out = options["out"]
    problem = out_problem(out)
    if problem:
        sys.stderr.write("rangeview-fleet: cannot create %s: %s\n" % (_printable(out), problem))
        return 1
    if options["cache"] is not None:
        from ._fleet_tasks import cache_refusal
        problem = out_problem(options["cache"]) or cache_refusal(options["cache"])
        if problem:
            sys.stderr.write("rangeview-fleet: cannot use %s as the cache: %s\n" % (_printable(options["cache"]), problem))
            return 1
    from ._fleet_history import History, HistoryError
    history = None
    if options["history"] is not None:  # opened, and its schema judged, before any reading
        try:
            history = History(options["history"], inputs=options["inputs"])
        except HistoryError as error:
            sys.stderr.write("rangeview-fleet: %s\n" % _printable(str(error)))
            return 1
    made_here = not os.path.exists(out)
    from . import fleet
    try:
        paths, problems = recordings(options["inputs"])
        if not paths and not problems:
            sys.stderr.write("rangeview-fleet: no record file in %s\n" % ", ".join(_printable(p) for p in options["inputs"]))
            return 1
        limits = {k: options[k] for k in ("max_median_noise", "max_p90_noise", "min_fill")}
        kept = {} if history is None else dict(history=history, unit_from=options["unit_from"],
                                                  max_noise_rise=options["max_noise_rise"])
        show = _progress_line(sys.stderr)
        frames_per_task = options["frames_per_task"] or fleet.FRAMES_PER_TASK
        if options["scheduler"] or options["scheduler_file"]:
            from distributed import Client
            security = None
            if options["tls_ca_file"]:
                from distributed.security import Security
                security = Security(tls_ca_file=options["tls_ca_file"], tls_client_cert=options["tls_cert"],
                                    tls_client_key=options["tls_key"], require_encryption=True)
            where = options["scheduler"] or options["scheduler_file"]
            try:
                address = options["scheduler"] or _scheduler_address(options["scheduler_file"])
                if address.startswith("tls://") and security is None:  # the library would say it its own way
                    raise ValueError("the scheduler at %s speaks TLS: give --tls-ca-file, --tls-cert and --tls-key"
                                     % address)
                client = Client(address, security=security, timeout=CONNECT_SECONDS)
            except (OSError, ValueError, TypeError, KeyError) as error:
                sys.stderr.write("rangeview-fleet: cannot reach the scheduler at %s: %s\n" %
                                 (_printable(where), _printable(str(error) or type(error).__name__)))
                _remove_if_empty(out, made_here)
                return 3
            with client:
                result = fleet.report(paths, out, client, frames_per_task, progress=show, unreadable=problems,
                                      cache=options["cache"], **limits, **kept)
        else:  # this machine: threads of this process for a small fleet, a cluster of its own otherwise
            def dashboard(link):
                sys.stderr.write("rangeview-fleet: the cluster's dashboard is at %s (plain HTTP on the loopback: "
                                 "any user of this machine can read it)\n" % link)
            result = fleet.report(paths, out, None, frames_per_task, progress=show, unreadable=problems,
                                  cache=options["cache"], workers=options["workers"],
                                  dashboard=dashboard if options["dashboard"] else None, **limits, **kept)
        if sys.stderr.isatty():
            sys.stderr.write("\n")
    except KeyboardInterrupt:
        sys.stderr.write("\nrangeview-fleet: interrupted; no report written\n")
        _remove_if_empty(out, made_here)
        return 128 + int(_stopped_by[0])
    except fleet.FleetError as error:
        sys.stderr.write("rangeview-fleet: %s: the cluster failed; no report written\n" % error)
        _remove_if_empty(out, made_here)
        return 3
    except HistoryError as error:
        sys.stderr.write("rangeview-fleet: %s; no report written\n" % _printable(str(error)))
        _remove_if_empty(out, made_here)
        return 1
    except OSError as error:
        sys.stderr.write("rangeview-fleet: %s\n" % error)
        _remove_if_empty(out, made_here)
        return 1
    for first, again in result.repeats:
        print("%s is %s: read once" % (_printable(again), _printable(first)))
    if options["cache"]:
        print("%d of %d recordings from the cache in %s" % (result.cached, len(result.units),
                                                          _printable(options["cache"])))
    for unit in result.failing():
        print("FAIL %s: %s" % (_printable(unit.name), _printable(unit.why())))
    print("%d recording%s, %d failing; the report is in %s" %
          (len(result.units), "" if len(result.units) == 1 else "s", len(result.failing()), _printable(out)))
    return 0 if result.passed else 1


CONNECT_SECONDS = 10
SILENT_SECONDS = 10  # fleet.SILENT_WORKER_S, said without importing the cluster's libraries first


def _show(db, unit):
    """rangeview-fleet --history DB --show UNIT: the unit's runs, no cluster; 1 when there are none."""
    from ._fleet_history import History, HistoryError, show_lines, shown
    try:
        with History(db, create=False) as history:
            rows = history.unit_history(unit)
    except HistoryError as error:
        sys.stderr.write("rangeview-fleet: %s\n" % _printable(str(error)))
        return 1
    if not rows:
        sys.stderr.write("rangeview-fleet: no unit %s in the history at %s\n" % (_printable(unit), _printable(shown(db))))
        return 1
    sys.stdout.write("".join(line + "\n" for line in show_lines(rows)))
    return 0


def _scheduler_address(path):
    """The address in a scheduler file (dask-scheduler --scheduler-file), waiting for it at most the
    connect time-out, as a scheduler being started writes it a moment later. OSError or ValueError
    in the user's words otherwise."""
    import json
    import time
    deadline = time.monotonic() + CONNECT_SECONDS
    while not os.path.exists(path):
        if time.monotonic() >= deadline:
            raise FileNotFoundError("no scheduler file appeared there in %d s" % CONNECT_SECONDS)
        time.sleep(0.1)
    if not os.path.isfile(path):  # a pipe would hold the open
        raise ValueError("it is not a scheduler file: not a regular file")
    with open(path, "rb") as file:
        try:
            described = json.loads(file.read(1 << 20))
        except ValueError:
            described = None
    address = described.get("address") if isinstance(described, dict) else None
    if not isinstance(address, str) or not address:
        raise ValueError("it is not a scheduler file: it names no scheduler address")
    return address


def _remove_if_empty(folder, made_here):
    if made_here:
        try:
            os.rmdir(folder)
        except OSError:
            pass
