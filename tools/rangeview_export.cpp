// rangeview-export: turns a record file into standard formats, one file per
// frame: 16-bit PNG of the undistorted and raw distances, point clouds of the
// undistorted distances (PLY, PCD), and CSV. The record file is read frame
// by frame; every output is written under a temporary name and renamed into
// place only when complete, so a full disk, an error or Ctrl-C never leaves
// a damaged or empty output file.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/utc_time.h"
#include "recording/open_recording.h"
#include "cli/command_line.h"
#include "cli/open_failure.h"
#include "cli/pose_option.h"
#include "export/rig_export.h"
#include "export/export_progress.h"
#include "export/frame_files.h"
#include "cli/stop_signals.h"
#include "output/whole_file.h"

namespace {

// Holds the export's choices on top of the inherited output formats, folder and colours. `first`
// and `last` are 1-based frame numbers, so --first 1 means the file's first frame.
struct ExportOptions : FrameFileFormats {
  const char *input = nullptr;
  std::string sensor;  // a store's
  bool force = false;
  long first = 1, last = 0;  // frame numbers as in the output names; last 0: to the end
  std::vector<NamedPose> poses;  // a rig's
};

void usage(FILE *to) {
  fprintf(to,
          "Usage: rangeview-export FILE --out DIR [--png] [--ply] [--pcd] [--csv] [--first N] [--last M] [--force]\n"
          "       [--range MIN:MAX]\n"
          "Writes each frame of a record file to DIR, numbered from 000001:\n"
          "  --png      frame_NNNNNN_undistorted.png and frame_NNNNNN_raw.png, 16-bit, values unchanged\n"
          "  --ply      frame_NNNNNN.ply, the undistorted distances as points in the sensor's unit\n"
          "             (sensor at the origin looking along +z, y up), pixels without distance left out\n"
          "  --pcd      frame_NNNNNN.pcd, the same points in PCL's binary PCD format\n"
          "  --csv      frame_NNNNNN.csv, one line per pixel: row,column,undistorted,amplitude,raw\n"
          "Without a format option, --png and --ply.\n"
          "  --first N  start at frame N (default 1)\n"
          "  --last M   end after frame M (default: the last frame)\n"
          "  --force    replace frame files already in DIR (otherwise they are left and the export refused)\n"
          "  --range MIN:MAX  the points' colour ramp over distances MIN to MAX (default 0:300, the viewer's)\n"
          "  --sensor NAME  the sensor of a Zarr store that holds several, or name its folder, STORE.zarr/NAME\n"
          "             (FILE may be a store; a timed one adds each frame's UTC time: a CSV column, a PLY\n"
          "             and PCD header comment)\n"
          "A store of several sensors without --sensor is a rig: each rig frame (a frame of its first\n"
          "sensor by name, and each other sensor's frame nearest in time, within its median gap) goes to\n"
          "DIR/frame_NNNNNN.ply and .pcd as one cloud, each sensor's points placed by its pose and keeping\n"
          "its index (sensors in name order, from 0) as the property `sensor`, and each sensor's own frame\n"
          "to DIR/NAME/ as it would be exported alone. Poses are the ones the store keeps (rangeview-record\n"
          "--pose), or the ones given here:\n"
          "%s"
          "  -h, --help this text\n"
          "  --version  the version\n"
          "Progress is shown on a terminal only. Status 0 when every frame was exported, 1 on any\n"
          "failure (one line names the file and the reason), 2 on a wrong command line, 130 on Ctrl-C.\n",
          kPoseHelp);
}

void parse(int argc, char **argv, ExportOptions &options) {
  CommandLine line = {"rangeview-export", argc, argv};
  // --first and --last are both bounded to 1..999999999 by `wholeNumber`.
  const long kMaxFrame = 999999999;
  while (const char *argument = nextArgument(line)) {
    const std::string arg = line.operandsOnly ? "" : argument;  // past "--" a file, whatever its name
    // After "--" every argument, even one such as "-x", is handed to `takeRecordFile` as the
    // input.
    if (arg.empty()) takeRecordFile(line, argument, &options.input);
    else if (arg == "--help" || arg == "-h") { usage(stdout); exit(0); }
    else if (arg == "--version") printVersion(line);
    else if (arg == "--out") options.outDir = optionValue(line, "--out");
    else if (arg == "--png") options.png = true;
    else if (arg == "--ply") options.ply = true;
    else if (arg == "--pcd") options.pcd = true;
    else if (arg == "--csv") options.csv = true;
    else if (arg == "--force") options.force = true;
    else if (arg == "--range") distanceRange(line, "--range", optionValue(line, "--range"), &options.colors.low, &options.colors.high);
    else if (arg == "--sensor") options.sensor = optionValue(line, "--sensor");
    else if (arg == "--pose") options.poses.push_back(poseOption(line, optionValue(line, "--pose"), options.poses));
    else if (arg == "--first") options.first = wholeNumber(line, "--first", optionValue(line, "--first"), 1, kMaxFrame);
    else if (arg == "--last") options.last = wholeNumber(line, "--last", optionValue(line, "--last"), 1, kMaxFrame);
    else takeRecordFile(line, argument, &options.input);
  }
  // `checkRecordArguments` is told whether --out was given, together with the first and last frame
  // numbers asked for.
  checkRecordArguments(line, options.input, !options.outDir.empty(), options.first, options.last);
  // With no format flag given, PNG and PLY are both turned on, as the usage text says.
  if (!options.png && !options.ply && !options.pcd && !options.csv) options.png = options.ply = true;
}


// Closes the progress display before printing the one failure line, then returns status 1 so
// callers can return it directly.
int fail(const std::string &what, const std::string &reason) {
  endProgress();
  fprintf(stderr, "rangeview-export: %s: %s\n", printable(what).c_str(), reason.c_str());
  return 1;
}

// Frame `number`'s files, counted in `files`; 0, or 1 after a line naming
// the file that could not be made.
int writeFrameFiles(const ExportOptions &options, long number, const RecordFrame &frame, const std::string &time,
                    long &files) {
  // All of the frame's files are encoded in memory first. A non-empty `failedPath` means an
  // encoder failed, and then nothing of this frame is written.
  std::string failedPath;
  const std::vector<Output> outputs = frameOutputs(options, number, frame, failedPath, time);
  if (!failedPath.empty()) return fail("cannot encode " + failedPath, "the image encoder failed");
  for (const Output &output : outputs) {
    std::string reason;
    // Each output is written whole, and replacing an existing file is allowed only with --force.
    // `files` counts the outputs already written, so a failure partway through a frame still
    // counts that frame's earlier files.
    if (!writeWholeFile(output.path, output.bytes.data(), output.bytes.size(), options.force, reason))
      return fail("cannot write " + output.path, reason);
    files++;
  }
  return 0;
}

// Frames first to last, each with its time when the recording has times.
// Only the frames asked for are judged: damage before --first does not
// keep a whole frame after it from being exported, and a frame that cannot
// be read ends the export with the place and what is wrong.
int exportFrames(const ExportOptions &options, const FrameSource &source) {
  // Damage found in the whole source is kept aside here. It is consulted only after the loop, and
  // only when the export ran to the end.
  const SourceFault found = source.damage();
  // The end frame is clamped to the file. With 30 frames, --last 50 gives 30 and --last 0 gives
  // 30.
  const long last = options.last != 0 ? std::min(options.last, source.frameCount()) : source.frameCount();
  // The progress total is the number of frames asked for: --first 5 on 30 frames gives 26. If
  // --first is past the end, the loop below never runs.
  startProgress(last - options.first + 1);
  // One frame object in static storage is refilled by every `readFrame` call.
  static RecordFrame frame;
  long exported = 0, files = 0;
  SourceFault fault;
  // The stop signal is checked before each frame, so Ctrl-C ends the export between frames and
  // never inside one.
  for (long number = options.first; number <= last && !stopSignal; number++) {
    int64_t at = 0;
    // Frame numbers are 1-based but the source is 0-based, hence number - 1. A timed source also
    // reads the one-frame time range [number-1, number) into `at`. Either failure fills `fault`
    // and leaves the loop.
    if (!source.readFrame(number - 1, frame, fault) ||
        (source.timed() && !source.readTimes(number - 1, number, &at, fault)))
      break;
    // A timed frame's UTC time is the recording's origin plus the frame's microsecond offset. An
    // untimed source gives an empty string.
    const std::string time = source.timed() ? isoUtc(source.originUtcUs() + at) : "";
    // The first write or encode failure ends the export at once, without the summary line.
    if (const int status = writeFrameFiles(options, number, frame, time, files)) return status;
    exported++;
    showProgress(exported);
  }
  endProgress();
  // An interrupted export reports how many frames got out and returns `stopStatus()`, which the
  // usage text gives as 130.
  if (stopSignal) {
    fprintf(stderr, "rangeview-export: interrupted after %ld frame%s\n", exported, exported == 1 ? "" : "s");
    return stopStatus();
  }
  // A read failure of the input itself is reported as a plain "cannot read" rather than as damage.
  if (fault.io) return fail(std::string("cannot read ") + options.input, fault.text);
  // Damage past the last whole frame ends an export that went to the end.
  if (fault.text.empty() && found.frame == source.frameCount() && last == source.frameCount() &&
      (options.last == 0 || options.last > last))
    fault = found;
  if (!fault.text.empty()) {
    // The summary of what did get out is printed before the damage line, unless the file had no
    // frames and nothing was exported.
    if (exported > 0 || source.frameCount() > 0)
      printf("exported %ld frame%s of %s to %s: %ld files\n", exported, exported == 1 ? "" : "s",
             printable(options.input).c_str(), printable(options.outDir).c_str(), files);
    const std::string place = faultPlace(options.input, fault);
    fprintf(stderr, "rangeview-export: %s: %s\n", printable(place).c_str(), faultWords(fault, 1).c_str());
    return 1;
  }
  // A source without a single frame and without a fault is still a failure.
  if (source.frameCount() == 0) return fail(std::string("no frames in ") + options.input, "the file holds no frame block");
  // Frames exist but none fell in the range, as with --first 40 on a 30-frame file.
  if (exported == 0) return fail("no frames exported", "the file has " + std::to_string(source.frameCount()) + " frames");
  printf("exported %ld frame%s of %s to %s: %ld files\n", exported, exported == 1 ? "" : "s",
         printable(options.input).c_str(), printable(options.outDir).c_str(), files);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  useUtf8Arguments(&argc, &argv);
  prepareConsoleText();
  ExportOptions options;
  parse(argc, argv, options);
  stopAtSignals();

  const OpenedRecording opened = openRecording(options.input, options.sensor);
  // A store of several sensors opened without --sensor is exported as a rig. `rig.formats =
  // options` copies only the `FrameFileFormats` part of the options, so the input, force flag,
  // range and poses are copied one by one.
  if (opened.error == OpenError::kChooseSensor && options.sensor.empty()) {
    RigExport rig;
    rig.formats = options;
    rig.input = options.input;
    rig.force = options.force;
    rig.first = options.first;
    rig.last = options.last;
    for (const NamedPose &pose : options.poses) rig.poses.emplace_back(pose.name, pose.pose);
    return exportRig(rig, "rangeview-export");
  }
  // When no source was opened, `openFailure` reports why and gives the status.
  if (!opened.source) return openFailure("rangeview-export", options.input, opened);
  // --pose places a rig's sensors, so it is refused with status 2 for a single sensor's recording.
  if (!options.poses.empty()) {
    fprintf(stderr, "rangeview-export: --pose places a rig's sensors: %s is one sensor's recording\n",
            printable(options.input).c_str());
    return 2;
  }
  std::string folderReason;
  // The output folder is made before the existing-file check, because that check lists the folder.
  OutputFolder outDir = makeOutputFolder(options.outDir, folderReason);
  if (!folderReason.empty()) return fail("cannot create " + options.outDir, folderReason);
  // Without --force, the first frame file in the range that already exists refuses the whole
  // export before any frame is written. A folder that cannot be listed also refuses it, and the
  // message points to --force.
  if (!options.force) {
    std::string taken, reason;
    if (!firstFileToReplace(options, options.first, options.last, taken, reason))
      return fail("cannot list " + options.outDir, reason + " (--force writes without looking)");
    if (!taken.empty()) return fail(taken, "exists already (--force replaces frame files)");
  }
  return exportFrames(options, *opened.source);
}
