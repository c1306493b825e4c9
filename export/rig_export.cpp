/*
 * Exports a rig store one rig frame at a time. openSensors opens each sensor with its pose and its
 * own output subfolder. exportRig then reads every timed sensor's arrival times up front into
 * RigMember entries, makes the folders and, unless forced, refuses to replace existing frame
 * files. For each rig frame, rigFrame picks one frame or none per sensor. Each picked frame is
 * read into that Sensor's reusable RecordFrame, its own files are written once per distinct frame,
 * and the placed frames are written together as one cloud. A stop signal ends the loop between rig
 * frames.
 */
#include "export/rig_export.h"

#include <cstdio>
#include <filesystem>
#include <memory>

#include "cli/command_line.h"
#include "cli/open_failure.h"
#include "cli/stop_signals.h"
#include "export/export_progress.h"
#include "output/whole_file.h"
#include "platform/utc_time.h"
#include "recording/open_recording.h"
#include "recording/recording_pose.h"
#include "recording/rig_frames.h"

namespace {

// One opened sensor of the rig. The frame lives on the heap, so the RecordFrame keeps its address
// while the Sensor is moved into and within the vector. Each read overwrites it, and the current
// rig frame's cloud points at it.
struct Sensor {
  std::string name;
  std::unique_ptr<FrameSource> source;
  PoseTransform pose;
  FrameFileFormats formats;  // into its own folder
  std::unique_ptr<RecordFrame> frame = std::make_unique<RecordFrame>();
  long written = -1;  // its frame whose own files were written last: a slower sensor's goes with several rig frames
};

// Calls endProgress before printing and always returns exit status 1, so callers can return its
// result directly.
int failed(const char *program, const std::string &what, const std::string &reason) {
  endProgress();
  fprintf(stderr, "%s: %s: %s\n", program, printable(what).c_str(), reason.c_str());
  return 1;
}

// Writes the outputs in order and returns 1 at the first one that fails. Files written before it
// stay, and `files` counts each file written, across calls.
int writeOutputs(const std::vector<Output> &outputs, bool force, const char *program, long &files) {
  for (const Output &output : outputs) {
    std::string reason;
    if (!writeWholeFile(output.path, output.bytes.data(), output.bytes.size(), force, reason))
      return failed(program, "cannot write " + output.path, reason);
    files++;
  }
  return 0;
}

// The sensors of the store, opened, each with its pose: the one given, the
// one the store keeps, or none (its points as it sees them).
int openSensors(const RigExport &job, const char *program, std::vector<Sensor> &sensors) {
  std::vector<std::string> names;
  std::string reason;
  // A store whose sensors cannot be listed fails with status 1.
  if (recordingSensors(job.input, names, reason) != OpenError::kNone) return failed(program, job.input, reason);
  // Every --pose must name a sensor of the store; a mismatch returns 2 before any sensor is
  // opened.
  for (const auto &given : job.poses)
    if (std::find(names.begin(), names.end(), given.first) == names.end()) {
      fprintf(stderr, "%s: --pose %s names no sensor of %s\n", program, printable(given.first).c_str(),
              printable(job.input).c_str());
      return 2;
    }
  for (const std::string &name : names) {
    OpenedRecording opened = openRecording(job.input, name);
    if (!opened.source) return openFailure(program, job.input + "/" + name, opened);
    Sensor sensor;
    sensor.name = name;
    sensor.source = std::move(opened.source);
    SensorPose pose;
    bool given = false;
    // When several --pose entries name the same sensor, the last one wins, since each match
    // overwrites pose.
    for (const auto &over : job.poses)
      if (over.first == name) pose = over.second, given = true;
    // The store's own pose is read only when none was given, and only a malformed one fails the
    // export.
    if (!given && recordingPose(*sensor.source, pose) == RecordingPose::kMalformed)
      return failed(program, job.input + "/" + name,
                    "its " + spoiltPoseWords(name));
    sensor.pose = poseTransform(pose);
    sensor.formats = job.formats;
    // Each sensor writes under outDir/<sensor name>; its formats and colours are otherwise the
    // rig's.
    sensor.formats.outDir = (std::filesystem::u8path(job.formats.outDir) / std::filesystem::u8path(name)).u8string();
    sensors.push_back(std::move(sensor));
  }
  return 0;
}

// Frames files the export would replace, in the rig's folder or a sensor's.
int refuseReplacing(const RigExport &job, const std::vector<Sensor> &sensors, const char *program) {
  // The rig folder holds only the clouds, so PNG and CSV names are not looked for there.
  FrameFileFormats clouds = job.formats;
  clouds.png = clouds.csv = false;
  std::vector<const FrameFileFormats *> folders = {&clouds};
  for (const Sensor &sensor : sensors) folders.push_back(&sensor.formats);
  for (const FrameFileFormats *folder : folders) {
    std::string taken, reason;
    // A folder that does not exist yet holds nothing to replace.
    if (!std::filesystem::exists(std::filesystem::u8path(folder->outDir))) continue;
    // A sensor's frames of the rig's are not known before they are paired: any of its frame files is refused.
    const bool rigFolder = folder == &clouds;
    if (!firstFileToReplace(*folder, rigFolder ? job.first : 1, rigFolder ? job.last : 0, taken, reason))
      return failed(program, "cannot list " + folder->outDir, reason + " (--force writes without looking)");
    if (!taken.empty()) return failed(program, taken, "exists already (--force replaces frame files)");
  }
  return 0;
}

// A frame's arrival is the source's origin plus that frame's offset, both in microseconds. An
// untimed source gives "" with read still true. A failed read sets read false and fills fault, and
// the caller then fails without using the string.
std::string timeOf(const FrameSource &source, long frame, SourceFault &fault, bool &read) {
  read = true;
  if (!source.timed()) return "";
  int64_t at = 0;
  read = source.readTimes(frame, frame + 1, &at, fault);
  return isoUtc(source.originUtcUs() + at);
}

}  // namespace

