#include "platform/utc_time.h"

#include <cstdio>
#include <ctime>

std::string isoUtc(int64_t microseconds) {
  // Floor division: a time before 1970 is still the second it falls in.
  int64_t seconds = microseconds / 1000000;
  int64_t micro = microseconds % 1000000;
  if (micro < 0) micro += 1000000, seconds--;
  const time_t whole = (time_t)seconds;
  struct tm utc;
#ifdef _WIN32
  gmtime_s(&utc, &whole);
#else
  gmtime_r(&whole, &utc);
#endif
  char text[64];
  snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02d.%06d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
           utc.tm_hour, utc.tm_min, utc.tm_sec, (int)micro);
  return text;
}
