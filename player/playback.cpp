#include "player/playback.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <algorithm>

#include "player/play_state.h"
#include "cli/command_line.h"
#include "cli/stop_signals.h"
#ifdef RANGEVIEW_STORES
#include "store/store_layout.h"
#include "store/store_reader.h"
#endif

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

#ifdef RANGEVIEW_STORES
void followStore();
#endif

void followIndex() {
#ifdef RANGEVIEW_STORES
  if (playback.source) return followStore();
#endif
  if (playback.source) return;
  const long indexed = (long)indexedFrames(playback.index);
  if (indexed != playState.frames) playState.frames = indexed, playState.titlesStale = true;
  bool complete, settled, broken, shrank, unfinished;
  {
    std::lock_guard<std::mutex> lock(playback.index.guard);
    complete = playback.index.complete;
    settled = playback.index.settled;
    broken = playback.index.broken;
    shrank = playback.index.shrank;
    unfinished = playback.index.unfinished;
  }
  static const std::string kBeingWritten = "the last frame is being written";
  if (!complete && !settled) {
    // Said only where no other news stands.
    const std::string news = unfinished ? kBeingWritten : "";
    if ((playState.fileNews.empty() || playState.fileNews == kBeingWritten) && playState.fileNews != news)
      playState.fileNews = news, playState.titlesStale = true;
    // It grew after it had settled: its frames are not final after all, and
    // an unfinished last block said to be damage is being written still.
    if (playState.framesFinal) {
      playState.framesFinal = false;
      playState.titlesStale = true;
      if (playback.tailSaid) playState.fileNews.clear(), playback.faultSaid = playback.tailSaid = false;
    }
    return;
  }
  if (playState.framesFinal) return;
  playState.framesFinal = true;
  playState.titlesStale = true;
  if (playState.fileNews == kBeingWritten) playState.fileNews.clear();
  long line = 0;
  std::string error;
  if (!playback.index.readError.empty()) sayFileFault(0, "cannot read: " + playback.index.readError);
  else if (shrank) sayCutShort();
  else if (broken && describeBrokenTail(playback.file, playback.index, &line, error)) {
    sayFileFault(line, error);
    playback.tailSaid = !complete;
  }
}

