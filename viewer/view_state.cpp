#include "viewer/view_state.h"

#include "viewer/redraw.h"

namespace {
const float kDragPerQuarterTurn = 320;

// Zoom steps are taken in double and rounded back, so zoomIn then zoomOut
// lands on the float nearest 0.99, not on 1.
void scaleZoom(ViewState &view, double factor) { view.zoom = (float)((double)view.zoom * factor); }

// Presets keep rotY = dragX / 320 * 90 and rotX = dragY / 320 * 90, so a
// drag after a preset continues from it.
void setView(ViewState &view, float rotX, float rotY, float dragX, float dragY) {
  view.rotX = rotX;
  view.rotY = rotY;
  view.zoom = 1;
  view.dragX = dragX;
  view.dragY = dragY;
  requestPointCloudRedraw();
}
}  // namespace

void zoomIn(ViewState &view) {
  scaleZoom(view, 1.1);
  requestPointCloudRedraw();
}

void zoomOut(ViewState &view) {
  scaleZoom(view, 0.9);
  requestPointCloudRedraw();
}

namespace {
float wrapAngle(float angle) {
  if (angle < 0) angle += 360;
  if (angle > 360) angle -= 360;
  return angle;
}
}  // namespace

void wrapViewAngles(ViewState &view) {
  view.rotY = wrapAngle(view.rotY);
  view.rotX = wrapAngle(view.rotX);
}

void setTopView(ViewState &view) { setView(view, -90, 0, 0, -320); }
void setLeftSideView(ViewState &view) { setView(view, 0, -90, -320, 0); }
void setObliqueView(ViewState &view) { setView(view, -45, -45, -160, -160); }
void resetView(ViewState &view) { setView(view, 0, 0, 0, 0); }

namespace {
// GLUT's button and state codes.
const int kButtonDown = 0;
const int kLeftButton = 0;
const int kRightButton = 2;
}  // namespace

void onMouse(ViewState &view, int button, int state, int x, int y) {
  if (state != kButtonDown) return;
  if (button == kLeftButton) {
    view.lastX = (float)x;
    view.lastY = (float)y;
  } else if (button == kRightButton) {
    resetView(view);
  }
}

void onMotion(ViewState &view, int x, int y) {
  const float fx = (float)x, fy = (float)y;
  const float dx = fx - view.lastX;
  view.lastX = fx;
  const float dy = fy - view.lastY;
  view.lastY = fy;
  view.dragX = dx + view.dragX;
  view.dragY = dy + view.dragY;
  view.rotY = (view.dragX / kDragPerQuarterTurn) * 90.0f;
  view.rotX = (view.dragY / kDragPerQuarterTurn) * 90.0f;
  requestPointCloudRedraw();
}

void onMouseWheel(ViewState &view, int, int direction, int, int) {
  if (direction == -1) scaleZoom(view, 0.9);
  else if (direction == 1) scaleZoom(view, 1.1);
  requestPointCloudRedraw();
}
