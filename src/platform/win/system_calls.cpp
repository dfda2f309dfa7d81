#include "platform/system_calls.h"

#include <fcntl.h>
#include <io.h>
#include <malloc.h>

#include <cerrno>
#include <cstdint>

#include "platform/win/descriptors.h"
#include "platform/win/wide.h"

namespace pd::platform::detail {

int openDescriptor(const char* path, const OpenMode& mode) {
  const DWORD access = (mode.readable ? GENERIC_READ : 0) | (mode.writable ? GENERIC_WRITE : 0);
  const DWORD disposition = mode.create ? OPEN_ALWAYS : OPEN_EXISTING;
  win::Handle h(win::openHandle(path, access, disposition, !mode.writable));
  if (!h.valid()) return -1;
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h.get(), &info)) return win::failWithLastError();
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    errno = EISDIR;
    return -1;
  }
  // A stream written through a link would write the file the link names.
  if (mode.writable && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    errno = ELOOP;
    return -1;
  }
  if (mode.truncate && !::SetEndOfFile(h.get())) return win::failWithLastError();
  return win::descriptorOf(&h, mode.append);
}

int openToHold(const char* path) {
  win::Handle h(win::openHandle(path, GENERIC_WRITE, OPEN_ALWAYS, false));
  if (!h.valid()) return -1;
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h.get(), &info)) return win::failWithLastError();
  const DWORD notPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
  if ((info.dwFileAttributes & notPlain) != 0 || info.nNumberOfLinks != 1) {
    errno = EPERM;
    return -1;
  }
  return win::descriptorOf(&h, false);
}

// The descriptor's position is not used: its file is written at offsets.
int truncateDescriptor(int fd) {
  LARGE_INTEGER start = {};
  const HANDLE h = win::handleOf(fd);
  if (!::SetFilePointerEx(h, start, nullptr, FILE_BEGIN) || !::SetEndOfFile(h)) {
    return win::failWithLastError();
  }
  return 0;
}

bool isSeekable(int fd) { return ::GetFileType(win::handleOf(fd)) == FILE_TYPE_DISK; }

bool isTerminal(int fd) { return win::isConsole(fd); }

int duplicateDescriptor(int fd) { return win::duplicate(fd); }

int closeDescriptor(int fd) { return ::_close(fd); }

int lockDescriptor(int fd) { return win::lockHandle(win::handleOf(fd)); }

std::int64_t fileSize(int fd) { return win::fileSize(fd); }

std::int64_t readAt(int fd, void* p, std::size_t n, std::int64_t offset) {
  return win::readAt(fd, p, n, offset);
}

std::int64_t readNext(int fd, void* p, std::size_t n) { return win::readNext(fd, p, n); }

std::int64_t writeAt(int fd, const void* p, std::size_t n, std::int64_t offset) {
  return win::writeAt(fd, p, n, offset);
}

std::int64_t writeNext(int fd, const void* p, std::size_t n) { return win::writeNext(fd, p, n); }

void widenPipe(int, std::size_t) {}

std::size_t heapFreeBytes() {
  // The free entries of the runtime's heap, walked one by one.
  std::size_t free = 0;
  _HEAPINFO entry = {};
  while (::_heapwalk(&entry) == _HEAPOK) {
    if (entry._useflag == _FREEENTRY) free += entry._size;
  }
  return free;
}

// The runtime's heap gives large blocks back on its own.
void fixOwnMappingLimit(std::size_t) {}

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

bool localTime(std::time_t t, struct tm* out) { return ::localtime_s(out, &t) == 0; }

}  // namespace pd::platform::detail
