// A stream for tests that is not a memory stream and hands out at most `most` bytes per read, so
// that a reader's own buffering and the boundaries of what it parses fall between reads. Seeks
// anywhere (a reader gives back what it read past its data); writes are ignored.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/rtl/Stream.h"

namespace qorvin::test {

class TrickleStream : public TStream {
 public:
  explicit TrickleStream(std::string bytes, int64_t most = 5)
      : bytes_(std::move(bytes)), most_(most) {}
  int64_t Read(void* buffer, int64_t count) override {
    const int64_t n = std::min<int64_t>({count, most_, int64_t(bytes_.size()) - position_});
    std::memcpy(buffer, bytes_.data() + position_, size_t(n));
    position_ += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, SeekOrigin origin) override {
    position_ = origin == SeekOrigin::Beginning ? offset
                : origin == SeekOrigin::Current ? position_ + offset
                                                : int64_t(bytes_.size()) + offset;
    return position_;
  }
  int64_t Size() const override { return int64_t(bytes_.size()); }
  void SetSize(int64_t) override {}

 private:
  std::string bytes_;
  int64_t most_;
  int64_t position_ = 0;
};

}  // namespace qorvin::test
