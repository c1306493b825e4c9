// Letting go of the GIL around C++ work, in a way that survives the
// interpreter's exit: a daemon thread that comes back for the GIL while the
// interpreter is being finalized would be ended by Python with an unwinding
// that no C++ destructor may see (std::terminate, status 134). Such a thread
// waits instead for the process to end. And Ctrl-C, seen between steps of
// long work done without the GIL.
#pragma once

#include <Python.h>

class GilFree {
 public:
  GilFree() : state_(PyEval_SaveThread()) {}
  // Not noexcept: should Python still end the thread on the way back, its
  // unwinding passes through.
  ~GilFree() noexcept(false) { takeBack(state_); }
  GilFree(const GilFree &) = delete;
  GilFree &operator=(const GilFree &) = delete;

  static void takeBack(PyThreadState *state);

 private:
  PyThreadState *state_;
};

// Notes the main thread at import: it is the one that finalizes.
void noteMainThread();
bool onMainThread();
// The interpreter is being finalized: no Python may be started any more.
inline bool finalizing() { return _Py_IsFinalizing() != 0; }
// Without the GIL, on any thread: true when Ctrl-C (or another signal with a
// Python handler) is waiting and the main thread is the caller; the handler
// has then run, and its exception is set for when the GIL comes back.
bool interruptedWithoutGil();
