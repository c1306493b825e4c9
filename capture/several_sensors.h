// Several sensors recorded at once by one process, a receiver thread each:
// into one store (a group per sensor, every time on the one clock) or into
// a text file each. A sensor that fails ends alone, its frames kept, with a
// line naming it; the others go on. Ctrl-C and the stop signals end all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capture/output_naming.h"
#include "capture/sensor_capture.h"

struct SeveralSensorsOptions {
  std::vector<SensorAddress> sensors;
  // NAME.zarr: one store; a text name: NAME-SENSOR.EXT each; empty: named
  // after the local time, a store or text files as `format` says.
  std::string out;
  OutputFormat format = OutputFormat::kText;
  int64_t rotateUs = 0;  // a new piece every so often; 0: one for the whole recording
  long frames = 0;       // each, over the whole recording; 0: no limit
  double seconds = 0;    // 0: no limit
  std::string version;
  std::vector<std::string> arguments;  // the command line, for a store's history
  std::string unit;  // with one sensor: its unit's name, kept in its store group's attributes
  // One sensor, unnamed: its file is `out` itself (or named after the time
  // alone), its group in a store is "sensor", and everything is said in the
  // words the recorder always used for one sensor, the viewer's. It is
  // connected before its output is made, and started after.
  bool oneSensor = false;
};

// 0 when every sensor recorded as asked, 1 when any failed.
int recordSeveralSensors(const SeveralSensorsOptions &options);
