// The steady clock, in the units its users count in: for timeouts, gaps,
// paces and frames' arrival, never for dates (it starts at an arbitrary
// point and never jumps).
#pragma once

#include <chrono>
#include <cstdint>

inline long long nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

inline int64_t steadyUs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

inline double steadySeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}
