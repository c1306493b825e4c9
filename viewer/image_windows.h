#pragma once

#include <opencv2/core.hpp>

extern const char *const kOriginalWindow;
extern const char *const kUndistortedWindow;

void createImageWindows(int *originalTag, int *undistortedTag);
// Shows the colour pictures in the two windows; clicks report the
// distances given with them (those of the frame shown last). The caller
// owns the images: the viewer's frame images, or another program's own.
void showImages(const cv::Mat &rawColor, const cv::Mat &undistortedColor, const cv::Mat &rawDistance,
                const cv::Mat &undistortedDistance);
// Takes these distances as the ones on screen; showImages does this.
void keepShownDistances(const cv::Mat &rawDistance, const cv::Mat &undistortedDistance);
void onImageMouse(int event, int x, int y, int flags, void *userData);
// True once the operator has closed either image window.
bool imageWindowClosed();
