"""rangeview-fleet's history: every run and every row of it kept in a database, so that each sensor
unit's figures can be followed from run to run.

One schema on both databases: SQLite (a file, through Python's sqlite3) for one machine, PostgreSQL
(a postgresql:// address, through psycopg2) for a team. The schema is made by the first run that
writes and carries its version in fleet_schema; a database of another version is refused. A run is
written in one transaction, its rows with it: a run stopped on the way (Ctrl-C, SIGTERM, the cluster
failing, the database failing) adds nothing.

    fleet_schema  version                       one row: SCHEMA_VERSION
    fleet_runs    run_id, run_utc, options      a run: its id, when it ended (UTC), the options that
                                                matter (JSON: limits, inputs, unit naming, rise)
    fleet_rows    run_id, position, unit, ...   a row of the run: its unit, the recording's identity
                                                (path, size, modified), time span, figures, verdict
"""
import collections
import datetime
import html
import json
import math
import os
import re
import uuid

SCHEMA_VERSION = 1
# The figures kept of a row, as fleet.csv names them; whole numbers first.
WHOLE_FIELDS = ("frames", "pixels", "pixels_with_noise", "size", "frames_probably_lost")
REAL_FIELDS = ("median_noise", "p90_noise", "fill_rate", "mean_distance", "mean_amplitude", "duration_s")
TEXT_FIELDS = ("path", "modified", "start_utc", "fault", "verdict", "why")
ROW_COLUMNS = ("run_id", "position", "unit") + TEXT_FIELDS + WHOLE_FIELDS + REAL_FIELDS

SCHEMA = (
    "CREATE TABLE IF NOT EXISTS fleet_schema (version INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS fleet_runs (run_id TEXT PRIMARY KEY, run_utc TEXT NOT NULL, options TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS fleet_rows (run_id TEXT NOT NULL REFERENCES fleet_runs (run_id), "
    "position INTEGER NOT NULL, unit TEXT NOT NULL, "
    + ", ".join("%s TEXT" % name for name in TEXT_FIELDS) + ", "
    + ", ".join("%s BIGINT" % name for name in WHOLE_FIELDS) + ", "
    + ", ".join("%s DOUBLE PRECISION" % name for name in REAL_FIELDS) + ", "
    "PRIMARY KEY (run_id, position))",
    "CREATE INDEX IF NOT EXISTS fleet_rows_by_unit ON fleet_rows (unit)",
    "CREATE INDEX IF NOT EXISTS fleet_runs_by_time ON fleet_runs (run_utc)",
)
TABLES = ("fleet_schema", "fleet_runs", "fleet_rows")
# Two runs creating the schema of one PostgreSQL database at once would collide: the writing
# transaction takes this lock first (any number; the same in every rangeview-fleet).
ADVISORY_LOCK = 0x52564654  # "RVFT"
ROWS_PER_INSERT = 500
UNITS_PER_QUERY = 500
CHART_RUNS = 60          # the last runs of a unit charted on the page
CHARTS_AT_MOST = 500     # units charted on the page, the flagged and the most risen first
UNIT_TEXT_AT_MOST = 200  # characters of a store's unit attribute taken


class HistoryError(Exception):
    """The history cannot be read or written: the database cannot be reached or opened, or failed."""


class SchemaRefused(HistoryError):
    """The database holds something else than a history of this schema version (a newer rangeview-fleet's)."""


class NoHistory(HistoryError):
    """A history to read that does not exist (no such SQLite file, or no fleet tables)."""


HistoryRow = collections.namedtuple("HistoryRow", ("run_utc", "run_id", "unit", "path", "frames", "median_noise",
                                                   "p90_noise", "fill_rate", "verdict", "why"))
_READ = "u.run_utc, u.run_id, r.unit, r.path, r.frames, r.median_noise, r.p90_noise, r.fill_rate, r.verdict, r.why"


def is_postgresql(db):
    return db.startswith(("postgresql://", "postgres://"))


def shown(db):
    """The database as the console says it: a postgresql:// address without its password."""
    if not is_postgresql(db):
        return db
    return re.sub(r"^(postgres(?:ql)?://[^:@/]*):[^@/]*@", r"\1:***@", db)


