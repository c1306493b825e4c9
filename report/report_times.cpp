/*
 * Works out when a timed recording's reported frames start and how long they last, and turns those
 * times into summary.csv's text fields and back. The duration is written with six decimals and
 * read back with strtod. An empty lost count stands for -1 in both directions.
 */
#include "report/report_times.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/utc_time.h"

RecordingTimes reportedTimes(const FrameSource &source, long first, long end) {
  RecordingTimes times;
  SourceFault fault;
  int64_t at[2];
  // Only the first and last frames' times are read, and any failed read leaves the times unknown.
  // With a single frame, both reads hit the same frame, so the duration is 0.
  if (!source.timed() || end <= first || !source.readTimes(first, first + 1, &at[0], fault) ||
      !source.readTimes(end - 1, end, &at[1], fault))
    return times;
  times.known = true;
  times.startUtc = isoUtc(source.originUtcUs() + at[0]);
  times.durationSeconds = (at[1] - at[0]) / 1e6;
  if (source.framesProbablyLost() >= 0) times.framesProbablyLost = source.framesProbablyLost();
  return times;
}

TimeFields timeFields(const RecordingTimes &times) {
  char duration[64];
  snprintf(duration, sizeof(duration), "%.6f", times.durationSeconds);
  return {times.startUtc, duration,
          times.framesProbablyLost >= 0 ? std::to_string(times.framesProbablyLost) : std::string()};
}

bool timesFromFields(const TimeFields &fields, RecordingTimes &times) {
  if (fields.startUtc.empty() || fields.durationS.empty()) return false;
  char *end = nullptr;
  errno = 0;
  const double duration = strtod(fields.durationS.c_str(), &end);
  // `*end` refuses trailing text such as "1.5s", and errno catches overflow.
  if (errno || *end || !std::isfinite(duration) || duration < 0) return false;
  long long lost = -1;
  if (!fields.framesProbablyLost.empty()) {
    // Only digits pass, because strtoll would otherwise accept a leading minus sign or whitespace.
    if (fields.framesProbablyLost.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    lost = strtoll(fields.framesProbablyLost.c_str(), &end, 10);
    if (errno || *end) return false;
  }
  times.known = true;
  times.startUtc = fields.startUtc;
  times.durationSeconds = duration;
  times.framesProbablyLost = lost;
  return true;
}
