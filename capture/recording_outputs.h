// Where a recording's frames go: one piece for the whole recording, or,
// with a period, a new piece each period of the recording (rangeview-record
// --rotate), every frame in exactly one piece, in order.
//
// The periods count from the recording's first frame, on the steady clock
// the frames are timed on. The first frame (of any sensor) whose arrival
// reaches the end of a period starts the next piece, named after that
// frame's local time; from that moment every sensor's frames go to the new
// piece, so the sensors are cut together. A period without frames makes no
// piece: the next frame starts one, and the periods stay where they were.
//
// A receiver never waits for a file to be made or closed: the next piece is
// made, and the last one closed, by a thread of the outputs' own, while the
// frames that arrive in the meantime wait in memory (a bounded number: past
// it, the receivers wait) and go to the new piece first, in order. A disk
// so slow that a period ends before its piece is made only makes the
// pieces wait their turn: each still gets the frames the rule gives it.
// Every store piece tells its `time` on the one clock of the recording, so
// the pieces line up to the microsecond.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/output_piece.h"

class RecordingOutputs {
 public:
  // Frames that may wait while a new piece is made.
  static const size_t kMaxWaiting = 1024;

  // `periodUs` 0: one piece, the whole recording.
  RecordingOutputs(PieceSettings settings, int64_t periodUs);
  ~RecordingOutputs();
  RecordingOutputs(const RecordingOutputs &) = delete;
  RecordingOutputs &operator=(const RecordingOutputs &) = delete;

  // Makes the first piece, named after the time now; false after printing why.
  bool open();
  // Where sensor `sensor`'s frames go, whichever piece takes them.
  FrameSink &sink(size_t sensor);
  // Once every sensor has ended: the last piece made and closed; false
  // after printing why when any last write failed.
  bool finish();

  bool toStore() const { return settings_.naming.format == OutputFormat::kStore; }
  // The first piece's store or first file.
  std::string where() const;
  long long bytes() const;
  int pieces() const;
  // Each output of each finished piece, in order: "NAME: 120 frames".
  std::vector<std::string> contents() const;

 private:
  class PieceSink;
  struct Live {
    std::unique_ptr<OutputPiece> piece;
    int busy = 0;  // puts under way
  };
  struct Waiting {
    size_t sensor;
    std::unique_ptr<RecordFrame> frame;
    int64_t atUs;
    int piece;  // the number of the piece it goes to
  };
  // A piece asked for by the frame that arrived at `atUs`, with each
  // sensor's frames handed over before it.
  struct Cut {
    int64_t atUs;
    std::vector<long> before;
  };
  bool put(size_t sensor, const RecordFrame &frame, int64_t atUs, std::string &reason);
  void noteFigures(size_t sensor, const LinkFigures &figures);
  long framesKept(size_t sensor) const;
  std::string whereOf(size_t sensor) const;
  void cutPieces();
  void retire(std::unique_ptr<Live> piece);
  int64_t localSecondsAt(int64_t steadyUs) const;

  const PieceSettings settings_;
  const int64_t periodUs_;
  int64_t clockSteadyUs_ = 0, clockUtcUs_ = 0;
  std::string firstWhere_;
  std::vector<std::unique_ptr<FrameSink>> sinks_;  // cutting: a PieceSink per sensor
  bool finished_ = false;

  // Shared by the receivers and the cutting thread.
  mutable std::mutex guard_;
  std::condition_variable wake_;  // for the cutting thread
  std::condition_variable room_;  // for receivers waiting for room, and puts under way to end
  std::unique_ptr<Live> current_;
  Live *retiring_ = nullptr;  // the piece being closed
  bool started_ = false;
  int64_t nextCutUs_ = 0;
  std::deque<Cut> cuts_;       // pieces asked for and not yet taking frames
  int newest_ = 1;              // the number of the last piece asked for
  std::vector<long> handed_;    // each sensor's frames handed over
  std::deque<Waiting> waiting_; // for the pieces asked for, in order
  std::vector<std::string> failures_;  // a sensor's failed write not told yet
  std::vector<LinkFigures> figures_;   // each sensor's link figures as last noted
  std::vector<bool> figuresNoted_;
  std::string cutFailure_;             // the next piece could not be made
  bool ending_ = false;
  int made_ = 0;
  std::vector<long> keptBefore_;  // each sensor's frames in closed pieces
  long long bytesBefore_ = 0;
  std::vector<std::string> contents_;
  bool closedWell_ = true;
  std::thread cutter_;
};