def utc_now():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%fZ")


class History:
    """A fleet history in the database `db`: a path (SQLite) or a postgresql:// address. Opening it
    checks the schema's version (SchemaRefused) and makes nothing: the schema is made by the first
    write_run. `create=False`: a history that does not exist is NoHistory. `inputs`: what the run was
    asked to read, as the user named it, kept with each run (the recordings' paths otherwise)."""

    def __init__(self, db, create=True, inputs=None):
        self.db = os.fspath(db)
        self.inputs = inputs
        self.postgresql = is_postgresql(self.db)
        self.made_file = False
        if self.postgresql:
            try:
                import psycopg2  # type: ignore[import]  # Debian ships no stubs for it
            except ImportError:
                raise HistoryError("cannot use %s: psycopg2 (python3-psycopg2) is not installed" % shown(self.db)) \
                    from None
            self._errors = (psycopg2.Error,)
            try:
                self.connection = psycopg2.connect(self.db, connect_timeout=10)
            except psycopg2.Error as error:
                raise HistoryError("cannot connect to %s: %s" % (shown(self.db), _said(error))) from None
        else:
            import sqlite3
            self._errors = (sqlite3.Error,)
            if not os.path.exists(self.db):
                if not create:
                    raise NoHistory("no history at %s" % self.db)
                self.made_file = True
            elif not os.path.isfile(self.db):
                raise HistoryError("cannot use %s as a history: it is not a file" % self.db)
            try:
                # Transactions are begun and ended here, explicitly.
                self.connection = sqlite3.connect(self.db, timeout=60, isolation_level=None)
            except sqlite3.Error as error:
                raise HistoryError("cannot open %s: %s" % (self.db, _said(error))) from None
        try:
            self.version = self._version()
            if self.version is None and not create:
                raise NoHistory("no fleet history in %s" % shown(self.db))
        except BaseException:
            self.close()
            raise

    # ---- the schema ----

    def _sql(self, text):
        return text.replace("?", "%s") if self.postgresql else text

    def _run(self, cursor, text, values=()):
        cursor.execute(self._sql(text), values)
        return cursor

    def _tables(self, cursor):
        if self.postgresql:
            found = self._run(cursor, "SELECT table_name FROM information_schema.tables "
                                      "WHERE table_schema = current_schema() AND table_name IN (?, ?, ?)", TABLES)
        else:
            found = self._run(cursor, "SELECT name FROM sqlite_master WHERE type = 'table' AND name IN (?, ?, ?)",
                              TABLES)
        return {name for (name,) in found.fetchall()}

    def _version(self, cursor=None):
        """The schema's version; None for a database with none of the history's tables."""
        own = cursor is None
        try:
            cursor = cursor or self.connection.cursor()
            tables = self._tables(cursor)
            if not tables:
                version = None
            elif "fleet_schema" not in tables:
                raise SchemaRefused("%s holds tables of a fleet history but no schema version: refused"
                                    % shown(self.db))
            else:
                versions = [v for (v,) in self._run(cursor, "SELECT version FROM fleet_schema").fetchall()]
                if len(versions) != 1 or versions[0] != SCHEMA_VERSION:
                    said = "version %s" % versions[0] if len(versions) == 1 else "%d versions" % len(versions)
                    raise SchemaRefused("%s holds a fleet history of schema %s; this rangeview-fleet reads and "
                                        "writes version %d only: refused" % (shown(self.db), said, SCHEMA_VERSION))
                version = SCHEMA_VERSION
            if own and self.postgresql:
                self.connection.rollback()  # reading began a transaction
            return version
        except self._errors as error:
            raise HistoryError("cannot read %s: %s" % (shown(self.db), _said(error))) from None

    def close(self):
        connection = getattr(self, "connection", None)
        if connection is not None:
            try:
                connection.close()
            except self._errors:
                pass
            self.connection = None
        self._forget_file()

    def _forget_file(self):
        """SQLite makes its file when it connects: one this history made and wrote nothing into goes."""
        if self.made_file:
            try:
                if os.path.getsize(self.db) == 0:
                    os.remove(self.db)
            except OSError:
                pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # ---- a run ----

    def write_run(self, units, names, options, when=None):
        """The run, its `options` (a dict, kept as JSON) and a row per unit (fleet.Unit, named by
        `names`), in one transaction, the schema made first where there is none. The run's id."""
        run_id = uuid.uuid4().hex
        when = when or utc_now()
        rows = [row_values(run_id, position, unit, name)
                for position, (unit, name) in enumerate(zip(units, names), 1)]
        connection = self.connection
        try:
            cursor = connection.cursor()
            if self.postgresql:
                self._run(cursor, "SELECT pg_advisory_xact_lock(?)", (ADVISORY_LOCK,))
            else:
                cursor.execute("BEGIN IMMEDIATE")  # the database's write lock, for the whole run
            if self._version(cursor) is None:
                for statement in SCHEMA:
                    cursor.execute(statement)
                self._run(cursor, "INSERT INTO fleet_schema (version) VALUES (?)", (SCHEMA_VERSION,))
            self._run(cursor, "INSERT INTO fleet_runs (run_id, run_utc, options) VALUES (?, ?, ?)",
                      (run_id, when, json.dumps(options, sort_keys=True)))
            for start in range(0, len(rows), ROWS_PER_INSERT):
                self._insert_rows(cursor, rows[start:start + ROWS_PER_INSERT])
            if self.postgresql:
                connection.commit()
            else:
                cursor.execute("COMMIT")
            self.made_file = False
            self.version = SCHEMA_VERSION
            return run_id
        except BaseException as error:
            self._roll_back()
            if isinstance(error, self._errors):
                raise HistoryError("cannot write the run into %s: %s" % (shown(self.db), _said(error))) from None
            raise

    def _insert_rows(self, cursor, rows):
        text = "INSERT INTO fleet_rows (%s) VALUES " % ", ".join(ROW_COLUMNS)
        if self.postgresql:
            from psycopg2.extras import execute_values  # type: ignore[import]
            execute_values(cursor, text + "%s", rows, page_size=len(rows) or 1)
        else:
            cursor.executemany(text + "(%s)" % ", ".join("?" * len(ROW_COLUMNS)), rows)

    def _roll_back(self):
        try:
            if self.postgresql:
                self.connection.rollback()
            elif self.connection.in_transaction:
                self.connection.execute("ROLLBACK")
        except self._errors:
            pass
        self._forget_file()

    # ---- reading ----

    def _select(self, text, values=()):
        if self.version is None:
            return []
        try:
            cursor = self._run(self.connection.cursor(), text, values)
            found = cursor.fetchall()
            if self.postgresql:
                self.connection.rollback()
            return found
        except self._errors as error:
            raise HistoryError("cannot read %s: %s" % (shown(self.db), _said(error))) from None

    def unit_history(self, unit):
        """The unit's rows, a HistoryRow each, the earliest run first."""
        return [HistoryRow(*row) for row in self._select(
            "SELECT %s FROM fleet_rows r JOIN fleet_runs u ON u.run_id = r.run_id WHERE r.unit = ? "
            "ORDER BY u.run_utc, u.run_id, r.position" % _READ, (unit,))]

    def runs(self):
        """(run_id, run_utc, options as a dict) of every run, the earliest first."""
        return [(run_id, when, json.loads(options)) for run_id, when, options in
                self._select("SELECT run_id, run_utc, options FROM fleet_runs ORDER BY run_utc, run_id")]

    def earlier(self, units, last=CHART_RUNS):
        """For each unit name: (its first row with a median noise, or None; its `last` latest rows, the
        earliest first), for the units with any row."""
        found = {}
        names = sorted(set(units))
        window = ("SELECT %s, ROW_NUMBER() OVER (PARTITION BY r.unit ORDER BY u.run_utc %s, u.run_id %s, "
                  "r.position %s) AS n FROM fleet_rows r JOIN fleet_runs u ON u.run_id = r.run_id WHERE r.unit IN (%s)")
        for start in range(0, len(names), UNITS_PER_QUERY):
            chunk = names[start:start + UNITS_PER_QUERY]
            marks = ", ".join("?" * len(chunk))
            latest = self._select("SELECT * FROM (%s) AS t WHERE n <= ?" % (window % (_READ, "DESC", "DESC", "DESC",
                                                                                      marks)), tuple(chunk) + (last,))
            first = self._select("SELECT * FROM (%s AND r.median_noise IS NOT NULL) AS t WHERE n = 1"
                                 % (window % (_READ, "", "", "", marks)), tuple(chunk))
            for row in sorted(latest, key=lambda r: r[-1], reverse=True):
                found.setdefault(row[2], [None, []])[1].append(HistoryRow(*row[:-1]))
            for row in first:
                found.setdefault(row[2], [None, []])[0] = HistoryRow(*row[:-1])
        return {name: tuple(value) for name, value in found.items()}


