#include "console/recorder.h"

#include <cstdio>
#include <ctime>

void startRecording() {
  if (recordFile != nullptr) {
    printf("WARN:\n");
    printf("  Data is being written into file: %s.\n", recordFileName.c_str());
    printf("  If you want to record data in other files, please press [P] to stop current record.\n");
    return;
  }
  startTimeNamedRecording((int64_t)std::time(nullptr));
}

void pauseRecording() {
  closeRecording();
  printf("Record was paused.\n");
}
