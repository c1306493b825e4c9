// Several sensors recorded at once by one process, a receiver thread each:
// into one store (a group per sensor, every time on the one clock) or into
// a text file each. A sensor that fails ends alone, its frames kept, with a
// line naming it; the others go on. Ctrl-C and the stop signals end all.
#pragma once

#include <string>
#include <vector>

#include "capture/sensor_capture.h"

struct SeveralSensorsOptions {
  std::vector<SensorAddress> sensors;
  std::string out;     // NAME.zarr: one store; a text name: NAME-SENSOR.EXT each; empty: time-named text files
  long frames = 0;     // each; 0: no limit
  double seconds = 0;  // 0: no limit
  std::string version;
  // One sensor, unnamed: its file is `out` itself (or named after the time
  // alone), its group in a store is "sensor", and everything is said in the
  // words the recorder always used for one sensor, the viewer's. It is
  // connected before its output is made, and started after.
  bool oneSensor = false;
};

// The text file of one sensor when several are recorded: "run.txt" gives
// "run-left.txt" for the sensor named left; empty stays empty.
std::string sensorTextName(const std::string &out, const std::string &sensor);
// 0 when every sensor recorded as asked, 1 when any failed.
int recordSeveralSensors(const SeveralSensorsOptions &options);
