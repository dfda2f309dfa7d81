// The cleanup registry, the same on every system: what a handled signal (or, on
// Windows, a console event) removes. The handler that reads it, and what it may call
// there, are the system's own (cleanup_handler.cpp).
#include "platform/cleanup.h"

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "platform/cleanup_internal.h"

namespace pd::platform {

namespace {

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

// A namespace-scope object, so that the handler reaches it without the guard (a lock)
// of a function's static; initialised at compile time where the C++ runtime's mutex
// allows it. The Windows runtime's mutex cannot be made at compile time: the object
// is made before main there, and nothing registers a path before main.
#ifdef _WIN32
CleanupState cleanupState;
#else
constinit CleanupState cleanupState;
#endif

bool sameEntry(const char* entry, char tag, const char* path) {
  return entry != nullptr && entry[0] == tag && std::strcmp(entry + 1, path) == 0;
}

// ---------------------------------------------------------------- the handler's work
// Only calls that a signal handler may make, from here to the end of the handler.

// Lets the stretches that make and register something on other threads end, so that
// what they made is registered by the time the registry is read. A scope that starts
// later sees `begun` and makes nothing (both are sequentially consistent).
void waitForCreations() {
  for (int waited = 0; cleanupState.creating.load() != 0 && waited < 2000; ++waited) {
    detail::sleepOneMillisecond();
  }
}

void removeRegistered() {
  // Files first: the work file is the largest thing a run holds in its directory.
  for (char tag : {kFileTag, kDirectoryTag}) {
    for (auto& slot : cleanupState.entries) {
      const char* entry = slot.load();
      if (entry == nullptr || entry[0] != tag) continue;
      if (tag == kFileTag) {
        detail::removeFileNow(entry + 1);
      } else {
        detail::emptyAndRemoveDirectoryNow(entry + 1);
      }
    }
  }
}

}  // namespace

namespace detail {

void cleanUpRegistered() {
  if (cleanupState.begun.exchange(true)) {
    // Another thread is cleaning up and will end the process: this thread must not
    // go on with the run meanwhile (it might end it otherwise).
    waitForever();
  }
  waitForCreations();
  removeRegistered();
}

void enterCreation() {
  cleanupState.creating.fetch_add(1);
  if (cleanupState.begun.load()) {
    // A handler is ending the process; nothing new is made.
    waitForever();
  }
}

void leaveCreation() { cleanupState.creating.fetch_sub(1); }

}  // namespace detail

// ---------------------------------------------------------------- registry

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

}  // namespace pd::platform
