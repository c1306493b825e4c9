// store_sync_bench [FOLDER] [FRAMES]: what syncing a store to the disk costs,
// side by side in one run: the same frames written as fast as they come,
// with every file and folder synced and without, in FOLDER (default: the
// current one, so the disk measured is the one given), three times each in
// turn; the medians and their ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "record/record_reader.h"
#include "store/store_layout.h"
#include "store/store_writer.h"

namespace {

double writeStore(const std::string &path, long frames, bool sync) {
  auto frame = std::make_unique<RecordFrame>();
  for (int r = 0; r < kRecordHeight; r++)
    for (int c = 0; c < kRecordWidth; c++)
      frame->distance[r][c] = frame->raw[r][c] = (uint16_t)(1000 + r * 7 + c), frame->amplitude[r][c] = (uint16_t)c;
  const auto start = std::chrono::steady_clock::now();
  StoreWriter store;
  store.syncToDisk(sync);
  std::string reason;
  if (!store.create(path, kDefaultGroup, {{"program", "store_sync_bench"}}, reason)) {
    fprintf(stderr, "%s\n", reason.c_str());
    exit(1);
  }
  for (long i = 0; i < frames; i++) {
    frame->distance[0][0] = (uint16_t)i;
    if (!store.append(*frame, i * 1000, reason)) fprintf(stderr, "%s\n", reason.c_str()), exit(1);
  }
  if (!store.close(reason)) fprintf(stderr, "%s\n", reason.c_str()), exit(1);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::filesystem::remove_all(path);
  return seconds;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
  const std::string folder = argc > 1 ? argv[1] : ".";
  const long frames = argc > 2 ? atol(argv[2]) : 2048;
  std::vector<double> synced, unsynced;
  for (int run = 0; run < 3; run++) {
    synced.push_back(writeStore(folder + "/store_sync_bench_on.zarr", frames, true));
    unsynced.push_back(writeStore(folder + "/store_sync_bench_off.zarr", frames, false));
  }
  printf("%ld frames written to a store in %s, medians of 3:\n", frames, folder.c_str());
  printf("  synced    %8.3f s  %8.0f frames/s\n", median(synced), frames / median(synced));
  printf("  unsynced  %8.3f s  %8.0f frames/s\n", median(unsynced), frames / median(unsynced));
  printf("  synced / unsynced: %.2f\n", median(synced) / median(unsynced));
  return 0;
}
