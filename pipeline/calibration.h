// The sensor's lens as this viewer knows it: the built-in camera matrix and
// distortion, the maps that undistort its images, and the optical centre.
// One value, built the first time it is asked for and never changed after,
// so any thread (a receiver decoding frames) reads it without a lock.
#pragma once

#include <opencv2/core.hpp>

struct Calibration {
  cv::Mat cameraMatrix;  // 3 x 3, CV_64FC1
  cv::Mat distCoeffs;    // 5 x 1, CV_64FC1
  cv::Mat mapX, mapY;    // undistorted pixel -> raw pixel, CV_32FC1
  float principalX = 0, principalY = 0;
};

const Calibration &sensorCalibration();