FrameRead readPlaybackFrame(long i, RecordFrame &frame, std::string &damage) {
  if (playback.source) {
    // A chunk that cannot be read damages its frames alone.
    SourceFault fault;
    if (playback.source->readFrame(i, frame, fault)) return kFrameWhole;
    damage = fault.text;
    if (playback.damageSaid.insert(i).second)
      fprintf(stderr, "rangeview-play: %s: frame %ld is damaged: %s\n", printable(playback.path).c_str(), i + 1,
              damage.c_str());
    return kFrameDamaged;
  }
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

namespace {

#ifdef RANGEVIEW_STORES
// A recorder rewrites a store's consolidated metadata at least once a second
// while frames come; one unwritten for longer than the recorder waits for a
// silent sensor is taken as finished (and still looked at: it may grow again).
const long long kStoreQuietMs = kQuietMs;
const double kStoreLookSeconds = 0.5;

double steadySeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The metadata's write time, and whether it is older than kStoreQuietMs.
bool storeStamp(const std::string &path, long long &stamp, bool &quiet) {
  std::error_code error;
  const auto written = std::filesystem::last_write_time(std::filesystem::u8path(path) / ".zmetadata", error);
  if (error) return false;
  stamp = (long long)written.time_since_epoch().count();
  const auto age = std::filesystem::file_time_type::clock::now() - written;
  quiet = std::chrono::duration_cast<std::chrono::milliseconds>(age).count() > kStoreQuietMs;
  return true;
}

// The times of frames [from, to) of `reader` added to the playback's.
bool takeTimes(const StoreReader &reader, long from, long to, std::string &reason) {
  if (!reader.timed() || to <= from) return true;
  SourceFault fault;
  playback.times.resize((size_t)to);
  if (reader.readTimes(from, to, playback.times.data() + from, fault)) return true;
  playback.times.resize((size_t)from);
  reason = fault.text;
  return false;
}

bool openStorePlayback(const std::string &path, const std::string &sensor, bool &choiceNeeded) {
  auto reader = std::make_unique<StoreReader>();
  std::string reason;
  if (!reader->open(path, sensor, reason)) {
    choiceNeeded = reason.find("name one") != std::string::npos || reason.find("no sensor '") == 0;
    fprintf(stderr, "rangeview-play: %s: %s%s\n", printable(path).c_str(), printable(reason).c_str(),
            choiceNeeded ? " with --sensor" : "");
    return false;
  }
  const long frames = reader->frameCount();
  if (reader->timed()) {
    if (!takeTimes(*reader, 0, frames, reason)) {
      fprintf(stderr, "rangeview-play: %s: %s\n", printable(path).c_str(), reason.c_str());
      return false;
    }
    playback.originUtcUs = reader->originUtcUs();
    std::vector<int64_t> gaps;
    for (long i = 1; i < frames; i++) gaps.push_back(playback.times[i] - playback.times[i - 1]);
    if (!gaps.empty()) {
      std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
      playback.medianGapUs = (double)gaps[gaps.size() / 2];
    }
  }
  const SourceFault damage = reader->damage();
  if (!damage.text.empty()) {
    playState.fileNews = "damaged: " + damage.text;
    fprintf(stderr, "rangeview-play: %s: %s; the other frames play\n", printable(path).c_str(), damage.text.c_str());
  }
  playback.sensor = reader->group();
  playback.source = std::move(reader);
  playState.frames = frames;
  bool quiet = true;
  storeStamp(path, playback.metadataStamp, quiet);
  playState.framesFinal = quiet;
  playback.nextStoreLookAt = steadySeconds() + kStoreLookSeconds;
  playState.timed = !playback.times.empty() && playState.timed;
  return true;
}
#endif

}  // namespace

#ifdef RANGEVIEW_STORES
// A store still being recorded, looked at twice a second: opened again when
// its metadata changed, its new frames and their times taken.
void followStore() {
  const double now = steadySeconds();
  if (now < playback.nextStoreLookAt) return;
  playback.nextStoreLookAt = now + kStoreLookSeconds;
  long long stamp = 0;
  bool quiet = true;
  if (!storeStamp(playback.path, stamp, quiet)) return;
  if (quiet != playState.framesFinal) playState.framesFinal = quiet, playState.titlesStale = true;
  if (stamp == playback.metadataStamp) return;
  playback.metadataStamp = stamp;
  auto reader = std::make_unique<StoreReader>();
  std::string reason;
  if (!reader->open(playback.path, playback.sensor, reason) || reader->frameCount() <= playState.frames) return;
  if (!takeTimes(*reader, playState.frames, reader->frameCount(), reason)) return;
  playState.frames = reader->frameCount();
  playState.titlesStale = true;
  playback.source = std::move(reader);
}
#endif

namespace {

// "2026-12-13 09:41:07.123 UTC": to the millisecond.
std::string utcText(int64_t microseconds) {
#ifdef RANGEVIEW_STORES
  std::string text = isoUtc(microseconds).substr(0, 23);
  text[10] = ' ';
  return text + " UTC";
#else
  (void)microseconds;
  return "";  // only a store has times
#endif
}

}  // namespace

std::string frameTimeText(long i) {
  if (playback.times.empty() || i < 0 || i >= (long)playback.times.size()) return "";
  const int64_t sinceFirst = playback.times[(size_t)i] - playback.times[0];
  char text[64];
  snprintf(text, sizeof(text), "%.3f s, ", sinceFirst / 1e6);
  std::string out = text + utcText(playback.originUtcUs + playback.times[(size_t)i]);
  if (i > 0) {
    const int64_t gap = playback.times[(size_t)i] - playback.times[(size_t)i - 1];
    if (playback.medianGapUs > 0 && gap > 1.5 * playback.medianGapUs) {
      snprintf(text, sizeof(text), ", after a gap of %.3g s", gap / 1e6);
      out += text;
    }
  }
  return out;
}

double recordedGapSeconds(long i) {
  if (playback.times.empty() || i < 0 || i + 1 >= (long)playback.times.size()) return 0;
  return std::max<int64_t>(0, playback.times[(size_t)i + 1] - playback.times[(size_t)i]) / 1e6;
}

bool openPlayback(const std::string &path, const std::string &sensor, bool &choiceNeeded) {
  playback.path = path;
  choiceNeeded = false;
#ifdef RANGEVIEW_STORES
  if (looksLikeStore(path)) return openStorePlayback(path, sensor, choiceNeeded);
#endif
  if (!sensor.empty()) {
    fprintf(stderr, "rangeview-play: %s is a record file: --sensor names a sensor of a store\n",
            printable(path).c_str());
    choiceNeeded = true;
    return false;
  }
  playState.timed = false;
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
  playback.source.reset();
}
