"""fleet.html: one self-contained page of the fleet's report: median noise and fill rate per recording;
the fleet's maps; the units in a table sortable by each figure, the failing ones first."""
import base64
import html
import math
import os

COLUMNS = (("number", "#"), ("path", "recording"), ("verdict", "verdict"), ("frames", "frames"), ("median_noise", "median noise"),
           ("p90_noise", "p90 noise"), ("fill_rate", "fill rate"), ("mean_distance", "mean distance"),
           ("mean_amplitude", "mean amplitude"), ("why", "why"))
NUMERIC = {"number", "frames", "median_noise", "p90_noise", "fill_rate", "mean_distance", "mean_amplitude"}
MAPS = (("Mean distance", "mean_distance_colour.png"), ("Noise (temporal standard deviation)", "noise_colour.png"),
        ("Fill rate", "fill_rate_colour.png"), ("Mean amplitude", "mean_amplitude_colour.png"))

STYLE = ("body{font-family:sans-serif;margin:24px;max-width:1100px}table{border-collapse:collapse}"
         "th,td{padding:3px 10px;text-align:left;border-bottom:1px solid #ddd;font-size:14px}"
         "th{cursor:pointer;background:#f2f2f2;user-select:none}td.n{text-align:right;font-variant-numeric:tabular-nums}"
         "tr.fail td{background:#fde8e8}tr.fail td.v{color:#b00020;font-weight:bold}td.v{color:#1b7a2f}"
         "img{image-rendering:pixelated;display:block}h2{margin-top:28px;font-size:18px}svg text{font-size:12px}")

# Clicking a heading sorts by it (again: the other way); empty figures last.
SCRIPT = """
document.querySelectorAll('#units th').forEach(function (th, column) {
  th.addEventListener('click', function () {
    var body = document.querySelector('#units tbody');
    var rows = Array.prototype.slice.call(body.rows);
    var down = th.dataset.down !== '1';
    th.dataset.down = down ? '1' : '0';
    var numeric = th.dataset.numeric === '1';
    rows.sort(function (a, b) {
      var x = a.cells[column].dataset.key, y = b.cells[column].dataset.key;
      if (x === '' || y === '') return (x === '') - (y === '');
      var order = numeric ? parseFloat(x) - parseFloat(y) : x.localeCompare(y);
      return down ? order : -order;
    });
    rows.forEach(function (row) { body.appendChild(row); });
  });
});
"""


def _cell(name, row):
    value = row.get(name, "")
    key = {"verdict": "0" if value == "fail" else "1"}.get(name, value)
    kind = ' class="n"' if name in NUMERIC else ' class="v"' if name == "verdict" else ""
    if name == "fill_rate" and value:
        shown = "%.2f%%" % (100 * float(value))
    else:
        shown = value
    return '<td%s data-key="%s">%s</td>' % (kind, html.escape(key), html.escape(shown))


def _failing_first(units, rows):
    """(number as in fleet.csv, unit, row): the failing units first, each group in the order given."""
    numbered = [(n, u, r) for n, (u, r) in enumerate(zip(units, rows), 1)]
    return [x for x in numbered if not x[1].passed] + [x for x in numbered if x[1].passed]


def _table(units, rows):
    ordered = [dict(row, number=str(n)) for n, _, row in _failing_first(units, rows)]
    head = "".join('<th data-numeric="%d">%s</th>' % (name in NUMERIC, html.escape(title)) for name, title in COLUMNS)
    lines = []
    for row in ordered:
        lines.append('<tr class="%s">%s</tr>' % (row["verdict"], "".join(_cell(name, row) for name, _ in COLUMNS)))
    return '<table id="units"><thead><tr>%s</tr></thead><tbody>\n%s\n</tbody></table>' % (head, "\n".join(lines))


BARS_AT_MOST = 100  # beyond, a bar would be too thin to see: the distribution instead


def _misses(value, limit, at_most):
    """Whether a figure misses its own limit (none given: never)."""
    return limit is not None and not math.isnan(value) and (value > limit if at_most else value < limit)


