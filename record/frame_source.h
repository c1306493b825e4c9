// A recording open for reading, whatever holds it (a record file, a
// store's group): its whole frames, frame i's three sections, one section
// of a run of frames, each frame's time when it was timed, and the damage
// that ends it. Any number of threads may read one source at once.
#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <algorithm>
#include <vector>

#include "record/record_reader.h"

// Why a recording could not be opened; callers choose their words and
// their status by it, never by the reason's text.
enum class OpenError {
  kNone,
  kChooseSensor,   // a store of several sensors and none named
  kNoSuchSensor,   // the sensor named is not in the store
  kNoSensors,      // a sensor named for a record file, which has none
  kNotARecording,  // neither a record file nor a store
  kDamaged,        // what describes it is not what it must be
  kIo,             // the system could not open or read it
};

// The errors a user mends by naming another sensor.
inline bool isSensorChoice(OpenError error) {
  return error == OpenError::kChooseSensor || error == OpenError::kNoSuchSensor || error == OpenError::kNoSensors;
}

// Damage: the line of a text file (0 where there are no lines) and what is
// wrong; or, with `io`, the system's reason a read failed; or, with
// `changed`, how a sealed file changed since its frames were found. A
// recording's damage() names the first frame it spoils (frameCount() when
// it lies past the last whole frame). A store's damage spoils a span of
// frames, 0-based, which each program numbers as it numbers frames.
struct SourceFault {
  long line = 0;
  std::string text;
  bool io = false;
  bool changed = false;
  long frame = -1;
  long spanFirst = -1, spanLast = -1;  // -1: no span to name
};

// "line N: what", or the words alone where there is no line to name.
inline std::string faultText(long line, const std::string &text) {
  return line > 0 ? "line " + std::to_string(line) + ": " + text : text;
}

// "frames 1 to 256: what" with the span numbered from `firstNumber` (1 in
// the programs, 0 in Python), or the words alone where there is no span.
inline std::string faultWords(const SourceFault &fault, long firstNumber) {
  if (fault.spanFirst < 0) return fault.text;
  return "frames " + std::to_string(fault.spanFirst + firstNumber) + " to " +
         std::to_string(fault.spanLast + firstNumber) + ": " + fault.text;
}

// The whole fault as a program says it: its line, its span from frame 1.
inline std::string faultText(const SourceFault &fault) { return faultText(fault.line, faultWords(fault, 1)); }

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  virtual long frameCount() const = 0;
  // Frame i (0 <= i < frameCount()); false with the damage that keeps it from being read.
  virtual bool readFrame(long i, RecordFrame &frame, SourceFault &fault) const = 0;
  // Section 0 (distance), 1 (amplitude) or 2 (raw) of frames [start, end)
  // into `out`, frame after frame of 24 x 320 values.
  virtual bool readSection(int section, long start, long end, uint16_t *out, SourceFault &fault) const = 0;
  // Frames from `start` on, in order, each handed to `take`, until `end`
  // (kToTheEnd: the recording's end) or `take` says no; false with `fault`
  // at damage. Read to the end, damage past the last whole frame is a
  // fault too. From a record file's first frame this needs no index: a
  // program that reads a recording once, in order, pays for no pass first.
  static const long kToTheEnd = LONG_MAX;
  virtual bool readFramesInOrder(long start, long end, const std::function<bool(const RecordFrame &)> &take,
                                 SourceFault &fault) const {
    auto frame = std::make_unique<RecordFrame>();
    const long last = std::min(end, frameCount());
    for (long i = start; i < last; i++)
      if (!readFrame(i, *frame, fault)) return false;
      else if (!take(*frame)) return true;
    const SourceFault found = damage();
    if (end < frameCount() || found.text.empty() || found.frame < start) return true;
    fault = found;
    return false;
  }
  // The same, where the caller needs only some sections (bit s for section
  // s): a source may leave the others unset and spare their reading.
  static const unsigned kEverySection = 7;
  virtual bool readSectionsInOrder(long start, long end, unsigned sections,
                                   const std::function<bool(const RecordFrame &)> &take, SourceFault &fault) const {
    (void)sections;
    return readFramesInOrder(start, end, take, fault);
  }
  // Runs of this many frames, starting at its multiples, are read best together.
  virtual long framesReadTogether() const { return 64; }
  // Each frame's arrival, microseconds after the first frame of its store
  // (of any sensor in it), on one steady clock; the UTC time of that origin.
  virtual bool timed() const { return false; }
  virtual bool readTimes(long start, long end, int64_t *out, SourceFault &fault) const {
    (void)start, (void)end, (void)out;
    fault.text = "the recording holds no times";
    return false;
  }
  virtual int64_t originUtcUs() const { return 0; }
  // The first damage among the frames or after the last whole one; empty text when none.
  virtual SourceFault damage() const = 0;

  // From now on a change to what the recording is read from is a read's
  // fault (`changed`) rather than other frames; false with errno set when
  // that cannot be had. A store checks its chunks from the open on.
  virtual bool seal() { return true; }

  // A store's group: its sensor's name, its attributes as JSON text, its
  // frames per chunk, and the frames the recorder noted the link probably
  // lost (-1: not noted). A record file has none of these.
  virtual std::string sensor() const { return ""; }
  virtual std::string attributes() const { return "{}"; }
  virtual long chunkFrames() const { return 0; }
  virtual long long framesProbablyLost() const { return -1; }

  // The recording cut into parts that other processes read each on its
  // own: a part's frames and where it begins (`place`), so that a source
  // opened with openRecordingPart() reads it in order without a pass over
  // the frames before it. A part holds about `frames` frames (a store's:
  // whole chunks).
  struct Part {
    long first = 0, count = 0;
    int64_t place = -1;  // -1: found by the frame number alone
  };
  virtual std::vector<Part> parts(long frames) const {
    const long chunk = std::max(1L, chunkFrames());
    const long per = std::max(1L, (frames + chunk / 2) / chunk) * chunk;
    std::vector<Part> out;
    for (long first = 0; first < frameCount(); first += per)
      out.push_back(Part{first, std::min(per, frameCount() - first), -1});
    return out;
  }
  // At most this many frames, known without finding them (a record file's
  // from its size alone); -1 when even that cannot be known.
  virtual long framesAtMost() const { return frameCount(); }
  // The next read in order from `part.first` begins at its place.
  virtual void startAt(const Part &part) { (void)part; }
  // The files the recording is read from, as paths: what a change to the
  // recording changes. A store's chunks that hold none of its frames are
  // not among them.
  virtual std::vector<std::string> files() const = 0;
};
