/*
 * Saves the player's frames, one shown frame at a time or a range written one frame per
 * exportRangeStep call, into a single folder settled on first use: the chosen folder, else one
 * beside the recording, else the same name in the working directory. SaveFolder keeps the
 * OutputFolder once made and clears its madeHere once anything is written into it or it is handed
 * to a caller. rangeExport.next is -1 while idle; startRangeExport sets it to the first frame,
 * each step writes that frame and moves on, and endRangeExport sets it back and clears
 * playState.busy. While a rig plays, the rig functions write each step.
 */
#include "player/frame_saving.h"

#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "player/play_state.h"
#include "player/playback.h"
#include "player/rig_play.h"
#include "player/rig_saving.h"
#include "cli/command_line.h"
#include "export/frame_files.h"
#include "output/whole_file.h"
#include "recording/open_recording.h"

namespace {

struct SaveFolder {
  std::string chosen;          // --save-to, or empty
  std::string path;            // where frames go, once decided
  std::unique_ptr<OutputFolder> made;  // removed again at exit when nothing was saved in it
};

// next is the 0-based frame to write, -1 while no export runs; files counts what the range has
// written; frame is reused for every read.
struct RangeExport {
  long next = -1, last = -1, first = -1;
  long files = 0;
  std::unique_ptr<RecordFrame> frame = std::make_unique<RecordFrame>();
};

SaveFolder saveFolder;
RangeExport rangeExport;

// The recording's own path: a store's, for a sensor named by its folder,
// whose frames go beside the store as for --sensor, never into it.
std::filesystem::path recordingPath() {
  RecordingPlace place;
  std::string reason;
  // When placeRecording cannot place the path, the path itself stands.
  if (placeRecording(playback.path, "", place, reason) != OpenError::kNone) return std::filesystem::u8path(playback.path);
  return std::filesystem::u8path(place.path);
}

// With an extension the stem alone names the folder, run.rec giving run; without one the stem
// equals the file name, so _frames is added, run giving run_frames, which keeps the folder off the
// recording's own name.
std::string defaultFolderName() {
  const std::filesystem::path record = recordingPath();
  std::filesystem::path name = record.stem();
  if (name.empty() || name == record.filename()) name += "_frames";
  return name.u8string();
}

// The folder frames are written to, made on first use; false after a line
// on the console when no folder can be made.
bool readyFolder(std::string &folder) {
  // Once a folder is made, later calls return its path at once, so chooseSaveFolder has no effect
  // after that. A non-empty reason from makeOutputFolder means failure; made is then reset so the
  // next call tries again.
  if (saveFolder.made) {
    folder = saveFolder.path;
    return true;
  }
  std::string reason;
  if (!saveFolder.chosen.empty()) {
    saveFolder.made = std::make_unique<OutputFolder>(makeOutputFolder(saveFolder.chosen, reason));
    if (!reason.empty()) {
      printf("Cannot save: cannot create %s: %s\n", printable(saveFolder.chosen).c_str(), reason.c_str());
      saveFolder.made.reset();
      return false;
    }
    folder = saveFolder.path = saveFolder.chosen;
    return true;
  }
  const std::filesystem::path record = recordingPath();
  const std::string beside = (record.parent_path() / std::filesystem::u8path(defaultFolderName())).u8string();
  saveFolder.made = std::make_unique<OutputFolder>(makeOutputFolder(beside, reason));
  if (reason.empty()) {
    folder = saveFolder.path = beside;
    return true;
  }
  // A recording in a read-only place (a share, a CD, another user's
  // folder): the working directory instead.
  const std::string here = defaultFolderName();
  std::string hereReason;
  saveFolder.made = std::make_unique<OutputFolder>(makeOutputFolder(here, hereReason));
  if (!hereReason.empty()) {
    printf("Cannot save: cannot create %s: %s, nor %s: %s\n", printable(beside).c_str(), reason.c_str(),
           printable(here).c_str(), hereReason.c_str());
    saveFolder.made.reset();
    return false;
  }
  printf("Cannot create %s: %s; saving in %s in the working directory instead\n", printable(beside).c_str(),
         reason.c_str(), printable(here).c_str());
  folder = saveFolder.path = here;
  return true;
}

// The frame's files, all or none: a file already there refuses the frame
// before anything is written, and a write that fails takes back the ones
// written before it. False with the file and the reason in `why`.
bool writeFrameFiles(const std::string &folder, long number, const RecordFrame &frame, const std::string &time,
                     std::vector<std::string> &saved, std::string &why) {
  // frameOutputs encodes every file in memory first, and failed names one the encoder could not
  // make. Every output is checked, dangling links included, before the first write; removal errors
  // in the take-back are ignored and saved is left empty.
  FrameFileFormats formats;
  formats.outDir = folder;
  formats.png = formats.ply = true;
  formats.colors = playState.colors;
  std::string failed;
  const std::vector<Output> outputs = frameOutputs(formats, number, frame, failed, time);
  if (!failed.empty()) {
    why = printable(failed) + ": the image encoder failed";
    return false;
  }
  std::error_code error;
  for (const Output &output : outputs)
    if (std::filesystem::symlink_status(std::filesystem::u8path(output.path), error).type() !=
        std::filesystem::file_type::not_found) {
      why = printable(output.path) + ": File exists";
      return false;
    }
  for (const Output &output : outputs) {
    std::string reason;
    if (!writeWholeFile(output.path, output.bytes.data(), output.bytes.size(), false, reason)) {
      for (const std::string &path : saved) std::filesystem::remove(std::filesystem::u8path(path), error);
      saved.clear();
      why = printable(output.path) + ": " + reason;
      return false;
    }
    saved.push_back(output.path);
  }
  return true;
}

// Setting next marks the export under way; titlesStale makes the titles show the busy text.
void startSteps(long first, long last) {
  rangeExport.first = rangeExport.next = first;
  rangeExport.last = last;
  rangeExport.files = 0;
  playState.busy = "exporting";
  playState.titlesStale = true;
}

void endRangeExport(const std::string &outcome) {
  printf("%s\n", outcome.c_str());
  rangeExport.next = -1;
  playState.busy.clear();
  playState.titlesStale = true;
}

void rangeStepDone(long i) {
  // Progress in 1-based counts: first 9, last 18 and i 11 give "exporting 3/10". The last frame
  // ends the export with the number of files written.
  const long done = i - rangeExport.first + 1, total = rangeExport.last - rangeExport.first + 1;
  playState.busy = "exporting " + std::to_string(done) + "/" + std::to_string(total);
  playState.titlesStale = true;
  if (i == rangeExport.last)
    return endRangeExport(std::string(rigPlaying() ? "Exported rig frames " : "Exported frames ") +
                          std::to_string(rangeExport.first + 1) + " to " + std::to_string(i + 1) +
                          " to " + printable(saveFolder.path) + ": " + std::to_string(rangeExport.files) + " files");
  rangeExport.next++;
}

}  // namespace