def _chart(units, rows, field, title, unit_text, limit, at_most, scale=1.0):
    """A bar per recording, the failing first, numbered as in fleet.csv, red where this figure misses
    its limit (whatever else a unit fails on); for more than BARS_AT_MOST recordings, how many fall in
    each range of the figure, those that miss the limit in red. The axis ends at the highest figure
    (or the limit, when higher)."""
    ordered = _failing_first(units, rows)
    values = [float(row[field]) * scale if row[field] else math.nan for _, _, row in ordered]
    known = [v for v in values if not math.isnan(v)]
    top = max(known + ([limit * scale] if limit is not None else []) + [0.0]) or 1.0
    missed = [_misses(value, None if limit is None else limit * scale, at_most) for value in values]
    if len(values) > BARS_AT_MOST:
        return _distribution(values, missed, top, title, unit_text, limit, scale)
    width, height, left = 1000, 180, 56
    step = (width - left) / max(1, len(values))
    parts = _frame(width, height, left, top)
    for i, ((number, unit, _), value) in enumerate(zip(ordered, values)):
        x = left + i * step
        where = os.path.basename(unit.name if unit.sensor is None else unit.name.rsplit("/", 1)[0])
        name = html.escape(where if unit.sensor is None else where + "/" + unit.sensor)
        if math.isnan(value):
            parts.append('<text x="%.1f" y="%d" fill="#b00020">?</text>' % (x + step / 2 - 3, height - 4))
        else:
            h = height * value / top
            colour = "#c2453a" if missed[i] else "#4a78c2"
            parts.append('<rect x="%.1f" y="%.1f" width="%.1f" height="%.1f" fill="%s"><title>%d %s: %s</title>'
                         '</rect>' % (x + 1, height - h, max(1.0, step - 2), h, colour, number, name, "%.6g" % value))
        if len(values) <= 40:
            parts.append('<text x="%.1f" y="%d" text-anchor="middle">%d</text>' % (x + step / 2, height + 16, number))
    if limit is not None:
        y = height - height * limit * scale / top
        parts.append('<line x1="%d" x2="%d" y1="%.1f" y2="%.1f" stroke="#b00020" stroke-dasharray="6,4"/>'
                     % (left, width, y, y))
    parts.append('<text x="%d" y="%d">%s, %s, by recording, the failing first (numbered as in fleet.csv)%s</text>'
                 '</g></svg>' % (left, height + 34, html.escape(title), html.escape(unit_text),
                                 ", in red where it misses its limit" if limit is not None else ""))
    return "".join(parts)


def _frame(width, height, left, top):
    # Drawn 12 pixels down, so the top label has room; five levels of the figure on the left.
    parts = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d"><g transform="translate(0,12)">'
             % (width, height + 52)]
    for k in range(5):
        y = height - height * k / 4
        parts.append('<line x1="%d" x2="%d" y1="%.1f" y2="%.1f" stroke="#ddd"/>' % (left, width, y, y))
        parts.append('<text x="%d" y="%.1f" text-anchor="end">%.3g</text>' % (left - 4, y + 4, top * k / 4))
    return parts


