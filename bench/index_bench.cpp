// The frame index against `wc -l` on the same recording, and reading a
// frame near the end against reading the first, through the index.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/scene_frame.h"
#include "record/frame_index.h"
#include "console/recorder.h"

namespace {

const char kIndexFile[] = "/tmp/rangeview-bench-index.txt";
const int kIndexFrames = 1500;  // about 150 MB

// The recording, written once with the viewer's writer.
void writeIndexFile() {
  static bool written = false;
  if (written) return;
  loadSceneFrame();
  recordFile = fopen(kIndexFile, "wb");
  recording = 1;
  for (int i = 0; i < kIndexFrames; i++) writeFrameRecord();
  fclose(recordFile);
  recordFile = nullptr;
  recording = 0;
  written = true;
}

void indexPassBench(benchmark::State &state) {
  writeIndexFile();
  for (auto _ : state) {
    RecordFile file;
    file.open(kIndexFile);
    FrameIndex index;
    buildFrameIndex(file, index);
    if (indexedFrames(index) != (size_t)kIndexFrames) state.SkipWithError("frames missing from the index");
  }
}
BENCHMARK(indexPassBench)->Name("frame index pass")->Unit(benchmark::kMillisecond);

void wcLinesBench(benchmark::State &state) {
  writeIndexFile();
  const std::string command = std::string("wc -l ") + kIndexFile + " > /dev/null";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("wc failed");
}
BENCHMARK(wcLinesBench)->Name("wc -l")->Unit(benchmark::kMillisecond);

// Frame 0 or the last frame, read and checked through the index.
void indexedReadBench(benchmark::State &state) {
  writeIndexFile();
  RecordFile file;
  file.open(kIndexFile);
  FrameIndex index;
  buildFrameIndex(file, index);
  const size_t frame = state.range(0) == 0 ? 0 : (size_t)kIndexFrames - 1;
  static RecordFrame read;
  long line;
  std::string error;
  for (auto _ : state)
    if (!readIndexedFrame(file, index, frame, read, &line, error)) state.SkipWithError(error.c_str());
}
BENCHMARK(indexedReadBench)->Name("read indexed frame")->ArgName("last")->Arg(0)->Arg(1)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
