// Memory: blocks that tests can refuse and the heap report can list.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace pd::platform {

struct BlockRelease {
  void operator()(unsigned char* p) const;
};
using Block = std::unique_ptr<unsigned char[], BlockRelease>;
// A block of n bytes (not cleared), or null when refused (errno ENOMEM). `what` names
// the block for fault injection (allocation faults match it as file faults match paths).
Block allocate(std::size_t n, const char* what = nullptr);

struct HeapBlockInfo {
  const void* address;
  std::size_t size;
  bool inUse;
};
// The blocks handed out by allocate() that are still held, in address order.
std::vector<HeapBlockInfo> heapBlocks();
// Bytes the allocator could still hand out from memory it already holds.
std::size_t heapFreeBytes();

}  // namespace pd::platform