def _said(error):
    """A database error on one line."""
    text = str(error).strip().splitlines()
    return text[0] if text else type(error).__name__


def _whole(text):
    try:
        return int(text)
    except (TypeError, ValueError):
        return None


def _real(text):
    try:
        value = float(text)
    except (TypeError, ValueError):
        return None
    return value if math.isfinite(value) else None  # SQLite keeps no NaN: none on either


def row_values(run_id, position, unit, name):
    """A unit's row as fleet_rows keeps it (ROW_COLUMNS' order)."""
    row = unit.row()
    values = {"run_id": run_id, "position": position, "unit": name}
    values.update({field: row.get(field) or None for field in TEXT_FIELDS})
    values.update({field: _whole(row.get(field)) for field in WHOLE_FIELDS})
    values.update({field: _real(row.get(field)) for field in REAL_FIELDS})
    for field in ("path", "fault", "verdict", "why"):
        values[field] = values[field] or ""
    return tuple(values[column] for column in ROW_COLUMNS)


# ---- naming units ----

def unit_pattern(text):
    """--unit-from's regular expression, compiled; ValueError when it does not compile or has no group."""
    try:
        pattern = re.compile(text)
    except re.error as error:
        raise ValueError("--unit-from takes a regular expression: %s in '%s'" % (error, text)) from None
    if pattern.groups < 1:
        raise ValueError("--unit-from needs a group, (...), around the unit's name in '%s'" % text)
    return pattern


