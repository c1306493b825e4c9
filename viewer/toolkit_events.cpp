/*
 * Under a Qt build, runs the pending Qt events once an application exists; otherwise returns
 * false.
 */
#include "viewer/toolkit_events.h"

#ifdef RANGEVIEW_QT_EVENTS

#include <QCoreApplication>

bool runToolkitEvents() {
  if (QCoreApplication::instance() == nullptr) return false;  // no window made yet
  QCoreApplication::processEvents();
  return true;
}

#else

bool runToolkitEvents() { return false; }

#endif
