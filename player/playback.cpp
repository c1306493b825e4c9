#include "player/playback.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "player/play_state.h"
#include "cli/command_line.h"
#include "cli/stop_signals.h"

Playback playback;
PlayState playState;

namespace {

const int kWaitStepMs = 2;

std::string faultText(long line, const std::string &error) {
  return line > 0 ? "line " + std::to_string(line) + ": " + error : error;
}

// Damage that ends the frames: said once, on the console and in the titles.
void sayFileFault(long line, const std::string &error) {
  if (playback.faultSaid) return;
  playback.faultSaid = true;
  playState.fileNews = "the file ends in damage at " + faultText(line, error);
  playState.titlesStale = true;
  if (playState.frames == 0) return;  // waitForFrame says it, in one line
  fprintf(stderr, "rangeview-play: %s:%ld: %s; playing the %ld whole frame%s before it\n",
          printable(playback.path).c_str(), line, error.c_str(), playState.frames, playState.frames == 1 ? "" : "s");
}

void sayCutShort() {
  if (playback.faultSaid) return;
  playback.faultSaid = true;
  playState.fileNews = "the file was cut short while open";
  playState.titlesStale = true;
  fprintf(stderr, "rangeview-play: %s was cut short while open; the %ld whole frame%s still in it play on\n",
          printable(playback.path).c_str(), playState.frames, playState.frames == 1 ? "" : "s");
}

}  // namespace

void followIndex() {
  if (playState.framesFinal) return;
  const long indexed = (long)indexedFrames(playback.index);
  if (indexed != playState.frames) playState.frames = indexed, playState.titlesStale = true;
  bool complete, broken, shrank;
  {
    std::lock_guard<std::mutex> lock(playback.index.guard);
    complete = playback.index.complete;
    broken = playback.index.broken;
    shrank = playback.index.shrank;
  }
  if (!complete) return;
  playState.frames = (long)indexedFrames(playback.index);
  playState.framesFinal = true;
  playState.titlesStale = true;
  long line = 0;
  std::string error;
  if (!playback.index.readError.empty()) sayFileFault(0, "cannot read: " + playback.index.readError);
  else if (shrank) sayCutShort();
  else if (broken && describeBrokenTail(playback.file, playback.index, &line, error)) sayFileFault(line, error);
}

FrameRead readPlaybackFrame(long i, RecordFrame &frame, std::string &damage) {
  long line = 0;
  std::string error;
  if (readIndexedFrame(playback.file, playback.index, (size_t)i, frame, &line, error)) return kFrameWhole;
  if (line == 0 && dropFramesPastEnd(playback.file, playback.index)) {
    playState.frames = (long)indexedFrames(playback.index);
    sayCutShort();
    return kFrameGone;
  }
  if (line == 0 && i >= (long)indexedFrames(playback.index)) return kFrameGone;
  // A block whole in its lines but not in its values (or a read that
  // failed): one damaged frame; the frames after it play.
  damage = line > 0 ? faultText(line, error) : "cannot read: " + error;
  if (playback.damageSaid.insert(i).second)
    fprintf(stderr, "rangeview-play: %s: frame %ld is damaged: %s\n", printable(playback.path).c_str(), i + 1,
            damage.c_str());
  return kFrameDamaged;
}

bool openPlayback(const std::string &path) {
  playback.path = path;
  if (!playback.file.open(path)) {
    // A pipe or a device has no positions to seek to; said at once rather
    // than waited on.
    fprintf(stderr, "rangeview-play: cannot read %s: %s\n", printable(path).c_str(),
            errno == ESPIPE ? "not a regular file (a pipe or a device)" : std::strerror(errno));
    return false;
  }
  // The toolkits end the process with exit() when the display goes; the
  // index thread must not be left running then.
  atexit(closePlayback);
  playback.index.follow = true;
  playback.indexer = std::thread([] { buildFrameIndex(playback.file, playback.index); });
  return true;
}

bool waitForFrame(long frame) {
  while (!stopSignal) {
    followIndex();
    if (playState.frames > frame) return true;
    if (playState.framesFinal) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(kWaitStepMs));
  }
  if (stopSignal) return false;
  if (playState.frames == 0 && !playState.fileNews.empty())
    fprintf(stderr, "rangeview-play: %s: no whole frame: %s\n", printable(playback.path).c_str(),
            playState.fileNews.c_str());
  else if (playState.frames == 0)
    fprintf(stderr, "rangeview-play: %s holds no whole frame\n", printable(playback.path).c_str());
  else
    fprintf(stderr, "rangeview-play: no frame %ld: the file has %ld frames\n", frame + 1, playState.frames);
  return false;
}

void closePlayback() {
  playback.index.cancel = true;
  if (playback.indexer.joinable()) playback.indexer.join();
  playback.file.close();
}
