// Milliseconds on the steady clock: for timeouts, gaps and paces, never for
// dates (it starts at an arbitrary point and never jumps).
#pragma once

#include <chrono>

inline long long nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
