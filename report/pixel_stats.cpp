/*
 * Adds up per-pixel integer sums and a raw-distance histogram frame by frame, merges and compares
 * these sums, and turns them into bytes and back. The byte layout is the magic, then the frame
 * count, then the count, sum, sumOfSquares and amplitudeSum arrays of kPixels values each. After
 * those come the number of non-zero histogram bins and a distance, count pair for each, all little
 * endian.
 */
#include "report/pixel_stats.h"

#include <algorithm>
#include <cstring>

void addFrame(PixelStats &stats, const RecordFrame &frame) {
  // The two-dimensional sections are read as flat row-by-row runs from their first element.
  addFrameValues(stats, &frame.amplitude[0][0], &frame.raw[0][0]);
}

void addFrameValues(PixelStats &stats, const uint16_t *amplitude, const uint16_t *raw) {
  // No branch in the sums (a 0, no measurement, adds 0 to them), so the
  // compiler can run them over many pixels at once.
  int64_t measured = 0;
  for (int i = 0; i < kPixels; i++) {
    // Widened to 64 bits before squaring: as int, 65535 squared would overflow.
    const uint64_t d = raw[i];
    stats.amplitudeSum[i] += amplitude[i];
    stats.count[i] += d != 0;
    stats.sum[i] += d;
    stats.sumOfSquares[i] += d * d;
  }
  for (int i = 0; i < kPixels; i++) {
    stats.histogram[raw[i]]++;
    measured += raw[i] != 0;
  }
  // Every unmeasured pixel landed in bin 0 above, so this takes them back out: with 7680 pixels
  // and 7000 measured, 680 go in and 680 come off.
  stats.histogram[0] -= kPixels - measured;  // no measurement is not a distance
  stats.frames++;
}

void mergeStats(PixelStats &into, const PixelStats &from) {
  into.frames += from.frames;
  for (int i = 0; i < kPixels; i++) {
    into.count[i] += from.count[i];
    into.sum[i] += from.sum[i];
    into.sumOfSquares[i] += from.sumOfSquares[i];
    into.amplitudeSum[i] += from.amplitudeSum[i];
  }
  for (size_t d = 0; d < into.histogram.size(); d++) into.histogram[d] += from.histogram[d];
}

bool sameStats(const PixelStats &a, const PixelStats &b) {
  // The integer arrays are compared byte for byte, which for integers is value equality.
  return a.frames == b.frames && std::memcmp(a.count, b.count, sizeof a.count) == 0 &&
         std::memcmp(a.sum, b.sum, sizeof a.sum) == 0 &&
         std::memcmp(a.sumOfSquares, b.sumOfSquares, sizeof a.sumOfSquares) == 0 &&
         std::memcmp(a.amplitudeSum, b.amplitudeSum, sizeof a.amplitudeSum) == 0 && a.histogram == b.histogram;
}

namespace {

const char kMagic[8] = {'r', 'v', 's', 't', 'a', 't', 's', '1'};

void put(std::string &out, uint64_t value) {
  char bytes[8];
  // Least significant byte first, whatever the machine's byte order.
  for (int b = 0; b < 8; b++) bytes[b] = (char)(value >> (8 * b) & 0xff);
  out.append(bytes, 8);
}

// A whole field at once where the machine is little endian, as the bytes are.
void putAll(std::string &out, const uint64_t *values, int count) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  out.append(reinterpret_cast<const char *>(values), (size_t)count * 8);
#else
  for (int i = 0; i < count; i++) put(out, values[i]);
#endif
}

bool take(const std::string &in, size_t &at, uint64_t &value) {
  // Counts the bytes left by subtraction, which holds while at stays within the string, as every
  // caller here keeps it.
  if (in.size() - at < 8) return false;
  value = 0;
  for (int b = 0; b < 8; b++) value |= (uint64_t)(unsigned char)in[at + b] << (8 * b);
  at += 8;
  return true;
}

}  // namespace

std::string statsToBytes(const PixelStats &stats) {
  std::string out(kMagic, sizeof kMagic);
  out.reserve(sizeof kMagic + 8 * (2 + 4 * (size_t)kPixels));
  put(out, (uint64_t)stats.frames);
  putAll(out, reinterpret_cast<const uint64_t *>(stats.count), kPixels);
  putAll(out, stats.sum, kPixels);
  putAll(out, stats.sumOfSquares, kPixels);
  putAll(out, stats.amplitudeSum, kPixels);
  uint64_t used = 0;
  for (int64_t n : stats.histogram) used += n != 0;
  // The number of non-zero bins, then each one as its distance followed by its count.
  put(out, used);
  for (size_t d = 0; d < stats.histogram.size(); d++)
    if (stats.histogram[d] != 0) put(out, d), put(out, (uint64_t)stats.histogram[d]);
  return out;
}

bool statsFromBytes(const std::string &bytes, PixelStats &stats) {
  if (bytes.size() < sizeof kMagic || bytes.compare(0, sizeof kMagic, kMagic, sizeof kMagic) != 0) return false;
  size_t at = sizeof kMagic;
  uint64_t value = 0;
  if (!take(bytes, at, value)) return false;
  stats.frames = (int64_t)value;
  for (uint64_t *field : {reinterpret_cast<uint64_t *>(stats.count), stats.sum, stats.sumOfSquares, stats.amplitudeSum}) {
    // Each array needs kPixels eight-byte values left.
    if (bytes.size() - at < (size_t)kPixels * 8) return false;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(field, bytes.data() + at, (size_t)kPixels * 8);
    at += (size_t)kPixels * 8;
#else
    for (int i = 0; i < kPixels; i++) take(bytes, at, field[i]);
#endif
  }
  uint64_t used = 0;
  if (!take(bytes, at, used)) return false;
  // Cleared first, since bins absent from the bytes are zero.
  std::fill(stats.histogram.begin(), stats.histogram.end(), 0);
  for (uint64_t k = 0; k < used; k++) {
    uint64_t d = 0, n = 0;
    // A distance past the histogram's end means the bytes are not an accumulator.
    if (!take(bytes, at, d) || !take(bytes, at, n) || d >= stats.histogram.size()) return false;
    stats.histogram[d] = (int64_t)n;
  }
  // Trailing bytes also reject.
  return at == bytes.size();
}