def store_unit(path, sensor):
    """The `unit` attribute of a store's sensor group (rangeview-record --unit), or None: none there,
    not text, or the store cannot be opened. The module's reader takes the group's attributes from
    the store's metadata as it takes everything else of a store (bounded, within the store)."""
    from . import _core
    if sensor == "":
        return None  # a store whose sensors could not be listed
    try:
        with _core.open(path, sensor=sensor) as recording:
            attributes = json.loads(recording._attributes or "{}")
    except (OSError, ValueError, _core.RecordError):
        return None
    unit = attributes.get("unit") if isinstance(attributes, dict) else None
    if not isinstance(unit, str) or not unit.strip():
        return None
    from .fleet import printable
    return printable(unit[:UNIT_TEXT_AT_MOST])


def unit_name(unit, pattern=None):
    """The name a unit goes by in the history: --unit-from's first group in its name as fleet.csv
    gives it; else its store group's `unit` attribute; else that name."""
    if pattern is not None:
        match = pattern.search(unit.name)
        if match and match.group(1):
            return match.group(1)
    if unit.sensor is not None:
        named = store_unit(unit.path, unit.sensor)
        if named:
            return named
    return unit.name


# ---- a run's hook ----

def rise_of(first, row):
    """How much a unit's median noise rose since its first run: None where either has none."""
    now = _real(row.get("median_noise"))
    if first is None or first.median_noise is None or now is None:
        return None
    return now - first.median_noise


