#include <benchmark/benchmark.h>

#include "bench/live_loop_bench.h"
#include "bench/ratio_reporter.h"

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter({
      {"remapNonZero / cv::remap", {"remapNonZero"}, "cv::remap INTER_LINEAR", 1.0},
      {"decode + remap + colorize / cv::remap",
       {"decodeFrame", "remapNonZero", "colorizeImage"}, "cv::remap INTER_LINEAR", 2.0},
      {"writeFrameRecord / preformatted line writes (floor)",
       {"writeFrameRecord"}, "preformatted line writes", 2.0},
      {"renderPointCloud / 30 ms key wait", {"renderPointCloud"}, "30 ms key wait/iterations:20", 0},
      {"frame pass without key wait / 30 ms key wait", {"frame pass without key wait"}, "30 ms key wait/iterations:20", 0},
      {"live loop per frame / processFrame (floor), recording off",
       {"live loop/recording:0/iterations:3"}, "processFrame/recording:0", 0, 1.0 / kLiveLoopFrames},
      {"live loop per frame / processFrame (floor), recording on",
       {"live loop/recording:1/iterations:3"}, "processFrame/recording:1", 0, 1.0 / kLiveLoopFrames},
      {"old pass (frame pass + 30 ms key wait) / live loop per frame, recording on",
       {"frame pass without key wait", "30 ms key wait/iterations:20"}, "live loop/recording:1/iterations:3",
       0, (double)kLiveLoopFrames},
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
