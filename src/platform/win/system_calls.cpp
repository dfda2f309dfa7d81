#include "platform/system_calls.h"

#include <fcntl.h>
#include <io.h>
#include <malloc.h>

#include <cstdint>

#include "platform/win/descriptors.h"
#include "platform/win/wide.h"

namespace pd::platform::detail {

std::int64_t readAt(int fd, void* p, std::size_t n, std::int64_t offset) {
  return win::readAt(fd, p, n, offset);
}

// The runtime's heap offers no large pages.
void offerLargePages(unsigned char*, std::size_t) {}

std::size_t heapFreeBytes() {
  // The free entries of the runtime's heap, walked one by one.
  std::size_t free = 0;
  _HEAPINFO entry = {};
  while (::_heapwalk(&entry) == _HEAPOK) {
    if (entry._useflag == _FREEENTRY) free += entry._size;
  }
  return free;
}

bool nullDeviceIfClosed(int fd) {
  // A descriptor the runtime never had, or one over no handle at all (a process
  // started without standard handles), is closed.
  const intptr_t h = ::_get_osfhandle(fd);
  if (h != -1 && h != -2 && h != 0) return false;
  const int got = ::_wopen(L"NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
  if (got >= 0 && got != fd) {
    ::_dup2(got, fd);
    ::_close(got);
  }
  return true;
}

}  // namespace pd::platform::detail
