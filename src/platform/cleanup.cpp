#include "platform/cleanup.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

namespace pd::platform {

namespace {

constexpr int kHandledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// An entry is one block: its kind's tag, then the path and its NUL. The handler
// learns both from one atomic pointer, so it never sees a kind of one registration
// with the path of another.
constexpr char kFileTag = 'F';
constexpr char kDirectoryTag = 'D';

char tagOf(CleanupKind kind) { return kind == CleanupKind::File ? kFileTag : kDirectoryTag; }

struct CleanupState {
  // Written by normal code under `mutex`; read by the handler without any lock.
  std::array<std::atomic<char*>, kMaxCleanupPaths> entries{};
  // Set once, by the first handler: from then on no entry is freed (the handler may be
  // reading it), and no CleanupCreationScope starts.
  std::atomic<bool> begun{false};
  // CleanupCreationScopes under way; the handler reads the registry once none is.
  std::atomic<int> creating{0};
  std::mutex mutex;
};
static_assert(std::atomic<char*>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

// A namespace-scope object initialised at compile time: the handler reaches it
// without the guard (a lock) of a function's static.
constinit CleanupState cleanupState;

bool sameEntry(const char* entry, char tag, const char* path) {
  return entry != nullptr && entry[0] == tag && std::strcmp(entry + 1, path) == 0;
}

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

// Lets the stretches that make and register something on other threads end, so that
// what they made is registered by the time the registry is read. A scope that starts
// later sees `begun` and makes nothing (both are sequentially consistent).
void waitForCreations() {
  for (int waited = 0; cleanupState.creating.load() != 0 && waited < 2000; ++waited) {
    struct timespec millisecond = {0, 1000000};
    ::nanosleep(&millisecond, nullptr);
  }
}

void removeRegistered() {
  // Files first: the work file is the largest thing a run holds in its directory.
  for (char tag : {kFileTag, kDirectoryTag}) {
    for (auto& slot : cleanupState.entries) {
      const char* entry = slot.load();
      if (entry == nullptr || entry[0] != tag) continue;
      if (tag == kFileTag) {
        ::unlink(entry + 1);
      } else {
        detail::emptyAndRemoveDirectoryNow(entry + 1);
      }
    }
  }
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
  if (cleanupState.begun.exchange(true)) {
    // Another thread is cleaning up and will end the process: this thread must not
    // go on with the run meanwhile (it might end it otherwise).
    for (;;) ::pause();
  }
  waitForCreations();
  removeRegistered();
  endBySignal(sig);
}

}  // namespace

// ---------------------------------------------------------------- registry

namespace detail {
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


bool registerForCleanup(const char* path, CleanupKind kind) {
  if (path == nullptr || path[0] == '\0') return false;
  const char tag = tagOf(kind);
  const std::size_t length = std::strlen(path);
  std::unique_ptr<char[]> entry;
  try {
    entry = std::make_unique<char[]>(length + 2);
  } catch (const std::bad_alloc&) {
    return false;
  }
  entry[0] = tag;
  std::memcpy(entry.get() + 1, path, length + 1);

  std::lock_guard<std::mutex> lock(cleanupState.mutex);
  std::atomic<char*>* free = nullptr;
  for (auto& slot : cleanupState.entries) {
    char* current = slot.load();
    if (sameEntry(current, tag, path)) return true;
    if (current == nullptr && free == nullptr) free = &slot;
  }
  if (free == nullptr) return false;
  free->store(entry.release());
  return true;
}

void unregisterForCleanup(const char* path, CleanupKind kind) {
  if (path == nullptr) return;
  const char tag = tagOf(kind);
  std::lock_guard<std::mutex> lock(cleanupState.mutex);
  for (auto& slot : cleanupState.entries) {
    if (!sameEntry(slot.load(), tag, path)) continue;
    char* entry = slot.exchange(nullptr);
    // A handler that read the entry set `begun` before it did (both are sequentially
    // consistent), so this load sees it set: the entry is then left alone.
    if (!cleanupState.begun.load()) {
      std::unique_ptr<char[]> freed(entry);
    }
    return;
  }
}

CleanupRegistration::CleanupRegistration(std::string path, CleanupKind kind)
    : path_(std::move(path)), kind_(kind) {
  registered_ = registerForCleanup(path_.c_str(), kind_);
}

CleanupRegistration::CleanupRegistration(CleanupRegistration&& other) noexcept
    : path_(std::move(other.path_)),
      kind_(other.kind_),
      registered_(std::exchange(other.registered_, false)) {}

CleanupRegistration& CleanupRegistration::operator=(CleanupRegistration&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    kind_ = other.kind_;
    registered_ = std::exchange(other.registered_, false);
  }
  return *this;
}

void CleanupRegistration::release() {
  if (registered_) unregisterForCleanup(path_.c_str(), kind_);
  registered_ = false;
}

namespace {
sigset_t handledSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kHandledSignals) sigaddset(&set, sig);
  return set;
}
}  // namespace

CleanupCreationScope::CleanupCreationScope() {
  const sigset_t handled = handledSignals();
  ::pthread_sigmask(SIG_BLOCK, &handled, &savedMask_);
  cleanupState.creating.fetch_add(1);
  if (cleanupState.begun.load()) {
    // A handler on another thread is ending the process; nothing new is made.
    for (;;) ::pause();
  }
}

CleanupCreationScope::~CleanupCreationScope() {
  cleanupState.creating.fetch_sub(1);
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
