// The frame loop against a loopback sender that sends as fast as the loop
// takes frames: how many frames it processes and how often it refreshes the
// windows, with recording off and on.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/frame_loop.h"
#include "bench/bench_windows.h"
#include "bench/live_loop_bench.h"
#include "bench/scene_frame.h"
#include "console/recorder.h"
#include "device/protocol.h"
#include "app/receive_blocks.h"
#include "device/transport.h"

namespace {

// One frame of the scene as the sensor sends it.
std::vector<char> sceneFrameBytes() {
  loadSceneFrame();
  std::vector<char> frame(kFrameBytes, 0);
  memcpy(frame.data(), distanceBlock, kBlockBytes);
  memcpy(frame.data() + kBlockBytes, amplitudeBlock, kBlockBytes);
  return frame;
}

// A connected loopback pair: the viewer's end through the socket layer, and
// the sensor's end, which sends kLiveLoopFrames frames and closes.
struct LoopbackSensor {
  SOCKET viewer = INVALID_SOCKET;
  std::thread sender;

  LoopbackSensor() {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    bind(listener, (sockaddr *)&address, sizeof(address));
    listen(listener, 1);
    getsockname(listener, (sockaddr *)&address, &size);
    viewer = openSocket();
    connectSocket(viewer, &address);
    const int sensor = accept(listener, nullptr, nullptr);
    close(listener);
    sender = std::thread([sensor] {
      const std::vector<char> frame = sceneFrameBytes();
      for (int i = 0; i < kLiveLoopFrames; i++)
        if (send(sensor, frame.data(), frame.size(), MSG_NOSIGNAL) != (ssize_t)frame.size()) break;
      close(sensor);
    });
  }
  ~LoopbackSensor() {
    sender.join();
    closesocket(viewer);
  }
};

// The loop ends with "recv failed" when the sender closes; the bench's own
// output stays readable.
struct QuietStdout {
  int saved;
  QuietStdout() {
    fflush(stdout);
    saved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~QuietStdout() {
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
  }
};

// A refresh as the viewer does it, made dearer by `injectedCostMs` (a large
// monitor, software GL, a remote display), and timed.
int injectedCostMs = 0;
double refreshSeconds = 0;
void presentAtCost() {
  const auto start = std::chrono::steady_clock::now();
  if (injectedCostMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(injectedCostMs));
  presentFrame();
  refreshSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void liveLoopBench(benchmark::State &state) {
  if (!openBenchWindows()) return state.SkipWithError("no display");
  const bool record = state.range(0) != 0;
  injectedCostMs = (int)state.range(1);
  refreshSeconds = 0;
  char folder[] = "/tmp/rangeview-bench-loop.XXXXXX";
  if (mkdtemp(folder) == nullptr || chdir(folder) != 0) return state.SkipWithError("no temporary folder");
  double seconds = 0;
  LoopCounts counted;
  for (auto _ : state) {
    state.PauseTiming();
    {
      LoopbackSensor sensor;
      QuietStdout quiet;
      if (record) startRecording();
      const LoopCounts before = loopCounts;
      const auto start = std::chrono::steady_clock::now();
      state.ResumeTiming();
      runFrameLoop(sensor.viewer, presentAtCost);
      state.PauseTiming();
      seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      counted.processed += loopCounts.processed - before.processed;
      counted.presented += loopCounts.presented - before.presented;
      if (record) {
        pauseRecording();
        remove(recordFileName.c_str());
      }
    }
    state.ResumeTiming();
  }
  if (counted.processed != (long long)state.iterations() * kLiveLoopFrames)
    state.SkipWithError("frames were lost");
  state.counters["processed/s"] = counted.processed / seconds;
  state.counters["refreshes/s"] = counted.presented / seconds;
  state.counters["refresh ms"] = counted.presented > 0 ? 1000 * refreshSeconds / counted.presented : 0;
  if (chdir("/tmp") == 0) rmdir(folder);
}
BENCHMARK(liveLoopBench)->Name("live loop")->ArgNames({"recording", "added refresh ms"})
    ->Args({0, 0})->Args({1, 0})->Args({1, 5})->Args({1, 20})->Args({1, 50})->Args({1, 100})->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// The floor of a frame's cost: the processing alone, recording or not.
void processFrameBench(benchmark::State &state) {
  loadSceneFrame();
  const bool record = state.range(0) != 0;
  const char *path = "/tmp/rangeview-bench-process.txt";
  if (record) {
    recordFile = fopen(path, "wb");
    recording = 1;
  }
  for (auto _ : state) {
    if (record) fseek(recordFile, 0, SEEK_SET);
    processFrame();
  }
  if (record) {
    fclose(recordFile);
    recordFile = nullptr;
    recording = 0;
    remove(path);
  }
}
BENCHMARK(processFrameBench)->Name("processFrame")->ArgName("recording")->Arg(0)->Arg(1)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
