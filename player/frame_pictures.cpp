/*
 * Copies a frame's raw and undistorted distances into 16-bit images and colours both with the
 * given range; a null frame blanks them to zero and grey instead.
 */
#include "player/frame_pictures.h"

void pictureFrame(const RecordFrame *frame, const ColorRange &colors, cv::Mat &raw, cv::Mat &undistorted,
                  cv::Mat &rawColor, cv::Mat &undistortedColor) {
  if (frame == nullptr) {
    raw.setTo(0);
    undistorted.setTo(0);
    rawColor.setTo(cv::Scalar(96, 96, 96));
    undistortedColor.setTo(cv::Scalar(96, 96, 96));
    return;
  }
  for (int r = 0; r < kRecordHeight; r++)
    for (int c = 0; c < kRecordWidth; c++) {
      raw.at<uint16_t>(r, c) = frame->raw[r][c];
      undistorted.at<uint16_t>(r, c) = frame->distance[r][c];
    }
  colorizeImage(raw, rawColor, colors);
  colorizeImage(undistorted, undistortedColor, colors);
}
