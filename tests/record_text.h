// Record files made up for the tests: every value tells its frame, section,
// row and column.
#pragma once

#include <cstdint>
#include <string>

#include "record/record_reader.h"

inline std::string valueLine(int seed, const char *end) {
  std::string line;
  for (int c = 0; c < kRecordWidth; c++) line += std::to_string((seed * 7 + c * 13) % 65536) + " ";
  return line + end;
}

// A block whose section s, row r, column c holds (seed * 7 + c * 13) % 65536
// with seed = 1000 * frame + 100 * s + r.
inline std::string block(int frame, const char *end = "\r\n") {
  std::string text;
  const char *titles[] = {"Distance:", "Amp:", "Rawdist:"};
  for (int s = 0; s < 3; s++) {
    text += std::string(titles[s]) + end;
    for (int r = 0; r < kRecordHeight; r++) text += valueLine(1000 * frame + 100 * s + r, end);
  }
  return text;
}

inline uint16_t expected(int frame, int section, int row, int column) {
  return (uint16_t)(((1000 * frame + 100 * section + row) * 7 + column * 13) % 65536);
}
