// The frames a link's receiver has taken and its reader has not yet: a
// bounded queue between the receiver's thread and the reader, with a rule
// for a full queue. Frames the queue lets go are counted apart from frames
// the link lost: each frame carries `lost` (the link's, before it) and
// `dropped` (the queue's, before it), and a frame let go hands both on to
// the frame after it, so the counts of the frames read add up to the link's.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

enum class WhenFull {
  kDropOldest,  // the oldest frame waiting makes room: the reader sees the newest `capacity`
  kLatest,      // one frame waits, the newest
  kBlock,       // the receiver waits for room; frames wait on the link meanwhile
};

template <class T>  // T has `long long lost, dropped`
class FrameQueue {
 public:
  FrameQueue(size_t capacity, WhenFull whenFull)
      : capacity_(whenFull == WhenFull::kLatest ? 1 : capacity < 1 ? 1 : capacity), whenFull_(whenFull) {}

  // The receiver's. False when the reader closed the queue (the frame is
  // not kept).
  bool put(T item) {
    std::unique_lock<std::mutex> lock(guard_);
    if (whenFull_ == WhenFull::kBlock)
      changed_.wait(lock, [this] { return closed_ || items_.size() < capacity_; });
    if (closed_) return false;
    if (items_.size() >= capacity_) {
      const T &oldest = items_.front();
      T &heir = items_.size() > 1 ? items_[1] : item;
      heir.lost += oldest.lost;
      heir.dropped += oldest.dropped + 1;
      dropped_++;
      items_.pop_front();
    }
    items_.push_back(std::move(item));
    changed_.notify_all();
    return true;
  }

  // The receiver will put nothing more; what waits is still read.
  void finish() {
    std::lock_guard<std::mutex> lock(guard_);
    finished_ = true;
    changed_.notify_all();
  }

  // The reader's: no more frames wanted; every waiter wakes.
  void close() {
    std::lock_guard<std::mutex> lock(guard_);
    closed_ = true;
    items_.clear();
    changed_.notify_all();
  }

  enum Outcome { kTaken, kWaited, kFinished, kClosed };
  // The next frame, waiting up to timeoutMs for one.
  Outcome take(T &out, int timeoutMs) {
    std::unique_lock<std::mutex> lock(guard_);
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                      [this] { return closed_ || finished_ || !items_.empty(); });
    if (closed_) return kClosed;
    if (!items_.empty()) {
      out = std::move(items_.front());
      items_.pop_front();
      changed_.notify_all();
      return kTaken;
    }
    return finished_ ? kFinished : kWaited;
  }

  long long dropped() const {
    std::lock_guard<std::mutex> lock(guard_);
    return dropped_;
  }
  size_t capacity() const { return capacity_; }

 private:
  mutable std::mutex guard_;
  std::condition_variable changed_;
  std::deque<T> items_;
  const size_t capacity_;
  const WhenFull whenFull_;
  bool finished_ = false, closed_ = false;
  long long dropped_ = 0;
};
