// make_long_store IN.txt OUT.zarr FRAMES FPS [SENSORS]: a long store for the
// benchmarks, IN's frames over and over, timed as if they came at FPS; with
// SENSORS, a rig of that many groups s0, s1 ..., each sensor's frames 1 ms
// after the one before it's, on the store's one clock.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "record/record_file.h"
#include "record/record_reader.h"
#include "store/store_layout.h"
#include "store/store_writer.h"

int main(int argc, char **argv) {
  if (argc != 5 && argc != 6) {
    fprintf(stderr, "usage: make_long_store IN.txt OUT.zarr FRAMES FPS [SENSORS]\n");
    return 2;
  }
  RecordFile file;
  if (!file.open(argv[1])) return perror(argv[1]), 1;
  std::vector<std::unique_ptr<RecordFrame>> frames;
  RecordReader reader = openRecordAt(file, 0, 0);
  for (auto frame = std::make_unique<RecordFrame>(); readRecordFrame(reader, *frame);
       frame = std::make_unique<RecordFrame>())
    frames.push_back(std::move(frame));
  if (frames.empty()) return fprintf(stderr, "%s: no frame\n", argv[1]), 1;
  const long count = atol(argv[3]);
  const double fps = atof(argv[4]);
  const int sensors = argc == 6 ? atoi(argv[5]) : 1;
  StoreWriter store;
  std::string reason;
  if (sensors <= 1) {
    if (!store.create(argv[2], kDefaultGroup, {{"program", "make_long_store"}}, reason))
      return fprintf(stderr, "%s\n", reason.c_str()), 1;
  } else {
    std::vector<std::string> groups;
    std::vector<nlohmann::json> attributes;
    for (int s = 0; s < sensors; s++) groups.push_back("s" + std::to_string(s)), attributes.push_back({{"program", "make_long_store"}});
    if (!store.create(argv[2], groups, attributes, reason)) return fprintf(stderr, "%s\n", reason.c_str()), 1;
  }
  for (long i = 0; i < count; i++)
    for (int s = 0; s < std::max(1, sensors); s++)
      if (!(sensors <= 1 ? store.append(*frames[(size_t)i % frames.size()], (int64_t)(i * 1e6 / fps), reason)
                         : store.append((size_t)s, *frames[(size_t)i % frames.size()], (int64_t)(i * 1e6 / fps) + 1000 * s,
                                        reason)))
        return fprintf(stderr, "%s\n", reason.c_str()), 1;
  if (!store.close(reason)) return fprintf(stderr, "%s\n", reason.c_str()), 1;
  printf("%ld frames, %lld bytes\n", count, store.bytesWritten());
  return 0;
}
