// Heap bytes left uninitialised, for buffers that reads fill. A large
// allocation is a fresh mapping on many systems (always, where the process
// returns freed memory at once, as cluster workers are set up to): zeroing it
// would touch every page of it, where reading a small file touches only the
// pages that file fills.
#pragma once

#include <cstddef>
#include <memory>

class ByteBuffer {
 public:
  ByteBuffer() = default;
  explicit ByteBuffer(size_t size) : bytes_(new char[size]), size_(size) {}
  char *data() { return bytes_.get(); }
  const char *data() const { return bytes_.get(); }
  size_t size() const { return size_; }

 private:
  std::unique_ptr<char[]> bytes_;
  size_t size_ = 0;
};
