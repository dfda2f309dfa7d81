/*
 * Wraps the POSIX and glibc calls under the buffered streams and keeps no state of its own. Both
 * functions that open a path do so without blocking, inspect the descriptor they got rather than
 * the path, and only then make it blocking again. Reads and writes share one retry loop and may
 * move fewer bytes than asked, so a caller needing all of them must call again.
 */
#include "platform/system_calls.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace pd::platform::detail {

namespace {

// A call that a signal may interrupt before it moved anything, made again until it is
// not interrupted.
template <typename Call>
std::int64_t uninterrupted(Call call) {
  for (;;) {
    const ssize_t done = call();
    if (done >= 0 || errno != EINTR) return done;
  }
}

// Reads and writes wait as usual; only the open itself must not (a FIFO).
void waitingAgain(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK); }

}  // namespace

int openDescriptor(const char* path, const OpenMode& mode) {
  int flags = O_CLOEXEC | O_NONBLOCK;
  flags |= mode.readable && mode.writable ? O_RDWR : mode.writable ? O_WRONLY : O_RDONLY;
  // O_NOFOLLOW covers only the last component of the path: a symbolic link there fails with ELOOP,
  // while linked parent directories are still followed.
  if (mode.create) flags |= O_CREAT | O_NOFOLLOW;
  if (mode.truncate) flags |= O_TRUNC;
  if (mode.append) flags |= O_APPEND;
  const int fd = ::open(path, flags, 0666);
  if (fd < 0) return -1;
  waitingAgain(fd);
  struct stat st;
  // Opening a directory read-only succeeds, so it has to be caught here. errno is set after
  // close(), which may change it.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return -1;
  }
  return fd;
}

int openToHold(const char* path) {
  // O_TRUNC is left out because another holder may have the file locked: its contents must survive
  // this open.
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  struct stat st;
  int err = 0;
  if (::fstat(fd, &st) != 0) {
    err = errno;
  } else if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
    err = EPERM;
  }
  if (err != 0) {
    ::close(fd);
    errno = err;
    return -1;
  }
  waitingAgain(fd);
  return fd;
}

int truncateDescriptor(int fd) { return ::ftruncate(fd, 0); }

bool isSeekable(int fd) { return ::lseek(fd, 0, SEEK_CUR) >= 0; }

bool isTerminal(int fd) { return ::isatty(fd) == 1; }

int duplicateDescriptor(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

void widenPipe(int fd, std::size_t bytes) {
#if defined(F_GETPIPE_SZ) && defined(F_SETPIPE_SZ)
  const int now = ::fcntl(fd, F_GETPIPE_SZ);
  // The kernel takes an int, hence the upper bound; a pipe that is already large enough is never
  // shrunk.
  if (now < 0 || static_cast<std::size_t>(now) >= bytes || bytes > INT32_MAX) return;
  ::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(bytes));
#else
  (void)fd;
  (void)bytes;
#endif
}

int closeDescriptor(int fd) { return ::close(fd); }

// The lock belongs to the open file, so duplicates of fd share it.
int lockDescriptor(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB); }

std::int64_t fileSize(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  return st.st_size;
}

std::int64_t readAt(int fd, void* p, std::size_t n, std::int64_t offset) {
  return uninterrupted([&] { return ::pread(fd, p, n, static_cast<off_t>(offset)); });
}

std::int64_t readNext(int fd, void* p, std::size_t n) {
  return uninterrupted([&] { return ::read(fd, p, n); });
}

std::int64_t writeAt(int fd, const void* p, std::size_t n, std::int64_t offset) {
  return uninterrupted([&] { return ::pwrite(fd, p, n, static_cast<off_t>(offset)); });
}

std::int64_t writeNext(int fd, const void* p, std::size_t n) {
  return uninterrupted([&] { return ::write(fd, p, n); });
}

std::size_t heapFreeBytes() {
  struct mallinfo2 info = ::mallinfo2();
  return info.fordblks;
}

void fixOwnMappingLimit(std::size_t bytes) {
  // Setting the limit also stops the library from moving it.
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(bytes));
}

bool nullDeviceIfClosed(int fd) {
  if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) return false;
  // open() takes the lowest free number: this one, as the lower ones are open.
  const int got = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
  // A different number means that a lower descriptor was free, so the null device is moved onto
  // fd.
  if (got >= 0 && got != fd) {
    ::dup2(got, fd);
    ::close(got);
  }
  // Reports that fd was closed, even when the null device could not be opened.
  return true;
}

bool localTime(std::time_t t, struct tm* out) { return ::localtime_r(&t, out) != nullptr; }

}  // namespace pd::platform::detail
