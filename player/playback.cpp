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
#include "cli/open_failure.h"
#include "cli/stop_signals.h"
#include "platform/steady_time.h"
#include "platform/utc_time.h"
#include "recording/open_recording.h"

Playback playback;
PlayState playState;

namespace {

const int kWaitStepMs = 2;

std::string faultText(long line, const std::string &error) {
  return line > 0 ? "line " + std::to_string(line) + ": " + error : error;
}

// Damage that ends the frames: said once, on the console and in the titles.
void sayFileFault(Playback &p, PlayState &s, long line, const std::string &error) {
  if (p.faultSaid) return;
  p.faultSaid = true;
  s.fileNews = "the file ends in damage at " + faultText(line, error);
  s.titlesStale = true;
  if (s.frames == 0) return;  // waitForFrame says it, in one line
  fprintf(stderr, "rangeview-play: %s:%ld: %s; playing the %ld whole frame%s before it\n",
          printable(p.path).c_str(), line, error.c_str(), s.frames, s.frames == 1 ? "" : "s");
}

void sayCutShort(Playback &p, PlayState &s) {
  if (p.faultSaid) return;
  p.faultSaid = true;
  s.fileNews = "the file was cut short while open";
  s.titlesStale = true;
  fprintf(stderr, "rangeview-play: %s was cut short while open; the %ld whole frame%s still in it play on\n",
          printable(p.path).c_str(), s.frames, s.frames == 1 ? "" : "s");
}

}  // namespace

void followStore(Playback &p, PlayState &s);

void followIndex(Playback &p, PlayState &s) {
  if (p.source) return followStore(p, s);
  const long indexed = (long)indexedFrames(p.index);
  if (indexed != s.frames) s.frames = indexed, s.titlesStale = true;
  bool complete, settled, broken, shrank, unfinished;
  {
    std::lock_guard<std::mutex> lock(p.index.guard);
    complete = p.index.complete;
    settled = p.index.settled;
    broken = p.index.broken;
    shrank = p.index.shrank;
    unfinished = p.index.unfinished;
  }
  // A cut is said whoever saw it first, the pass or a read, and whether or
  // not the frames were final already.
  if (shrank) sayCutShort(p, s);
  static const std::string kBeingWritten = "the last frame is being written";
  if (!complete && !settled) {
    // Said only where no other news stands.
    const std::string news = unfinished ? kBeingWritten : "";
    if ((s.fileNews.empty() || s.fileNews == kBeingWritten) && s.fileNews != news)
      s.fileNews = news, s.titlesStale = true;
    // It grew after it had settled: its frames are not final after all, and
    // an unfinished last block said to be damage is being written still.
    if (s.framesFinal) {
      s.framesFinal = false;
      s.titlesStale = true;
      if (p.tailSaid) s.fileNews.clear(), p.faultSaid = p.tailSaid = false;
    }
    return;
  }
  if (s.framesFinal) return;
  s.framesFinal = true;
  s.titlesStale = true;
  if (s.fileNews == kBeingWritten) s.fileNews.clear();
  long line = 0;
  std::string error;
  if (!p.index.readError.empty()) sayFileFault(p, s, 0, "cannot read: " + p.index.readError);
  else if (broken && describeBrokenTail(p.file, p.index, &line, error)) {
    sayFileFault(p, s, line, error);
    p.tailSaid = !complete;
  }
}

