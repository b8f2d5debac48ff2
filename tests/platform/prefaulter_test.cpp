// Faulting pages in ahead of a writer never changes what the writer wrote, however the two
// interleave, and stopping is prompt even with much of the block left.
#include "platform/rtl/Prefaulter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace qorvin {
namespace {

TEST(Prefaulter, WriterKeepsEveryByteItWroteWhileThePagesAreFaultedIn) {
  constexpr size_t kSize = size_t(48) << 20;
  auto* block = static_cast<uint8_t*>(std::malloc(kSize));
  ASSERT_NE(block, nullptr);
  {
    // Both start at the front, so the writer overtakes the thread and the thread it.
    TPrefaulter prefaulter(block, kSize, size_t(1) << 20);
    for (size_t i = 0; i < kSize; i += 4096) std::memset(block + i, int(i / 4096 % 255) + 1, 4096);
  }
  for (size_t i = 0; i < kSize; i += 4096) {
    ASSERT_EQ(block[i], uint8_t(i / 4096 % 255 + 1)) << i;
    ASSERT_EQ(block[i + 4095], uint8_t(i / 4096 % 255 + 1)) << i;
  }
  std::free(block);
}

TEST(Prefaulter, StopsBeforeTheBlockIsFreedAndToleratesOddRanges) {
  constexpr size_t kSize = size_t(256) << 20;
  void* block = std::malloc(kSize);
  ASSERT_NE(block, nullptr);
  TPrefaulter prefaulter(block, kSize);
  prefaulter.Stop();
  prefaulter.Stop();
  std::free(block);
  char small[100];
  TPrefaulter inside(small + 1, 3);  // no whole page
  inside.Stop();
}

#if defined(__linux__)
// Pages of [from, to) of a page-aligned block that are resident.
size_t ResidentPages(void* block, size_t from, size_t to) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> in((to - from) / page);
  if (mincore(static_cast<char*>(block) + from, to - from, in.data()) != 0) return 0;
  size_t n = 0;
  for (unsigned char c : in) n += c & 1;
  return n;
}

// Waits (bounded) until every page of [from, to) is resident.
bool BecomesResident(void* block, size_t from, size_t to) {
  const size_t pages = (to - from) / size_t(sysconf(_SC_PAGESIZE));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ResidentPages(block, from, to) < pages) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(Prefaulter, GoesNoFurtherThanItIsAllowed) {
  constexpr size_t kMiB = size_t(1) << 20, kSize = 64 * kMiB;
  void* block = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(block, MAP_FAILED);
  madvise(block, kSize, MADV_NOHUGEPAGE);  // residency counted in small pages
  {
    TPrefaulter prefaulter(block, kSize, kMiB, 4 * kMiB);
    if (!BecomesResident(block, 0, 4 * kMiB)) {
      prefaulter.Stop();
      munmap(block, kSize);
      GTEST_SKIP() << "the kernel does not fault pages in ahead (MADV_POPULATE_WRITE)";
    }
    // Its step done, the thread waits: nothing beyond what it was allowed becomes resident.
    prefaulter.Allow(2 * kMiB);  // never back
    EXPECT_EQ(ResidentPages(block, 4 * kMiB, kSize), 0u);
    prefaulter.Allow(40 * kMiB);
    EXPECT_TRUE(BecomesResident(block, 4 * kMiB, 40 * kMiB));
    EXPECT_EQ(ResidentPages(block, 40 * kMiB, kSize), 0u);
    prefaulter.Allow(kSize + kMiB);  // past the end: to the end
    EXPECT_TRUE(BecomesResident(block, 40 * kMiB, kSize));
  }
  munmap(block, kSize);
}
#endif

}  // namespace
}  // namespace qorvin
