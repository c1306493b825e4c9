// Where every whole frame of a record file begins, found in one pass over
// the file that looks only at line ends and at the three section titles
// (memchr, no value is read): with it, reading frame i costs the same at
// any position. A frame's values are checked when it is read, by the
// record reader, so a damaged value is reported as the reader reports it.
//
// Damage to the structure (a line missing or added, a title misspelt, a
// block cut short, text after blank lines) does not end the frames: the
// pass goes on to the next line "Distance:" that begins a block of 75
// whole lines with its titles in place, and the lines in between become
// damaged frames, one for every 75 of their lines (rounded, at least one),
// so the frames after keep numbers near those they were recorded with.
// Reading a damaged frame tells the reader's first fault in it.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "record/record_file.h"
#include "record/record_reader.h"

// A recorder writes each frame as it comes, and waits this long for a
// silent sensor before it ends; a followed file whose size has not changed
// for this long is taken as finished for now.
const long long kQuietMs = 5000;

struct FrameIndex {
  // starts[i] is where frame i's "Distance:" line begins; a frame is listed
  // once its 75 lines are all there with the titles in their places.
  std::vector<int64_t> starts;
  // Frames from `frame` on begin at line linesBefore + 75 (i - frame) + 1;
  // a mark after each stretch of damage, whose lines are not whole blocks.
  struct LineMark {
    size_t frame;
    long linesBefore;
  };
  std::vector<LineMark> lineMarks;
  std::vector<size_t> damaged;  // the frames that are stretches of damage, in order
  int64_t wholeEnd = 0;       // where the last listed frame ends
  bool complete = false;      // the pass has ended: the end of the file, or damage that ends the frames
  bool broken = false;        // the file goes on past wholeEnd with something that is no whole frame
  bool follow = false;        // set before the pass: the file is followed as it grows, until cancel
  bool settled = false;       // followed, the file's size has not changed for quietMs: its frames are final
                              // for now (an unfinished last block is damage) until it grows again
  bool unfinished = false;    // followed, the pass waits at the end with a block begun but not whole
  long long quietMs = kQuietMs;
  bool shrank = false;        // the file became shorter than the frames listed; those past its end were dropped
  std::string readError;      // the system's reason when the file could not be read
  std::mutex guard;           // held while the pass adds to the index, for a reader on another thread
  std::atomic<bool> cancel{false};  // set by another thread: the pass stops where it is
};

// The pass over `file` from its start; `index` grows as it goes (under its
// guard), so another thread can use the frames found so far. False when
// reading fails (readError says why). With `follow`, the pass stays at the
// end until cancelled, looking at the file's size twice a second and
// taking the frames that arrive; the index is `settled` while the size has
// not changed for quietMs (an unfinished last block is damage only then)
// and unsettled when it grows again. A file cut short ends the pass.
bool buildFrameIndex(const RecordFile &file, FrameIndex &index);
// Drops the listed frames that no longer fit in the file (it was cut short
// while open); true, with `shrank` set, when any were dropped.
bool dropFramesPastEnd(const RecordFile &file, FrameIndex &index);

// Frame i (0-based) of the index, read from `file` and checked value by
// value: false on a fault, with its line number and what was expected, as
// the reader says them.
// Any number of threads may read frames of one file and index at once.
bool readIndexedFrame(const RecordFile &file, FrameIndex &index, size_t i, RecordFrame &frame, long *errorLine,
                      std::string &error);
// The reader over `file` from frame i (0-based) on, its line numbers those
// of the file: for reading many frames in one pass.
RecordReader readerAtFrame(const RecordFile &file, FrameIndex &index, size_t i);
// The frames the index has found so far.
size_t indexedFrames(FrameIndex &index);
// The lines of the file before frame i (0-based; i may be the count of
// frames, for what follows the last); the index's guard must be held.
long linesBeforeFrame(const FrameIndex &index, size_t i);
// The first frame that is a stretch of damage, and the reader's fault in
// it; false when there is none.
bool firstDamagedFrame(const RecordFile &file, FrameIndex &index, size_t *frame, long *errorLine, std::string &error);
// What is wrong past the last whole frame, when the index is complete and
// broken: the reader's line and words for it.
bool describeBrokenTail(const RecordFile &file, FrameIndex &index, long *errorLine, std::string &error);
