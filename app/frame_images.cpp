#include "app/frame_images.h"

#include "app/receive_blocks.h"
#include "pipeline/calibration.h"
#include "pipeline/color_map.h"

FrameImages frameImages;

void buildUndistortMaps() {
  // The viewer's own copy of the one calibration, as its frame images hold it.
  const Calibration &calibration = sensorCalibration();
  calibration.cameraMatrix.copyTo(frameImages.cameraMatrix);
  calibration.distCoeffs.copyTo(frameImages.distCoeffs);
  calibration.mapX.copyTo(frameImages.mapX);
  calibration.mapY.copyTo(frameImages.mapY);
  frameImages.principalX = calibration.principalX;
  frameImages.principalY = calibration.principalY;
}

void decodeFrame() { decodeDistanceBlock(distanceBlock, frameImages.rawDistance, frameImages.rawColor); }
