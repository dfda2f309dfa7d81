#include "platform/memory.h"


#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "platform/faults.h"
#include "platform/system_calls.h"

namespace pd::platform {

namespace {
// Never destroyed, like the fault state: blocks held in module state may be released
// by static destructors after this function's own statics would be gone.
std::map<const void*, std::size_t>& liveBlocks() {
  static auto* blocks = std::make_unique<std::map<const void*, std::size_t>>().release();
  return *blocks;
}
// Blocks are taken and released on worker threads too.
std::mutex& liveBlocksMutex() {
  static auto* mutex = std::make_unique<std::mutex>().release();
  return *mutex;
}

}  // namespace

void BlockRelease::operator()(unsigned char* p) const {
  if (p == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(liveBlocksMutex());
    liveBlocks().erase(p);
  }
  std::free(p);
}

Block allocate(std::size_t n, const char* what) {
  if (allocationRefused(n, what)) {
    errno = ENOMEM;
    return Block(nullptr);
  }
  auto* p = static_cast<unsigned char*>(std::malloc(n == 0 ? 1 : n));
  if (p == nullptr) {
    errno = ENOMEM;
    return Block(nullptr);
  }
  try {
    std::lock_guard<std::mutex> lock(liveBlocksMutex());
    liveBlocks()[p] = n;
  } catch (const std::bad_alloc&) {
    std::free(p);
    errno = ENOMEM;
    return Block(nullptr);
  }
  return Block(p);
}

std::vector<HeapBlockInfo> heapBlocks() {
  std::vector<HeapBlockInfo> out;
  std::lock_guard<std::mutex> lock(liveBlocksMutex());
  for (const auto& [address, size] : liveBlocks()) out.push_back({address, size, true});
  return out;
}

std::size_t heapFreeBytes() {
  return detail::heapFreeBytes();
}

void giveBackLargeBlocks() {
  detail::fixOwnMappingLimit(kOwnMappingBytes);
}

}  // namespace pd::platform
