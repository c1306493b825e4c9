/*
 * Saves a rig's frames, each sensor's own frame into its own folder and the rig's cloud beside
 * them. saveRigFrame writes the frame on screen and reports every file and failure. A range runs
 * as startRigRange, then writeRigRangeFrame once per rig frame. startRigRange refuses the range if
 * any file it would write already exists, and sizes the shared `range` buffers. writeRigRangeFrame
 * reads into those buffers, and `range.written` keeps a sensor's own frame from being written
 * twice. startRigRange must therefore come first.
 */
#include "player/rig_saving.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "cli/command_line.h"
#include "export/frame_files.h"
#include "output/whole_file.h"
#include "player/frame_saving.h"
#include "player/play_state.h"
#include "player/playback.h"
#include "player/rig_play.h"
#include "recording/recording_pose.h"

namespace {

// The range W is writing: each sensor's frame read for it, and its own
// frame whose files were written last.
struct RigRange {
  // One read buffer per sensor, reused from rig frame to rig frame; the cloud points into them, so
  // they must still exist when writeCloud runs.
  std::vector<std::unique_ptr<RecordFrame>> frames;
  // Per sensor, the 0-based own frame whose files were written last; -1 when none has been written
  // yet.
  std::vector<long> written;
} range;

// Sensor m's subfolder of `folder`, named by rigMemberName; u8path keeps UTF-8 names intact on
// every platform.
std::string sensorFolder(const std::string &folder, size_t m) {
  return (std::filesystem::u8path(folder) / std::filesystem::u8path(rigMemberName(m))).u8string();
}

// Why the rig's cloud is not written, as rangeview-export refuses it.
std::string spoiltCloudWords() {
  const std::string name = printable(rigSpoiltPose());
  return "the rig's cloud: " + name + "'s " + spoiltPoseWords(name);
}

// The cloud is written as PLY, coloured as playState.colors says; startRigRange also turns on png
// for each sensor's own folder.
FrameFileFormats cloudFormats(const std::string &folder) {
  FrameFileFormats formats;
  formats.outDir = folder;
  formats.ply = true;
  formats.colors = playState.colors;
  return formats;
}

// Sensor m's frame `number` (0-based) into its folder; false with why.
bool writeOwnFrame(const std::string &folder, size_t m, long number, const RecordFrame &frame,
                   std::vector<std::string> &saved, std::string &why) {
  const std::string own = sensorFolder(folder, m);
  std::string reason;
  OutputFolder made = makeOutputFolder(own, reason);
  // A non-empty reason is the only sign of failure; `made` is not checked otherwise.
  if (!reason.empty()) {
    why = "cannot create " + printable(own) + ": " + reason;
    return false;
  }
  // Files are numbered from 1, so own frame 0 becomes file 1, while frameUtcText takes the 0-based
  // number.
  if (!writeFrameFilesIn(own, number + 1, frame, frameUtcText(rigMemberPlayback(m), number), saved, why)) return false;
  // Cleared only once the files are written, so the early returns leave madeHere as
  // makeOutputFolder set it.
  made.madeHere = false;
  return true;
}

// `number` is 1-based here: the time text is looked up with number - 1.
bool writeCloud(const std::string &folder, long number, const std::vector<RigSensorFrame> &cloud,
                std::vector<std::string> &saved, std::string &why) {
  // A spoilt pose refuses the whole cloud before any output is built.
  if (!rigSpoiltPose().empty()) {
    why = spoiltCloudWords();
    return false;
  }
  for (const Output &output : rigCloudOutputs(cloudFormats(folder), number, cloud, frameUtcText(playback, number - 1))) {
    std::string reason;
    // Stops at the first failed output; paths written before it stay in `saved` and are reported.
    if (!writeWholeFile(output.path, output.bytes.data(), output.bytes.size(), false, reason)) {
      why = printable(output.path) + ": " + reason;
      return false;
    }
    saved.push_back(output.path);
  }
  return true;
}

}  // namespace

// `number` is the 1-based rig frame, handed to writeCloud unchanged.
void saveRigFrame(const std::string &folder, long number) {
  std::vector<RigSensorFrame> cloud;
  for (size_t m = 0; m < (size_t)rigStripCount(); m++) {
    long own = -1;
    std::string why;
    const RecordFrame *frame = rigMemberShown(m, own, why);
    // Pushed even when frame is null, so cloud entry m stays sensor m with its pose.
    cloud.push_back({frame, rigMemberPose(m)});
    const std::string name = printable(rigMemberName(m));
    std::vector<std::string> saved;
    // One sensor's failure is printed and the loop goes on with the other sensors and the cloud.
    if (frame == nullptr) printf("Not saved %s's frame: %s\n", name.c_str(), why.c_str());
    else if (!writeOwnFrame(folder, m, own, *frame, saved, why))
      printf("Not saved %s's frame %ld: %s\n", name.c_str(), own + 1, why.c_str());
    for (const std::string &path : saved) printf("Saved %s\n", printable(path).c_str());
  }
  std::vector<std::string> saved;
  std::string why;
  if (!writeCloud(folder, number, cloud, saved, why)) printf("Not saved %s\n", why.c_str());
  for (const std::string &path : saved) printf("Saved %s\n", printable(path).c_str());
}

