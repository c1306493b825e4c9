// The point-cloud camera and everything that changes it: zoom steps, view
// presets and the pointer callbacks. Every change ends in one redraw request.
#pragma once

struct ViewState {
  float rotX = 0;   // degrees about x, applied after rotY
  float rotY = 0;   // degrees about -y
  float zoom = 1;
  float dragX = 0;  // accumulated pointer travel of all drags, window pixels
  float dragY = 0;
  float lastX = 0;  // pointer at the last left press or drag motion
  float lastY = 0;
};

// Each program keeps its own view and hands it to these, and to the cloud
// window that draws with it.
void zoomIn(ViewState &view);
void zoomOut(ViewState &view);
void setTopView(ViewState &view);
void setLeftSideView(ViewState &view);
void setObliqueView(ViewState &view);
void resetView(ViewState &view);

// Brings rotY, then rotX, back by at most one turn; 0 and 360 stay.
void wrapViewAngles(ViewState &view);

// The pointer in the cloud window, with GLUT's codes.
void onMouse(ViewState &view, int button, int state, int x, int y);
void onMotion(ViewState &view, int x, int y);
void onMouseWheel(ViewState &view, int wheel, int direction, int x, int y);
