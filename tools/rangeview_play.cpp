// rangeview-play: a recording frame by frame in the viewer's three windows:
// play, pause, step, seek, loop, and the frame on screen saved as the
// exporter saves it.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/socket_layer.h"
#include "player/comparison.h"
#include "player/play_state.h"
#include "player/frame_saving.h"
#include "player/playback.h"
#include "player/player_windows.h"
#include "player/live_rig.h"
#include "player/rig_play.h"
#include "cli/command_line.h"
#include "cli/pose_option.h"
#include "cli/sensor_option.h"
#include "record/record_naming.h"
#include "cli/stop_signals.h"
#include "viewer/window_watch.h"

namespace {

// Holds what the command line chose that is not play state. Options such as --fps, --paused,
// --loop and --range are written straight into the shared `playState` instead.
struct PlayOptions {
  std::vector<std::string> inputs;  // the recordings named: one, two compared, or a rig
  std::string compared;             // a second recording played in step: the second named, or --compare
  bool rig = false;                 // --rig: two recordings as a rig, not compared
  std::vector<NamedPose> poses;
  std::vector<SensorAddress> live;  // --live: sensors shown as their frames come
  std::string recordTo;             // --record: the live sensors' store
  // `first` is 1-based, as in the exporter's file names.
  long first = 1;
  // The --sensor choice applies to the recording, to the compared one and to the rig check alike.
  std::string sensor;
};

void usage() {
  printf(
      "Usage: rangeview-play [OPTION]... [--] RECORD [COMPARED]\n"
      "       rangeview-play [OPTION]... [--sensor NAME] STORE.zarr\n"
      "       rangeview-play [OPTION]... [--pose NAME=X,Y,Z,YAW,PITCH,ROLL]... RIG.zarr | A B C...\n"
      "       rangeview-play [--pose ...]... [--record RIG.zarr] --live NAME=HOST[:PORT] [--live ...]\n"
      "Shows a recording in the viewer's windows (\"Original image\" the raw distances, \"Undistorted\n"
      "image\" and \"Point Cloud\" the undistorted ones), every frame as the viewer drew it.\n"
      "  --fps N     frames per second (default 25); record files carry no time stamps, so the\n"
      "              rate is yours to choose, and every frame is shown, none skipped. A store that\n"
      "              timed its frames plays at the pace they came, unless --fps is given\n"
      "  --sensor NAME  the sensor of a store that holds several (or name its folder: STORE.zarr/NAME)\n"
      "  --paused    start paused\n"
      "  --first N   start at frame N (numbered from 1, as rangeview-export numbers its files)\n"
      "  --compare COMPARED  (or a second recording after the first) plays COMPARED in step:\n"
      "              the same frame number, or the nearest time when both timed their frames;\n"
      "              its windows \"Original image B\" and \"Undistorted image B\", and \"Difference\"\n"
      "              (A - B of the undistorted distances); its points grey in the point cloud\n"
      "  --rig       play two recordings as a rig rather than compare them\n"
      "A store of several sensors named without --sensor, or three recordings or more (a store's\n"
      "sensor by its folder, STORE.zarr/NAME), play as a rig: the rig's frames are its first\n"
      "sensor's (by name), each other sensor showing its frame nearest in time within its median\n"
      "gap (the same number for text). The image windows stack the sensors' images, each under its\n"
      "name; a click prints the sensor, its frame, the pixel and its value, and draws every\n"
      "sensor's curve at that pixel in \"Pixel over time\"; Shift+clicks measure between points of\n"
      "any sensors, placed by their poses; S saves each sensor's frame in a folder of its name and\n"
      "the rig's cloud, and W the range marked by B and E (as rangeview-export RIG.zarr writes them).\n"
      "The point cloud places each sensor's points by its pose and tints them by sensor (the title\n"
      "says which). Poses are the ones the store keeps (rangeview-record --pose), or given here:\n"
      "%s"
      "  --live NAME=HOST[:PORT]  a live sensor (port 50660 unless given), once per sensor: the rig's\n"
      "              windows show each sensor's newest frame as it comes. Space or a step pauses the\n"
      "              view while frames keep coming; the last 60 s of each sensor are kept in memory\n"
      "              (at most 7200 frames, about 330 MB, a sensor) to step, seek and go to; End or\n"
      "              Space returns to live. Every way out tells every sensor to stop; a sensor that\n"
      "              fails ends alone with a line, its strip says so, the others go on\n"
      "  --record RIG.zarr  also record the live sensors into a store, a group each, as\n"
      "              rangeview-record --sensor does (never over an existing one)\n"
      "  --loop      start again after the last frame\n"
      "  --range MIN:MAX  the colour ramp over distances MIN to MAX (default 0:300, the viewer's);\n"
      "              the image windows' titles say which distance each colour stands for\n"
      "  --save-to DIR  where S and W write frames (default: a folder named after the recording\n"
      "              beside it, or in the working directory when that cannot be made)\n"
      "  -h, --help  this text\n"
      "  --version   the version\n"
      "Keys in any window: Space play/pause; . or Right one frame forward, , or Left one back;\n"
      "Home, End the first, last frame; digits then G or Enter go to that frame; [ ] half,\n"
      "double the rate (a timed store: the pace, x1/8 to x8, then as fast as it can); L loop;\n"
      "S save the frame on screen as PNG and PLY; B, E mark the first, last frame of a range\n"
      "and W writes it as rangeview-export does; A D Z X C R and the mouse\n"
      "as in the viewer; H key help; Q or Esc quit. The trackbar under \"Original image\" seeks;\n"
      "a click prints the frame number and the pixel's value and opens \"Pixel over time\", the\n"
      "pixel's distance and amplitude over the frames around. A file still being written is\n"
      "followed as it grows (the count ends in +); a damaged frame is shown grey and played past.\n"
      "Status 0 after Q, 1 when the recording cannot be played, 2 on a wrong command line.\n",
      kPoseHelp);
}

// A recording named on the command line.
void takeRecording(CommandLine &line, const char *argument, PlayOptions &options) {
  // Before "--", an argument starting with '-' and longer than one character is an unknown option.
  // A lone "-" and anything after "--" are kept as recordings.
  if (!line.operandsOnly && argument[0] == '-' && argument[1] != '\0') usageError(line, "unknown option '%s'", argument);
  options.inputs.push_back(argument);
}

PlayOptions parse(int argc, char **argv) {
  PlayOptions options;
  CommandLine line = {"rangeview-play", argc, argv};
  while (const char *argument = nextArgument(line)) {
    const std::string arg = line.operandsOnly ? "" : argument;  // past "--" a file, whatever its name
    if (arg.empty()) takeRecording(line, argument, options);
    else if (arg == "--help" || arg == "-h") { usage(); exit(0); }
    else if (arg == "--version") printVersion(line);
    else if (arg == "--fps") {
      // --fps switches the player from the store's own timing to a fixed rate. It is then bounded
      // to `kSlowestFps`..`kFastestFps`.
      const char *value = optionValue(line, "--fps");
      playState.fps = positiveNumber(line, "--fps", value);
      playState.timed = false;
      if (playState.fps < kSlowestFps || playState.fps > kFastestFps)
        usageError(line, "--fps takes a number from %g to %g, not '%s'", kSlowestFps, kFastestFps, value);
    }
    else if (arg == "--paused") playState.playing = false;
    else if (arg == "--sensor") options.sensor = optionValue(line, "--sensor");
    else if (arg == "--loop") playState.loop = true;
    else if (arg == "--range") distanceRange(line, "--range", optionValue(line, "--range"), &playState.colors.low, &playState.colors.high);
    else if (arg == "--save-to") chooseSaveFolder(optionValue(line, "--save-to"));
    else if (arg == "--first") options.first = wholeNumber(line, "--first", optionValue(line, "--first"), 1, 999999999);
    else if (arg == "--compare") {
      const char *value = optionValue(line, "--compare");
      // A second --compare is refused, naming the extra value.
      if (!options.compared.empty()) usageError(line, "one recording to compare only, not also '%s'", value);
      options.compared = value;
    }
    else if (arg == "--rig") options.rig = true;
    else if (arg == "--live") options.live.push_back(sensorOption(line, "--live", optionValue(line, "--live"), options.live));
    else if (arg == "--record") options.recordTo = optionValue(line, "--record");
    else if (arg == "--pose") options.poses.push_back(poseOption(line, optionValue(line, "--pose"), options.poses));
    else takeRecording(line, argument, options);
  }
  // Live sensors and recordings exclude each other.
  if (!options.live.empty() && (!options.inputs.empty() || !options.compared.empty()))
    usageError(line, "--live shows live sensors, not also a recording");
  if (!options.recordTo.empty() && options.live.empty()) usageError(line, "--record records --live sensors");
  if (!options.recordTo.empty() && !isStoreName(options.recordTo))
    usageError(line, "--record needs a store's name ending in .zarr, not '%s'", options.recordTo.c_str());
  // Each pose is copied onto the live sensor of the same name. With live sensors, a pose naming
  // none of them is an error. Without live sensors, the poses stay in `options.poses` for a rig,
  // and `main` refuses them for a single recording.
  for (const NamedPose &pose : options.poses) {
    bool named = false;
    for (SensorAddress &sensor : options.live)
      if (sensor.name == pose.name) sensor.pose = pose.pose, named = true;
    if (!options.live.empty() && !named)
      usageError(line, "--pose %s names no --live sensor", printable(pose.name).c_str());
  }
  // A live run skips the recording checks below.
  if (!options.live.empty()) return options;
  if (options.inputs.empty()) usageError(line, "no record file given");
  // --compare cannot be combined with a second recording or with --rig. The message names
  // whichever of the two is present.
  if (!options.compared.empty() && (options.inputs.size() > 1 || options.rig))
    usageError(line, "--compare sets one recording against another, not against '%s'",
               options.rig ? "--rig" : options.inputs[1].c_str());
  // Two recordings are compared, unless either is a store of several sensors: then all play as a rig.
  if (options.inputs.size() == 2 && !options.rig && !isRigStore(options.inputs[0], options.sensor) &&
      !isRigStore(options.inputs[1], options.sensor))
    options.compared = options.inputs[1], options.inputs.pop_back();
  return options;
}

}  // namespace

