/*
 * Parses a rotation period into microseconds: digits, an optional fraction, then a unit, so "1.5m"
 * gives 90 s, that is 90000000; text that does not fit, or falls outside the limits, gives 0.
 */
#include "capture/rotation_period.h"

#include <cmath>

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int64_t rotationPeriodUs(const std::string &text) {
  size_t at = 0;
  double value = 0;
  while (at < text.size() && isDigit(text[at]) && value <= kLongestRotation) value = value * 10 + (text[at++] - '0');
  if (at == 0) return 0;
  if (at < text.size() && text[at] == '.') {
    double place = 0.1;
    const size_t first = ++at;
    for (; at < text.size() && isDigit(text[at]); at++, place /= 10) value += (text[at] - '0') * place;
    if (at == first) return 0;
  }
  const std::string unit = text.substr(at);
  // An unknown unit such as "2d" scales to 0, which then fails the limit check below.
  const double scale = unit.empty() || unit == "s" ? 1 : unit == "m" ? 60 : unit == "h" ? 3600 : 0;
  const double seconds = value * scale;
  if (!(seconds >= kShortestRotation && seconds <= kLongestRotation)) return 0;
  return (int64_t)std::llround(seconds * 1e6);
}
