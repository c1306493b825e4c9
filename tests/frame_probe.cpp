// Prints what the viewer should show for a frame of the simulator's scene,
// for the end-to-end tests to compare against.
//   frame_probe pixel FRAME ROW COLUMN   raw and undistorted distance
//   frame_probe sections FRAME           the Amp and Rawdist sections, mirrored
//   frame_probe frames RECORD            "FIRST COUNT": the recording holds COUNT
//                                        consecutive scene frames from FIRST on,
//                                        all three sections as the viewer computes them
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <string>

#include "device/protocol.h"
#include "app/receive_blocks.h"
#include "pipeline/color_map.h"
#include "app/frame_images.h"
#include "pipeline/remap.h"
#include "record/record_reader.h"
#include "simulator/scene.h"

namespace {

// Whether `record` holds scene frame `index` exactly as the viewer records it.
bool recordHoldsSceneFrame(const RecordFrame &record, int index) {
  static uint16_t distance[kFrameWidth * kFrameHeight], amplitude[kFrameWidth * kFrameHeight];
  renderScene(index, distance, amplitude);
  for (int r = 0; r < kFrameHeight; r++)
    for (int c = 0; c < kFrameWidth; c++) {
      const int k = kFrameWidth - 1 - c;  // recorded rows are mirrored
      if (record.raw[r][c] != distance[r * kFrameWidth + k] ||
          record.amplitude[r][c] != amplitude[r * kFrameWidth + k])
        return false;
    }
  packBlock(distance, distanceBlock);
  decodeFrame();
  remapNonZero(frameImages.rawDistance, frameImages.mapX, frameImages.mapY, frameImages.undistortedDistance);
  for (int r = 0; r < kFrameHeight; r++)
    for (int c = 0; c < kFrameWidth; c++)
      if (record.distance[r][c] != frameImages.undistortedDistance.at<uint16_t>(r, c)) return false;
  return true;
}

int checkRecordedFrames(const char *path) {
  std::string contents, error;
  if (!readWholeFile(path, contents, error)) {
    fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  buildUndistortMaps();
  RecordReader reader = openRecord(contents.data(), contents.size());
  static RecordFrame record;
  int first = -1;
  long count = 0;
  while (readRecordFrame(reader, record)) {
    if (first < 0) {
      // The recording starts at whichever frame was current when O was typed.
      for (int index = 0; index < 100000 && first < 0; index++)
        if (recordHoldsSceneFrame(record, index)) first = index;
      if (first < 0) {
        fprintf(stderr, "the first block matches no scene frame\n");
        return 1;
      }
    } else if (!recordHoldsSceneFrame(record, first + (int)count)) {
      fprintf(stderr, "block %ld is not scene frame %ld\n", count, first + count);
      return 1;
    }
    count++;
  }
  if (!reader.error.empty()) {
    fprintf(stderr, "line %ld: %s\n", reader.errorLine, reader.error.c_str());
    return 1;
  }
  printf("%d %ld\n", first, count);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  static uint16_t distance[kFrameWidth * kFrameHeight], amplitude[kFrameWidth * kFrameHeight];
  if (argc == 5 && strcmp(argv[1], "pixel") == 0) {
    renderScene(atoi(argv[2]), distance, amplitude);
    packBlock(distance, distanceBlock);
    buildUndistortMaps();
    decodeFrame();
    remapNonZero(frameImages.rawDistance, frameImages.mapX, frameImages.mapY, frameImages.undistortedDistance);
    const int row = atoi(argv[3]), column = atoi(argv[4]);
    printf("%d %d\n", frameImages.rawDistance.at<uint16_t>(row, column),
           frameImages.undistortedDistance.at<uint16_t>(row, column));
    return 0;
  }
  if (argc == 3 && strcmp(argv[1], "sections") == 0) {
    renderScene(atoi(argv[2]), distance, amplitude);
    const struct { const char *title; const uint16_t *samples; } sections[] = {
        {"Amp:", amplitude}, {"Rawdist:", distance}};
    for (const auto &section : sections) {
      printf("%s\n", section.title);
      for (int r = 0; r < kFrameHeight; r++) {
        for (int k = kFrameWidth - 1; k >= 0; k--) printf("%u ", section.samples[r * kFrameWidth + k]);
        printf("\n");
      }
    }
    return 0;
  }
  if (argc == 3 && strcmp(argv[1], "frames") == 0) return checkRecordedFrames(argv[2]);
  fprintf(stderr, "usage: frame_probe pixel FRAME ROW COLUMN | sections FRAME | frames RECORD\n");
  return 2;
}
