#include "platform/rtl/Prefaulter.h"

#include <algorithm>
#include <system_error>

#include "platform/rtl/OsServices.h"

namespace qorvin {

TPrefaulter::TPrefaulter(void* block, size_t size, size_t step)
    : TPrefaulter(block, size, step, size) {}

TPrefaulter::TPrefaulter(void* block, size_t size, size_t step, size_t allowed)
    : size_(size), allowed_(std::min(allowed, size)) {
  step = std::max<size_t>(step, 4096);
  try {
    thread_ =
        std::thread([this, at = static_cast<char*>(block), size, step] { Run(at, size, step); });
  } catch (const std::system_error&) {
    // No thread to be had: the writer faults its pages in itself.
  }
}

void TPrefaulter::Run(char* at, size_t size, size_t step) {
  for (size_t done = 0; done < size;) {
    size_t until;
    {
      std::unique_lock lock(mutex_);
      more_.wait(lock, [&] { return stop_ || allowed_ > done; });
      if (stop_) return;
      until = allowed_;
    }
    while (done < until) {
      const size_t n = std::min(step, until - done);
      if (!PrefaultForWrite(at + done, n)) return;
      done += n;
      std::lock_guard lock(mutex_);
      if (stop_) return;
    }
  }
}

void TPrefaulter::Allow(size_t bytes) {
  {
    std::lock_guard lock(mutex_);
    bytes = std::min(bytes, size_);
    if (bytes <= allowed_) return;
    allowed_ = bytes;
  }
  more_.notify_one();
}

void TPrefaulter::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  more_.notify_one();
  if (thread_.joinable()) thread_.join();
}

}  // namespace qorvin
