#include "python/rangeview/extension/stop_signals.h"

#include <csignal>
#include <vector>

#include "device/last_chance.h"
#include "python/rangeview/extension/gil.h"

namespace {

const int kStopSignals[] = {SIGTERM, SIGHUP};

struct StopSignalHold {
  int links = 0;                    // open links
  std::vector<int> pythonHandlers;  // signals whose Python handler is ours
  std::vector<int> plainHandlers;   // signals whose plain handler is ours
  py::object raiser;                // the Python handler
};
// Guarded by the GIL. Never destroyed: a handler may be asked for at any exit.
StopSignalHold &hold = *new StopSignalHold;

void onStopSignalPlain(int signalNumber) {
  sendLastChanceStops();
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

bool pythonDefault(const py::module_ &signalModule, int number) {
  return signalModule.attr("getsignal")(number).is(signalModule.attr("SIG_DFL"));
}

struct sigaction plainAction(int number) {
  struct sigaction now = {};
  sigaction(number, nullptr, &now);
  return now;
}

void removePlainHandlers() {
  for (int number : hold.plainHandlers)
    if (plainAction(number).sa_handler == onStopSignalPlain) signal(number, SIG_DFL);
  hold.plainHandlers.clear();
}

// In the main thread: the Python handlers as the open links want them.
void settle() {
  const py::module_ signalModule = py::module_::import("signal");
  if (hold.links > 0) {
    for (int number : kStopSignals) {
      bool ours = false;
      for (int mine : hold.pythonHandlers) ours = ours || mine == number;
      if (ours || !pythonDefault(signalModule, number)) continue;
      signalModule.attr("signal")(number, hold.raiser);  // replaces a plain handler of ours
      hold.pythonHandlers.push_back(number);
    }
    hold.plainHandlers.clear();
    return;
  }
  for (int number : hold.pythonHandlers)
    if (signalModule.attr("getsignal")(number).is(hold.raiser)) signalModule.attr("signal")(number, signalModule.attr("SIG_DFL"));
  hold.pythonHandlers.clear();
  removePlainHandlers();
}

int settleLater(void *) {
  if (finalizing()) return 0;  // the handlers go with the interpreter
  try {
    settle();
  } catch (const py::error_already_set &) {
    PyErr_Clear();  // the interpreter is shutting down
  }
  return 0;
}

void arrange() {
  if (finalizing()) return;
  try {
    if (onMainThread()) return settle();
  } catch (const py::error_already_set &) {
    PyErr_Clear();
    return;  // the interpreter is shutting down: the process ends anyway
  }
  // Another thread may not set Python's handlers: the main thread will.
  // Until it does, plain handlers stand in for them.
  if (hold.links > 0) {
    const py::module_ signalModule = py::module_::import("signal");
    for (int number : kStopSignals) {
      if (!pythonDefault(signalModule, number) || plainAction(number).sa_handler != SIG_DFL) continue;
      signal(number, onStopSignalPlain);
      hold.plainHandlers.push_back(number);
    }
  } else {
    removePlainHandlers();
  }
  Py_AddPendingCall(settleLater, nullptr);
}

void raiseStop(int signalNumber, const py::object &) {
  if (hold.links == 0) {
    // No link is open any more: the signal does what it would have done.
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
    return;
  }
  closeEveryLink();
  const py::int_ status(128 + signalNumber);
  PyErr_SetObject(PyExc_SystemExit, status.ptr());
  throw py::error_already_set();
}

// At the interpreter's exit, before it waits for the threads: after Ctrl-C
// ended the main thread, the links are closed so that threads reading them
// end too.
void onThreadsShutdown() {
  const py::module_ sys = py::module_::import("sys");
  const py::object last = py::getattr(sys, "last_value", py::none());
  if (py::isinstance(last, py::reinterpret_borrow<py::object>(PyExc_KeyboardInterrupt))) closeEveryLink();
}

}  // namespace

void prepareStopSignals() {
  hold.raiser = py::cpp_function(&raiseStop);
  const py::module_ threading = py::module_::import("threading");
  if (py::hasattr(threading, "_register_atexit"))
    threading.attr("_register_atexit")(py::cpp_function(&onThreadsShutdown));
}

void holdStopSignals() {
  if (hold.links++ == 0) arrange();
}

void releaseStopSignals() {
  if (--hold.links == 0) arrange();
}