int exportRig(const RigExport &job, const char *program) {
  std::vector<Sensor> sensors;
  if (const int status = openSensors(job, program, sensors)) return status;
  // More than 255 sensors are refused before any folder is made.
  if (sensors.size() > 255) return failed(program, job.input, "a rig of more than 255 sensors");
  std::vector<RigMember> members(sensors.size());
  std::vector<std::vector<int64_t>> times(sensors.size());
  // Every timed sensor's times are read whole first, since rigFrame pairs frames by them. members
  // keep pointers into times, which is sized before this loop and never resized, so those pointers
  // stay valid.
  for (size_t s = 0; s < sensors.size(); s++) {
    const FrameSource &source = *sensors[s].source;
    members[s].frames = source.frameCount();
    members[s].originUtcUs = source.originUtcUs();
    SourceFault fault;
    if (source.timed()) {
      times[s].resize((size_t)source.frameCount());
      if (!source.readTimes(0, source.frameCount(), times[s].data(), fault))
        return failed(program, job.input + "/" + sensors[s].name, faultWords(fault, 1));
      members[s].times = &times[s];
      members[s].gapUs = medianGapUs(times[s]);
    }
  }
  std::string folderReason;
  // The rig folder is made before the replace check. An OutputFolder this run made and left empty
  // is removed when it goes out of scope, so a refused or failed run leaves no new empty folder.
  OutputFolder rigFolder = makeOutputFolder(job.formats.outDir, folderReason);
  if (!folderReason.empty()) return failed(program, "cannot create " + job.formats.outDir, folderReason);
  if (!job.force)
    if (const int status = refuseReplacing(job, sensors, program)) return status;
  // Moving an OutputFolder hands over its removal, so growing this vector still removes each
  // folder once.
  std::vector<OutputFolder> sensorFolders;
  for (const Sensor &sensor : sensors) {
    sensorFolders.push_back(makeOutputFolder(sensor.formats.outDir, folderReason));
    if (!folderReason.empty()) return failed(program, "cannot create " + sensor.formats.outDir, folderReason);
  }
  // Rig frames are counted on the first sensor. For 40 frames, a last of 0 or 100 gives 40, and a
  // last of 25 gives 25; a first of 50 then exceeds last and nothing is exported.
  const long frames = members[0].frames;
  const long last = job.last != 0 ? std::min(job.last, frames) : frames;
  if (frames == 0 || job.first > last)
    return failed(program, "no frames exported", "the rig's first sensor, " + sensors[0].name + ", has " +
                                                      std::to_string(frames) + " frames");
  startProgress(last - job.first + 1);
  long exported = 0, files = 0;
  for (long number = job.first; number <= last && !stopSignal; number++) {
    // rigFrame takes a zero-based index, so rig frame 1 asks for index 0. picks holds one entry
    // per sensor, with a negative frame when that sensor has none for this moment.
    const std::vector<RigPick> picks = rigFrame(members, number - 1);
    std::vector<RigSensorFrame> cloud;
    std::string rigTime;
    for (size_t s = 0; s < sensors.size(); s++) {
      Sensor &sensor = sensors[s];
      // An entry is added even for a sensor without a frame, so each sensor's index in cloud
      // matches its index in sensors.
      cloud.push_back({nullptr, sensor.pose});
      if (picks[s].frame < 0) continue;
      SourceFault fault;
      bool timeRead = true;
      const std::string time = timeOf(*sensor.source, picks[s].frame, fault, timeRead);
      if (!timeRead || !sensor.source->readFrame(picks[s].frame, *sensor.frame, fault))
        return failed(program, faultPlace(job.input + "/" + sensor.name, fault), faultWords(fault, 1));
      // The cloud's time is the first sensor's, and is empty when that sensor is untimed or has no
      // frame here.
      if (s == 0) rigTime = time;
      cloud.back().frame = sensor.frame.get();
      if (picks[s].frame == sensor.written) continue;  // its own files are there already, from the rig frame before
      sensor.written = picks[s].frame;
      std::string failedPath;
      // The sensor's own files carry its own frame number, counted from 1, not the rig frame's
      // number.
      const std::vector<Output> own = frameOutputs(sensor.formats, picks[s].frame + 1, *sensor.frame, failedPath, time);
      if (!failedPath.empty()) return failed(program, "cannot encode " + failedPath, "the image encoder failed");
      if (const int status = writeOutputs(own, job.force, program, files)) return status;
    }
    // The cloud is written after every sensor's own files for this rig frame.
    if (const int status = writeOutputs(rigCloudOutputs(job.formats, number, cloud, rigTime), job.force, program, files))
      return status;
    exported++;
    showProgress(exported);
  }
  endProgress();
  // An interrupted run reports how many rig frames were completed and exits with stopStatus.
  if (stopSignal) {
    fprintf(stderr, "%s: interrupted after %ld rig frame%s\n", program, exported, exported == 1 ? "" : "s");
    return stopStatus();
  }
  printf("exported %ld rig frame%s of %s (%zu sensors) to %s: %ld files\n", exported, exported == 1 ? "" : "s",
         printable(job.input).c_str(), sensors.size(), printable(job.formats.outDir).c_str(), files);
  return 0;
}
