#include <gtest/gtest.h>

#include "platform/memory.h"

namespace pd::platform {
namespace {

// A large block once released goes back to the system, not into the heap's free
// memory, even after a larger block was released before it (which would otherwise
// raise the C library's limit for blocks of their own above it).
TEST(GiveBackLargeBlocks, ReleasedLargeBlocksLeaveTheHeap) {
#ifdef _WIN32
  GTEST_SKIP() << "the runtime's heap sets its own limit for blocks of their own";
#endif
  giveBackLargeBlocks();
  {
    Block larger = allocate(std::size_t{8} << 20);
    ASSERT_TRUE(larger);
    larger[0] = 1;
  }
  for (std::size_t bytes : {kOwnMappingBytes, std::size_t{2} << 20, std::size_t{6} << 20}) {
    const std::size_t freeBefore = heapFreeBytes();
    {
      Block block = allocate(bytes);
      ASSERT_TRUE(block);
      block[bytes - 1] = 1;
    }
    EXPECT_LT(heapFreeBytes(), freeBefore + bytes / 2) << bytes << " bytes stayed in the heap";
  }
}

}  // namespace
}  // namespace pd::platform
