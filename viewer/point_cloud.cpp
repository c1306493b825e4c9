/*
 * Runs the freeglut "Point Cloud" window. createPointCloudWindow keeps the caller's settings in
 * `made` and registers the callbacks; renderPointCloud then reads the caller's distances, colours
 * or points through those pointers at each redraw. The mouse lambdas forward to the view handlers
 * on the same ViewState. windowOpen turns true once the window is made and false in the close
 * callback. Every callback dereferences `made`'s pointers, so they must stay valid while the
 * window lives.
 */
#include "viewer/point_cloud.h"

#include <GL/freeglut.h>
#include <GL/glu.h>
#include <opencv2/core.hpp>

#include "device/protocol.h"
#include "viewer/cloud_point.h"
#include "viewer/redraw.h"
#include "viewer/view_state.h"
#include "viewer/window_watch.h"

namespace {
bool windowOpen = false;
CloudWindowSettings made;  // what the window was made with
// Null means no compared cloud is drawn.
const uint16_t *(*comparedRow)(int row) = nullptr;

}  // namespace

bool pointCloudWindowOpen() { return windowOpen; }

void setComparedCloud(const uint16_t *(*distanceRow)(int row)) { comparedRow = distanceRow; }

void createPointCloudWindow(int *argc, char **argv, const CloudWindowSettings &settings) {
  made = settings;
  glutInit(argc, argv);
  glutInitDisplayMode(GLUT_DOUBLE | GLUT_RGB);
  glutInitWindowPosition(300, 500);
  glutInitWindowSize(920, 360);
  // freeglut would otherwise end the process when the window is closed, and
  // the sensor would never be told to stop.
  glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_CONTINUE_EXECUTION);
  glutCreateWindow("Point Cloud");
  adoptPointCloudWindow();
  windowOpen = true;
  glutDisplayFunc(renderPointCloud);
  glutReshapeFunc(onReshape);
  glutKeyboardFunc(settings.onKey);
  if (settings.onSpecialKey != nullptr) glutSpecialFunc(settings.onSpecialKey);
  // Lambdas that capture nothing convert to the plain function pointers GLUT takes; they reach the
  // view through the file's `made`.
  glutMouseFunc([](int button, int state, int x, int y) { onMouse(*made.view, button, state, x, y); });
  glutMotionFunc([](int x, int y) { onMotion(*made.view, x, y); });
  glutMouseWheelFunc([](int wheel, int direction, int x, int y) { onMouseWheel(*made.view, wheel, direction, x, y); });
  glutCloseFunc(onPointCloudClose);
}

// Also called by freeglut while it shuts down at process exit, when
// ending the run no longer matters.
void onPointCloudClose() {
  windowOpen = false;
  if (made.onClose != nullptr) made.onClose();
}

void renderPointCloud() {
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  ViewState &view = *made.view;
  wrapViewAngles(view);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  // Camera at z = -1 looking at the origin, with y up; rotation and zoom are applied after it.
  gluLookAt(0, 0, -1, 0, 0, 0, 0, 1, 0);
  glRotatef(view.rotX, 1, 0, 0);
  glRotatef(view.rotY, 0, -1, 0);
  glScalef(view.zoom, view.zoom, view.zoom);

  glPointSize(5);
  glColor3f(1, 0, 0);
  glBegin(GL_POINTS);
  // Red marker at the sensor's place, matching the -100 shift of z in cloudPoint.
  glVertex3f(0, 0, -100);
  glEnd();

  glPointSize(3);
  glBegin(GL_POINTS);
  // The compared recording first, so that where the two agree the frame's own colours show.
  static const uint8_t kGrey[3] = {160, 160, 160};
  for (int r = 0; comparedRow != nullptr && r < kFrameHeight; r++) {
    const uint16_t *distanceRow = comparedRow(r);
    for (int c = 0; distanceRow != nullptr && c < kFrameWidth; c++) {
      // Compared points with distance 0 are skipped, unlike the frame's own loop below, which
      // draws every pixel.
      if (distanceRow[c] == 0) continue;  // no point, and none over the marker
      const CloudPoint p = cloudPoint(*made.calibration, r, c, distanceRow[c], kGrey);
      glColor3f(p.red, p.green, p.blue);
      glVertex3f(p.x, p.y, p.z);
    }
  }
  static const std::vector<CloudPoint> kNoPoints;
  for (const CloudPoint &p : made.points != nullptr ? *made.points : kNoPoints) {
    glColor3f(p.red, p.green, p.blue);
    glVertex3f(p.x, p.y, p.z);
  }
  // The frame's own distances are drawn only when the caller gave no points of its own.
  for (int r = 0; made.points == nullptr && r < kFrameHeight; r++) {
    const uint16_t *distanceRow = made.distance->ptr<uint16_t>(r);
    const uint8_t *colorRow = made.color->ptr<uint8_t>(r);
    for (int c = 0; c < kFrameWidth; c++) {
      const CloudPoint p = cloudPoint(*made.calibration, r, c, distanceRow[c], colorRow + 3 * c);
      glColor3f(p.red, p.green, p.blue);
      glVertex3f(p.x, p.y, p.z);
    }
  }
  glEnd();
  glFlush();
  glutSwapBuffers();
}

void onReshape(int width, int height) {
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  ViewState &view = *made.view;
  // A resize resets drag and rotation but keeps the zoom; lastX and lastY go to -1.
  view.dragX = 0;
  view.dragY = 0;
  view.lastY = -1;
  view.lastX = -1;
  view.rotX = 0;
  view.rotY = 0;
  glViewport(0, 0, width, height);
  // The projection box is fixed whatever the window's size.
  glOrtho(-200, 200, -200, 200, -200, 1000);
  requestPointCloudRedraw();
}
