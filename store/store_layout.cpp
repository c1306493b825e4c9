#include "store/store_layout.h"

#include <cstdio>
#include <ctime>

#include "device/protocol.h"
#include "store/chunk_codec.h"

using nlohmann::json;

namespace {

json arrayOf(json shape, json chunks, const char *dtype) {
  return json{{"zarr_format", 2},
              {"shape", shape},
              {"chunks", chunks},
              {"dtype", dtype},
              {"compressor", json::parse(kCompressorJson)},
              // No fill value: readers would take it for missing data, and 0 is
              // a distance of its own ("none") and the first frame's time.
              // Every chunk is written whole, so none is ever needed.
              {"fill_value", nullptr},
              {"order", "C"},
              {"filters", nullptr},
              {"dimension_separator", "."}};
}

}  // namespace

json sectionArray(long frames) {
  return arrayOf({frames, kFrameHeight, kFrameWidth}, {kChunkFrames, kFrameHeight, kFrameWidth}, "<u2");
}

json timeArray(long frames) { return arrayOf({frames}, {kChunkFrames}, "<i8"); }

json sectionAttributes(bool timed) {
  json attributes{{"_ARRAY_DIMENSIONS", {"frame", "row", "column"}}};
  // xarray then gives `time` as the coordinate of `frame` on its own.
  if (timed) attributes["coordinates"] = kTimeArray;
  return attributes;
}

json timeAttributes(const std::string &startUtc) {
  return json{{"_ARRAY_DIMENSIONS", {"frame"}},
              {"units", "microseconds since " + startUtc},
              {"calendar", "proleptic_gregorian"},
              {"long_name", "arrival of the frame's last bytes, on one monotonic clock for the whole store"}};
}

json groupMetadata() { return json{{"zarr_format", 2}}; }

std::string sectionChunkName(long chunk) { return std::to_string(chunk) + ".0.0"; }

std::string timeChunkName(long chunk) { return std::to_string(chunk); }

