// The wall clock, for dates only: now in microseconds since 1970 (UTC),
// and a time written as ISO 8601.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

inline int64_t utcUs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// A UTC time as "2026-12-13T09:41:07.123456", from microseconds since 1970.
std::string isoUtc(int64_t microseconds);
