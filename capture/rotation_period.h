// How often a recording is cut into a new piece (rangeview-record
// --rotate): a number of seconds, minutes or hours, "90s", "15m", "1h",
// "0.5s"; a plain number is seconds.
#pragma once

#include <cstdint>
#include <string>

// The shortest and longest period taken (seconds): a piece of the shortest
// still holds frames at any sensor rate, and the longest is a year.
const double kShortestRotation = 0.1;
const double kLongestRotation = 366.0 * 24 * 3600;

// The period in microseconds, or 0 when `text` is not one: digits, at
// most one '.' between digits, then s, m, h or nothing, within the limits.
int64_t rotationPeriodUs(const std::string &text);
