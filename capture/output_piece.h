// The outputs of one piece of a recording (the whole of it, when it is not
// cut): one store with a group per sensor, or a text file each. Made before
// the frames come: no frame is handed over that could not be kept.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture/frame_sink.h"
#include "capture/output_naming.h"
#include "capture/sensor_capture.h"
#include "capture/store_output.h"

// What every piece of a recording is made with.
struct PieceSettings {
  std::vector<SensorAddress> sensors;
  OutputNaming naming;
  // One sensor, unnamed: its group is "sensor", its file `out` itself (or
  // named after the time alone), said in the viewer's words.
  bool oneSensor = false;
  std::string version;
  std::vector<std::string> arguments;  // the command line, for a store's history
  std::string unit;  // one sensor's unit name, for its store group's attributes; empty: none said
};

// What a piece of a recording cut into pieces adds to its store.
struct PieceContext {
  int number = 0;                  // 1, 2, ...; 0: the recording is not cut
  std::vector<long> framesBefore;  // each sensor's frames in the pieces before
  // The recording's clock (steady and UTC microseconds at one moment), which
  // every piece's `time` is told on; not given (0, 0): the store's own.
  int64_t clockSteadyUs = 0, clockUtcUs = 0;
};

class OutputPiece {
 public:
  // Makes the outputs of a piece begun at `startTime` (seconds since 1970);
  // false after printing why, leaving nothing.
  bool open(const PieceSettings &settings, int64_t startTime, const PieceContext &context);
  FrameSink &sink(size_t sensor);
  // Ends every output; false after printing why when the last writes failed.
  bool finish();
  bool toStore() const;
  // Where the frames went: the store, or the first sensor's file.
  std::string where() const;
  // Each output's name and the frames it holds, as the summary says them:
  // "run.zarr: left 120, right 60 frames".
  std::vector<std::string> contents() const;
  long long bytes() const;

 private:
  bool openTexts(const PieceSettings &settings, int64_t startTime);
  bool openStore(const PieceSettings &settings, int64_t startTime, const PieceContext &context);
  std::unique_ptr<StoreOutput> store_;  // null: text files
  size_t sinkCount() const;
  std::vector<std::unique_ptr<FrameSink>> sinks_;  // text files; a store holds its own
  std::vector<std::string> sensorNames_;
};
