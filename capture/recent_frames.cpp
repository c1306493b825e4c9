/*
 * Keeps a window of recent frames behind a mutex, reusing one let-go frame's memory so that steady
 * puts need no new allocation. put hands the frame to the also sink first, then appends a copy and
 * its arrival time. It drops the oldest frames while the window is over its frame or time limit,
 * advancing first_ so that frame numbers stay fixed.
 */
#include "capture/recent_frames.h"

bool RecentFrames::put(const RecordFrame &frame, long long atUs, std::string &reason) {
  if (also_ != nullptr && !also_->put(frame, atUs, reason)) return false;
  std::unique_ptr<RecordFrame> copy;
  {
    std::lock_guard<std::mutex> lock(guard_);
    copy = std::move(spare_);
  }
  if (!copy) copy = std::make_unique<RecordFrame>();
  *copy = frame;  // outside the lock: a reader is never held by the copy
  std::lock_guard<std::mutex> lock(guard_);
  kept_.push_back({std::move(copy), atUs});
  arrivals_.push_back(atUs);
  const long long oldestKept = atUs - (long long)(kKeptSeconds * 1e6);
  // The size check keeps at least the newest frame, whatever the limits.
  while (kept_.size() > 1 && ((long)kept_.size() > kKeptFramesAtMost || kept_.front().atUs < oldestKept)) {
    spare_ = std::move(kept_.front().frame);
    kept_.pop_front();
    first_++;
  }
  return true;
}

void RecentFrames::noteFigures(const LinkFigures &figures) {
  if (also_ != nullptr) also_->noteFigures(figures);
}

bool RecentFrames::finish(std::string &reason) { return also_ == nullptr || also_->finish(reason); }

long RecentFrames::framesKept() const {
  // With also, the count is the other sink's, not this window's.
  if (also_ != nullptr) return also_->framesKept();
  std::lock_guard<std::mutex> lock(guard_);
  return first_ + (long)kept_.size();
}

std::string RecentFrames::where() const { return also_ != nullptr ? also_->where() : name_; }

long RecentFrames::first() const {
  std::lock_guard<std::mutex> lock(guard_);
  return first_;
}

long RecentFrames::end() const {
  std::lock_guard<std::mutex> lock(guard_);
  return first_ + (long)kept_.size();
}

bool RecentFrames::read(long number, RecordFrame &frame, long long &atUs) const {
  std::lock_guard<std::mutex> lock(guard_);
  if (number < first_ || number >= first_ + (long)kept_.size()) return false;
  const Kept &kept = kept_[(size_t)(number - first_)];
  frame = *kept.frame;
  atUs = kept.atUs;
  return true;
}

void RecentFrames::takeTimes(long from, std::vector<long long> &times) const {
  std::lock_guard<std::mutex> lock(guard_);
  // arrivals_ is never trimmed, so `from` indexes every frame since frame 0; a `from` at or past
  // the end appends nothing.
  for (long i = from; i < (long)arrivals_.size(); i++) times.push_back(arrivals_[(size_t)i]);
}
