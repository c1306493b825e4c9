#include "record/record_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/files.h"
#include "device/protocol.h"
#include "pipeline/frame_images.h"
#include "record/record_naming.h"

unsigned char recording = 0;
FILE *recordFile = nullptr;
std::string recordFileName;
int64_t recordStartTime = 0;

namespace {

const char kLineEnd[] = "\r\n";

// One value line: 320 decimal values each followed by a space, then CR LF.
const size_t kLineBytes = kFrameWidth * 6 + sizeof(kLineEnd);
char lineBuffer[kLineBytes];

// "00" to "99": the digits of a value are written two at a time.
struct DigitPairs {
  char text[200];
  DigitPairs() {
    for (int i = 0; i < 100; i++) {
      text[2 * i] = (char)('0' + i / 10);
      text[2 * i + 1] = (char)('0' + i % 10);
    }
  }
};
const DigitPairs digitPairs;

inline char *appendPair(char *out, unsigned pair) {
  std::memcpy(out, digitPairs.text + 2 * pair, 2);
  return out + 2;
}

// Plain decimal, no leading zeros: 0, 7, 65535.
char *appendDecimal(char *out, unsigned value) {
  if (value < 10) {
    *out++ = (char)('0' + value);
  } else if (value < 100) {
    out = appendPair(out, value);
  } else if (value < 1000) {
    *out++ = (char)('0' + value / 100);
    out = appendPair(out, value % 100);
  } else if (value < 10000) {
    out = appendPair(out, value / 100);
    out = appendPair(out, value % 100);
  } else {
    *out++ = (char)('0' + value / 10000);
    out = appendPair(out, value / 100 % 100);
    out = appendPair(out, value % 100);
  }
  return out;
}

// What the file holds in whole frame blocks: a failed write leaves it cut
// back to here, so it stays a recording every tool reads.
long long recordedBytes = 0;
long recordedFrames = 0;

// After a failed write: the file closed (its buffer cannot be written
// either), then cut back to its whole frames, or removed when it has none.
WriteFailure recoverFromFailedWrite(FILE *&file, const std::string &name, long long bytes, long frames) {
  WriteFailure failure;
  failure.error = errno;
  fclose(file);
  file = nullptr;
  failure.removed = frames == 0;
  const int result = frames == 0 ? removeFile(name.c_str()) : truncateFile(name.c_str(), bytes);
  if (result != 0) failure.recoveryError = errno;
  return failure;
}

void stopAfterWriteFailure() {
  const WriteFailure failure = recoverFromFailedWrite(recordFile, recordFileName, recordedBytes, recordedFrames);
  recording = 0;
  printf("WARN:\n  %s\n", viewerWriteFailureWords(recordFileName, failure, recordedFrames).c_str());
}

// Writes a frame block line by line, each line flushed as it ends, so at
// most one line is ever pending; `bytes` counts what was written.
struct BlockOut {
  FILE *file;
  char *line;  // kLineBytes
  size_t bytes = 0;

  bool writeLine(size_t length) {
    if (fwrite(line, 1, length, file) != length || fflush(file) != 0) return false;
    bytes += length;
    return true;
  }

  bool writeSectionTitle(const char *title) {
    const size_t length = std::strlen(title);
    std::memcpy(line, title, length);
    std::memcpy(line + length, kLineEnd, 2);
    return writeLine(length + 2);
  }

  template <typename ValueAt>
  bool writeSection(const char *title, ValueAt valueAt) {
    if (!writeSectionTitle(title)) return false;
    for (int r = 0; r < kFrameHeight; r++) {
      char *out = line;
      for (int c = 0; c < kFrameWidth; c++) {
        out = appendDecimal(out, valueAt(r, c));
        *out++ = ' ';
      }
      *out++ = '\r';
      *out++ = '\n';
      if (!writeLine((size_t)(out - line))) return false;
    }
    return true;
  }
};

}  // namespace

bool openRecordWriter(RecordWriter &writer, const std::string &name) {
  writer = RecordWriter();
  writer.name = name;
  writer.file = createNewFile(name.c_str());
  writer.line.resize(kLineBytes);
  return writer.file != nullptr;
}

std::string describeWriteFailure(const WriteFailure &failure, long framesKept) {
  std::string text = std::string(std::strerror(failure.error)) + "; recording stopped, ";
  if (failure.recoveryError != 0)
    return text + (failure.removed ? "removing the file" : "cutting the file back") + " failed: " +
           std::strerror(failure.recoveryError);
  if (failure.removed) return text + "the file held no whole frame and was removed";
  return text + "the file was cut back to its " + std::to_string(framesKept) + " whole frames";
}

