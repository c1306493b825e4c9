// The report's accumulators: merged in any split they are the whole, bit
// for bit; their bytes come back whole, and bytes that are not an
// accumulator are refused without reading past them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "report/pixel_stats.h"
#include "report/report_figures.h"

namespace {

// Frame k: distances that tell the frame and the pixel, a 0 (no
// measurement) in every seventh, the far end of the range in some.
std::unique_ptr<RecordFrame> telling(int k) {
  auto frame = std::make_unique<RecordFrame>();
  for (int r = 0; r < kRecordHeight; r++)
    for (int c = 0; c < kRecordWidth; c++) {
      const int v = (k * 7919 + r * 331 + c * 17) % 70000;
      frame->raw[r][c] = (uint16_t)((k + r + c) % 7 == 0 ? 0 : v > 65535 ? 65535 : v);
      frame->amplitude[r][c] = (uint16_t)((k * 13 + c) % 4096);
      frame->distance[r][c] = 0;
    }
  return frame;
}

std::unique_ptr<PixelStats> statsOf(int first, int last) {
  auto stats = std::make_unique<PixelStats>();
  for (int k = first; k < last; k++) addFrame(*stats, *telling(k));
  return stats;
}

TEST(ReportStats, MergedSplitsAreTheWholeBitForBit) {
  const auto whole = statsOf(0, 12);
  for (const std::vector<int> &cuts : {std::vector<int>{0, 6, 12}, {0, 1, 11, 12}, {0, 0, 5, 12}, {0, 3, 4, 9, 12}}) {
    PixelStats merged;
    for (size_t i = 0; i + 1 < cuts.size(); i++) mergeStats(merged, *statsOf(cuts[i], cuts[i + 1]));
    EXPECT_TRUE(sameStats(merged, *whole)) << "split at " << cuts[1];
    EXPECT_EQ(summaryCsv(merged, computeFigures(merged)), summaryCsv(*whole, computeFigures(*whole)));
  }
  EXPECT_FALSE(sameStats(*statsOf(0, 11), *whole));
}

TEST(ReportStats, BytesComeBackWholeAndOnlyWhole) {
  const auto stats = statsOf(0, 5);
  const std::string bytes = statsToBytes(*stats);
  auto back = std::make_unique<PixelStats>();
  ASSERT_TRUE(statsFromBytes(bytes, *back));
  EXPECT_TRUE(sameStats(*back, *stats));

  struct Case {
    const char *what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"another magic", "rvstats2" + bytes.substr(8)},
      {"cut inside the counts", bytes.substr(0, 8 + 8 + 100)},
      {"cut before the histogram", bytes.substr(0, 8 + 8 + 4 * 8 * kPixels)},
      {"cut inside the histogram", bytes.substr(0, bytes.size() - 3)},
      {"a byte too many", bytes + "x"},
  };
  for (const Case &c : cases) {
    auto refused = std::make_unique<PixelStats>();
    EXPECT_FALSE(statsFromBytes(c.bytes, *refused)) << c.what;
  }
  // A histogram entry for a distance past 65535.
  std::string wrong = bytes;
  const size_t firstEntry = 8 + 8 + 4 * 8 * kPixels + 8;
  wrong[firstEntry + 2] = 1;  // distance + 65536
  auto refused = std::make_unique<PixelStats>();
  EXPECT_FALSE(statsFromBytes(wrong, *refused));
}

TEST(ReportStats, FiguresOfNothingAreNone) {
  PixelStats none;
  const ReportFigures f = computeFigures(none);
  EXPECT_TRUE(std::isnan(f.medianNoise) && std::isnan(f.fillRate_) && std::isnan(f.meanAmplitude_));
  EXPECT_EQ(summaryCsv(none, f), "frames,pixels,pixels_with_noise,median_noise,p90_noise,fill_rate,mean_distance,"
                                 "mean_amplitude\n0,7680,0,,,,,\n");
  Thresholds limits;
  limits.minFill = 0.5;
  EXPECT_EQ(missedThresholds(limits, f), "fill_rate none (at least 0.5)");
}

}  // namespace
