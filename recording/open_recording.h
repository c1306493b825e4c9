// The one door to a recording on disk, whatever holds it: a record file or
// a store's group, opened as a FrameSource. Callers never ask which format
// they hold; they branch on the typed OpenError, and the reason is for
// people. Whether this build reads stores at all is known here alone.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "record/frame_source.h"

struct OpenedRecording {
  std::unique_ptr<FrameSource> source;  // null when it could not be opened
  OpenError error = OpenError::kNone;
  std::string reason;  // why not, in words: a store's sensors are named when one must be chosen
  int systemError = 0;  // with kIo, the system's error number
};

// The recording at `utf8Path`: a store's group named `sensor` (empty: its
// only one), or a record file (which has no sensors to name: a sensor
// named for one is kNoSensors).
OpenedRecording openRecording(const std::string &utf8Path, const std::string &sensor);

// A part of a recording, as its source's parts() gave it elsewhere (another
// process, another machine), opened to be read in order from part.first
// without a pass over the frames before it.
OpenedRecording openRecordingPart(const std::string &utf8Path, const std::string &sensor,
                                  const FrameSource::Part &part);

// Where a recording lives: a store's group may be named by its folder,
// "rig.zarr/a" being the store "rig.zarr" and its sensor "a"; any other
// path is itself, with `sensor` as given.
struct RecordingPlace {
  std::string path;
  std::string sensor;
};
// kNone, or kNoSuchSensor (with `reason`) when a group's folder is named
// together with another sensor.
OpenError placeRecording(const std::string &utf8Path, const std::string &sensor, RecordingPlace &place,
                         std::string &reason);

// The one rule for what a store is: a folder named NAME.zarr (with or
// without a trailing separator), or one holding a store's .zgroup or
// .zmetadata. Anything else is taken for a record file.
bool isRecordingStore(const std::string &utf8Path);
// Whether `utf8Path` lies in a store's own folder (beside its groups),
// where no program writes a file of its own; `store` is that folder.
bool insideStore(const std::string &utf8Path, std::string &store);

// The sensors (groups) of the store at `utf8Path` (its one group when that
// is a group's folder), in name order; kNone, or
// why there are none to list (kNotARecording for a record file).
OpenError recordingSensors(const std::string &utf8Path, std::vector<std::string> &sensors, std::string &reason);
