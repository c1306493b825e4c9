// Sums the frames of a recording read through its frame source: the two
// sections the figures need (amplitude and raw), a run of frames at a time,
// so a store's chunks are decompressed once and straight into memory.
#pragma once

#include <functional>

#include "record/frame_source.h"
#include "report/pixel_stats.h"

// Frames [start, end) of `source` into `stats`. At damage, stops with the
// frames before it summed and the damage in `fault`. False when `stop`
// said so between two runs of frames.
bool sumSourceFrames(const FrameSource &source, long start, long end, PixelStats &stats, SourceFault &fault,
                     const std::function<bool()> &stop);
// The same for frames [start, end) read in order, as a part of a recording
// opened where it begins is read (its frames found as they come, with no
// index); `stop` is asked every few frames.
bool sumFramesInOrder(const FrameSource &source, long start, long end, PixelStats &stats, SourceFault &fault,
                      const std::function<bool()> &stop);
