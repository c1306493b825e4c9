#include <benchmark/benchmark.h>

#include <GL/freeglut.h>
#include <opencv2/highgui.hpp>

#include "app/frame_loop.h"
#include "bench/bench_windows.h"
#include "viewer/point_cloud.h"

namespace {

void renderPointCloudBench(benchmark::State &state) {
  if (!openBenchWindows()) return state.SkipWithError("no display");
  for (auto _ : state) {
    renderPointCloud();
    glFinish();
  }
}
BENCHMARK(renderPointCloudBench)->Name("renderPointCloud")->Unit(benchmark::kMicrosecond);

// Processing and showing one frame: decode, undistort, colour, show, redraw
// and one pass over the window events.
void framePassBench(benchmark::State &state) {
  if (!openBenchWindows()) return state.SkipWithError("no display");
  for (auto _ : state) {
    processFrame();
    presentFrame();
    glFinish();
  }
}
BENCHMARK(framePassBench)->Name("frame pass without key wait")->Unit(benchmark::kMicrosecond);

// The key wait each pass of the loop used to make, frames queued or not.
void keyWaitBench(benchmark::State &state) {
  if (!openBenchWindows()) return state.SkipWithError("no display");
  for (auto _ : state) cv::waitKey(30);
}
BENCHMARK(keyWaitBench)->Name("30 ms key wait")->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
