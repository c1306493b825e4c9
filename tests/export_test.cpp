// rangeview-export run as a program on record files made up here.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// A folder of its own, the exporter run through the shell with `prefix`
// before it (limits, traps), and what it printed.
struct ExportRun : ::testing::Test {
  std::string dir;
  void SetUp() override {
    char pattern[] = "/tmp/rangeview-export-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
  std::string write(const std::string &name, const std::string &text) {
    const std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // Returns the exit status; `errors` gets stderr.
  int run(const std::string &arguments, std::string &errors, const std::string &prefix = "") {
    const std::string command = "sh -c '" + prefix + " exec " + RANGEVIEW_EXPORT + " " + arguments + "' > '" + dir +
                                "/stdout' 2> '" + dir + "/stderr'";
    const int status = std::system(command.c_str());
    std::ifstream in(dir + "/stderr");
    errors.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  bool has(const std::string &name) { return std::ifstream(dir + "/" + name).good(); }
  long filesEndingIn(const std::string &suffix) {
    const std::string command = "ls -a '" + dir + "/out' | grep -c -- '" + suffix + "$' > '" + dir + "/count'";
    std::system(command.c_str());
    long count = 0;
    std::ifstream(dir + "/count") >> count;
    return count;
  }
};

TEST_F(ExportRun, AByteOrderMarkAndTrailingBlankLinesAreAccepted) {
  const std::string record = write("bom.txt", "\xEF\xBB\xBF" + block(0) + block(1) + "\r\n\r\n");
  std::string errors;
  EXPECT_EQ(run("\"" + record + "\" --out \"" + dir + "/out\" --png", errors), 0) << errors;
  EXPECT_TRUE(has("out/frame_000002_raw.png"));
}

TEST_F(ExportRun, BadInputsFailWithTheReason) {
  write("empty.txt", "");
  const struct { std::string input; std::string error; } cases[] = {
      {dir + "/empty.txt", "rangeview-export: no frames in " + dir + "/empty.txt: the file holds no frame block\n"},
      {dir, "rangeview-export: cannot read " + dir + ": Is a directory\n"},
      {dir + "/none.txt", "rangeview-export: cannot read " + dir + "/none.txt: No such file or directory\n"},
  };
  for (const auto &c : cases) {
    std::string errors;
    EXPECT_EQ(run("\"" + c.input + "\" --out \"" + dir + "/out\"", errors), 1) << c.input;
    EXPECT_EQ(errors, c.error);
  }
}

TEST_F(ExportRun, ExistingFramesAreReplacedOnlyWithForce) {
  const std::string record = write("r.txt", block(0) + block(1) + block(2));
  std::string errors;
  ASSERT_EQ(run("\"" + record + "\" --out \"" + dir + "/out\" --ply", errors), 0) << errors;
  write("out/frame_000002.ply", "an earlier export");
  EXPECT_EQ(run("\"" + record + "\" --out \"" + dir + "/out\" --ply", errors), 1);
  EXPECT_EQ(errors, "rangeview-export: " + dir + "/out/frame_000001.ply: exists already (--force replaces frame files)\n");
  std::ifstream earlier(dir + "/out/frame_000002.ply");
  std::string first;
  std::getline(earlier, first);
  EXPECT_EQ(first, "an earlier export") << "a refused export wrote over a file";
  // Other formats and other frame ranges do not collide.
  EXPECT_EQ(run("\"" + record + "\" --out \"" + dir + "/out\" --pcd", errors), 0) << errors;
  EXPECT_EQ(run("\"" + record + "\" --out \"" + dir + "/out\" --ply --force", errors), 0) << errors;
  std::ifstream replaced(dir + "/out/frame_000002.ply");
  std::getline(replaced, first);
  EXPECT_EQ(first, "ply");
}

TEST_F(ExportRun, FirstAndLastKeepTheFrameNumbers) {
  const std::string record = write("r.txt", block(0) + block(1) + block(2) + block(3));
  std::string errors;
  ASSERT_EQ(run("\"" + record + "\" --out \"" + dir + "/out\" --csv --first 2 --last 3", errors), 0) << errors;
  EXPECT_FALSE(has("out/frame_000001.csv"));
  EXPECT_TRUE(has("out/frame_000002.csv"));
  EXPECT_TRUE(has("out/frame_000003.csv"));
  EXPECT_FALSE(has("out/frame_000004.csv"));
  std::ifstream csv(dir + "/out/frame_000003.csv");
  std::string line;
  std::getline(csv, line);
  std::getline(csv, line);
  EXPECT_EQ(line, "0,0," + std::to_string(expected(2, 0, 0, 0)) + "," + std::to_string(expected(2, 1, 0, 0)) + "," +
                      std::to_string(expected(2, 2, 0, 0)));
}

// Damage ends an export only where it lies among the frames asked for:
// frame 5 missing a line (or holding a word for a value) keeps every frame
// after it whole and numbered as recorded, as the player shows them.
TEST_F(ExportRun, DamageBeforeTheFramesAskedForLeavesThemWhole) {
  std::string lineLost, wordForValue;
  for (int f = 0; f < 12; f++) {
    std::string one = block(f);
    if (f == 4) {
      std::string cut = one;
      const size_t row = cut.find("\r\n", cut.find("Amp:")) + 2;  // Amp's first row, gone
      cut.erase(row, cut.find("\r\n", row) + 2 - row);
      lineLost += cut;
      std::string worded = one;
      worded.replace(worded.find("Rawdist:") + 10, 1, "x");
      wordForValue += worded;
    } else {
      lineLost += one;
      wordForValue += one;
    }
  }
  const struct { const char *name; std::string text; long errorLine; } cases[] = {
      {"line-lost.txt", lineLost, 350}, {"word.txt", wordForValue, 352}};
  for (const auto &c : cases) {
    const std::string record = write(c.name, c.text);
    std::filesystem::remove_all(dir + "/out");
    std::string errors;
    ASSERT_EQ(run("\"" + record + "\" --out \"" + dir + "/out\" --csv --first 10 --last 10", errors), 0) << errors;
    std::ifstream csv(dir + "/out/frame_000010.csv");
    std::string line;
    std::getline(csv, line);
    std::getline(csv, line);
    EXPECT_EQ(line, "0,0," + std::to_string(expected(9, 0, 0, 0)) + "," + std::to_string(expected(9, 1, 0, 0)) + "," +
                        std::to_string(expected(9, 2, 0, 0)))
        << c.name;
    // Asked for, the damaged frame ends the export after the whole ones before it.
    std::filesystem::remove_all(dir + "/out");
    EXPECT_EQ(run("\"" + record + "\" --out \"" + dir + "/out\" --csv --first 3", errors), 1) << c.name;
    EXPECT_EQ(errors.rfind("rangeview-export: " + record + ":" + std::to_string(c.errorLine) + ": ", 0), 0u) << errors;
    EXPECT_TRUE(has("out/frame_000004.csv")) << c.name;
    EXPECT_FALSE(has("out/frame_000005.csv")) << c.name;
    EXPECT_FALSE(has("out/frame_000006.csv")) << c.name;
  }
}

// A disk that fills up, stood in for by a file size limit (per file): the
// frame's CSV cannot be written whole, and nothing of it is left.
TEST_F(ExportRun, AFailedWriteLeavesNoPartOfTheFileAndNamesIt) {
  const std::string record = write("r.txt", block(0) + block(1));
  std::string errors;
  // 100 blocks of 512 bytes, less than one CSV file.
  EXPECT_EQ(run("\"" + record + "\" --out \"" + dir + "/out\" --csv", errors, "trap \"\" XFSZ; ulimit -f 100;"), 1);
  EXPECT_EQ(errors, "rangeview-export: cannot write " + dir + "/out/frame_000001.csv: File too large\n");
  EXPECT_EQ(filesEndingIn(".part"), 0);
  EXPECT_EQ(filesEndingIn(".csv"), 0);
}

// Ctrl-C, a service manager's SIGTERM and a closed terminal's SIGHUP, at
// moments spread over the run: the export stops at a frame boundary.
TEST_F(ExportRun, StopSignalsStopAtAFrameAndLeaveNoPartialFile) {
  const std::string one = block(0);
  std::ofstream record(dir + "/long.txt", std::ios::binary);
  for (int f = 0; f < 300; f++) record << one;
  record.close();
  const struct { const char *signal; int status; const char *after; } cases[] = {
      {"INT", 130, "0.2"}, {"TERM", 143, "0.1"}, {"HUP", 129, "0.35"}, {"TERM", 143, "0"},
  };
  for (const auto &c : cases) {
    std::filesystem::remove_all(dir + "/out");
    // The signal comes once the export is under way (its folder is there),
    // and then after `after` seconds more.
    const std::string command = "sh -c '" + std::string(RANGEVIEW_EXPORT) + " \"" + dir + "/long.txt\" --out \"" +
                                dir + "/out\" --png --ply --csv 2> \"" + dir + "/stderr\" & " +
                                "while [ ! -d \"" + dir + "/out\" ]; do sleep 0.01; done; sleep " + c.after +
                                "; kill -" + c.signal + " $!; wait $!'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.signal;
    std::ifstream in(dir + "/stderr");
    const std::string errors((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(errors.rfind("rangeview-export: interrupted after ", 0), 0u) << errors;
    EXPECT_EQ(filesEndingIn(".part"), 0) << c.signal;
    EXPECT_LT(filesEndingIn(".csv"), 300) << c.signal;
  }
}

// A FIFO, with a writer that sends nothing and without one: refused at
// once (a pipe has no positions to read frames by), never waited on.
TEST_F(ExportRun, AFifoIsRefusedAtOnce) {
  ASSERT_EQ(std::system(("mkfifo '" + dir + "/fifo'").c_str()), 0);
  const std::string expected =
      "rangeview-export: cannot read " + dir + "/fifo: not a regular file (a pipe or a device)\n";
  // The shell holding the FIFO open for writing (read-write: it never waits).
  for (const std::string &writer : {std::string(), "exec 3<>\"" + dir + "/fifo\";"}) {
    std::string errors;
    EXPECT_EQ(run("\"" + dir + "/fifo\" --out \"" + dir + "/out\"", errors, writer), 1) << writer;
    EXPECT_EQ(errors, expected) << writer;
    EXPECT_FALSE(std::filesystem::exists(dir + "/out")) << "an output folder was made for nothing";
  }
}

}  // namespace

namespace {

std::string fileText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Links someone else left in a shared output folder, named like the
// temporary files once were or like the outputs: nothing is written
// through them, and the file they point at stays as it was.
TEST_F(ExportRun, LinksInTheOutputFolderNeverRedirectAWrite) {
  const std::string record = write("r.txt", block(0));
  const std::string victim = write("victim", "precious");
  std::filesystem::create_directory(dir + "/out");
  std::filesystem::create_symlink(victim, dir + "/out/frame_000001.csv.part");
  std::string errors;
  EXPECT_EQ(run("\"" + record + "\" --out \"" + dir + "/out\" --csv", errors), 0) << errors;
  EXPECT_EQ(fileText(victim), "precious");
  EXPECT_EQ(fileText(dir + "/out/frame_000001.csv").rfind("row,column,", 0), 0u);

  // A link with the output's own name: refused without --force, replaced
  // itself (not its target) with it.
  std::filesystem::remove(dir + "/out/frame_000001.csv");
  std::filesystem::create_symlink(victim, dir + "/out/frame_000001.csv");
  EXPECT_EQ(run("\"" + record + "\" --out \"" + dir + "/out\" --csv", errors), 1);
  EXPECT_EQ(errors, "rangeview-export: " + dir + "/out/frame_000001.csv: exists already (--force replaces frame files)\n");
  EXPECT_EQ(run("\"" + record + "\" --out \"" + dir + "/out\" --csv --force", errors), 0) << errors;
  EXPECT_EQ(fileText(victim), "precious");
  EXPECT_FALSE(std::filesystem::is_symlink(dir + "/out/frame_000001.csv"));

  // The report's outputs alike.
  std::filesystem::create_directory(dir + "/report");
  std::filesystem::create_symlink(victim, dir + "/report/report.html.part");
  std::filesystem::create_symlink(victim, dir + "/report/summary.csv");
  const std::string report = std::string(RANGEVIEW_REPORT) + " '" + record + "' --out '" + dir + "/report' > /dev/null";
  EXPECT_EQ(std::system(report.c_str()), 0);
  EXPECT_EQ(fileText(victim), "precious");
  EXPECT_EQ(fileText(dir + "/report/summary.csv").rfind("frames,", 0), 0u);
}

// Two exports into one folder at once, again and again: every file is
// whole, and each run's status tells the truth about its own files.
TEST_F(ExportRun, TwoExportsAtOnceLeaveOnlyWholeFilesAndTruthfulStatuses) {
  std::string text;
  for (int f = 0; f < 6; f++) text += block(f);
  const std::string record = write("r.txt", text);
  std::string errors;
  ASSERT_EQ(run("\"" + record + "\" --out \"" + dir + "/reference\" --csv --ply", errors), 0);
  for (int round = 0; round < 8; round++) {
    std::filesystem::remove_all(dir + "/out");
    const std::string one = std::string(RANGEVIEW_EXPORT) + " \"" + dir + "/r.txt\" --out \"" + dir + "/out\" --csv --ply";
    const std::string command = "sh -c '" + one + " 2> \"" + dir + "/a\" & a=$!; " + one + " 2> \"" + dir +
                                "/b\" & b=$!; wait $a; echo $? > \"" + dir + "/sa\"; wait $b; echo $? > \"" + dir + "/sb\"'";
    std::system(command.c_str());
    int won = 0;
    for (const char *side : {"a", "b"}) {
      const int status = std::stoi(fileText(dir + "/s" + side));
      const std::string said = fileText(dir + "/" + side);
      if (status == 0) {
        won++;
        EXPECT_EQ(said, "");
      } else {
        EXPECT_EQ(status, 1);
        // Refused before writing, or a file the other run put in place first.
        EXPECT_TRUE(said.find(": exists already") != std::string::npos || said.find(": File exists\n") != std::string::npos)
            << said;
      }
    }
    EXPECT_GE(won, 1) << "round " << round << ": neither export succeeded";
    for (const auto &entry : std::filesystem::directory_iterator(dir + "/out")) {
      const std::string name = entry.path().filename().string();
      ASSERT_EQ(name.find(".part"), std::string::npos) << "a temporary file was left: " << name;
      EXPECT_EQ(fileText(entry.path().string()), fileText(dir + "/reference/" + name)) << name;
    }
    EXPECT_EQ(filesEndingIn(".csv"), 6);
  }
}

// Names of frame files are matched exactly, and a folder that cannot be
// listed is not taken for an empty one.
TEST_F(ExportRun, TheReplaceCheckMatchesExactNamesAndRefusesAnUnlistableFolder) {
  const std::string record = write("r.txt", block(0) + block(1));
  std::filesystem::create_directory(dir + "/out");
  write("out/frame_ 00001.csv", "not ours");
  write("out/frame_+00002.csv", "not ours");
  std::string errors;
  EXPECT_EQ(run("\"" + record + "\" --out \"" + dir + "/out\" --csv", errors), 0) << errors;
  EXPECT_EQ(fileText(dir + "/out/frame_ 00001.csv"), "not ours");
  if (getuid() == 0) GTEST_SKIP() << "root lists any folder";
  std::filesystem::create_directory(dir + "/dropbox");
  std::filesystem::permissions(dir + "/dropbox", std::filesystem::perms::owner_write | std::filesystem::perms::owner_exec);
  EXPECT_EQ(run("\"" + record + "\" --out \"" + dir + "/dropbox\" --csv", errors), 1);
  EXPECT_EQ(errors.rfind("rangeview-export: cannot list " + dir + "/dropbox: Permission denied", 0), 0u) << errors;
  std::filesystem::permissions(dir + "/dropbox", std::filesystem::perms::owner_all);
}

}  // namespace