FrameRead readPlaybackFrame(Playback &p, PlayState &s, long i, RecordFrame &frame, std::string &damage) {
  if (p.source) {
    // A chunk that cannot be read damages its frames alone.
    SourceFault fault;
    if (p.source->readFrame(i, frame, fault)) return kFrameWhole;
    damage = fault.text;
    if (p.damageSaid.insert(i).second)
      fprintf(stderr, "rangeview-play: %s: frame %ld is damaged: %s\n", printable(p.path).c_str(), i + 1,
              damage.c_str());
    return kFrameDamaged;
  }
  long line = 0;
  std::string error;
  if (readIndexedFrame(p.file, p.index, (size_t)i, frame, &line, error)) return kFrameWhole;
  if (line == 0 && dropFramesPastEnd(p.file, p.index)) {
    s.frames = (long)indexedFrames(p.index);
    sayCutShort(p, s);
    return kFrameGone;
  }
  if (line == 0 && i >= (long)indexedFrames(p.index)) return kFrameGone;
  // A block whole in its lines but not in its values (or a read that
  // failed): one damaged frame; the frames after it play.
  damage = line > 0 ? faultText(line, error) : "cannot read: " + error;
  if (p.damageSaid.insert(i).second)
    fprintf(stderr, "rangeview-play: %s: frame %ld is damaged: %s\n", printable(p.path).c_str(), i + 1,
            damage.c_str());
  return kFrameDamaged;
}

namespace {

// A recorder rewrites a store's consolidated metadata at least once a second
// while frames come; one unwritten for longer than the recorder waits for a
// silent sensor is taken as finished (and still looked at: it may grow again).
const long long kStoreQuietMs = kQuietMs;
const double kStoreLookSeconds = 0.5;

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
bool takeTimes(Playback &p, const FrameSource &reader, long from, long to, std::string &reason) {
  if (!reader.timed() || to <= from) return true;
  SourceFault fault;
  p.times.resize((size_t)to);
  if (reader.readTimes(from, to, p.times.data() + from, fault)) return true;
  p.times.resize((size_t)from);
  reason = fault.text;
  return false;
}

bool openStorePlayback(Playback &p, PlayState &s, const std::string &path, const std::string &sensor,
                       bool &choiceNeeded) {
  OpenedRecording opened = openRecording(path, sensor);
  if (!opened.source) {
    choiceNeeded = isSensorChoice(opened.error);
    openFailure("rangeview-play", path, opened);
    return false;
  }
  std::unique_ptr<FrameSource> reader = std::move(opened.source);
  std::string reason;
  const long frames = reader->frameCount();
  if (reader->timed()) {
    if (!takeTimes(p, *reader, 0, frames, reason)) {
      fprintf(stderr, "rangeview-play: %s: %s\n", printable(path).c_str(), reason.c_str());
      return false;
    }
    p.originUtcUs = reader->originUtcUs();
    std::vector<int64_t> gaps;
    for (long i = 1; i < frames; i++) gaps.push_back(p.times[i] - p.times[i - 1]);
    if (!gaps.empty()) {
      std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
      p.medianGapUs = (double)gaps[gaps.size() / 2];
    }
  }
  const SourceFault damage = reader->damage();
  if (!damage.text.empty()) {
    s.fileNews = "damaged: " + damage.text;
    fprintf(stderr, "rangeview-play: %s: %s; the other frames play\n", printable(path).c_str(), damage.text.c_str());
  }
  p.sensor = reader->sensor();
  p.source = std::move(reader);
  s.frames = frames;
  bool quiet = true;
  storeStamp(path, p.metadataStamp, quiet);
  s.framesFinal = quiet;
  p.nextStoreLookAt = steadySeconds() + kStoreLookSeconds;
  s.timed = !p.times.empty() && s.timed;
  return true;
}

}  // namespace

// A store still being recorded, looked at twice a second: opened again when
// its metadata changed, its new frames and their times taken.
void followStore(Playback &p, PlayState &s) {
  const double now = steadySeconds();
  if (now < p.nextStoreLookAt) return;
  p.nextStoreLookAt = now + kStoreLookSeconds;
  long long stamp = 0;
  bool quiet = true;
  if (!storeStamp(p.path, stamp, quiet)) return;
  if (quiet != s.framesFinal) s.framesFinal = quiet, s.titlesStale = true;
  if (stamp == p.metadataStamp) return;
  p.metadataStamp = stamp;
  OpenedRecording opened = openRecording(p.path, p.sensor);
  std::string reason;
  if (!opened.source || opened.source->frameCount() <= s.frames) return;
  if (!takeTimes(p, *opened.source, s.frames, opened.source->frameCount(), reason)) return;
  s.frames = opened.source->frameCount();
  s.titlesStale = true;
  p.source = std::move(opened.source);
}

