// Per-pixel sums over the frames of a recording, in integers, so every
// figure comes from exact totals (a mean of 475.5 is 475.5, not
// 475.49999999999994) and two accumulators merge exactly: the frames 0-499
// merged with 500-999 are, bit for bit, the frames 0-999. Raw distances as
// the sensor measured them; a 0 is no measurement.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "record/record_reader.h"

const int kPixels = kRecordWidth * kRecordHeight;

struct PixelStats {
  int64_t frames = 0;
  int64_t count[kPixels] = {};                 // frames with a distance
  uint64_t sum[kPixels] = {};                  // of the distances
  uint64_t sumOfSquares[kPixels] = {};
  uint64_t amplitudeSum[kPixels] = {};         // over every frame
  std::vector<int64_t> histogram = std::vector<int64_t>(65536, 0);  // frames x pixels by distance
};

void addFrame(PixelStats &stats, const RecordFrame &frame);
// A frame given as its amplitude and raw sections, 24 x 320 values each.
void addFrameValues(PixelStats &stats, const uint16_t *amplitude, const uint16_t *raw);
// `into` becomes the accumulator of its frames and those of `from`.
void mergeStats(PixelStats &into, const PixelStats &from);
bool sameStats(const PixelStats &a, const PixelStats &b);

// The accumulator as bytes and back, the same on every machine (little
// endian, the histogram as its non-zero entries): for sending it between
// processes. False for bytes that are not an accumulator.
std::string statsToBytes(const PixelStats &stats);
bool statsFromBytes(const std::string &bytes, PixelStats &stats);
