// What a command-line program says when a recording will not open: one
// line on stderr, and its status (2 when the command line must name
// another sensor, else 1).
#pragma once

#include <string>

#include "recording/open_recording.h"

int openFailure(const char *program, const std::string &input, const OpenedRecording &opened);
// Where a fault lies, as the tools name it: "FILE:LINE", or FILE where there is no line.
std::string faultPlace(const std::string &input, const SourceFault &fault);