namespace {

// "2026-12-13 09:41:07.123 UTC": to the millisecond.
std::string utcText(int64_t microseconds) {
  std::string text = isoUtc(microseconds).substr(0, 23);
  text[10] = ' ';
  return text + " UTC";
}

}  // namespace

std::string frameTimeText(const Playback &p, long i) {
  if (p.times.empty() || i < 0 || i >= (long)p.times.size()) return "";
  const int64_t sinceFirst = p.times[(size_t)i] - p.times[0];
  char text[64];
  snprintf(text, sizeof(text), "%.3f s, ", sinceFirst / 1e6);
  std::string out = text + utcText(p.originUtcUs + p.times[(size_t)i]);
  if (i > 0) {
    const int64_t gap = p.times[(size_t)i] - p.times[(size_t)i - 1];
    if (p.medianGapUs > 0 && gap > 1.5 * p.medianGapUs) {
      snprintf(text, sizeof(text), ", after a gap of %.3g s", gap / 1e6);
      out += text;
    }
  }
  return out;
}

double recordedGapSeconds(const Playback &p, long i) {
  if (p.times.empty() || i < 0 || i + 1 >= (long)p.times.size()) return 0;
  return std::max<int64_t>(0, p.times[(size_t)i + 1] - p.times[(size_t)i]) / 1e6;
}

bool openPlayback(Playback &p, PlayState &s, const std::string &path, const std::string &sensor,
                  bool &choiceNeeded) {
  p.path = path;
  choiceNeeded = false;
  // A store is read through its frame source and looked at again as it
  // grows; a record file's index is built, and follows the file, on a
  // thread of its own while the first frames are already shown.
  if (isRecordingStore(path)) return openStorePlayback(p, s, path, sensor, choiceNeeded);
  if (!sensor.empty()) {
    openFailure("rangeview-play", path, OpenedRecording{nullptr, OpenError::kNoSensors, ""});
    choiceNeeded = true;
    return false;
  }
  s.timed = false;
  if (!p.file.open(path)) {
    // A pipe or a device has no positions to seek to; said at once rather
    // than waited on.
    fprintf(stderr, "rangeview-play: cannot read %s: %s\n", printable(path).c_str(),
            errno == ESPIPE ? "not a regular file (a pipe or a device)" : std::strerror(errno));
    return false;
  }
  // The toolkits end the process with exit() when the display goes; the
  // index thread must not be left running then.
  atexit(closeEveryPlayback);
  p.index.follow = true;
  p.indexer = std::thread([&p] { buildFrameIndex(p.file, p.index); });
  return true;
}

bool waitForFrame(Playback &p, PlayState &s, long frame) {
  while (!stopSignal) {
    followIndex(p, s);
    if (s.frames > frame) return true;
    if (s.framesFinal) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(kWaitStepMs));
  }
  if (stopSignal) return false;
  if (s.frames == 0 && !s.fileNews.empty())
    fprintf(stderr, "rangeview-play: %s: no whole frame: %s\n", printable(p.path).c_str(),
            s.fileNews.c_str());
  else if (s.frames == 0)
    fprintf(stderr, "rangeview-play: %s holds no whole frame\n", printable(p.path).c_str());
  else
    fprintf(stderr, "rangeview-play: no frame %ld: the file has %ld frames\n", frame + 1, s.frames);
  return false;
}

void closePlayback(Playback &p) {
  p.index.cancel = true;
  if (p.indexer.joinable()) p.indexer.join();
  p.file.close();
  p.source.reset();
}

Playback comparedPlayback;
PlayState comparedState;

void closeEveryPlayback() {
  closePlayback(playback);
  closePlayback(comparedPlayback);
}