class Keeping:
    """What report() does with a history: the units named, their earlier rows read and the rise of
    their noise judged (before the files are written), then the run written (before they are placed)."""

    def __init__(self, history, unit_from=None, max_noise_rise=None, paths=()):
        if max_noise_rise is not None and not (isinstance(max_noise_rise, (int, float)) and
                                               math.isfinite(max_noise_rise) and max_noise_rise >= 0):
            raise ValueError("max_noise_rise must be a number from 0 up, not %r" % (max_noise_rise,))
        self.pattern = unit_pattern(unit_from) if isinstance(unit_from, str) else unit_from
        self.max_noise_rise = max_noise_rise
        self.owned = not isinstance(history, History)
        self.history = History(history) if self.owned else history
        self.paths = list(paths)
        self.names = []
        self.earlier = {}
        self.rises = []  # (unit, rise) of every unit with an earlier median noise

    def close(self):
        if self.owned:
            self.history.close()

    def judge(self, units):
        """Names the units, reads their earlier runs, and fails those whose median noise rose by more
        than max_noise_rise since their first run (the reason in their `why`)."""
        self.names = [unit_name(unit, self.pattern) for unit in units]
        self.earlier = self.history.earlier(self.names)
        self.rises = []
        for unit, name in zip(units, self.names):
            first = self.earlier.get(name, (None, ()))[0]
            rise = rise_of(first, unit.row())
            if rise is None:
                continue
            self.rises.append((unit, rise))
            if self.max_noise_rise is not None and rise > self.max_noise_rise:
                said = "median noise rose by %.3g since its first run on %s (%.6g then)" % (
                    rise, first.run_utc[:19] + "Z", first.median_noise)
                unit.missed = "; ".join(text for text in (unit.missed, said) if text)

    def flagged(self):
        return [unit for unit, rise in self.rises
                if self.max_noise_rise is not None and rise > self.max_noise_rise]

    def write(self, units, limits):
        options = {"limits": {k: v for k, v in limits.items() if v is not None},
                   "inputs": [os.fsdecode(p) for p in (self.history.inputs or self.paths)],
                   "unit_from": self.pattern.pattern if self.pattern is not None else None,
                   "max_noise_rise": self.max_noise_rise}
        return self.history.write_run(units, self.names, options)

    def page_section(self, units):
        return page_section(units, self.names, self.earlier, self.max_noise_rise)


# ---- the page ----

def unit_chart(points, flagged=False, width=220, height=44):
    """An inline SVG of a unit's runs, the earliest left: median noise (a line, its own scale on the
    left) and fill rate (a line, 0 to 100% on the right). `points`: (run_utc, median_noise or None,
    fill_rate or None) each; this run the last. Runs with no figure leave a gap."""
    if not points:
        return ""
    left, right, top, bottom = 34, 34, 4, height - 4
    noise = [p[1] for p in points if p[1] is not None]
    low, high = (min(noise), max(noise)) if noise else (0.0, 1.0)
    if high - low < 1e-9:
        low, high = low - 0.5, high + 0.5
    step = (width - left - right) / max(1, len(points) - 1)

    def x(i):
        return left + i * step if len(points) > 1 else (left + width - right) / 2

    def line(values, scale, colour):
        runs, current = [], []
        for i, value in enumerate(values):
            if value is None:
                if current:
                    runs.append(current)
                current = []
            else:
                current.append("%.1f,%.1f" % (x(i), bottom - (bottom - top) * scale(value)))
        if current:
            runs.append(current)
        drawn = []
        for run in runs:
            if len(run) == 1:
                px, py = run[0].split(",")
                drawn.append('<circle cx="%s" cy="%s" r="2" fill="%s"/>' % (px, py, colour))
            else:
                drawn.append('<polyline fill="none" stroke="%s" stroke-width="1.5" points="%s"/>'
                             % (colour, " ".join(run)))
        return "".join(drawn)

    noise_colour = "#c2453a" if flagged else "#4a78c2"
    parts = ['<svg xmlns="http://www.w3.org/2000/svg" class="history" width="%d" height="%d">' % (width, height),
             '<title>%d run%s, %s to %s: median noise (left scale), fill rate (right scale)</title>'
             % (len(points), "" if len(points) == 1 else "s", html.escape(points[0][0][:10]),
                html.escape(points[-1][0][:10])),
             '<rect x="%d" y="%d" width="%d" height="%d" fill="none" stroke="#ddd"/>'
             % (left, top, width - left - right, bottom - top),
             '<text x="%d" y="%d" text-anchor="end" fill="%s">%.3g</text>' % (left - 3, top + 9, noise_colour, high),
             '<text x="%d" y="%d" text-anchor="end" fill="%s">%.3g</text>' % (left - 3, bottom, noise_colour, low),
             '<text x="%d" y="%d" fill="#1b7a2f">100%%</text>' % (width - right + 3, top + 9),
             '<text x="%d" y="%d" fill="#1b7a2f">0%%</text>' % (width - right + 3, bottom),
             line([p[2] for p in points], lambda v: min(1.0, max(0.0, v)), "#1b7a2f"),
             line([p[1] for p in points], lambda v: (v - low) / (high - low), noise_colour),
             '<circle cx="%.1f" cy="%d" r="2.5" fill="none" stroke="#555"/>' % (x(len(points) - 1), height - 2),
             "</svg>"]
    return "".join(parts)


