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
#include "record/record_reader.h"
#include "pipeline/frame_images.h"
#include "cli/command_line.h"
#include "export/export_progress.h"
#include "export/frame_files.h"
#include "cli/stop_signals.h"
#include "output/whole_file.h"
#ifdef RANGEVIEW_STORES
#include "store/store_layout.h"
#include "store/store_reader.h"
#endif

namespace {

struct ExportOptions : FrameFileFormats {
  const char *input = nullptr;
  std::string sensor;  // a store's
  bool force = false;
  long first = 1, last = 0;  // frame numbers as in the output names; last 0: to the end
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
          "  --sensor NAME  the sensor of a Zarr store that holds several (FILE may be a store; a timed one\n"
          "             adds each frame's UTC time: a CSV column, a PLY and PCD header comment)\n"
          "  -h, --help this text\n"
          "  --version  the version\n"
          "Progress is shown on a terminal only. Status 0 when every frame was exported, 1 on any\n"
          "failure (one line names the file and the reason), 2 on a wrong command line, 130 on Ctrl-C.\n");
}

void parse(int argc, char **argv, ExportOptions &options) {
  CommandLine line = {"rangeview-export", argc, argv};
  const long kMaxFrame = 999999999;
  while (const char *argument = nextArgument(line)) {
    const std::string arg = line.operandsOnly ? "" : argument;  // past "--" a file, whatever its name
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
    else if (arg == "--first") options.first = wholeNumber(line, "--first", optionValue(line, "--first"), 1, kMaxFrame);
    else if (arg == "--last") options.last = wholeNumber(line, "--last", optionValue(line, "--last"), 1, kMaxFrame);
    else takeRecordFile(line, argument, &options.input);
  }
  checkRecordArguments(line, options.input, !options.outDir.empty(), options.first, options.last);
  if (!options.png && !options.ply && !options.pcd && !options.csv) options.png = options.ply = true;
}


int fail(const std::string &what, const std::string &reason) {
  endProgress();
  fprintf(stderr, "rangeview-export: %s: %s\n", printable(what).c_str(), reason.c_str());
  return 1;
}

// Frame `number`'s files, counted in `files`; 0, or 1 after a line naming
// the file that could not be made.
int writeFrameFiles(const ExportOptions &options, long number, const RecordFrame &frame, const std::string &time,
                    long &files) {
  std::string failedPath;
  const std::vector<Output> outputs = frameOutputs(options, number, frame, failedPath, time);
  if (!failedPath.empty()) return fail("cannot encode " + failedPath, "the image encoder failed");
  for (const Output &output : outputs) {
    std::string reason;
    if (!writeWholeFile(output.path, output.bytes.data(), output.bytes.size(), options.force, reason))
      return fail("cannot write " + output.path, reason);
    files++;
  }
  return 0;
}

#ifdef RANGEVIEW_STORES
// Frames first to last of a store's sensor, each with its time when the
// store has times; a chunk that cannot be read ends the export as damage in
// a text file does.
int exportStore(const ExportOptions &options, const StoreReader &store) {
  const long last = options.last != 0 ? std::min(options.last, store.frameCount()) : store.frameCount();
  startProgressTotal(last - options.first + 1);
  static RecordFrame frame;
  long exported = 0, files = 0;
  SourceFault fault;
  bool damaged = false;
  for (long number = options.first; number <= last && !stopSignal; number++) {
    int64_t at = 0;
    if (!store.readFrame(number - 1, frame, fault) || (store.timed() && !store.readTimes(number - 1, number, &at, fault))) {
      damaged = true;
      break;
    }
    const std::string time = store.timed() ? isoUtc(store.originUtcUs() + at) : "";
    if (const int status = writeFrameFiles(options, number, frame, time, files)) return status;
    exported++;
    showProgress(exported, exported);
  }
  endProgress();
  if (stopSignal) {
    fprintf(stderr, "rangeview-export: interrupted after %ld frame%s\n", exported, exported == 1 ? "" : "s");
    return stopStatus();
  }
  if (damaged || (exported == 0 && store.frameCount() > 0)) {
    if (!damaged) return fail("no frames exported", "the store has " + std::to_string(store.frameCount()) + " frames");
    printf("exported %ld frame%s of %s to %s: %ld files\n", exported, exported == 1 ? "" : "s",
           printable(options.input).c_str(), printable(options.outDir).c_str(), files);
    fprintf(stderr, "rangeview-export: %s: %s\n", printable(options.input).c_str(), fault.text.c_str());
    return 1;
  }
  if (store.frameCount() == 0) return fail(std::string("no frames in ") + options.input, "the store holds no frame");
  printf("exported %ld frame%s of %s to %s: %ld files\n", exported, exported == 1 ? "" : "s",
         printable(options.input).c_str(), printable(options.outDir).c_str(), files);
  return 0;
}
#endif

}  // namespace