// Only recorded; it counts when readyFolder next finds no folder made.
void chooseSaveFolder(const std::string &utf8Dir) { saveFolder.chosen = utf8Dir; }

bool readySaveFolder(std::string &folder) {
  if (!readyFolder(folder)) return false;
  saveFolder.made->madeHere = false;  // whoever asks writes into it
  return true;
}

bool writeFrameFilesIn(const std::string &folder, long number, const RecordFrame &frame, const std::string &time,
                       std::vector<std::string> &saved, std::string &why) {
  return writeFrameFiles(folder, number, frame, time, saved, why);
}

// number is 1-based: the files carry it, and the time comes from frame number - 1.
void saveShownFrame(long number, const RecordFrame &frame) {
  std::string folder, why;
  if (!readyFolder(folder)) return;
  std::vector<std::string> saved;
  if (!writeFrameFiles(folder, number, frame, frameUtcText(playback, number - 1), saved, why)) {
    printf("Not saved frame %ld: %s\n", number, why.c_str());
    return;
  }
  saveFolder.made->madeHere = false;  // the folder stays with what was saved
  for (const std::string &path : saved) printf("Saved %s\n", printable(path).c_str());
}

// first and last are 0-based, the files 1-based. A range already under way, or no folder, refuses
// it with nothing changed; for a rig, startRigRange decides.
void startRangeExport(long first, long last) {
  if (rangeExportUnderWay()) return;
  std::string folder;
  if (!readyFolder(folder)) return;
  if (rigPlaying()) {
    if (!startRigRange(folder, first, last)) return;
    saveFolder.made->madeHere = false;
    startSteps(first, last);
    return;
  }
  // As the exporter: a file of the range already there refuses the whole
  // range before its first frame is written.
  FrameFileFormats formats;
  formats.outDir = folder;
  formats.png = formats.ply = true;
  formats.colors = playState.colors;
  std::string taken, reason;
  if (!firstFileToReplace(formats, first + 1, last + 1, taken, reason)) {
    printf("Export refused: cannot list %s: %s\n", printable(folder).c_str(), reason.c_str());
    return;
  }
  if (!taken.empty()) {
    printf("Export refused: %s: exists already\n", printable(taken).c_str());
    return;
  }
  startSteps(first, last);
}

bool rangeExportUnderWay() { return rangeExport.next >= 0; }

void stopRangeExport() {
  if (!rangeExportUnderWay()) return;
  // First 0, last 9 and next 4 print "stopped at frame 5 of 1-10: frames 1..4 written"; before the
  // first frame, "no frame written". Files written stay.
  const long b = rangeExport.first + 1, e = rangeExport.last + 1, n = rangeExport.next + 1;
  endRangeExport("range export stopped at frame " + std::to_string(n) + " of " + std::to_string(b) + "-" +
                 std::to_string(e) + ": " +
                 (n == b ? std::string("no frame written")
                         : "frames " + std::to_string(b) + ".." + std::to_string(n - 1) + " written"));
}

void exportRangeStep() {
  if (!rangeExportUnderWay()) return;
  // Each call handles frame next only. A rig frame goes to writeRigRangeFrame, handed the file
  // count; otherwise a gone or damaged frame or a failed write ends the whole range, leaving the
  // frames already written.
  const long i = rangeExport.next;
  std::string damage, why;
  if (rigPlaying() && !writeRigRangeFrame(saveFolder.path, i, rangeExport.files, why))
    return endRangeExport("Export stopped at rig frame " + std::to_string(i + 1) + ": " + why);
  if (rigPlaying()) return rangeStepDone(i);
  const FrameRead read = readPlaybackFrame(playback, playState, i, *rangeExport.frame, damage);
  if (read == kFrameGone) return endRangeExport("Export stopped: frame " + std::to_string(i + 1) + " is gone from the file");
  if (read == kFrameDamaged)
    return endRangeExport("Export stopped at frame " + std::to_string(i + 1) + ": it is damaged: " + damage);
  std::vector<std::string> saved;
  if (!writeFrameFiles(saveFolder.path, i + 1, *rangeExport.frame, frameUtcText(playback, i), saved, why))
    return endRangeExport("Export stopped at frame " + std::to_string(i + 1) + ": " + why);
  saveFolder.made->madeHere = false;
  rangeExport.files += (long)saved.size();
  rangeStepDone(i);
}