// first and last are 0-based rig frames, both included.
bool startRigRange(const std::string &folder, long first, long last) {
  if (!rigSpoiltPose().empty()) {
    printf("Export refused: %s\n", spoiltCloudWords().c_str());
    return false;
  }
  const size_t sensors = (size_t)rigStripCount();
  // Each sensor's own frames the range takes, lowest to highest.
  std::vector<long> lowest(sensors, -1), highest(sensors, -1);
  // Example: if rig frames 3 to 5 give sensor m own frames 1, 1 and 2, then lowest is 1 and
  // highest is 2.
  for (long k = first; k <= last; k++) {
    const std::vector<long> own = rigMemberFrames(k);
    for (size_t m = 0; m < sensors; m++) {
      if (own[m] < 0) continue;
      // -1 means none seen yet, so the first frame found replaces it instead of being compared by
      // min.
      lowest[m] = lowest[m] < 0 ? own[m] : std::min(lowest[m], own[m]);
      highest[m] = std::max(highest[m], own[m]);
    }
  }
  // Each check pairs the formats of one folder with a 0-based range; the cloud's range is the rig
  // frames themselves.
  std::vector<std::pair<FrameFileFormats, std::pair<long, long>>> checks = {{cloudFormats(folder), {first, last}}};
  for (size_t m = 0; m < sensors; m++) {
    // A sensor with no own frame in the range gets no check.
    if (lowest[m] < 0) continue;
    FrameFileFormats own = cloudFormats(sensorFolder(folder, m));
    own.png = true;  // as S writes a frame's files
    checks.push_back({own, {lowest[m], highest[m]}});
  }
  for (const auto &check : checks) {
    std::string taken, reason;
    // A folder that does not exist yet holds nothing that could be replaced.
    if (!std::filesystem::exists(std::filesystem::u8path(check.first.outDir))) continue;
    // Ranges are passed 1-based, matching the file numbers.
    if (!firstFileToReplace(check.first, check.second.first + 1, check.second.second + 1, taken, reason)) {
      printf("Export refused: cannot list %s: %s\n", printable(check.first.outDir).c_str(), reason.c_str());
      return false;
    }
    if (!taken.empty()) {
      printf("Export refused: %s: exists already\n", printable(taken).c_str());
      return false;
    }
  }
  // resize keeps existing buffers; only new, null slots are allocated.
  range.frames.resize(sensors);
  for (auto &frame : range.frames)
    if (!frame) frame = std::make_unique<RecordFrame>();
  // Reset to -1, so the range's first rig frame writes every sensor's own frame.
  range.written.assign(sensors, -1);
  return true;
}

// k is the 0-based rig frame; the cloud is written as k + 1.
bool writeRigRangeFrame(const std::string &folder, long k, long &files, std::string &why) {
  const std::vector<long> own = rigMemberFrames(k);
  std::vector<RigSensorFrame> cloud;
  for (size_t m = 0; m < own.size(); m++) {
    // Pushed before the skip with a null frame, so a sensor without a frame here still keeps its
    // place and pose.
    cloud.push_back({nullptr, rigMemberPose(m)});
    if (own[m] < 0) continue;
    std::string damage;
    const FrameRead read = readRigMemberFrame(m, own[m], *range.frames[m], damage);
    const std::string frame = printable(rigMemberName(m)) + "'s frame " + std::to_string(own[m] + 1);
    if (read == kFrameGone) {
      why = frame + " is gone from its file";
      return false;
    }
    if (read == kFrameDamaged) {
      why = frame + " is damaged: " + damage;
      return false;
    }
    cloud.back().frame = range.frames[m].get();
    // Example: a slower sensor whose own frame 7 goes with rig frames 14 and 15 is written at 14;
    // at 15 it is skipped but still joins the cloud.
    if (range.written[m] == own[m]) continue;  // written with the rig frame before
    std::vector<std::string> saved;
    if (!writeOwnFrame(folder, m, own[m], *range.frames[m], saved, why)) return false;
    range.written[m] = own[m];
    files += (long)saved.size();
  }
  std::vector<std::string> saved;
  // Files written before a cloud failure are counted too.
  const bool written = writeCloud(folder, k + 1, cloud, saved, why);
  files += (long)saved.size();
  return written;
}
