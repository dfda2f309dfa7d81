/*
 * Carries the streams' file work from opening to locking. A handle from openHandle goes into
 * descriptorOf, and from then on the runtime descriptor owns it; the positioned calls, fileSize
 * and duplicate get it back through handleOf. Reads and writes may move fewer bytes than asked, so
 * a caller that needs them all has to loop.
 */
#include "platform/win/descriptors.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <climits>

namespace pd::platform::win {

HANDLE openHandle(const char* path, DWORD access, DWORD disposition, bool followLinks) {
  const std::wstring name = widen(path);
  HANDLE h = ::CreateFileW(name.c_str(), access, kShareAll, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
                           nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // Saved first, since GetFileAttributesW may overwrite the last error. CreateFileW without
    // backup semantics refuses a directory with plain access denied, so the attributes tell that
    // case from a real denial.
    const DWORD error = ::GetLastError();
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    errno = error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
                    (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                ? EISDIR
                : errnoOf(error);
  }
  return h;
}

int descriptorOf(Handle* h, bool append) {
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h->get()),
                                   _O_BINARY | (append ? _O_APPEND : 0));
  if (fd < 0) {
    errno = EMFILE;
    return -1;
  }
  // Given up only once the descriptor exists: on the failure above, *h still owns the handle.
  h->take();
  return fd;
}

HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

bool isConsole(int fd) {
  DWORD mode;
  // The mode itself is dropped: the call succeeds only on a console handle, so NUL, a character
  // device too, gives false.
  return ::GetConsoleMode(handleOf(fd), &mode) != 0;
}

// Both handles refer to one file object, so they share its file position.
int duplicate(int fd) {
  HANDLE copy;
  if (!::DuplicateHandle(::GetCurrentProcess(), handleOf(fd), ::GetCurrentProcess(), &copy, 0,
                         FALSE, DUPLICATE_SAME_ACCESS)) {
    return failWithLastError();
  }
  Handle h(copy);
  return descriptorOf(&h, false);
}

namespace {
// Splits the offset into two 32-bit halves: 5368709120 (5 GiB) gives Offset 1073741824 and
// OffsetHigh 1.
OVERLAPPED at(std::int64_t offset) {
  OVERLAPPED o = {};
  o.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
  o.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  return o;
}
// One call moves at most this much.
DWORD chunk(std::size_t n) { return n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n); }
}  // namespace

std::int64_t readAt(int fd, void* p, std::size_t n, std::int64_t offset) {
  OVERLAPPED o = at(offset);
  DWORD got = 0;
  if (!::ReadFile(handleOf(fd), p, chunk(n), &got, &o)) {
    // With an explicit offset, a read starting at or past the end fails with this error instead of
    // succeeding with 0 bytes.
    if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
    return failWithLastError();
  }
  return got;
}

std::int64_t writeAt(int fd, const void* p, std::size_t n, std::int64_t offset) {
  OVERLAPPED o = at(offset);
  DWORD put = 0;
  if (!::WriteFile(handleOf(fd), p, chunk(n), &put, &o)) return failWithLastError();
  return put;
}

std::int64_t readNext(int fd, void* p, std::size_t n) {
  const int got = ::_read(fd, p, n > INT_MAX ? INT_MAX : static_cast<unsigned>(n));
  // A pipe whose writer is gone ends like a file.
  if (got < 0 && ::GetLastError() == ERROR_BROKEN_PIPE) return 0;
  return got;
}

std::int64_t writeNext(int fd, const void* p, std::size_t n) {
  const int put = ::_write(fd, p, n > INT_MAX ? INT_MAX : static_cast<unsigned>(n));
  // The runtime says EINVAL for a pipe whose reader is gone; the message says why.
  if (put < 0) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) {
      errno = EPIPE;
    }
  }
  return put;
}

std::int64_t fileSize(int fd) {
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(handleOf(fd), &size)) return failWithLastError();
  return size.QuadPart;
}

// Nothing here unlocks: Windows drops the lock once the handle is closed.
int lockHandle(HANDLE h) {
  OVERLAPPED o = at(INT64_MAX - 1);
  if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &o)) {
    const DWORD error = ::GetLastError();
    errno = error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? EWOULDBLOCK : errnoOf(error);
    return -1;
  }
  return 0;
}

}  // namespace pd::platform::win
