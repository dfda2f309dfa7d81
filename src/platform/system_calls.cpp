#include "platform/system_calls.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

namespace pd::platform::detail {

std::int64_t readAt(int fd, void* p, std::size_t n, std::int64_t offset) {
  for (;;) {
    const ssize_t got = ::pread(fd, p, n, static_cast<off_t>(offset));
    if (got >= 0 || errno != EINTR) return got;
  }
}

// Large blocks (the sort's string buffers and line addresses) are read all over in
// no order; backed by 2 MiB pages where the system has them, they cost far fewer
// address-translation misses. Pages are still only taken when first touched. The
// first and the last 2 MiB stretch of a block keep small pages, so that a block of
// which only the start is used, or only a guard byte at its end, holds no more memory
// than with small pages.
void offerLargePages(unsigned char* p, std::size_t n) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  if (n < 4 * kHuge) return;
  const auto first = (reinterpret_cast<std::uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  const auto start = first + kHuge;
  const auto end = ((reinterpret_cast<std::uintptr_t>(p) + n) & ~(kHuge - 1)) - kHuge;
  if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

std::size_t heapFreeBytes() {
  struct mallinfo2 info = ::mallinfo2();
  return info.fordblks;
}

bool nullDeviceIfClosed(int fd) {
  if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) return false;
  // open() takes the lowest free number: this one, as the lower ones are open.
  const int got = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
  if (got >= 0 && got != fd) {
    ::dup2(got, fd);
    ::close(got);
  }
  return true;
}

}  // namespace pd::platform::detail
