// sink_put_bench [FOLDER] [FRAMES]: what handing a frame to its sink costs a
// sensor's receiver thread, a text record file against a store, side by
// side in one run: each put() timed, at 200 frames/s (the writer's clock
// and chunk writes fall between frames, as live) and as fast as they go.
// Prints the median, p99 and longest put, and the store's over the text's.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/frame_sink.h"
#include "capture/store_sink.h"
#include "store/store_layout.h"
#include "store/store_writer.h"

namespace {

struct Figures {
  double median, p99, longest;
};

Figures figuresOf(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[us.size() * 99 / 100], us.back()};
}

std::vector<double> timePuts(FrameSink &sink, long frames, int pauseUs) {
  auto frame = std::make_unique<RecordFrame>();
  std::vector<double> us;
  std::string reason;
  for (long i = 0; i < frames; i++) {
    for (int r = 0; r < kRecordHeight; r++)
      for (int c = 0; c < kRecordWidth; c++)
        frame->distance[r][c] = frame->raw[r][c] = (uint16_t)(1000 + i + r * 7 + c), frame->amplitude[r][c] = (uint16_t)c;
    const auto start = std::chrono::steady_clock::now();
    if (!sink.put(*frame, i * 5000, reason)) fprintf(stderr, "%s\n", reason.c_str()), exit(1);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    if (pauseUs > 0) std::this_thread::sleep_for(std::chrono::microseconds(pauseUs));
  }
  return us;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string folder = argc > 1 ? argv[1] : ".";
  const long frames = argc > 2 ? atol(argv[2]) : 1000;
  printf("%-22s %-6s %10s %10s %12s\n", "pace", "sink", "median us", "p99 us", "longest us");
  for (int pauseUs : {5000, 0}) {
    const std::string text = folder + "/sink_put_bench.txt", store = folder + "/sink_put_bench.zarr";
    TextSink textSink;
    if (!textSink.open(text, (int64_t)time(nullptr), "")) return perror(text.c_str()), 1;
    const Figures t = figuresOf(timePuts(textSink, frames, pauseUs));
    std::string reason;
    textSink.finish(reason);
    StoreWriter writer;
    if (!writer.create(store, kDefaultGroup, nlohmann::json::object(), reason)) return fprintf(stderr, "%s\n", reason.c_str()), 1;
    StoreSink storeSink(writer, 0, kDefaultGroup);
    const Figures s = figuresOf(timePuts(storeSink, frames, pauseUs));
    writer.close(reason);
    std::filesystem::remove(text);
    std::filesystem::remove_all(store);
    const char *pace = pauseUs > 0 ? "200 frames/s" : "as fast as they go";
    printf("%-22s %-6s %10.1f %10.1f %12.1f\n", pace, "text", t.median, t.p99, t.longest);
    printf("%-22s %-6s %10.1f %10.1f %12.1f\n", pace, "store", s.median, s.p99, s.longest);
    printf("%-22s %-6s %10.2f %10.2f %12.2f\n", "", "ratio", s.median / t.median, s.p99 / t.p99, s.longest / t.longest);
  }
  return 0;
}
