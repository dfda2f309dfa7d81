// The signal handler that removes what the cleanup registry holds, on POSIX systems.
#include "platform/cleanup.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/cleanup_internal.h"

namespace pd::platform {

namespace {

constexpr int kHandledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// ---------------------------------------------------------------- the handler's work
// Only async-signal-safe calls from here to the end of the handler.

// The layout of a record that getdents64 returns: inode (8 bytes), offset (8), record
// length (2), type (1), then the NUL-terminated name.
constexpr std::size_t kDirentLengthAt = 16;
constexpr std::size_t kDirentNameAt = 19;

// Unlinks every entry of the open directory it can; true when it unlinked any.
bool unlinkEntries(int fd) {
  alignas(8) char buf[4096];
  bool unlinked = false;
  if (::lseek(fd, 0, SEEK_SET) != 0) return false;
  for (;;) {
    const long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      unsigned short length = 0;
      std::memcpy(&length, buf + at + kDirentLengthAt, sizeof length);
      if (length == 0) return unlinked;
      const char* name = buf + at + kDirentNameAt;
      at += length;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      if (::unlinkat(fd, name, 0) == 0) unlinked = true;
    }
  }
  return unlinked;
}

// The signal with its default action, delivered to this thread: the process ends as
// if the handler had never been there.
[[noreturn]] void endBySignal(int sig) {
  struct sigaction byDefault = {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  ::sigaction(sig, &byDefault, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::raise(sig);  // pending: the signal is blocked while its handler runs
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  // Not reached: the default action of every handled signal ends the process.
  ::_exit(128 + sig);
}

void onCleanupSignal(int sig) {
  detail::cleanUpRegistered();
  endBySignal(sig);
}

sigset_t handledSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kHandledSignals) sigaddset(&set, sig);
  return set;
}

}  // namespace

namespace detail {

void removeFileNow(const char* path) { ::unlink(path); }

void sleepOneMillisecond() {
  struct timespec millisecond = {0, 1000000};
  ::nanosleep(&millisecond, nullptr);
}

void waitForever() {
  for (;;) ::pause();
}

int emptyAndRemoveDirectoryNow(const char* path) {
  // Other threads of the run may go on while this runs (in a signal handler) and add a
  // file: the directory is emptied again while the removal finds it not empty, a few
  // times at most.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    for (int pass = 0; pass < 4 && unlinkEntries(fd); ++pass) {
    }
    ::close(fd);
    if (::rmdir(path) == 0) return 0;
    if (errno != ENOTEMPTY) return -1;
  }
  return -1;
}
}  // namespace detail

CleanupCreationScope::CleanupCreationScope() {
  const sigset_t handled = handledSignals();
  ::pthread_sigmask(SIG_BLOCK, &handled, &savedMask_);
  detail::enterCreation();
}

CleanupCreationScope::~CleanupCreationScope() {
  detail::leaveCreation();
  ::pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
}

// ---------------------------------------------------------------- the handler

int installSignalCleanup() {
  struct sigaction action = {};
  action.sa_handler = onCleanupSignal;
  // While one handled signal is being dealt with on a thread, the others wait there.
  action.sa_mask = handledSignals();
  for (int sig : kHandledSignals) {
    struct sigaction inherited = {};
    if (::sigaction(sig, nullptr, &inherited) != 0) return -1;
    if (inherited.sa_handler == SIG_IGN) continue;
    if (::sigaction(sig, &action, nullptr) != 0) return -1;
  }
  return 0;
}

}  // namespace pd::platform
