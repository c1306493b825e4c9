// A frame as the image windows show it.
#pragma once

#include <opencv2/core.hpp>

#include "pipeline/color_map.h"
#include "record/record_reader.h"

// The frame's raw and undistorted distances and their colours; for a
// damaged frame (null) no distance and grey, nothing made up.
void pictureFrame(const RecordFrame *frame, const ColorRange &colors, cv::Mat &raw, cv::Mat &undistorted,
                  cv::Mat &rawColor, cv::Mat &undistortedColor);
