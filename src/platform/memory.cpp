#include "platform/memory.h"

#include <sys/mman.h>
#include <malloc.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "platform/faults.h"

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

// Large blocks (the sort's string buffers and line addresses) are read all over in
// no order; backed by 2 MiB pages where the system has them, they cost far fewer
// address-translation misses. Pages are still only taken when first touched. The
// first and the last 2 MiB stretch of a block keep small pages, so that a block of
// which only the start is used, or only a guard byte at its end, holds no more memory
// than with small pages.
void offerHugePages(unsigned char* p, std::size_t n) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  if (n < 4 * kHuge) return;
  const auto first = (reinterpret_cast<std::uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  const auto start = first + kHuge;
  const auto end = ((reinterpret_cast<std::uintptr_t>(p) + n) & ~(kHuge - 1)) - kHuge;
  if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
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
  offerHugePages(p, n);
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
  struct mallinfo2 info = ::mallinfo2();
  return info.fordblks;
}

}  // namespace pd::platform
