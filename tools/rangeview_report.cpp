// rangeview-report: the sensor's quality from a recording, per pixel over
// all frames, on the raw distances as the sensor measured them (a 0 is no
// measurement and is left out of mean and noise): mean distance, temporal
// standard deviation (noise), fill rate and mean amplitude, as 16-bit
// images with a stated scale, false-colour pictures with a colour bar,
// summary.csv, histogram.csv and one self-contained report.html.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>

#include "platform/console.h"
#include "platform/files.h"
#include "cli/command_line.h"
#include "cli/open_failure.h"
#include "recording/open_recording.h"
#include "report/pixel_stats.h"
#include "report/report_figures.h"
#include "report/report_pages.h"
#include "report/report_times.h"
#include "report/source_stats.h"
#include "cli/stop_signals.h"
#include "output/whole_file.h"
#include "record/record_naming.h"

namespace {

// The parsed command line. first and last are frame numbers counted from 1; last 0 means up to the
// recording's final frame, which main resolves against the frame count.
struct ReportOptions {
  const char *input = nullptr;
  std::string sensor;  // a store's
  std::string outDir;
  long first = 1, last = 0;
  Thresholds limits;  // for a test rig
};

// Printed to standard output; parse calls it for --help or -h and then exits with status 0.
void usage() {
  printf(
      "Usage: rangeview-report RECORD --out DIR [--first N] [--last M]\n"
      "Per pixel over the frames of a recording, on the raw distances (0 is no measurement):\n"
      "  mean_distance.png      mean distance, 16-bit, in the sensor's unit, rounded half up; 0 where\n"
      "                         no distance was measured\n"
      "  noise_x100.png         temporal standard deviation, 16-bit, in hundredths of the unit; 0 is a pixel\n"
      "                         that never changed, 65535 no figure (fewer than two distances), and noise\n"
      "                         above 655.34 is clipped to 65534 (the report says how many pixels)\n"
      "  fill_rate_x10000.png   share of frames with a distance, 16-bit, in ten-thousandths\n"
      "  mean_amplitude.png     mean amplitude, 16-bit\n"
      "  *_colour.png           the same in false colour with a colour bar\n"
      "  summary.csv            frames, median_noise, p90_noise, fill_rate, mean_distance, ...; the median\n"
      "                         and 90th percentile over the pixels interpolate linearly between the closest\n"
      "                         ranks (numpy's default); a figure that cannot be had is left empty\n"
      "  histogram.csv          how often each raw distance was measured\n"
      "  report.html            all of it in one self-contained page\n"
      "  --first N, --last M    frames N to M only (numbered from 1)\n"
      "  --sensor NAME          the sensor of a Zarr store that holds several, or name its folder,\n"
      "                         STORE.zarr/NAME (RECORD may be a store; a timed one adds start_utc,\n"
      "                         duration_s and frames_probably_lost)\n"
      "  --max-median-noise X, --max-p90-noise X, --min-fill F\n"
      "                         acceptance: after the summary, PASS, or FAIL with the figures that miss\n"
      "                         (a figure that cannot be had misses), and status 1 on FAIL\n"
      "  -h, --help             this text\n"
      "  --version              the version\n"
      "Status 0 when the report is written (and passes the thresholds given), 1 when the recording is\n"
      "damaged or fails a threshold or a file cannot be written, 2 on a wrong command line.\n");
}

// Walks the arguments once, in order, so an option given twice keeps its later value. Anything
// that is not a known option is offered to takeRecordFile as the recording. --first and --last are
// taken in 1 to 999999999.
ReportOptions parse(int argc, char **argv) {
  ReportOptions options;
  CommandLine line = {"rangeview-report", argc, argv};
  while (const char *argument = nextArgument(line)) {
    // Once operandsOnly is set, arg is empty, so even an argument spelled like an option goes to
    // takeRecordFile.
    const std::string arg = line.operandsOnly ? "" : argument;  // past "--" a file, whatever its name
    if (arg.empty()) takeRecordFile(line, argument, &options.input);
    else if (arg == "--help" || arg == "-h") { usage(); exit(0); }
    else if (arg == "--version") printVersion(line);
    else if (arg == "--out") options.outDir = optionValue(line, "--out");
    else if (arg == "--sensor") options.sensor = optionValue(line, "--sensor");
    else if (arg == "--first") options.first = wholeNumber(line, "--first", optionValue(line, "--first"), 1, 999999999);
    else if (arg == "--last") options.last = wholeNumber(line, "--last", optionValue(line, "--last"), 1, 999999999);
    else if (arg == "--max-median-noise")
      options.limits.maxMedianNoise = positiveNumber(line, "--max-median-noise", optionValue(line, "--max-median-noise"));
    else if (arg == "--max-p90-noise")
      options.limits.maxP90Noise = positiveNumber(line, "--max-p90-noise", optionValue(line, "--max-p90-noise"));
    else if (arg == "--min-fill") options.limits.minFill = shareOf(line, "--min-fill", optionValue(line, "--min-fill"));
    else takeRecordFile(line, argument, &options.input);
  }
  // Runs after the loop, so the checks see the whole command line, whatever the order of the
  // options.
  checkRecordArguments(line, options.input, !options.outDir.empty(), options.first, options.last);
  return options;
}

// Returns 1 so callers can end main with return fail(...); the name is passed through printable
// before it is printed.
int fail(const std::string &what, const std::string &reason) {
  fprintf(stderr, "rangeview-report: %s: %s\n", printable(what).c_str(), reason.c_str());
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  useUtf8Arguments(&argc, &argv);
  prepareConsoleText();
  const ReportOptions options = parse(argc, argv);
  stopAtSignals();
  static PixelStats stats;  // too large for the stack
  const OpenedRecording opened = openRecording(options.input, options.sensor);
  if (!opened.source) return openFailure("rangeview-report", options.input, opened);
  const FrameSource &source = *opened.source;
  // The report's rule: the frames asked for, up to the first damage of the
  // recording (one past the last frame asked for does not count).
  const SourceFault found = source.damage();
  // Zero-based index of the first frame: --first 3 gives start 2.
  const long start = options.first - 1;
  // Exclusive zero-based end, clamped to the frame count: --last 500 on a 300-frame recording
  // gives 300, so --first 3 reads indices 2 to 299.
  const long last = options.last != 0 ? std::min(options.last, source.frameCount()) : source.frameCount();
  // Damage counts when its frame index lies inside the range, or at any index when the range runs
  // to the recording's end. With 300 frames, --last 100 and damage at index 100, it does not
  // count; without --last, damage at index 300 does.
  const bool damageCounts = !found.text.empty() && found.frame >= 0 && (found.frame < last || last == source.frameCount());
  SourceFault fault;
  // When the damage counts, reading ends before the damaged frame. The lambda lets the summing end
  // once a stop signal has arrived.
  sumSourceFrames(source, start, damageCounts ? std::min(last, found.frame) : last, stats, fault,
                  [] { return stopSignal != 0; });
  // A read error is fatal only when no stop was asked for; an interrupted run goes on to the
  // interruption message below.
  if (!stopSignal && fault.io) return fail(std::string("cannot read ") + options.input, fault.text);
  // A fault met while summing takes precedence. Only without one does the damage found beforehand
  // become the fault that ends the frames.
  if (fault.text.empty() && damageCounts) fault = found;
  const std::string damage = faultWords(fault, 1);  // what ends the frames
  const std::string damagePlace = faultPlace(options.input, fault);
  // One-based number of the last frame summed: start 2 with 10 frames gives 12. It is 0 when none
  // was summed, and then, with no damage, it becomes the frame count, so the checks below can tell
  // an empty recording from an empty range.
  long number = stats.frames > 0 ? start + (long)stats.frames : 0;
  if (number == 0 && damage.empty()) number = source.frameCount();
  const RecordingTimes times = reportedTimes(source, start, start + (long)stats.frames);
  // Checked only after reading, so an interrupted run writes no file and creates no output folder.
  if (stopSignal) {
    fprintf(stderr, "rangeview-report: interrupted after %lld frame%s; no report written\n", (long long)stats.frames,
            stats.frames == 1 ? "" : "s");
    return stopStatus();
  }
  // Damage after at least one whole frame only warns. The report is still written, but the final
  // status becomes 1.
  if (!damage.empty()) {
    if (stats.frames == 0) return fail(damagePlace, damage + "; no whole frame before it to report");
    fprintf(stderr, "rangeview-report: %s: %s; the report covers the %lld whole frame%s before it\n",
            printable(damagePlace).c_str(), damage.c_str(), (long long)stats.frames, stats.frames == 1 ? "" : "s");
  }
  if (number == 0) return fail(std::string("no frames in ") + options.input, "the file holds no frame block");
  // Reached when the recording holds frames but none was summed; the message gives the count taken
  // from number.
  if (stats.frames == 0) return fail("no frames reported", "the file has " + std::to_string(number) + " frames");
  // A single frame still gives a report; only the noise figure is missing.
  if (stats.frames == 1)
    fprintf(stderr, "rangeview-report: noise needs at least two frames; %s gives one, so no noise figure\n",
            printable(options.input).c_str());

  std::string folderReason;
  // The folder is made only after every check on the recording has passed, so a run that fails
  // earlier leaves no folder behind.
  OutputFolder outDir = makeOutputFolder(options.outDir, folderReason);
  if (!folderReason.empty()) return fail("cannot create " + options.outDir, folderReason);
  // Computed once and shared by the written files, the printed summary and the threshold check.
  const ReportFigures figures = computeFigures(stats);
  std::string failedPath, reason;
  if (!writeReportFiles(stats, figures, options.outDir, options.input, failedPath, reason, times))
    return fail("cannot write " + failedPath, reason);
  // The summary goes to standard output only after every file has been written.
  printf("%s", summaryCsv(stats, figures, times).c_str());
  // The thresholds given: "PASS", or "FAIL:" and each figure that misses.
  const std::string missed = missedThresholds(options.limits, figures);
  // PASS or FAIL is printed only when at least one threshold was given.
  if (options.limits.any()) printf("%s\n", missed.empty() ? "PASS" : ("FAIL: " + missed).c_str());
  // Status 1 also when the report was written but damage cut the frames short.
  return damage.empty() && missed.empty() ? 0 : 1;
}
