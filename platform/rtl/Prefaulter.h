// Faults in the pages of a large block on a thread of its own, from its start onwards, ahead of a
// writer that fills the block in order: the writer then finds its pages present instead of
// stopping at each one while the kernel clears it. The contents are never changed, so the writer
// may overtake the thread (it then faults its pages itself, as without this class).
//
// The thread goes as far as it is allowed: the whole block, or, for a writer that should not make
// more of the block resident than it is about to fill, the bytes it allows with Allow as it goes.
//
// Stop the thread (Stop or destruction) before the block is moved or freed. Where the platform
// cannot fault pages in (PrefaultForWrite) or no thread can be started, nothing happens.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace qorvin {

class TPrefaulter {
 public:
  // Faults in all `size` bytes, or the first `allowed` of them until Allow lets it go further.
  TPrefaulter(void* block, size_t size, size_t step = size_t(2) << 20);
  TPrefaulter(void* block, size_t size, size_t step, size_t allowed);
  ~TPrefaulter() { Stop(); }
  TPrefaulter(const TPrefaulter&) = delete;
  TPrefaulter& operator=(const TPrefaulter&) = delete;

  // Lets the thread fault in the block's first `bytes` bytes (it never goes back).
  void Allow(size_t bytes);
  // Returns once the thread has finished the step in hand (at most `step` bytes) and ended.
  void Stop();

 private:
  void Run(char* at, size_t size, size_t step);

  std::mutex mutex_;
  std::condition_variable more_;
  const size_t size_;
  size_t allowed_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace qorvin
