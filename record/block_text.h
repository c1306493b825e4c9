// A frame block written as record text: a section title, then 24 lines of
// 320 decimal values, each value followed by a space and each line by CR
// LF, every line flushed as it ends (so at most one line is ever pending).
// The values come from a callable, inlined, so that a frame costs its
// digits alone.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "device/protocol.h"

namespace record_text {

inline constexpr char kLineEnd[] = "\r\n";

// One value line: 320 decimal values each followed by a space, then CR LF.
inline constexpr size_t kLineBytes = kFrameWidth * 6 + sizeof(kLineEnd);

// "00" to "99": the digits of a value are written two at a time.
struct DigitPairs {
  char text[200];
  DigitPairs() {
    for (int i = 0; i < 100; i++) {
      text[2 * i] = (char)('0' + i / 10);
      text[2 * i + 1] = (char)('0' + i % 10);
    }
  }
};
inline const DigitPairs digitPairs;

inline char *appendPair(char *out, unsigned pair) {
  std::memcpy(out, digitPairs.text + 2 * pair, 2);
  return out + 2;
}

// Plain decimal, no leading zeros: 0, 7, 65535.
inline char *appendDecimal(char *out, unsigned value) {
  if (value < 10) {
    *out++ = (char)('0' + value);
  } else if (value < 100) {
    out = appendPair(out, value);
  } else if (value < 1000) {
    *out++ = (char)('0' + value / 100);
    out = appendPair(out, value % 100);
  } else if (value < 10000) {
    out = appendPair(out, value / 100);
    out = appendPair(out, value % 100);
  } else {
    *out++ = (char)('0' + value / 10000);
    out = appendPair(out, value / 100 % 100);
    out = appendPair(out, value % 100);
  }
  return out;
}

// Writes a frame block line by line, each line flushed as it ends, so at
// most one line is ever pending; `bytes` counts what was written.
struct BlockOut {
  FILE *file;
  char *line;  // kLineBytes
  size_t bytes = 0;

  bool writeLine(size_t length) {
    if (fwrite(line, 1, length, file) != length || fflush(file) != 0) return false;
    bytes += length;
    return true;
  }

  bool writeSectionTitle(const char *title) {
    const size_t length = std::strlen(title);
    std::memcpy(line, title, length);
    std::memcpy(line + length, kLineEnd, 2);
    return writeLine(length + 2);
  }

  template <typename ValueAt>
  bool writeSection(const char *title, ValueAt valueAt) {
    if (!writeSectionTitle(title)) return false;
    for (int r = 0; r < kFrameHeight; r++) {
      char *out = line;
      for (int c = 0; c < kFrameWidth; c++) {
        out = appendDecimal(out, valueAt(r, c));
        *out++ = ' ';
      }
      *out++ = '\r';
      *out++ = '\n';
      if (!writeLine((size_t)(out - line))) return false;
    }
    return true;
  }
};

}  // namespace record_text
