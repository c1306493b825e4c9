/*
 * Keeps the viewer's single recording as process-wide state: a FILE, its name, and counts of whole
 * frames written. Starting a recording first closes any earlier file. Each frame is written as
 * Distance, Amp and Rawdist sections taken from frameImages and amplitudeBlock. A failed write
 * hands the counts to recoverFromFailedWrite and stops recording. Closing removes a file that
 * received no frame.
 */
#include "console/recorder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "device/protocol.h"
#include "app/receive_blocks.h"
#include "app/frame_images.h"
#include "platform/files.h"
#include "record/block_text.h"
#include "record/record_naming.h"

unsigned char recording = 0;
FILE *recordFile = nullptr;
std::string recordFileName;
int64_t recordStartTime = 0;

namespace {

// One line buffer is reused for every row of every section.
char lineBuffer[record_text::kLineBytes];

// What the file holds in whole frame blocks: a failed write leaves it cut
// back to here, so it stays a recording every tool reads.
long long recordedBytes = 0;
// Frames are counted together with recordedBytes, only after all three sections of a frame were
// written.
long recordedFrames = 0;

void stopAfterWriteFailure() {
  // recordedBytes and recordedFrames still describe the last whole frame, because they are only
  // updated after a complete write.
  const WriteFailure failure = recoverFromFailedWrite(recordFile, recordFileName, recordedBytes, recordedFrames);
  recording = 0;
  printf("WARN:\n  %s\n", viewerWriteFailureWords(recordFileName, failure, recordedFrames).c_str());
}

// After an attempt to create recordFileName: a recording begins, or the
// reason it cannot is printed.
bool beginOrWarn() {
  if (recordFile == nullptr) {
    // errno is saved first because printf may change it.
    const int error = errno;
    printf("WARN:\n");
    printf("  Cannot create file %s: %s.\n", recordFileName.c_str(), std::strerror(error));
    return false;
  }
  recording = 1;
  // The counts restart for each file; closeRecording relies on recordedFrames to decide whether to
  // remove the file.
  recordedBytes = 0;
  recordedFrames = 0;
  printf("Writing data to file: %s ...\n", recordFileName.c_str());
  return true;
}

}  // namespace

bool startTimeNamedRecording(int64_t startTime) {
  // Any open file is closed, and removed if empty, before the new one is created.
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
  // A file holding at least one frame is kept; the counts are not reset, so they stay readable
  // after closing.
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
      // Amplitude columns are read mirrored, column c taking block column kFrameWidth - 1 - c, so
      // column 0 takes the block's last column and lines up with the distance images.
      frame.amplitude[r][c] = blockSample(amplitudeBlock, r, kFrameWidth - 1 - c);
      frame.raw[r][c] = frameImages.rawDistance.at<uint16_t>(r, c);
    }
}

void writeFrameRecord() {
  const cv::Mat &undistorted = frameImages.undistortedDistance;
  const cv::Mat &raw = frameImages.rawDistance;
  // Amplitude rows are mirrored like rawDistance, so all three sections
  // share one orientation.
  record_text::BlockOut out{recordFile, lineBuffer};
  // The && chain stops at the first section that fails, so no later section is attempted after a
  // write error.
  const bool written =
      out.writeSection("Distance:", [&](int r, int c) { return (unsigned)undistorted.at<uint16_t>(r, c); }) &&
      out.writeSection("Amp:", [](int r, int c) { return (unsigned)blockSample(amplitudeBlock, r, kFrameWidth - 1 - c); }) &&
      out.writeSection("Rawdist:", [&](int r, int c) { return (unsigned)raw.at<uint16_t>(r, c); });
  if (!written) {
    stopAfterWriteFailure();
    return;
  }
  // The counts grow only after all three sections are written, keeping them on whole-frame
  // boundaries.
  recordedBytes += (long long)out.bytes;
  recordedFrames++;
}

void startRecording() {
  // Pressing O again while a file is open leaves that file untouched and only warns.
  if (recordFile != nullptr) {
    printf("WARN:\n");
    printf("  Data is being written into file: %s.\n", recordFileName.c_str());
    printf("  If you want to record data in other files, please press [P] to stop current record.\n");
    return;
  }
  // The new file is named after the current time in whole seconds.
  startTimeNamedRecording((int64_t)std::time(nullptr));
}

void pauseRecording() {
  closeRecording();
  printf("Record was paused.\n");
}
