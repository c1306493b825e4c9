#pragma once

#include <cstdint>
#include <string>

#include <opencv2/core.hpp>

// The false-colour ramp: 0 black, then blue, cyan, green, yellow and red in
// steps of 60 units; above 300 red.
void distanceToColor(uint16_t value, uint8_t *red, uint8_t *green, uint8_t *blue);

// The ramp stretched over distances low to high: low and below (but not 0)
// the ramp's first blue, high red, above it red; 0 to 300 is the ramp itself.
struct ColorRange {
  uint16_t low = 0, high = 300;
  bool plain() const { return low == 0 && high == 300; }
};
// Where `value` falls on the 0-300 ramp (301: above it).
uint16_t rampValue(uint16_t value, const ColorRange &range);
void rangedColor(uint16_t value, const ColorRange &range, uint8_t *red, uint8_t *green, uint8_t *blue);
// The distances at the ramp's colours, for a legend: "blue 60, cyan 120, green 180, yellow 240, red 300".
std::string colorLegend(const ColorRange &range);

// A frame's distance block (as the sensor sends it) mirrored left to right
// into rawDistance (16-bit, 24 x 320), coloured into rawColor (BGR).
void decodeDistanceBlock(const unsigned char *block, cv::Mat &rawDistance, cv::Mat &rawColor);

void colorizeImage(const cv::Mat &distance, cv::Mat &color);
void colorizeImage(const cv::Mat &distance, cv::Mat &color, const ColorRange &range);