std::string viewerWriteFailureWords(const std::string &name, const WriteFailure &failure, long framesKept) {
  std::string text = "Writing to file " + name + " failed: " + std::strerror(failure.error) + ". Record was stopped.\n  ";
  const std::string frames = std::to_string(framesKept);
  if (failure.removed)
    return text + (failure.recoveryError == 0
                       ? std::string("The file held no whole frame and was removed.")
                       : "The file holds no whole frame; removing it failed: " +
                             std::string(std::strerror(failure.recoveryError)) + ".");
  return text + (failure.recoveryError == 0 ? "The file was cut back to its " + frames + " whole frames."
                                            : "Cutting the file back to its " + frames + " whole frames failed: " +
                                                  std::string(std::strerror(failure.recoveryError)) + ".");
}

bool openTemporaryRecordWriter(RecordWriter &writer, const std::string &target) {
  writer = RecordWriter();
  writer.file = createTemporaryFile(target, writer.name);
  writer.line.resize(kLineBytes);
  return writer.file != nullptr;
}

bool openTimeNamedRecordWriter(RecordWriter &writer, int64_t startTime, const std::string &label) {
  writer = RecordWriter();
  writer.file = createTimeNamedRecord(startTime, writer.name, label);
  writer.line.resize(kLineBytes);
  return writer.file != nullptr;
}

bool appendRecordFrame(RecordWriter &writer, const RecordFrame &frame, WriteFailure &failure) {
  BlockOut out{writer.file, &writer.line[0]};
  const bool written =
      out.writeSection("Distance:", [&](int r, int c) { return (unsigned)frame.distance[r][c]; }) &&
      out.writeSection("Amp:", [&](int r, int c) { return (unsigned)frame.amplitude[r][c]; }) &&
      out.writeSection("Rawdist:", [&](int r, int c) { return (unsigned)frame.raw[r][c]; });
  if (!written) {
    failure = recoverFromFailedWrite(writer.file, writer.name, writer.bytes, writer.frames);
    return false;
  }
  writer.bytes += (long long)out.bytes;
  writer.frames++;
  return true;
}

bool closeRecordWriter(RecordWriter &writer) {
  if (writer.file == nullptr) return false;
  fclose(writer.file);
  writer.file = nullptr;
  return writer.frames == 0 && removeFile(writer.name.c_str()) == 0;
}

namespace {

// After an attempt to create recordFileName: a recording begins, or the
// reason it cannot is printed.
bool beginOrWarn() {
  if (recordFile == nullptr) {
    const int error = errno;
    printf("WARN:\n");
    printf("  Cannot create file %s: %s.\n", recordFileName.c_str(), std::strerror(error));
    return false;
  }
  recording = 1;
  recordedBytes = 0;
  recordedFrames = 0;
  printf("Writing data to file: %s ...\n", recordFileName.c_str());
  return true;
}

}  // namespace

bool startTimeNamedRecording(int64_t startTime) {
  closeRecording();
  recordStartTime = startTime;
  recordFile = createTimeNamedRecord(startTime, recordFileName);
  return beginOrWarn();
}

void closeRecording() {
  recording = 0;
  if (recordFile == nullptr) return;
  fclose(recordFile);  // every line was flushed as it ended
  recordFile = nullptr;
  if (recordedFrames > 0) return;
  if (removeFile(recordFileName.c_str()) == 0) {
    printf("No frame was recorded; %s was removed.\n", recordFileName.c_str());
  } else {
    printf("WARN:\n  No frame was recorded; removing %s failed: %s.\n", recordFileName.c_str(), std::strerror(errno));
  }
}

bool startRecordingAs(const char *name) {
  closeRecording();
  recordFileName = name;
  recordFile = createNewFile(name);
  return beginOrWarn();
}

long long recordBytesWritten() { return recordedBytes; }
long recordFramesWritten() { return recordedFrames; }

void captureRecordFrame(RecordFrame &frame) {
  for (int r = 0; r < kRecordHeight; r++)
    for (int c = 0; c < kRecordWidth; c++) {
      frame.distance[r][c] = frameImages.undistortedDistance.at<uint16_t>(r, c);
      frame.amplitude[r][c] = blockSample(amplitudeBlock, r, kFrameWidth - 1 - c);
      frame.raw[r][c] = frameImages.rawDistance.at<uint16_t>(r, c);
    }
}

void writeFrameRecord() {
  const cv::Mat &undistorted = frameImages.undistortedDistance;
  const cv::Mat &raw = frameImages.rawDistance;
  // Amplitude rows are mirrored like rawDistance, so all three sections
  // share one orientation.
  BlockOut out{recordFile, lineBuffer};
  const bool written =
      out.writeSection("Distance:", [&](int r, int c) { return (unsigned)undistorted.at<uint16_t>(r, c); }) &&
      out.writeSection("Amp:", [](int r, int c) { return (unsigned)blockSample(amplitudeBlock, r, kFrameWidth - 1 - c); }) &&
      out.writeSection("Rawdist:", [&](int r, int c) { return (unsigned)raw.at<uint16_t>(r, c); });
  if (!written) {
    stopAfterWriteFailure();
    return;
  }
  recordedBytes += (long long)out.bytes;
  recordedFrames++;
}
