// libFuzzer target for the record file reader and the frame index: whatever
// the bytes, neither may crash, hang or read past the end; the reader's
// count must agree with the frames it hands out, and the index, read frame
// by frame, must meet the reader's first fault on its line with its words
// after the same frames.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <unistd.h>

#include "record/frame_index.h"
#include "record/record_reader.h"

namespace {

void checkIndexAgrees(const char *text, size_t size, long frames, const RecordReader &reader) {
  static const std::string path = "/tmp/record_index_fuzz_" + std::to_string(getpid()) + ".txt";
  FILE *out = fopen(path.c_str(), "wb");
  if (out == nullptr) abort();
  if (size > 0 && fwrite(text, 1, size, out) != size) abort();
  fclose(out);
  RecordFile file;
  FrameIndex index;
  if (!file.open(path) || !buildFrameIndex(file, index)) abort();
  auto frame = std::make_unique<RecordFrame>();
  long line = 0, good = 0;
  std::string error;
  const size_t indexed = indexedFrames(index);
  for (size_t i = 0; i < indexed; i++) {
    if (index.starts[i] < 0 || index.starts[i] >= (int64_t)size || (i > 0 && index.starts[i] <= index.starts[i - 1]))
      abort();
    if (!readIndexedFrame(file, index, i, *frame, &line, error)) break;
    good++;
  }
  if (error.empty()) describeBrokenTail(file, index, &line, error);
  if (good != frames || error != reader.error || (!error.empty() && line != reader.errorLine)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // A copy of exactly `size` bytes, so AddressSanitizer sees any read past it.
  char *copy = static_cast<char *>(malloc(size ? size : 1));
  for (size_t i = 0; i < size; i++) copy[i] = (char)data[i];
  RecordReader reader = openRecord(copy, size);
  static RecordFrame frame;
  long frames = 0;
  while (readRecordFrame(reader, frame)) frames++;
  if (reader.position > size) abort();
  if (frames != countRecordFrames(copy, size)) abort();
  if (reader.error.empty() && reader.position != size) abort();
  checkIndexAgrees(copy, size, frames, reader);
  free(copy);
  return 0;
}