int main(int argc, char **argv) {
  useUtf8Arguments(&argc, &argv);
  prepareConsoleText();
  ExportOptions options;
  parse(argc, argv, options);
  stopAtSignals();

#ifdef RANGEVIEW_STORES
  std::unique_ptr<StoreReader> store;
  if (looksLikeStore(options.input)) {
    store = std::make_unique<StoreReader>();
    std::string reason;
    if (!store->open(options.input, options.sensor, reason)) {
      const bool choice = isSensorChoice(store->openError());
      fprintf(stderr, "rangeview-export: %s: %s%s\n", printable(options.input).c_str(), printable(reason).c_str(),
              choice ? " with --sensor" : "");
      return choice ? 2 : 1;
    }
  }
  const bool fromStore = store != nullptr;
#else
  const bool fromStore = false;
#endif
  if (!fromStore && !options.sensor.empty()) {
    fprintf(stderr, "rangeview-export: %s is a record file: --sensor names a sensor of a store\n",
            printable(options.input).c_str());
    return 2;
  }
  FILE *input = fromStore ? nullptr : openFile(options.input, "rb");
  if (!fromStore && input == nullptr) return fail(std::string("cannot read ") + options.input, std::strerror(errno));
  std::string folderReason;
  OutputFolder outDir = makeOutputFolder(options.outDir, folderReason);
  if (!folderReason.empty()) return fail("cannot create " + options.outDir, folderReason);
  if (!options.force) {
    std::string taken, reason;
    if (!firstFileToReplace(options, options.first, options.last, taken, reason))
      return fail("cannot list " + options.outDir, reason + " (--force writes without looking)");
    if (!taken.empty()) return fail(taken, "exists already (--force replaces frame files)");
  }
  buildUndistortMaps();
#ifdef RANGEVIEW_STORES
  if (store) return exportStore(options, *store);
#endif
  startProgress(input);

  RecordReader reader = openRecordFile(input);
  static RecordFrame frame;
  long number = 0, exported = 0, files = 0;
  // Only the frames asked for are judged: those before --first are passed
  // over by their lines, and nothing after --last is read.
  while (!stopSignal && (options.last == 0 || number < options.last)) {
    if (number + 1 < options.first) {
      if (!skipRecordFrame(reader)) break;
      number++;
      continue;
    }
    if (!readRecordFrame(reader, frame)) break;
    number++;
    if (const int status = writeFrameFiles(options, number, frame, "", files)) return status;
    exported++;
    showProgress(exported, recordBytesRead(reader));
  }
  endProgress();
  fclose(input);
  if (stopSignal) {
    fprintf(stderr, "rangeview-export: interrupted after %ld frame%s\n", exported, exported == 1 ? "" : "s");
    return stopStatus();
  }
  if (!reader.readError.empty()) return fail(std::string("cannot read ") + options.input, reader.readError);
  if (!reader.error.empty()) {
    printf("exported %ld frame%s of %s to %s: %ld files\n", exported, exported == 1 ? "" : "s",
           printable(options.input).c_str(), printable(options.outDir).c_str(), files);
    fprintf(stderr, "rangeview-export: %s:%ld: %s\n", printable(options.input).c_str(), reader.errorLine,
            reader.error.c_str());
    return 1;
  }
  if (number == 0) return fail(std::string("no frames in ") + options.input, "the file holds no frame block");
  if (exported == 0) return fail("no frames exported", "the file has " + std::to_string(number) + " frames");
  printf("exported %ld frame%s of %s to %s: %ld files\n", exported, exported == 1 ? "" : "s",
         printable(options.input).c_str(), printable(options.outDir).c_str(), files);
  return 0;
}
