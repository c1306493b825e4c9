/*
 * Builds the sensor's fixed lens model once: a camera matrix and five distortion coefficients,
 * from which OpenCV computes, at the frame size, the maps from undistorted to raw pixels.
 * sensorCalibration returns that one value to every caller.
 */
#include "pipeline/calibration.h"

#include <cstdint>
#include <cstring>

#include <opencv2/calib3d.hpp>

#include "device/protocol.h"

namespace {

// cy must be this exact double; its shortest decimal form is 8.222378399999997.
double doubleFromBits(uint64_t bits) {
  // memcpy reinterprets the 64 bits as a double without breaking aliasing rules.
  double value;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

Calibration builtInCalibration() {
  Calibration c;
  cv::Mat k = cv::Mat::eye(3, 3, CV_64FC1);
  k.at<double>(0, 0) = 150.2220801;
  k.at<double>(0, 1) = -0.108434946;
  k.at<double>(0, 2) = 162.2812846;
  k.at<double>(1, 1) = 150.6335141;
  k.at<double>(1, 2) = doubleFromBits(0x402071DB94E6AC70ull);

  cv::Mat d = cv::Mat::zeros(5, 1, CV_64FC1);
  d.at<double>(0) = -0.335407997;
  d.at<double>(1) = 0.115186431;
  d.at<double>(2) = -0.000201873;
  d.at<double>(3) = 0.0000252497;
  d.at<double>(4) = -0.018024688;

  c.principalX = (float)k.at<double>(0, 2);
  c.principalY = (float)k.at<double>(1, 2);
  // The empty matrix means no rectifying rotation. Passing k again as the new camera matrix gives
  // the undistorted image the same focal lengths and centre as k, which principalX and principalY
  // copy.
  cv::Mat noRectification;
  cv::initUndistortRectifyMap(k, d, noRectification, k, cv::Size(kFrameWidth, kFrameHeight), CV_32FC1, c.mapX,
                              c.mapY);
  c.cameraMatrix = k;
  c.distCoeffs = d;
  return c;
}

}  // namespace

const Calibration &sensorCalibration() {
  // A function-local static is initialised once, on the first call, and C++11 makes that
  // initialisation thread-safe.
  static const Calibration calibration = builtInCalibration();
  return calibration;
}