def _distribution(values, missed, top, title, unit_text, limit, scale, bins=50):
    """Recordings counted in `bins` ranges of the figure from 0 to top, within the limit in blue and
    missing it in red stacked above; the limit as an upright line; recordings with no figure said in
    words."""
    width, height, left = 1000, 180, 56
    passing, failing = [0] * bins, [0] * bins
    for value, misses in zip(values, missed):
        if not math.isnan(value):
            (failing if misses else passing)[min(bins - 1, int(value / top * bins))] += 1
    most = max(p + f for p, f in zip(passing, failing)) or 1
    parts = _frame(width, height, left, most)
    step = (width - left) / bins
    for i in range(bins):
        x, low, high = left + i * step, top * i / bins, top * (i + 1) / bins
        y = height
        for count, colour, kind in ((passing[i], "#4a78c2", "within the limit"),
                                    (failing[i], "#c2453a", "missing the limit")):
            if count:
                h = height * count / most
                y -= h
                parts.append('<rect x="%.1f" y="%.1f" width="%.1f" height="%.1f" fill="%s"><title>%d %s with %.4g '
                             'to %.4g</title></rect>' % (x + 1, y, step - 2, h, colour, count, kind, low, high))
    for k in range(6):  # the last label ends at the right edge, not beyond it
        parts.append('<text x="%.1f" y="%d" text-anchor="%s">%.3g</text>'
                     % (left + (width - left) * k / 5, height + 16, "end" if k == 5 else "middle", top * k / 5))
    if limit is not None:
        x = left + (width - left) * limit * scale / top
        parts.append('<line x1="%.1f" x2="%.1f" y1="0" y2="%d" stroke="#b00020" stroke-dasharray="6,4"/>'
                     % (x, x, height))
    unknown = sum(math.isnan(v) for v in values)
    parts.append('<text x="%d" y="%d">%s, %s: how many recordings of %d fall in each range, those missing the '
                 'limit in red%s</text></g></svg>' % (left, height + 34, html.escape(title), html.escape(unit_text), len(values),
                                        "; %d with no figure" % unknown if unknown else ""))
    return "".join(parts)


def page(units, fleet, out, limits, history=""):
    failing = [u for u in units if not u.passed]
    figures = fleet.figures() if fleet.frames > 0 else None
    said = []
    for name, text in (("max_median_noise", "median noise at most %g"), ("max_p90_noise", "p90 noise at most %g"),
                       ("min_fill", "fill rate at least %g")):
        if limits.get(name) is not None:
            said.append(text % limits[name])
    parts = ["<!DOCTYPE html><html><head><meta charset='utf-8'><title>Fleet report</title><style>%s</style></head>"
             "<body><h1>Fleet report</h1>" % STYLE]
    parts.append("<p>%d recording%s, %d failing%s. Figures per recording as rangeview-report gives them, on the raw "
                 "distances (0 is no measurement); a damaged recording counts its whole frames before the damage "
                 "and fails. Click a heading to sort.</p>"
                 % (len(units), "" if len(units) == 1 else "s", len(failing),
                    " (limits: %s)" % ", ".join(said) if said else ""))
    rows = [unit.row() for unit in units]  # each unit's figures, computed once
    # The charts first: a table of thousands of rows below them.
    parts.append("<h2>Median noise</h2>")
    parts.append(_chart(units, rows, "median_noise", "median noise", "sensor unit", limits.get("max_median_noise"),
                        at_most=True))
    parts.append("<h2>Fill rate</h2>")
    parts.append(_chart(units, rows, "fill_rate", "fill rate", "percent of pixels and frames",
                        limits.get("min_fill"), at_most=False, scale=100.0))
    if figures is not None:
        parts.append("<h2>The fleet together</h2><p>%d frames of %d recordings: median noise %s, p90 noise %s, "
                     "fill rate %.2f%%, mean distance %s (summary.csv, report.html).</p>"
                     % (fleet.frames, sum(1 for u in units if u.frames > 0),
                        _shown(figures["median_noise"], "%.3f"), _shown(figures["p90_noise"], "%.3f"),
                        100 * figures["fill_rate"], _shown(figures["mean_distance"], "%.1f")))
        for title, name in MAPS:
            with open(os.path.join(out, name), "rb") as picture:
                data = base64.b64encode(picture.read()).decode("ascii")
            parts.append("<h2>%s</h2><img alt='%s' src='data:image/png;base64,%s'>" % (title, title, data))
    parts.append(history)  # each unit's earlier runs (_fleet_history.page_section), when kept
    parts.append("<h2>Recordings</h2>")
    parts.append(_table(units, rows))
    parts.append("<script>%s</script></body></html>\n" % SCRIPT)
    return "".join(parts)


def _shown(value, form):
    return "none" if math.isnan(value) else form % value
