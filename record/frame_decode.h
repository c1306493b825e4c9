// A frame's sensor bytes as the record file holds them: raw distances and
// amplitudes mirrored like the screen, the distances undistorted with the
// process's undistortion maps (built once at start, read-only after), so
// any number of threads decode at once.
#pragma once

#include "record/record_reader.h"

void decodeRecordFrame(const unsigned char *distanceBlock, const unsigned char *amplitudeBlock, RecordFrame &frame);