def page_section(units, names, earlier, max_noise_rise=None, now=None):
    """fleet.html's part for the history: a row per unit with earlier runs (the flagged first, then the
    most risen), its median noise then and now, the rise, and unit_chart of its runs with this one."""
    now = now or utc_now()
    entries = []
    for unit, name in zip(units, names):
        first, latest = earlier.get(name, (None, ()))
        if not latest:
            continue
        row = unit.row()
        rise = rise_of(first, row)
        flagged = rise is not None and max_noise_rise is not None and rise > max_noise_rise
        points = [(r.run_utc, r.median_noise, r.fill_rate) for r in latest]
        points.append((now, _real(row.get("median_noise")), _real(row.get("fill_rate"))))
        entries.append((not flagged, -(rise if rise is not None else -math.inf), name, unit, first, rise, flagged,
                        points))
    said = "median noise rising by more than %g since a unit's first run fails it" % max_noise_rise \
        if max_noise_rise is not None else "no limit on the rise of median noise"
    if not entries:
        return "<h2>History</h2><p>No unit of this run is in the history's earlier runs (%s).</p>" % html.escape(said)
    entries.sort(key=lambda e: e[:3])
    lines = []
    for _, _, name, unit, first, rise, flagged, points in entries[:CHARTS_AT_MOST]:
        lines.append('<tr class="%s"><td>%s</td><td class="n">%d</td><td class="n">%s</td><td class="n">%s</td>'
                     '<td class="n">%s</td><td>%s</td><td>%s</td></tr>'
                     % ("fail" if flagged else "pass", html.escape(name), len(points) - 1,
                        "" if first is None else "%.4g" % first.median_noise,
                        html.escape(unit.row().get("median_noise", "")),
                        "" if rise is None else "%+.3g" % rise, "RISEN" if flagged else "",
                        unit_chart(points, flagged)))
    more = len(entries) - CHARTS_AT_MOST
    return ("<h2>History</h2><p>Each unit's median noise (blue, red when it rose too far) and fill rate (green) "
            "over its last runs in the history, this one last; %s.%s</p>"
            '<table id="history"><thead><tr><th>unit</th><th>earlier runs</th><th>first median noise</th>'
            "<th>median noise now</th><th>rise</th><th></th><th>runs</th></tr></thead><tbody>\n%s\n</tbody></table>"
            % (html.escape(said), " %d more units not shown." % more if more > 0 else "", "\n".join(lines)))


# ---- --show ----

def show_lines(rows):
    """rangeview-fleet --show's lines: a heading, then one per run, tab-separated."""
    lines = ["run_utc\trecording\tframes\tmedian_noise\tp90_noise\tfill_rate\tverdict"]
    for row in rows:
        lines.append("\t".join((row.run_utc, row.path, "" if row.frames is None else str(row.frames),
                                _figure(row.median_noise), _figure(row.p90_noise), _figure(row.fill_rate),
                                row.verdict)))
    return lines


def _figure(value):
    return "" if value is None else "%.6g" % value
