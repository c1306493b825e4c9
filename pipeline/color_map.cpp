/*
 * Turns distances into the false-colour ramp. distanceToColor defines the ramp, and rampValue maps
 * a ColorRange onto its 0 to 301 scale. A table built once from distanceToColor colours whole
 * images and decoded sensor blocks through putColor, which sends values above 301 to red.
 */
#include "pipeline/color_map.h"

#include "device/protocol.h"
#include "device/protocol.h"

// Channels are computed in double and truncated toward zero, so 59 gives
// blue 250 (250.75) and the range ends give pure colours.
void distanceToColor(uint16_t value, uint8_t *red, uint8_t *green, uint8_t *blue) {
  // For example, 90 falls in the second band: green is (90 − 60) × 4.25 = 127.5, truncated to 127,
  // and blue is 255. A value of 300 gives red 255 and green 0.
  unsigned v = value;
  if (v == 0) {
    *red = 0, *green = 0, *blue = 0;
  } else if (v <= 60) {
    *red = 0, *green = 0, *blue = (uint8_t)(int)((double)(int)v * 4.25);
  } else if (v <= 120) {
    *red = 0, *green = (uint8_t)(int)((double)(int)(v - 60) * 4.25), *blue = 255;
  } else if (v <= 180) {
    *red = 0, *green = 255, *blue = (uint8_t)(int)(255.0 - (double)(int)(v - 120) * 4.25);
  } else if (v <= 240) {
    *red = (uint8_t)(int)((double)(int)(v - 180) * 4.25), *green = 255, *blue = 0;
  } else if (v <= 300) {
    *red = 255, *green = (uint8_t)(int)(255.0 - (double)(int)(v - 240) * 4.25), *blue = 0;
  } else {
    *red = 255, *green = 0, *blue = 0;
  }
}

uint16_t rampValue(uint16_t value, const ColorRange &range) {
  // 0, no reading, stays 0 and so stays black; a plain range leaves every value as it is.
  if (value == 0 || range.plain()) return value;
  if (value <= range.low) return 1;
  if (value > range.high) return 301;
  // For low 100 and high 500: 300 gives 200 × 300 / 400 = 150, 500 gives 300, and 101 gives 0,
  // raised to 1. When high is not above low, every nonzero value returns before the division. The
  // product fits in 32 bits, since 65535 × 300 does.
  const uint32_t scaled = (uint32_t)(value - range.low) * 300u / (uint32_t)(range.high - range.low);
  return (uint16_t)(scaled < 1 ? 1 : scaled);
}

void rangedColor(uint16_t value, const ColorRange &range, uint8_t *red, uint8_t *green, uint8_t *blue) {
  distanceToColor(rampValue(value, range), red, green, blue);
}

std::string colorLegend(const ColorRange &range) {
  const char *names[] = {"blue", "cyan", "green", "yellow", "red"};
  std::string legend;
  for (int k = 1; k <= 5; k++) {
    // For low 100 and high 600, the legend reads blue 200, cyan 300, green 400, yellow 500, red
    // 600.
    const long at = range.low + ((long)range.high - range.low) * k / 5;
    legend += (k > 1 ? ", " : "") + std::string(names[k - 1]) + " " + std::to_string(at);
  }
  return legend;
}

namespace {
// Every value above 300 is red, so the ramp is tabulated once for 0 to 301
// from distanceToColor itself, as blue, green, red.
struct ColorTable {
  uint8_t bgr[302][3];
  ColorTable() {
    for (int v = 0; v < 302; v++) distanceToColor((uint16_t)v, &bgr[v][2], &bgr[v][1], &bgr[v][0]);
  }
};
const ColorTable &colorTable() {
  static const ColorTable table;
  return table;
}

inline void putColor(const ColorTable &table, uint16_t value, uint8_t *pixel) {
  // Values of 301 and above share the last entry, red.
  const uint8_t *color = table.bgr[value < 301 ? value : 301];
  pixel[0] = color[0];
  pixel[1] = color[1];
  pixel[2] = color[2];
}
}  // namespace

// rawDistance and rawColor must already be kFrameHeight × kFrameWidth, 16-bit and 8-bit
// three-channel, because rows are written through ptr without allocating.
void decodeDistanceBlock(const unsigned char *block, cv::Mat &rawDistance, cv::Mat &rawColor) {
  const ColorTable &table = colorTable();
  for (int r = 0; r < kFrameHeight; r++) {
    uint16_t *distanceRow = rawDistance.ptr<uint16_t>(r);
    uint8_t *colorRow = rawColor.ptr<uint8_t>(r);
    for (int c = 0; c < kFrameWidth; c++) {
      // Column c takes the block's sample at the mirrored column, so the block's last column
      // becomes the image's first.
      uint16_t v = blockSample(block, r, kFrameWidth - 1 - c);
      distanceRow[c] = v;
      putColor(table, v, colorRow + 3 * c);
    }
  }
}

void colorizeImage(const cv::Mat &distance, cv::Mat &color, const ColorRange &range) {
  // A plain range leaves every value unchanged, so the unranged version gives the same colours
  // without calling rampValue for each pixel.
  if (range.plain()) return colorizeImage(distance, color);
  const ColorTable &table = colorTable();
  for (int r = 0; r < distance.rows; r++) {
    const uint16_t *distanceRow = distance.ptr<uint16_t>(r);
    uint8_t *colorRow = color.ptr<uint8_t>(r);
    for (int c = 0; c < distance.cols; c++) putColor(table, rampValue(distanceRow[c], range), colorRow + 3 * c);
  }
}

// color must already match distance in size, with three 8-bit channels. Raw distances above 300
// come out red.
void colorizeImage(const cv::Mat &distance, cv::Mat &color) {
  const ColorTable &table = colorTable();
  for (int r = 0; r < distance.rows; r++) {
    const uint16_t *distanceRow = distance.ptr<uint16_t>(r);
    uint8_t *colorRow = color.ptr<uint8_t>(r);
    for (int c = 0; c < distance.cols; c++) {
      putColor(table, distanceRow[c], colorRow + 3 * c);
    }
  }
}
