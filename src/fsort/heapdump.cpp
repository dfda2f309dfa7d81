#include "fsort/heapdump.h"

#include "platform/platform.h"

namespace pd::fsort {

void heapDump(const char* moduleName, int lineNumber) {
  auto& out = platform::stdOut();
  out.print("Heap dump from %s line %d\n", moduleName, lineNumber);
  out.print("Near heap %u\n", static_cast<unsigned>(platform::heapFreeBytes()));
  // The walk covers the blocks this program took through the platform layer; they are
  // all in use (released blocks go back to the system allocator).
  auto blocks = platform::heapBlocks();
  for (const auto& b : blocks) {
    out.print("%6s block at %p of size 0X%4.4X\n", b.inUse ? "USED" : "FREE", b.address,
              static_cast<unsigned>(b.size));
  }
  out.print(blocks.empty() ? "OK - empty heap\n" : "OK - end of heap\n");
  out.flush();
}

}  // namespace pd::fsort
