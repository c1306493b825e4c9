#include "record/record_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "device/platform_files.h"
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
char lineBuffer[kFrameWidth * 6 + sizeof(kLineEnd)];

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

void stopAfterWriteFailure() {
  const int error = errno;
  fclose(recordFile);  // its buffer cannot be written either
  recordFile = nullptr;
  recording = 0;
  printf("WARN:\n");
  printf("  Writing to file %s failed: %s. Record was stopped.\n", recordFileName.c_str(), std::strerror(error));
  if (recordedFrames == 0) {
    if (removeFile(recordFileName.c_str()) == 0) {
      printf("  The file held no whole frame and was removed.\n");
    } else {
      printf("  The file holds no whole frame; removing it failed: %s.\n", std::strerror(errno));
    }
  } else if (truncateFile(recordFileName.c_str(), recordedBytes) == 0) {
    printf("  The file was cut back to its %ld whole frames.\n", recordedFrames);
  } else {
    printf("  Cutting the file back to its %ld whole frames failed: %s.\n", recordedFrames, std::strerror(errno));
  }
}

// Writes one whole line and flushes it, so at most one line is ever pending.
size_t blockBytes = 0;  // of the block being written

bool writeLine(const char *text, size_t length) {
  if (fwrite(text, 1, length, recordFile) != length || fflush(recordFile) != 0) return false;
  blockBytes += length;
  return true;
}

bool writeSectionTitle(const char *title) {
  const size_t length = std::strlen(title);
  std::memcpy(lineBuffer, title, length);
  std::memcpy(lineBuffer + length, kLineEnd, 2);
  return writeLine(lineBuffer, length + 2);
}

template <typename ValueAt>
bool writeSection(const char *title, ValueAt valueAt) {
  if (!writeSectionTitle(title)) return false;
  for (int r = 0; r < kFrameHeight; r++) {
    char *out = lineBuffer;
    for (int c = 0; c < kFrameWidth; c++) {
      out = appendDecimal(out, valueAt(r, c));
      *out++ = ' ';
    }
    *out++ = '\r';
    *out++ = '\n';
    if (!writeLine(lineBuffer, (size_t)(out - lineBuffer))) return false;
  }
  return true;
}

}  // namespace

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

void writeFrameRecord() {
  const cv::Mat &undistorted = frameImages.undistortedDistance;
  const cv::Mat &raw = frameImages.rawDistance;
  // Amplitude rows are mirrored like rawDistance, so all three sections
  // share one orientation.
  blockBytes = 0;
  const bool written =
      writeSection("Distance:", [&](int r, int c) { return (unsigned)undistorted.at<uint16_t>(r, c); }) &&
      writeSection("Amp:", [](int r, int c) { return (unsigned)blockSample(amplitudeBlock, r, kFrameWidth - 1 - c); }) &&
      writeSection("Rawdist:", [&](int r, int c) { return (unsigned)raw.at<uint16_t>(r, c); });
  if (!written) {
    stopAfterWriteFailure();
    return;
  }
  recordedBytes += (long long)blockBytes;
  recordedFrames++;
}
