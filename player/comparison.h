// A second recording played in step with the first (rangeview-play A B):
// its frame beside A's in two image windows of its own, a fourth window
// with their difference, and its points in grey in the point cloud.
#pragma once

#include <string>

#include "record/record_reader.h"

extern const char *const kComparedOriginalWindow;
extern const char *const kComparedUndistortedWindow;
extern const char *const kDifferenceWindow;

bool comparing();
// Opens B and waits for its first frame; false after one line on stderr.
bool openComparison(const std::string &path, const std::string &sensor, bool &choiceNeeded);
void createComparisonWindows();
// What B's index knows now.
void followComparison();
// B's frame (0-based) for A's frame `frameA`: the nearest in time when both
// timed their frames (on the clock they share when their times overlap,
// else from each one's first frame), the same number otherwise, and B's
// last when B has fewer.
long comparedFrameFor(long frameA);
// B's frame for A's frame `frameA` on screen, and the difference with `a`
// (null when A's frame is damaged).
void showComparedFrame(long frameA, const RecordFrame *a);
// Whether one of B's windows or the difference was closed.
bool comparisonWindowClosed();
// B's windows' titles for A's state text.
void updateComparedTitles(const std::string &state);
// A click at (x, y): B's value in the section clicked (0 undistorted, 2
// raw) and the difference from A's `a`, on one line.
void printComparedClick(int x, int y, int section, const RecordFrame *a);
// S: B's frame on screen into `folder`/B as the exporter writes it, and the
// difference as a 16-bit PNG (A - B + 32768) beside A's frame.
void saveComparedFrame(const std::string &folder, long numberA, const RecordFrame &a);
// B's frame on screen and its number (0-based); null when it is damaged.
const RecordFrame *comparedFrameShown(long &number);
// The undistorted distances of B's frame on screen (zeros when damaged).
const uint16_t *comparedDistance(int row);