int main(int argc, char **argv) {
  useUtf8Arguments(&argc, &argv);
  prepareConsoleText();
  // This is set before `parse` so that --fps can clear it, and so that a timed store plays at its
  // own pace by default.
  playState.timed = true;  // where the recording has times, and --fps does not say otherwise
  const PlayOptions options = parse(argc, argv);
  stopAtSignals();
  // The display is checked only after parsing, so --help, --version and command-line errors work
  // without one.
  if (!displayAvailable()) {
    fprintf(stderr, "rangeview-play: no display found: set DISPLAY, or run headless with xvfb-run -a\n");
    return 1;
  }
  bool choiceNeeded = false;
  std::vector<RigSource> rig;
  if (!options.live.empty()) {
    // The socket library is started only for live sensors.
    WSADATA wsaData;
    if (WSAStartup(MAKEWORD(2, 2), &wsaData) != 0) {
      fprintf(stderr, "rangeview-play: the socket library did not start\n");
      return 1;
    }
    std::vector<std::pair<std::string, std::unique_ptr<FollowedRecording>>> started;
    // Starts every live sensor, and the store when --record was given, and fills `started` with
    // each sensor's name and followed recording.
    if (!startLiveRig(options.live, options.recordTo, buildVersion(), std::vector<std::string>(argv + 1, argv + argc),
                      started))
      return 1;
    // Each live sensor becomes a rig source that carries its name and moves in its followed
    // recording.
    for (auto &sensor : started) rig.push_back(RigSource{"", "", sensor.first, std::move(sensor.second)});
    // The first sensor's recording is moved into the main playback, so `rig[0].live` no longer
    // holds it afterwards.
    openLivePlayback(playback, playState, rig[0].name, std::move(rig[0].live));
  } else if (options.inputs.size() > 1 || options.rig || isRigStore(options.inputs[0], options.sensor)) {
    std::string reason;
    rig = rigSources(options.inputs, options.sensor, reason);
    if (rig.empty()) {
      fprintf(stderr, "rangeview-play: %s\n", reason.c_str());
      return 1;
    }
  } else if (!options.poses.empty()) {
    fprintf(stderr, "rangeview-play: --pose places a rig's sensors: %s is one sensor's recording\n",
            printable(options.inputs[0]).c_str());
    return 2;
  }
  // For one recording, `choiceNeeded` set by `openPlayback` gives status 2, like the other
  // command-line errors. Any other failure to open gives 1.
  if (rig.empty() && !openPlayback(playback, playState, options.inputs[0], options.sensor, choiceNeeded))
    return choiceNeeded ? 2 : 1;
  std::vector<std::pair<std::string, SensorPose>> poses;
  for (const NamedPose &pose : options.poses) poses.emplace_back(pose.name, pose.pose);
  // These steps run in order and stop at the first failure: open the rig, wait until frame first -
  // 1 (0-based) can be shown, then open the comparison. On failure everything opened so far is
  // closed and the live sensors are stopped.
  if ((!rig.empty() && !openRig(rig, poses, choiceNeeded)) || !waitForFrame(playback, playState, options.first - 1) ||
      (!options.compared.empty() && !openComparison(options.compared, options.sensor, choiceNeeded))) {
    closeEveryPlayback();
    stopLiveRig();
    if (choiceNeeded) return 2;
    return stopSignal ? 0 : 1;  // a stop signal quits as Q does
  }
  // The play position is 0-based, so --first 1 starts at frame index 0.
  playState.frame = options.first - 1;
  runPlayback(&argc, argv);
  // Every playback is closed and the live sensors are stopped after the run, as on the failure
  // path.
  closeEveryPlayback();
  stopLiveRig();
  return 0;
}
