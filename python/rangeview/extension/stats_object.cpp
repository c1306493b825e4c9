/*
 * Binds the report's per-pixel accumulator to Python as rangeview.Stats, together with the module
 * functions stats, _part_stats and _write_whole_file. A Stats pairs a PixelStats with the fault
 * that ended its frames. stats() fills one from an open Recording under a ReadTicket, and
 * _part_stats fills one from a part it opens itself; both sum with the GIL released. Accumulators
 * join through mergeStats, carrying the earlier fault, and they pickle as (bytes, fault). Figures,
 * CSV text, the missed-limits line and the report files all come from computeFigures over the same
 * sums.
 */
#include "python/rangeview/extension/gil.h"
#include "python/rangeview/extension/stats_object.h"

#include <cerrno>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

#include "output/whole_file.h"
#include "python/rangeview/extension/recording_object.h"
#include "report/pixel_stats.h"
#include "report/report_figures.h"
#include "report/report_pages.h"
#include "report/report_times.h"
#include "report/source_stats.h"

namespace {

// A Stats can be moved but not copied, because of the unique_ptr. joined copies the sums by value
// into a fresh Stats instead. Because sums is made at construction, even a blank Stats has an
// accumulator to dereference.
struct Stats {
  std::unique_ptr<PixelStats> sums = std::make_unique<PixelStats>();
  // Damage that ended the frames summed (a partial accumulator): line and words.
  Fault fault;
};

py::object faultObject(const Stats &stats) { return faultTuple(stats.fault); }

// The ticket is taken before frameRange, so a closed recording is refused before its frame count
// is used, and close() waits until this returns. frameRange clamps the range like a Python slice:
// with 100 frames, start=-10 and no stop give [90, 100), and a stop before start gives an empty
// range.
Stats statsOf(Recording &recording, long start, std::optional<long> stop, bool partial) {
  ReadTicket ticket(recording);
  long end;
  std::tie(start, end) = frameRange(recording, start, stop);
  Stats stats;
  if (start == end) return stats;  // no frame: as read() gives an empty array
  SourceFault fault;
  bool whole = true;
  {
    // Other threads run while frames are summed. sumSourceFrames returns false when it stops early
    // on an interrupt, with the Python error already set.
    GilFree released;
    whole = sumSourceFrames(*recording.source, start, end, *stats.sums, fault, interruptedWithoutGil);
  }
  if (!whole) throw py::error_already_set();  // Ctrl-C
  if (!fault.text.empty()) {
    // Damage raises without partial, or when the file changed since its frames were found.
    // Otherwise it is also kept in the recording's fault (earliest line wins), and the accumulator
    // of the frames before the damage is returned with its own fault set.
    if (!partial || fault.changed) raiseSourceFault(recording, fault);
    noteFault(recording, fault.line, faultWords(fault, 0));
    stats.fault = std::make_pair(fault.line, faultWords(fault, 0));
  }
  return stats;
}

// A part of a recording as Recording._parts gave it: the accumulator of its
// whole frames before any damage, the damage in `fault`. A task of the
// fleet reads its frames this way, opening the recording where the part
// begins.
Stats partStats(const py::object &path, const std::optional<std::string> &sensor, const py::tuple &given) {
  // A part is a 3-tuple: the first frame, the frame count and a 64-bit third value passed on in
  // FrameSource::Part. A wrong type in any slot raises from its cast.
  if (given.size() != 3) throw py::value_error("a part is (first, count, place)");
  const FrameSource::Part part{given[0].cast<long>(), given[1].cast<long>(), given[2].cast<int64_t>()};
  if (part.first < 0 || part.count < 0) throw py::value_error("a part's frames cannot be negative");
  // This opens its own source for the part, so no Recording and no ReadTicket are involved, and no
  // recording's fault is updated.
  const OpenedRecording opened = openForTask(path, sensor, &part);
  Stats stats;
  SourceFault fault;
  bool whole;
  {
    GilFree released;
    // Frames are read in order over [first, first + count), the part's own frames only.
    whole = sumFramesInOrder(*opened.source, part.first, part.first + part.count, *stats.sums, fault,
                             interruptedWithoutGil);
  }
  if (!whole) throw py::error_already_set();  // Ctrl-C
  // An I/O failure raises OSError with EIO naming the path. Other damage never raises here: it
  // only ends the accumulator, as partial=True does for stats().
  if (fault.io) raiseOSError(EIO, path, fault.text.c_str());
  if (!fault.text.empty()) stats.fault = std::make_pair(fault.line, faultWords(fault, 0));
  return stats;
}

// a + b: b's frames come after a's. Frames after damage that ended a's
// would be counted as if nothing had been lost between: refused, unless
// asked for (merge(..., across_damage=True)).
Stats joined(const Stats &a, const Stats &b, bool acrossDamage) {
  // Example: a ended by damage, b holding 10 frames, raises unless acrossDamage. If b has no
  // frames, the join goes ahead, since nothing is counted after the damage.
  if (a.fault && b.sums->frames > 0 && !acrossDamage)
    throw py::value_error("adds frames after the damage that ended the first accumulator (" +
                          py::repr(faultTuple(a.fault)).cast<std::string>() +
                          "); merge(other, across_damage=True) adds them anyway");
  Stats out;
  *out.sums = *a.sums;
  mergeStats(*out.sums, *b.sums);
  // When both have a fault, a's is kept, because a's frames come first.
  out.fault = a.fault ? a.fault : b.fault;
  return out;
}

// Copies a per-pixel vector row by row into a fresh (24, 320) float64 array. The vector is copied
// in full, so it holds one value per pixel.
py::array_t<double> mapOf(const std::vector<double> &values) {
  py::array_t<double> out({(py::ssize_t)kRecordHeight, (py::ssize_t)kRecordWidth});
  std::copy(values.begin(), values.end(), out.mutable_data());
  return out;
}

py::dict figuresOf(const Stats &stats) {
  // Figures are computed once, so every map and scalar in the dict comes from the same
  // computation.
  const ReportFigures f = computeFigures(*stats.sums);
  py::dict maps;
  maps["mean_distance"] = mapOf(f.meanDistance);
  maps["noise"] = mapOf(f.noise);
  maps["fill_rate"] = mapOf(f.fillRate);
  maps["mean_amplitude"] = mapOf(f.meanAmplitude);
  py::array_t<uint16_t> rounded({(py::ssize_t)kRecordHeight, (py::ssize_t)kRecordWidth});
  std::copy(f.meanDistance16.begin(), f.meanDistance16.end(), rounded.mutable_data());
  maps["mean_distance_rounded"] = rounded;
  // The histogram's length is taken from the accumulator itself, and its counts are copied into an
  // int64 array.
  py::array_t<int64_t> histogram((py::ssize_t)stats.sums->histogram.size());
  std::copy(stats.sums->histogram.begin(), stats.sums->histogram.end(), histogram.mutable_data());
  py::dict out;
  out["frames"] = stats.sums->frames;
  out["pixels"] = kPixels;
  out["pixels_with_noise"] = f.pixelsWithNoise;
  out["median_noise"] = f.medianNoise;
  out["p90_noise"] = f.p90Noise;
  out["fill_rate"] = f.fillRate_;
  out["mean_distance"] = f.meanDistance_;
  out["mean_amplitude"] = f.meanAmplitude_;
  out["maps"] = maps;
  out["histogram"] = histogram;
  return out;
}

// A limit given as None becomes NaN, the value Thresholds receives for a limit not asked for.
double limitOf(const std::optional<double> &value) { return value ? *value : NAN; }

std::string missedOf(const Stats &stats, std::optional<double> maxMedianNoise, std::optional<double> maxP90Noise,
                     std::optional<double> minFill) {
  Thresholds limits;
  limits.maxMedianNoise = limitOf(maxMedianNoise);
  limits.maxP90Noise = limitOf(maxP90Noise);
  limits.minFill = limitOf(minFill);
  return missedThresholds(limits, computeFigures(*stats.sums));
}

// A timed recording's fields as summary.csv wrote them (a dict of the three), or none.
RecordingTimes timesArgument(const py::object &given) {
  // None gives default RecordingTimes. Otherwise the dict must have exactly the three keys, each
  // cast to text. A different key count, a missing key, or text that timesFromFields rejects
  // raises ValueError.
  RecordingTimes times;
  if (given.is_none()) return times;
  const py::dict fields = given.cast<py::dict>();
  if (fields.size() != 3 || !fields.contains("start_utc") || !fields.contains("duration_s") ||
      !fields.contains("frames_probably_lost"))
    throw py::value_error("times takes start_utc, duration_s and frames_probably_lost");
  const TimeFields text{fields["start_utc"].cast<std::string>(), fields["duration_s"].cast<std::string>(),
                        fields["frames_probably_lost"].cast<std::string>()};
  if (!timesFromFields(text, times)) throw py::value_error("times are not as summary.csv writes them");
  return times;
}

void writeReport(const Stats &stats, const py::object &folder, const std::string &source, const py::object &given) {
  // Times are parsed and the path converted while the GIL is held, since both touch Python
  // objects.
  const RecordingTimes times = timesArgument(given);
  const std::string path = fileSystemPath(folder);
  std::string failedPath, reason;
  int code = 0;
  {
    GilFree released;
    // The folder is made first. If that fails, no report file is written, and the error names the
    // folder as given.
    OutputFolder made = makeOutputFolder(path, reason, &code);
    if (!reason.empty()) failedPath = path;
    else writeReportFiles(*stats.sums, computeFigures(*stats.sums), path, source, failedPath, reason, times, &code);
  }
  // A failure inside writeReportFiles names the file in failedPath, which is turned back into a
  // Python path with os.fsdecode. A zero code becomes EIO.
  if (!reason.empty()) raiseOSError(code ? code : EIO, failedPath == path ? folder : py::module_::import("os").attr("fsdecode")(py::bytes(failedPath)),
                 reason.c_str());
}

// A file whole or not at all, as the report's own files are written.
void writeFileWhole(const py::object &file, const py::bytes &data) {
  const std::string path = fileSystemPath(file);
  // The bytes are copied into a std::string while the GIL is held, so the write reads no Python
  // object once the GIL is released.
  const std::string bytes = data;
  std::string reason;
  int code = 0;
  bool written;
  {
    GilFree released;
    written = writeWholeFile(path, bytes.data(), bytes.size(), true, reason, false, &code);
  }
  // A zero code becomes EIO, so an OSError always carries an errno.
  if (!written) raiseOSError(code ? code : EIO, file, reason.c_str());
}

py::tuple statsState(const Stats &stats) {
  // Produces (serialized sums, fault), the exact pair statsFromState takes back.
  return py::make_tuple(py::bytes(statsToBytes(*stats.sums)), faultObject(stats));
}

Stats statsFromState(const py::tuple &state) {
  Stats stats;
  // Raises ValueError for any tuple size but 2, or for bytes statsFromBytes rejects. The fault is
  // restored as it was pickled.
  if (state.size() != 2 || !statsFromBytes(state[0].cast<std::string>(), *stats.sums))
    throw py::value_error("not the state of a pickled Stats");
  stats.fault = faultFromTuple(state[1]);
  return stats;
}

}  // namespace

