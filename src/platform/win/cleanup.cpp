#include "platform/cleanup.h"

#include <windows.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "platform/win/wide.h"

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

// A namespace-scope object, so that the handler reaches it without the guard of a
// function's static. (The runtime's mutex cannot be made at compile time here; the
// object is made before main, and nothing registers a path before main.)
CleanupState cleanupState;

bool sameEntry(const char* entry, char tag, const char* path) {
  return entry != nullptr && entry[0] == tag && std::strcmp(entry + 1, path) == 0;
}

// ---------------------------------------------------------------- the handler's work
// The console runs its control handler on a thread of its own, made for the event:
// unlike a signal handler it interrupts no code, so it may allocate and wait.

// The process ends as a console ends a program it interrupts.
constexpr UINT kInterruptedStatus = 0xC000013A;  // STATUS_CONTROL_C_EXIT

// Lets the stretches that make and register something on other threads end, so that
// what they made is registered by the time the registry is read. A scope that starts
// later sees `begun` and makes nothing (both are sequentially consistent).
void waitForCreations() {
  for (int waited = 0; cleanupState.creating.load() != 0 && waited < 2000; ++waited) ::Sleep(1);
}

void removeRegistered() {
  // Files first: the work file is the largest thing a run holds in its directory.
  for (char tag : {kFileTag, kDirectoryTag}) {
    for (auto& slot : cleanupState.entries) {
      const char* entry = slot.load();
      if (entry == nullptr || entry[0] != tag) continue;
      try {
        if (tag == kFileTag) {
          ::DeleteFileW(win::widen(entry + 1).c_str());
        } else {
          detail::emptyAndRemoveDirectoryNow(entry + 1);
        }
      } catch (const std::bad_alloc&) {
        // No memory for the wide name: this one stays.
      }
    }
  }
}

BOOL WINAPI onConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  if (cleanupState.begun.exchange(true)) {
    // Another event is being handled and will end the process.
    for (;;) ::Sleep(INFINITE);
  }
  waitForCreations();
  removeRegistered();
  ::ExitProcess(kInterruptedStatus);
}

}  // namespace

// ---------------------------------------------------------------- registry

namespace detail {
namespace {

// Removes one entry of a directory. A file that a stream still has open would only be
// marked for deletion by Windows before 10 (and by Wine), and would keep its directory
// from being removed until the stream closes: it is first moved beside the directory,
// under a name made from both, and goes from there when it is closed.
void removeEntry(const std::wstring& dir, const std::wstring& name) {
  const std::wstring full = dir + L"\\" + name;
  // "fsortAbc123.S1.TMP.removed", in the directory's parent.
  const std::wstring beside = dir + L"." + name + L".removed";
  if (::MoveFileExW(full.c_str(), beside.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    ::DeleteFileW(beside.c_str());
  } else {
    ::DeleteFileW(full.c_str());
  }
}

int emptyAndRemove(const char* path) {
  std::wstring dir = win::widen(path);
  while (dir.size() > 1 && (dir.back() == L'/' || dir.back() == L'\\')) dir.pop_back();
  const DWORD attributes = ::GetFileAttributesW(dir.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return win::failWithLastError();
  // A link to a directory is not followed.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    errno = ENOTDIR;
    return -1;
  }
  // Other threads of the run may go on while this runs (on the control handler's
  // thread) and add a file: the directory is emptied again while the removal finds it
  // not empty, a few times at most.
  for (int attempt = 0; attempt < 4; ++attempt) {
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileW((dir + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        const wchar_t* n = data.cFileName;
        if (n[0] == L'.' && (n[1] == L'\0' || (n[1] == L'.' && n[2] == L'\0'))) continue;
        removeEntry(dir, n);
      } while (::FindNextFileW(find, &data));
      ::FindClose(find);
    }
    if (::RemoveDirectoryW(dir.c_str())) return 0;
    if (::GetLastError() != ERROR_DIR_NOT_EMPTY) return win::failWithLastError();
  }
  errno = ENOTEMPTY;
  return -1;
}

}  // namespace

// Names are turned into UTF-16 here, which takes memory: with none left, the directory
// stays (ENOMEM), and nothing is thrown.
int emptyAndRemoveDirectoryNow(const char* path) {
  try {
    return emptyAndRemove(path);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return -1;
  }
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

// A stretch that makes and registers something only has to keep the handler's
// thread from reading the registry meanwhile: nothing on this thread is interrupted.
CleanupCreationScope::CleanupCreationScope() {
  cleanupState.creating.fetch_add(1);
  if (cleanupState.begun.load()) {
    // A handler is ending the process; nothing new is made.
    for (;;) ::Sleep(INFINITE);
  }
}

CleanupCreationScope::~CleanupCreationScope() { cleanupState.creating.fetch_sub(1); }

// ---------------------------------------------------------------- the handler

int installSignalCleanup() {
  if (!::SetConsoleCtrlHandler(onConsoleControl, TRUE)) return win::failWithLastError();
  return 0;
}

}  // namespace pd::platform
