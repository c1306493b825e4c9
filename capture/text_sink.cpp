/*
 * Writes frames to one text record file through a RecordWriter. open picks a file named after the
 * start time and label, or the name given. put appends a frame and copies the writer's counts.
 * finish closes the file and, with viewer wording, reports whether an empty file was removed.
 */
#include "capture/frame_sink.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

bool TextSink::open(const std::string &name, int64_t startTime, const std::string &label) {
  // An empty name means the file is named after startTime and label.
  const bool opened =
      name.empty() ? openTimeNamedRecordWriter(writer_, startTime, label) : openRecordWriter(writer_, name);
  if (viewerWords_ && opened) printf("Writing data to file: %s ...\n", writer_.name.c_str());
  return opened;
}

bool TextSink::put(const RecordFrame &frame, long long, std::string &reason) {
  WriteFailure failure;
  if (!appendRecordFrame(writer_, frame, failure)) {
    reason = viewerWords_ ? viewerWriteFailureWords(writer_.name, failure, writer_.frames)
                          : describeWriteFailure(failure, writer_.frames);
    // On a failed write only the frame count is refreshed; bytes_ keeps the size it had after the
    // last whole frame.
    frames_ = writer_.frames;
    return false;
  }
  frames_ = writer_.frames;
  bytes_ = writer_.bytes;
  return true;
}

bool TextSink::finish(std::string &) {
  if (writer_.file == nullptr) return true;
  const bool empty = writer_.frames == 0;
  const bool removed = closeRecordWriter(writer_);  // every line was flushed as it was written
  // Only an empty file under viewer wording gets a message; finish itself returns true on every
  // path.
  if (!viewerWords_ || !empty) return true;
  if (removed) printf("No frame was recorded; %s was removed.\n", writer_.name.c_str());
  else printf("WARN:\n  No frame was recorded; removing %s failed: %s.\n", writer_.name.c_str(), std::strerror(errno));
  return true;
}
