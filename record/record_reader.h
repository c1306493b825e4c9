// Reads record files: blocks of 75 lines ("Distance:", 24 value lines,
// "Amp:", 24, "Rawdist:", 24), each value line 320 decimal values from 0 to
// 65535 followed by spaces. Accepts CR LF and LF line ends. Stops at the
// first fault with the line number and what was expected, after handing
// out every whole frame before it. A leading UTF-8 byte-order mark and blank
// lines after the last frame are accepted. A file is read frame by frame,
// in a window of bounded size, whatever its length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "record/byte_buffer.h"
#include "record/record_file.h"

const int kRecordWidth = 320;
const int kRecordHeight = 24;
const int kRecordBlockLines = 75;

// One frame as the file holds it: rows in order, columns as on screen.
struct RecordFrame {
  uint16_t distance[kRecordHeight][kRecordWidth];   // undistorted
  uint16_t amplitude[kRecordHeight][kRecordWidth];
  uint16_t raw[kRecordHeight][kRecordWidth];
};

struct RecordReader {
  const char *data = nullptr;  // the text, or the file's window
  size_t size = 0;
  size_t position = 0;
  long line = 0;          // number of the line read last, 1-based
  long errorLine = 0;     // the line of the fault
  std::string error;      // what was expected there; empty unless the file is malformed
  // Reading a file: the stream (or the record file read by position from
  // sourceStart on), the window's storage, whether the file's end is in the
  // window, and the reason a read failed (errno text).
  FILE *file = nullptr;
  const RecordFile *source = nullptr;
  int64_t sourceStart = 0;
  ByteBuffer window;
  bool fileEnded = true;
  long long consumed = 0;  // bytes of the file before the window
  std::string readError;
};

RecordReader openRecord(const char *data, size_t size);
// Reads `file` (left open; the caller closes it) frame by frame.
RecordReader openRecordFile(FILE *file);
// Reads `file` by position from `offset` on, frame by frame; its line
// numbers start after `linesBefore`. The reader has a window of its own:
// readers of one file on several threads never share a position.
RecordReader openRecordAt(const RecordFile &file, int64_t offset, long linesBefore);
// Bytes of the input taken so far, for progress.
long long recordBytesRead(const RecordReader &reader);
// Fills `frame` with the next whole frame. False at the clean end of the
// file, or on a fault, which leaves its one-line description in `error`
// (or, for a file that could not be read, the system's reason in `readError`).
bool readRecordFrame(RecordReader &reader, RecordFrame &frame);
// One section (0 Distance, 1 Amp, 2 Rawdist) of the next frame into `rows`;
// the other two are passed over with their titles and line ends checked but
// not their values. False at the end or on a fault, as readRecordFrame.
bool readRecordSection(RecordReader &reader, int section, uint16_t (*rows)[kRecordWidth]);
// Passes over the next frame with its titles and line ends checked but no
// value read: a frame that is not asked for is not judged by its values.
bool skipRecordFrame(RecordReader &reader);
// Counts the whole frames without keeping them; stops at a fault like readRecordFrame.
long countRecordFrames(const char *data, size_t size);

bool readWholeFile(const char *path, std::string &contents, std::string &error);