void bindStats(py::module_ &m) {
  py::class_<Stats> stats(m, "Stats",
                    "Per-pixel sums over frames of recordings, as exact integers: counts, sums and sums of squares\n"
                    "of the raw distances (0 is no measurement), amplitude sums, the distance histogram. a + b is\n"
                    "the accumulator of a's frames and b's, bit for bit; it pickles; figures() gives the numbers\n"
                    "rangeview-report writes.");
  blankNew<Stats>(stats);  // the accumulator of no frame
  // Takes no argument and leaves the blank accumulator as constructed.
  stats.def("__init__", [](Stats &) {}, "The accumulator of no frame.")
      .def_property_readonly("frames", [](const Stats &s) { return s.sums->frames; })
      .def_property_readonly("fault", &faultObject,
                             "None, or (line, words) of the damage that ended the frames (stats(..., partial=True)).")
      .def("__add__", [](const Stats &a, const Stats &b) { return joined(a, b, false); }, py::is_operator())
      .def("__radd__", [](const Stats &s, int zero) {
        // Accepting 0 lets sum() start from its default: sum([a, b]) computes 0 + a through this
        // method, then adds b. Any other int raises TypeError.
        if (zero != 0) throw py::type_error("only 0 and Stats add to a Stats");
        // Joining a blank accumulator with s copies s, fault included. A blank one has no fault,
        // so damage never blocks this join.
        return joined(Stats(), s, false);
      }, py::is_operator())
      .def("merge", &joined, py::arg("other"), py::kw_only(), py::arg("across_damage") = false,
           "self + other; with across_damage=True also when damage ended self's frames (its fault stays).")
      .def("__eq__", [](const Stats &a, const Stats &b) { return sameStats(*a.sums, *b.sums) && a.fault == b.fault; },
           py::is_operator())
      .def("figures", &figuresOf,
           "frames, pixels, pixels_with_noise, median_noise, p90_noise, fill_rate, mean_distance, mean_amplitude\n"
           "(NaN where there is no figure), maps (mean_distance, noise, fill_rate, mean_amplitude as (24, 320)\n"
           "float64, NaN where unknown; mean_distance_rounded as rangeview-report's uint16 picture) and\n"
           "histogram (count of each raw distance, int64 (65536,)).")
      .def("summary_csv", [](const Stats &s, const py::object &times) {
             // Computes the figures afresh on each call, from the sums as they stand.
             return summaryCsv(*s.sums, computeFigures(*s.sums), timesArgument(times));
           }, py::arg("times") = py::none(),
           "summary.csv as rangeview-report writes it; a timed recording's times (a dict of start_utc,\n"
           "duration_s and frames_probably_lost as text, from Recording._report_times) add their columns.")
      .def("histogram_csv", [](const Stats &s) { return histogramCsv(*s.sums); },
           "histogram.csv as rangeview-report writes it.")
      .def("missed", &missedOf, py::kw_only(), py::arg("max_median_noise") = py::none(),
           py::arg("max_p90_noise") = py::none(), py::arg("min_fill") = py::none(),
           "The figures that miss these limits, as rangeview-report's FAIL line names them; \"\" when all hold.")
      .def("write_report", &writeReport, py::arg("folder"), py::arg("source"), py::arg("times") = py::none(),
           "Writes rangeview-report's files (maps, pictures, summary.csv, histogram.csv, report.html naming\n"
           "source) into folder, made where missing; each file whole or not at all. times: as summary_csv's.")
      .def("__repr__", [](const Stats &s) {
        // The repr shows the frame count and the fault tuple, or None.
        return "<rangeview.Stats frames=" + std::to_string(s.sums->frames) +
               " fault=" + py::repr(faultObject(s)).cast<std::string>() + ">";
      })
      .def("__getstate__", &statsState);
  // Unpickling assigns a whole new Stats into the object, replacing its sums and fault.
  defineSetState(stats, [](Stats &into, const py::tuple &state) { into = statsFromState(state); });

  m.def("_write_whole_file", &writeFileWhole, py::arg("path"), py::arg("data"),
        "For the fleet's files: data written under a temporary name beside path, then renamed into place.");
  m.def("_part_stats", &partStats, py::arg("path"), py::arg("sensor"), py::arg("part"),
        "For the fleet's tasks: the accumulator of a part of a recording as Recording._parts gave it, opened\n"
        "where the part begins and ended by damage as stats(..., partial=True) is.");
  // Bound as a module function that takes the Recording as rec, not as a Recording method.
  m.def("stats", &statsOf, py::arg("rec"), py::arg("start") = 0, py::arg("stop") = py::none(), py::kw_only(),
        py::arg("partial") = false,
        "The accumulator of frames start to stop-1 of rec (negative counts from the end). A damaged frame raises\n"
        "RecordError; with partial=True the accumulator of the frames before it comes back, its fault set.");
}
