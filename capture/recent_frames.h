// The last seconds of a live sensor's frames, kept in memory so that a
// person can pause and go back through them while frames keep coming: at
// most kKeptSeconds of them by their arrival, and at most kKeptFramesAtMost
// (60 s at 120 frames/s, about 330 MB). Frames are numbered from 0 in the
// order they came; the oldest are let go as new ones come. With `also`, each
// frame is handed on first (a store's group recording them): a frame that
// sink cannot keep is not kept here either, and the capture ends.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/frame_sink.h"

class RecentFrames : public FrameSink {
 public:
  static constexpr double kKeptSeconds = 60;
  static constexpr long kKeptFramesAtMost = 7200;

  explicit RecentFrames(std::string name, FrameSink *also = nullptr) : name_(std::move(name)), also_(also) {}

  // On the sensor's receiver thread.
  bool put(const RecordFrame &frame, long long atUs, std::string &reason) override;
  void noteFigures(const LinkFigures &figures) override;
  bool finish(std::string &reason) override;
  long framesKept() const override;
  std::string where() const override;

  // From any thread: the numbers kept, [first, end); frame `number` and its
  // arrival (steady microseconds), false when it is let go or not come yet.
  long first() const;
  long end() const;
  bool read(long number, RecordFrame &frame, long long &atUs) const;
  // The arrivals of frames [from, end()) appended to `times`.
  void takeTimes(long from, std::vector<long long> &times) const;
  // No frame will come any more: its capture ended.
  void markEnded() { ended_ = true; }
  bool ended() const { return ended_; }

 private:
  struct Kept {
    std::unique_ptr<RecordFrame> frame;
    long long atUs;
  };
  const std::string name_;
  FrameSink *const also_;
  mutable std::mutex guard_;
  std::deque<Kept> kept_;   // frames first_ ... first_ + size - 1
  std::vector<long long> arrivals_;  // every frame's since the first, for the pairing in time
  std::unique_ptr<RecordFrame> spare_;  // a let-go frame's memory, for the next
  long first_ = 0;
  std::atomic<bool> ended_{false};
};
