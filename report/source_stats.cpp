/*
 * Sums the amplitude and raw sections of a range of frames into PixelStats. sumSourceFrames reads
 * runs aligned to the source's own read groups and falls back to frame-by-frame reading for a run
 * that fails whole, so damage stops the sum only at the first unreadable frame. sumFramesInOrder
 * streams frames through the source's in-order reader instead.
 */
#include "report/source_stats.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace {

const size_t kFrameValues = (size_t)kRecordHeight * kRecordWidth;

// Frame by frame: where a run cannot be read whole, the frames before its
// damage still count, as they do in a text file.
bool sumFrameByFrame(const FrameSource &source, long start, long end, PixelStats &stats, SourceFault &fault) {
  auto frame = std::make_unique<RecordFrame>();
  for (long i = start; i < end; i++) {
    if (!source.readFrame(i, *frame, fault)) return false;
    addFrame(stats, *frame);
  }
  return true;
}

}  // namespace

bool sumSourceFrames(const FrameSource &source, long start, long end, PixelStats &stats, SourceFault &fault,
                     const std::function<bool()> &stop) {
  const long run = std::max(1L, source.framesReadTogether());
  std::vector<uint16_t> amplitude, raw;
  for (long first = start; first < end;) {
    if (stop && stop()) return false;
    // Runs end where the source's own runs (a store's chunks) end.
    const long last = std::min(end, (first / run + 1) * run);
    const size_t values = (size_t)(last - first) * kFrameValues;
    amplitude.resize(values);
    raw.resize(values);
    SourceFault runFault;
    if (source.readSection(1, first, last, amplitude.data(), runFault) &&
        source.readSection(2, first, last, raw.data(), runFault)) {
      for (long i = 0; i < last - first; i++)
        addFrameValues(stats, amplitude.data() + (size_t)i * kFrameValues, raw.data() + (size_t)i * kFrameValues);
    } else if (!sumFrameByFrame(source, first, last, stats, fault)) {
      // Damage still returns true, since only a stop request gives false. `fault` carries the
      // damage, and the frames before it are already summed.
      return true;
    }
    first = last;
  }
  return true;
}

bool sumFramesInOrder(const FrameSource &source, long start, long end, PixelStats &stats, SourceFault &fault,
                      const std::function<bool()> &stop) {
  const long kFramesBetweenLooks = 16;
  long read = 0;
  bool stopped = false;
  const unsigned kSummedSections = 1u << 1 | 1u << 2;  // amplitude and raw
  source.readSectionsInOrder(start, end, kSummedSections, [&](const RecordFrame &frame) {
    addFrame(stats, frame);
    // `stop` is asked only at frames 16, 32 and so on. Once it says stop, the callback returns
    // false, which ends the reading.
    if (++read % kFramesBetweenLooks == 0 && stop && stop()) stopped = true;
    return !stopped;
  }, fault);
  return !stopped;
}
