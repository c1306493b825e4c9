/*
 * Tests the viewer's geometry and input handling against shared globals. cloudPoint turns a pixel
 * and its distance into a coloured model-space point, using the camera matrix and principal point
 * in frameImages. The view functions change viewState and count redraws in redrawRequests.
 * Fixtures reset these globals or build the undistortion maps first.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "app/frame_images.h"
#include "tests/redraw_counter.h"
#include "viewer/cloud_point.h"
#include "viewer/image_windows.h"
#include "app/run_state.h"
#include "viewer/view_state.h"
#include "pipeline/calibration.h"

namespace {

struct CloudPointTest : ::testing::Test {
  // Runs once for the suite, before any test reads the camera matrix or principal point.
  static void SetUpTestSuite() { buildUndistortMaps(); }
};

TEST_F(CloudPointTest, ZeroDistanceLandsOnTheMarker) {
  const uint8_t black[3] = {0, 0, 0};
  for (int r : {0, 8, 23})
    for (int c : {0, 162, 319}) {
      const CloudPoint p = cloudPoint(sensorCalibration(), r, c, 0, black);
      EXPECT_EQ(p.x, 0.0f);
      EXPECT_EQ(p.y, 0.0f);
      EXPECT_EQ(p.z, -100.0f);
    }
}

TEST_F(CloudPointTest, PointsLieOnTheirPixelRayAtTheirDistance) {
  const double fx = frameImages.cameraMatrix.at<double>(0, 0);
  const double fy = frameImages.cameraMatrix.at<double>(1, 1);
  const uint8_t bgr[3] = {10, 128, 255};
  for (uint16_t d : {1, 100, 300, 4000, 65535}) {
    for (int r : {0, 7, 23}) {
      for (int c : {0, 100, 319}) {
        const CloudPoint p = cloudPoint(sensorCalibration(), r, c, d, bgr);
        const double x = p.x, y = p.y / 3.0, z = p.z + 100.0;  // undo the stretch and the shift
        // The distance is the length of the ray from the camera, not the depth z; d = 4000 allows
        // an error of 0.04.
        EXPECT_NEAR(std::sqrt(x * x + y * y + z * z), d, d * 1e-5);  // single precision
        // Principal point minus column: a column left of it gives positive x, as the last checks
        // state.
        EXPECT_NEAR(x / z, (frameImages.principalX - c) / fx, 1e-5);
        EXPECT_NEAR(y / z, (frameImages.principalY - r) / fy, 1e-5);
        EXPECT_GT(z, 0);
      }
    }
  }
  const CloudPoint p = cloudPoint(sensorCalibration(), 0, 0, 100, bgr);
  // The pixel arrives as blue, green, red, and each channel is scaled into 0 to 1.
  EXPECT_EQ(p.red, (float)(255 / 255.0));
  EXPECT_EQ(p.green, (float)(128 / 255.0));
  EXPECT_EQ(p.blue, (float)(10 / 255.0));
  EXPECT_GT(p.x, 0) << "column 0 is left of the principal point: larger x in model space";
  EXPECT_GT(p.y, 0) << "row 0 is above the principal point";
}

struct ViewTest : ::testing::Test {
  void SetUp() override {
    // Every test shares viewState and redrawRequests, so both start over.
    viewState = ViewState();
    redrawRequests = 0;
  }
};

TEST_F(ViewTest, AnglesWrapByAtMostOneTurn) {
  // Below 0 one turn is added and above 360 one is taken off, so -400 ends at -40 and 800 at 440,
  // while exactly 360 stays.
  const struct { float in, out; } cases[] = {
      {-90, 270}, {-400, -40}, {800, 440}, {0, 0}, {360, 360}, {360.5f, 0.5f}, {-0.0f, 0}};
  for (const auto &c : cases) {
    viewState.rotX = c.in;
    viewState.rotY = c.in;
    wrapViewAngles(viewState);
    EXPECT_EQ(viewState.rotX, c.out) << c.in;
    EXPECT_EQ(viewState.rotY, c.out) << c.in;
  }
}

TEST_F(ViewTest, ZoomStepsRoundThroughDouble) {
  // Each step multiplies by 1.1 or 0.9 in double and rounds to float, so in then out gives 0.99,
  // ten of each give about 0.904, and the 22 steps each ask for one redraw.
  zoomIn(viewState);
  zoomOut(viewState);
  EXPECT_EQ(viewState.zoom, 0.99f);
  EXPECT_NE(viewState.zoom, 1.0f);
  viewState.zoom = 1;
  for (int i = 0; i < 10; i++) zoomIn(viewState);
  for (int i = 0; i < 10; i++) zoomOut(viewState);
  EXPECT_NEAR(viewState.zoom, 0.904, 0.001);
  EXPECT_EQ(redrawRequests, 22);
}

TEST_F(ViewTest, PresetsSetTheTableAndOneRedrawEach) {
  // Each drag offset equals its angle times 320 / 90: -320 pixels for -90 degrees, -160 for -45.
  const struct { void (*op)(ViewState &); float rotX, rotY, dragX, dragY; } cases[] = {
      {setTopView, -90, 0, 0, -320},
      {setLeftSideView, 0, -90, -320, 0},
      {setObliqueView, -45, -45, -160, -160},
      {resetView, 0, 0, 0, 0},
  };
  for (const auto &c : cases) {
    viewState.zoom = 2.5f;
    viewState.lastX = 17;
    redrawRequests = 0;
    c.op(viewState);
    EXPECT_EQ(viewState.rotX, c.rotX);
    EXPECT_EQ(viewState.rotY, c.rotY);
    EXPECT_EQ(viewState.dragX, c.dragX);
    EXPECT_EQ(viewState.dragY, c.dragY);
    EXPECT_EQ(viewState.zoom, 1.0f);
    EXPECT_EQ(viewState.lastX, 17) << "presets leave the pointer anchor alone";
    EXPECT_EQ(redrawRequests, 1);
    // The drag invariant holds, so a drag continues from the preset.
    EXPECT_EQ(viewState.rotY, viewState.dragX / 320 * 90);
    EXPECT_EQ(viewState.rotX, viewState.dragY / 320 * 90);
  }
}

TEST_F(ViewTest, DragsTurnByQuarterPer320Pixels) {
  onMouse(viewState, 0, 0, 100, 50);  // left press anchors only
  EXPECT_EQ(redrawRequests, 0);
  EXPECT_EQ(viewState.lastX, 100);
  // Moving 320 pixels right of the anchor at x = 100 turns rotY by 90 and asks for one redraw.
  onMotion(viewState, 420, 50);
  EXPECT_EQ(viewState.rotY, 90);
  EXPECT_EQ(redrawRequests, 1);
  onMotion(viewState, 420, 370);
  EXPECT_EQ(viewState.rotX, 90);
  onMotion(viewState, 100, 370);  // back left
  EXPECT_EQ(viewState.rotY, 0);

  // The top view's dragY of -320 plus a 320-pixel drag down brings dragY, and so rotX, back to 0.
  setTopView(viewState);
  onMouse(viewState, 0, 0, 10, 10);
  onMotion(viewState, 10, 330);
  EXPECT_EQ(viewState.rotX, 0) << "a drag down from the top view returns to level";
}

TEST_F(ViewTest, ButtonsAndWheel) {
  viewState.rotX = 33;
  viewState.dragX = 50;
  // Arguments are button then state: a release and a middle press change nothing, and a right
  // press (button 2) resets the view.
  onMouse(viewState, 0, 1, 5, 5);  // release
  onMouse(viewState, 1, 0, 5, 5);  // middle press
  EXPECT_EQ(redrawRequests, 0);
  EXPECT_EQ(viewState.rotX, 33);
  onMouse(viewState, 2, 0, 5, 5);  // right press resets
  EXPECT_EQ(viewState.rotX, 0);
  EXPECT_EQ(viewState.dragX, 0);
  EXPECT_EQ(redrawRequests, 1);

  redrawRequests = 0;
  onMouseWheel(viewState, 0, 1, 0, 0);
  EXPECT_EQ(viewState.zoom, (float)1.1);
  onMouseWheel(viewState, 0, -1, 0, 0);
  EXPECT_EQ(viewState.zoom, (float)((double)(float)1.1 * 0.9));
  const float before = viewState.zoom;
  // A wheel direction other than 1 or -1 leaves zoom alone but still asks for a redraw, making
  // three in all.
  onMouseWheel(viewState, 0, 3, 0, 0);
  EXPECT_EQ(viewState.zoom, before);
  EXPECT_EQ(redrawRequests, 3);
}

TEST(ImageMouse, PrintsPositionAndValueOnlyForLeftPressesOnTheImage) {
  // Pixel (row 5, column 12) is written in both images before they are kept; a click gives x as
  // the column and y as the row.
  frameImages.rawDistance.at<uint16_t>(5, 12) = 65535;
  frameImages.undistortedDistance.at<uint16_t>(5, 12) = 321;
  keepShownDistances(frameImages.rawDistance, frameImages.undistortedDistance);
  // A frame processed but not shown does not change what a click reports.
  frameImages.rawDistance.at<uint16_t>(5, 12) = 1;
  frameImages.undistortedDistance.at<uint16_t>(5, 12) = 2;
  // The callback's user data picks the image reported: 0 for the original, 1 for the undistorted.
  int original = 0, undistorted = 1;
  // Events follow OpenCV's numbering: 1 left press, 2 right press, 3 middle press, 0 move, 4 left
  // release; x = 320, x = -1 and y = 24 fall outside the image.
  const struct { int event, x, y; int *tag; const char *out; } cases[] = {
      {1, 12, 5, &original, "Select point: (12, 5)\n  Original data: 65535\n"},
      {1, 12, 5, &undistorted, "Select point: (12, 5)\n  Undistorted data: 321\n"},
      {2, 12, 5, &original, ""},   // right press
      {3, 12, 5, &original, ""},   // middle press
      {0, 12, 5, &original, ""},   // move
      {4, 12, 5, &original, ""},   // left release
      {1, 320, 5, &original, ""},  // off the image
      {1, -1, 5, &original, ""},
      {1, 12, 24, &undistorted, ""},
  };
  for (const auto &c : cases) {
    testing::internal::CaptureStdout();
    onImageMouse(c.event, c.x, c.y, 0, c.tag);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out) << c.event << " " << c.x << "," << c.y;
  }
}

}  // namespace
