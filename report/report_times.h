// When a timed recording's reported frames were taken, one rule for the
// report tool and the Python module.
#pragma once

#include <string>

#include "record/frame_source.h"
#include "report/report_figures.h"

// The frames [first, end)'s start (UTC) and duration, and the link's lost
// frames as the recorder noted them; not known for an untimed recording or
// when a time cannot be read.
RecordingTimes reportedTimes(const FrameSource &source, long first, long end);

// The three fields as summary.csv writes them: start_utc, duration_s and
// frames_probably_lost (empty when not recorded).
struct TimeFields {
  std::string startUtc, durationS, framesProbablyLost;
};
TimeFields timeFields(const RecordingTimes &times);
// The times back from their fields, as summary.csv wrote them; false when a
// field is not one (a duration that is no number, a count that is no count).
bool timesFromFields(const TimeFields &fields, RecordingTimes &times);
