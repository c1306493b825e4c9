/*
 * Runs the registered benchmarks through a RatioReporter, which prints ratios between named
 * benchmark runs. wantColour reads argv before benchmark::Initialize parses it. The reporter then
 * receives a tabular format, with colour or without.
 */
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bench/live_loop_bench.h"
#include "bench/ratio_reporter.h"

// The library's --benchmark_color does not reach a reporter of our own:
// colour only on a terminal, and never when asked for none.
bool wantColour(int argc, char **argv) {
  // Only the explicit =false and =no spellings turn colour off. Any other value falls back to the
  // terminal check.
  for (int i = 1; i < argc; i++) {
    const std::string arg = argv[i];
    if (arg == "--benchmark_color=false" || arg == "--benchmark_color=no") return false;
  }
  // Output that is piped or redirected gets no colour codes.
  return isatty(fileno(stdout)) != 0;
}

int main(int argc, char **argv) {
  const bool colour = wantColour(argc, argv);
  benchmark::Initialize(&argc, argv);
  // OO_Defaults keeps colour and OO_Tabular drops it. Each entry names a ratio, the runs on its
  // top, the run below and further numbers for RatioReporter. The run names must match the
  // library's names with their argument suffixes exactly, such as "live loop/recording:1/added
  // refresh ms:0/iterations:3". The factor 1.0 / kLiveLoopFrames (1/1500) and kLiveLoopFrames
  // appear only in entries that pair a whole live-loop run of 1500 frames with a single-frame run.
  RatioReporter reporter(colour ? benchmark::ConsoleReporter::OO_Defaults : benchmark::ConsoleReporter::OO_Tabular, {
      {"remapNonZero / cv::remap", {"remapNonZero"}, "cv::remap INTER_LINEAR", 1.0},
      {"decode + remap + colorize / cv::remap",
       {"decodeFrame", "remapNonZero", "colorizeImage"}, "cv::remap INTER_LINEAR", 2.0},
      {"writeFrameRecord / preformatted line writes (floor)",
       {"writeFrameRecord"}, "preformatted line writes", 2.0},
      {"renderPointCloud / 30 ms key wait", {"renderPointCloud"}, "30 ms key wait/iterations:20", 0},
      {"frame pass without key wait / 30 ms key wait", {"frame pass without key wait"}, "30 ms key wait/iterations:20", 0},
      {"live loop per frame / processFrame (floor), recording off",
       {"live loop/recording:0/added refresh ms:0/iterations:3"}, "processFrame/recording:0", 0, 1.0 / kLiveLoopFrames},
      {"live loop per frame / processFrame (floor), recording on",
       {"live loop/recording:1/added refresh ms:0/iterations:3"}, "processFrame/recording:1", 0, 1.0 / kLiveLoopFrames},
      {"old pass (frame pass + 30 ms key wait) / live loop per frame, recording on",
       {"frame pass without key wait", "30 ms key wait/iterations:20"}, "live loop/recording:1/added refresh ms:0/iterations:3",
       0, (double)kLiveLoopFrames},
      {"frame index pass / wc -l (same file)", {"frame index pass"}, "wc -l", 1.0},
      {"read the last frame / read the first, through the index", {"read indexed frame/last:1"},
       "read indexed frame/last:0", 1.2},
      // Showing gives way: a dearer refresh costs the processing little.
      {"live loop per frame, refresh +5 ms / +0, recording on",
       {"live loop/recording:1/added refresh ms:5/iterations:3"}, "live loop/recording:1/added refresh ms:0/iterations:3", 0},
      {"live loop per frame, refresh +20 ms / +0, recording on",
       {"live loop/recording:1/added refresh ms:20/iterations:3"}, "live loop/recording:1/added refresh ms:0/iterations:3", 0},
      {"live loop per frame, refresh +50 ms / +0, recording on",
       {"live loop/recording:1/added refresh ms:50/iterations:3"}, "live loop/recording:1/added refresh ms:0/iterations:3", 0},
      {"live loop per frame, refresh +100 ms / +0, recording on",
       {"live loop/recording:1/added refresh ms:100/iterations:3"}, "live loop/recording:1/added refresh ms:0/iterations:3", 0},
  });
  // Our reporter is passed as the display reporter, and Shutdown follows once all runs are done.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
