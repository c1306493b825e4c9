/*
 * Records which thread is the main one and does the work behind gil.h: GilFree's return to the
 * GIL, and the signal check that only the main thread may act on.
 */
#include "python/rangeview/extension/gil.h"

#include <chrono>
#include <thread>

namespace {

// Stays 0 until noteMainThread runs; onMainThread compares the calling thread's ident with it.
unsigned long mainThread = 0;

}  // namespace

bool onMainThread() { return PyThread_get_thread_ident() == mainThread; }

void noteMainThread() {
  PyObject *threading = PyImport_ImportModule("threading");
  // Each step runs only if the one before it succeeded; any failure falls back to the calling
  // thread's ident, and PyErr_Clear discards the error.
  PyObject *main = threading ? PyObject_CallMethod(threading, "main_thread", nullptr) : nullptr;
  PyObject *ident = main ? PyObject_GetAttrString(main, "ident") : nullptr;
  mainThread = ident ? PyLong_AsUnsignedLong(ident) : PyThread_get_thread_ident();
  Py_XDECREF(ident);
  Py_XDECREF(main);
  Py_XDECREF(threading);
  PyErr_Clear();
}

void GilFree::takeBack(PyThreadState *state) {
  // During finalization, a thread other than the main one never takes the GIL back; it sleeps
  // until the process ends.
  if (finalizing() && !onMainThread())
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));  // the process is ending
  PyEval_RestoreThread(state);
}

bool interruptedWithoutGil() {
  // Python runs signal handlers only on the main thread, so any other thread returns false without
  // taking the GIL.
  if (!onMainThread()) return false;
  const PyGILState_STATE held = PyGILState_Ensure();
  const bool interrupted = PyErr_CheckSignals() != 0;
  // The exception stays set: PyGILState_Release does not clear it.
  PyGILState_Release(held);
  return interrupted;
}
