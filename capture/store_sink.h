// A sensor's group in a store that several sensors may share.
#pragma once

#include "capture/frame_sink.h"
#include "store/store_writer.h"

class StoreSink : public FrameSink {
 public:
  StoreSink(StoreWriter &store, size_t group, std::string name) : store_(store), group_(group), name_(std::move(name)) {}
  bool put(const RecordFrame &frame, long long atUs, std::string &reason) override {
    return store_.append(group_, frame, atUs, reason);
  }
  void noteFigures(const LinkFigures &figures) override;
  // The store is closed by its owner, once every sensor has ended.
  bool finish(std::string &) override { return true; }
  // The frames appended while the store is open (it writes them all, or
  // says it could not), those on disk once it is closed.
  long framesKept() const override {
    return store_.isOpen() ? store_.frames(group_) : store_.framesOnDisk(group_);
  }
  std::string where() const override { return store_.path() + "/" + name_; }

 private:
  StoreWriter &store_;
  size_t group_;
  std::string name_;
};
