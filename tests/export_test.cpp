// rangeview-export run as a program on record files made up here.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "tests/record_text.h"

namespace {

// rangeview-export on a two-frame file: the PNGs read back with OpenCV hold
// the values unchanged, the CSV lines carry all three sections.
TEST(Export, PngAndCsvHoldTheRecordedValues) {
  char dir[] = "/tmp/rangeview-export-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  // A name as recorded on Windows, its colons in GB2312.
  const std::string record = std::string(dir) + "/2019-03-05 14\xA3\xBA" "07\xA3\xBA" "09.txt";
  std::ofstream(record, std::ios::binary) << block(0) + block(1);
  const std::string command = std::string(RANGEVIEW_EXPORT) + " '" + record + "' --out '" + dir +
                              "/out' --png --csv > '" + dir + "/summary' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream summary(std::string(dir) + "/summary");
  std::string line;
  std::getline(summary, line);
  EXPECT_EQ(line, "exported 2 frames of " + record + " to " + dir + "/out: 6 files");
  for (int frame = 0; frame < 2; frame++) {
    const std::string stem = std::string(dir) + "/out/frame_00000" + std::to_string(frame + 1);
    const cv::Mat undistorted = cv::imread(stem + "_undistorted.png", cv::IMREAD_UNCHANGED);
    const cv::Mat raw = cv::imread(stem + "_raw.png", cv::IMREAD_UNCHANGED);
    ASSERT_EQ(undistorted.type(), CV_16UC1);
    ASSERT_EQ(raw.type(), CV_16UC1);
    ASSERT_EQ(undistorted.size(), cv::Size(kRecordWidth, kRecordHeight));
    for (int r = 0; r < kRecordHeight; r++)
      for (int c = 0; c < kRecordWidth; c++) {
        ASSERT_EQ(undistorted.at<uint16_t>(r, c), expected(frame, 0, r, c));
        ASSERT_EQ(raw.at<uint16_t>(r, c), expected(frame, 2, r, c));
      }
    std::ifstream csv(stem + ".csv");
    std::getline(csv, line);
    EXPECT_EQ(line, "row,column,undistorted,amplitude,raw");
    long rows = 0;
    while (std::getline(csv, line)) {
      const int r = (int)(rows / kRecordWidth), c = (int)(rows % kRecordWidth);
      ASSERT_EQ(line, std::to_string(r) + "," + std::to_string(c) + "," + std::to_string(expected(frame, 0, r, c)) +
                          "," + std::to_string(expected(frame, 1, r, c)) + "," +
                          std::to_string(expected(frame, 2, r, c)));
      rows++;
    }
    EXPECT_EQ(rows, kRecordWidth * kRecordHeight);
  }
  std::system(("rm -rf '" + std::string(dir) + "'").c_str());
}

TEST(Export, MalformedFileExportsTheWholeFramesBeforeAndFails) {
  char dir[] = "/tmp/rangeview-export-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string record = std::string(dir) + "/cut.txt";
  const std::string text = block(0) + block(1) + block(2);
  std::ofstream(record, std::ios::binary) << text.substr(0, text.size() - 1000);
  const std::string command = std::string(RANGEVIEW_EXPORT) + " '" + record + "' --out '" + dir + "/out' 2> '" +
                              dir + "/errors' > /dev/null";
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  std::ifstream errors(std::string(dir) + "/errors");
  std::string line;
  std::getline(errors, line);
  EXPECT_EQ(line, "rangeview-export: " + record +
                      ":225: expected a line of 320 values ending in a line end, the line is cut short");
  EXPECT_FALSE(cv::imread(std::string(dir) + "/out/frame_000002_raw.png", cv::IMREAD_UNCHANGED).empty());
  EXPECT_FALSE(std::ifstream(std::string(dir) + "/out/frame_000003_raw.png").good());
  std::system(("rm -rf '" + std::string(dir) + "'").c_str());
}

}  // namespace
