// A store being recorded, with a group per sensor whose frames go through
// that group's sink. The one place on the writing side that knows whether
// this build writes stores: in one that does not, create() says so.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/frame_sink.h"
#include "pipeline/sensor_pose.h"

class StoreOutput {
 public:
  struct Group {
    std::string name;         // the sensor's group; empty: a store of one sensor's
    std::string address;      // the sensor's, kept in the group's attributes
    int port = 0;
    long framesBefore = -1;   // the sensor's frames in the pieces before this store; -1: not cut
    std::string unit;         // the sensor unit's name, kept in the group's attributes; empty: none said
    std::optional<SensorPose> pose;  // its place on the rig, kept in the group's attributes
  };
  // What the store's root says of it, and the clock its times are told on.
  struct Origin {
    std::string program, version;
    std::vector<std::string> arguments;  // the command line, for the store's history
    int piece = 0;                       // 1, 2 ... of a recording cut into pieces; 0: not cut
    int64_t clockSteadyUs = 0, clockUtcUs = 0;  // one moment on both clocks; (0, 0): the store's own
  };

  StoreOutput();
  ~StoreOutput();
  StoreOutput(const StoreOutput &) = delete;
  StoreOutput &operator=(const StoreOutput &) = delete;

  // Whether this build writes stores at all.
  static bool available();
  // Creates the store `utf8Path` (never over an existing one); false with
  // `reason`, leaving nothing, and nameTaken() when the name exists.
  bool create(const std::string &utf8Path, const Origin &origin, const std::vector<Group> &groups,
              std::string &reason);
  bool nameTaken() const;
  FrameSink &sink(size_t group);
  const FrameSink &sink(size_t group) const;
  // The frames a group received and the link probably lost so far, kept in
  // its attributes at its next write.
  void noteCounts(size_t group, long framesReceived, long long framesProbablyLost);
  // Ends the store: its last flush (one that holds no frame is removed);
  // false with `reason` when that failed.
  bool close(std::string &reason);

  std::string path() const;
  long long bytesWritten() const;
  long framesOnDisk(size_t group) const;
  int failureError() const;  // the errno of the first failed write; 0 while none failed

 private:
  struct Writer;
  std::unique_ptr<Writer> writer_;
};
