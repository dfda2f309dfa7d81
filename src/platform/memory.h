// Memory: blocks that tests can refuse and the heap report can list. State: the
// record of the blocks held (address and size), process-wide, never destroyed and
// guarded by a mutex, so that blocks are taken and released on any thread. Nothing
// here ends the run.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace pd::platform {

// Gives a block back and takes it off the record of held blocks.
struct BlockRelease {
  void operator()(unsigned char* p) const;
};
using Block = std::unique_ptr<unsigned char[], BlockRelease>;
// A block of n bytes (not cleared), or null when refused (errno ENOMEM). `what` names
// the block for fault injection (allocation faults match it as file faults match paths).
// Refused by the allocation limits, an Alloc fault or the system alike; never throws.
Block allocate(std::size_t n, const char* what = nullptr);

struct HeapBlockInfo {
  const void* address;
  std::size_t size;
  bool inUse;
};
// The blocks handed out by allocate() that are still held, in address order (all of
// them inUse). May throw std::bad_alloc.
std::vector<HeapBlockInfo> heapBlocks();
// Bytes the allocator could still hand out from memory it already holds.
std::size_t heapFreeBytes();
// From here on every block of kOwnMappingBytes or more is memory of its own, given
// back to the system as soon as it is released. Otherwise the C library raises that
// limit each time such a block is released, and later large blocks (a walker's
// tables, the index build's buffers) stay in its heap after their release, on top of
// the sort's buffers that follow them. Called once, at the start of a run; where the
// system's allocator has no such limit, nothing.
constexpr std::size_t kOwnMappingBytes = std::size_t{256} << 10;
void giveBackLargeBlocks();

}  // namespace pd::platform
