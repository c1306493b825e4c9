// rangeview-convert: a record file into a Zarr store, or a store's sensor
// into a record file, without loss either way.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "record/record_naming.h"
#include "cli/command_line.h"
#include "cli/stop_signals.h"
#include "convert/recording_convert.h"
#include "platform/console.h"
#include "platform/files.h"
#include "recording/open_recording.h"

namespace {

void usage() {
  printf(
      "Usage: rangeview-convert IN OUT [--sensor NAME]\n"
      "Converts a recording between the viewer's record format (text) and a Zarr store (a folder NAME.zarr):\n"
      "  text to store   OUT ends in .zarr; one group, NAME or \"sensor\", with the three sections and no\n"
      "                  time (the text's frames were never timed)\n"
      "  store to text   IN is a store; its only sensor, or the one NAME names; OUT is written exactly as\n"
      "                  the recorder writes text\n"
      "  --sensor NAME   the store's sensor (group) to read or to make; IN may also name the group's\n"
      "                  folder, STORE.zarr/NAME\n"
      "  -h, --help      this text\n"
      "  --version       the version\n"
      "OUT is never replaced, and is whole or not there. Status 0 when converted, 1 when IN is damaged\n"
      "(the reader's line) or OUT cannot be written, 2 on a wrong command line (a sensor the store does\n"
      "not hold, or none named of several, included).\n");
}

// Each argument is read in turn. Once `line.operandsOnly` is set, `arg` is empty, so the argument
// falls through to the operand branch even if it begins with '-'. A lone "-" is also kept as an
// operand, and `--sensor` fills `job.sensor` directly.
ConvertJob parse(int argc, char **argv) {
  ConvertJob job;
  CommandLine line = {"rangeview-convert", argc, argv};
  std::vector<std::string> operands;
  while (const char *argument = nextArgument(line)) {
    const std::string arg = line.operandsOnly ? "" : argument;
    if (arg == "--help" || arg == "-h") { usage(); exit(0); }
    else if (arg == "--version") printVersion(line);
    else if (arg == "--sensor") job.sensor = optionValue(line, "--sensor");
    else if (!arg.empty() && arg[0] == '-' && arg != "-") usageError(line, "unknown option '%s'", argument);
    else operands.push_back(argument);
  }
  // Exactly two operands are wanted. With none or one the message asks for IN and OUT; with three
  // or more it names the third, operands[2], as the first one not taken.
  if (operands.size() != 2)
    usageError(line, operands.size() < 2 ? "IN and OUT are needed" : "only IN and OUT are taken, not '%s'",
               operands.size() > 2 ? operands[2].c_str() : "");
  job.input = operands[0];
  job.output = operands[1];
  // The direction comes from the two names. `toStore` is set when OUT's name is a store name, and
  // `fromStore` when IN is an existing recording store. For example, a.txt to b.zarr gives true
  // and false.
  const bool toStore = isStoreName(job.output);
  const bool fromStore = isRecordingStore(job.input);
  // Equal flags mean both sides are stores or neither is, which leaves no direction to convert in.
  // The message chosen depends on what IN turned out to be.
  if (toStore == fromStore)
    usageError(line, fromStore ? "IN is a store: OUT must be a text file, not a store"
                               : "IN is a text file: OUT must be a store (a name ending in .zarr)");
  std::string store;
  // A text OUT is refused when it would lie inside a store folder. `insideStore` fills `store`
  // with that store's name for the message.
  if (!toStore && insideStore(job.output, store))
    usageError(line, "OUT '%s' lies in the store %s, which holds only its own files", printable(job.output).c_str(),
               printable(store).c_str());
  // The build version and the arguments after the program name go into the job along with the
  // paths.
  job.version = buildVersion();
  job.arguments.assign(argv + 1, argv + argc);
  return job;
}

}  // namespace

int main(int argc, char **argv) {
  useUtf8Arguments(&argc, &argv);
  prepareConsoleText();
  const ConvertJob job = parse(argc, argv);
  // Signals are caught only once parsing has returned. The exit status is whatever
  // `convertRecording` gives back.
  stopAtSignals();
  return convertRecording(job, "rangeview-convert");
}
