// What O and P do: O starts recording every frame to a file named after
// the local time, P closes it.
#pragma once

#include "record/record_writer.h"

void startRecording();
void pauseRecording();
