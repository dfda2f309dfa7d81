#include "fsort/heapdump.h"

#include <climits>
#include <cstddef>

#include "platform/platform.h"

namespace pd::fsort {

void heapDump(const char* moduleName, int lineNumber) {
  auto& out = platform::stdErr();
  out.print("Heap dump from %s line %d\n", moduleName, lineNumber);
  // The free room the allocator holds, shown up to the largest figure the line can hold.
  std::size_t room = platform::heapFreeBytes();
  out.print("Near heap %u\n", room > UINT_MAX ? UINT_MAX : static_cast<unsigned>(room));
  // The walk covers the blocks this program took through the platform layer; they are
  // all in use (released blocks go back to the system allocator).
  auto blocks = platform::heapBlocks();
  for (const auto& b : blocks) {
    out.print("%6s block at %p of size 0X%4.4lX\n", b.inUse ? "USED" : "FREE", b.address,
              static_cast<unsigned long>(b.size));
  }
  out.print(blocks.empty() ? "OK - empty heap\n" : "OK - end of heap\n");
}

}  // namespace pd::fsort
