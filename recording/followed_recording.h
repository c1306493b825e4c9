// A recording followed while a recorder may still be writing it: its whole
// frames as they come, whether they are final for now, and what ends them,
// whatever holds it. A record file's index follows the file on a thread of
// its own, so the first frames can be read while the rest are found; a
// store is opened again when its consolidated metadata is written again
// (a recorder writes it at least once a second while frames come). One
// caller looks and reads at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "record/frame_source.h"
#include "recording/open_recording.h"

// What a look finds.
struct Growth {
  long frames = 0;          // whole frames found so far
  bool final = false;       // not growing for now: the pass has ended, or nothing was written for the quiet time
  bool unfinished = false;  // not final, and a frame is being written at the end
  bool shrank = false;      // the file was cut short while open: the frames past its end are gone
  // Once final: what lies past the last whole frame (io: the file could not
  // be read), and whether that may still become a frame (an unfinished
  // last block of a file that may grow again).
  SourceFault endDamage;
  bool endMayGrow = false;
};

enum class FollowedRead { kWhole, kDamaged, kGone };

class FollowedRecording {
 public:
  virtual ~FollowedRecording() = default;
  // Looks again (at most twice a second at a store; at once at the index).
  virtual Growth look() = 0;
  // Frame i: kWhole; kDamaged with the fault; kGone when the recording no
  // longer holds it (cut short while open; the next look says so).
  virtual FollowedRead readFrame(long i, RecordFrame &frame, SourceFault &fault) = 0;
  // Each frame's arrival (microseconds after the first of its store) for the
  // frames found so far, and the UTC time of that origin; empty when untimed.
  virtual const std::vector<int64_t> &times() const = 0;
  virtual int64_t originUtcUs() const { return 0; }
  // Damage known at the open, said once by the caller (a store's); empty text when none.
  virtual SourceFault openDamage() const { return SourceFault(); }
  // A store group's attributes as JSON text, as FrameSource gives them.
  virtual std::string attributes() const { return "{}"; }
  // Ends the following (the index thread); safe to call again.
  virtual void close() = 0;
};

struct FollowedOpening {
  std::unique_ptr<FollowedRecording> recording;  // null when it could not be opened
  OpenError error = OpenError::kNone;
  std::string reason;
  int systemError = 0;
};

// As openRecording, but followed as it grows; a record file's frames are
// found from now on, on the index's thread.
FollowedOpening followRecording(const std::string &utf8Path, const std::string &sensor);
