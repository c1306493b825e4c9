/*
 * Fills a RecordFrame from two sensor blocks with columns mirrored, then undistorts the raw
 * distances through cv::Mat headers wrapping the frame's own arrays.
 */
#include "record/frame_decode.h"

#include "device/protocol.h"
#include "pipeline/calibration.h"
#include "pipeline/remap.h"

void decodeRecordFrame(const unsigned char *distanceBlock, const unsigned char *amplitudeBlock, RecordFrame &frame) {
  for (int r = 0; r < kRecordHeight; r++)
    for (int c = 0; c < kRecordWidth; c++) {
      // Column c takes sensor column kFrameWidth - 1 - c, so c = 0 reads the last one.
      frame.raw[r][c] = blockSample(distanceBlock, r, kFrameWidth - 1 - c);
      frame.amplitude[r][c] = blockSample(amplitudeBlock, r, kFrameWidth - 1 - c);
    }
  const cv::Mat raw(kRecordHeight, kRecordWidth, CV_16UC1, &frame.raw[0][0]);
  cv::Mat undistorted(kRecordHeight, kRecordWidth, CV_16UC1, &frame.distance[0][0]);
  const Calibration &calibration = sensorCalibration();
  remapNonZero(raw, calibration.mapX, calibration.mapY, undistorted);
}
