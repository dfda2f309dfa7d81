// The private directories, the same on every system: the hold on one, the making of
// one that is held and registered for the cleanup, and their removal. How a directory
// is held, and how a sweep tells a held one, is each system's (file_system.cpp).
#include "platform/file_system.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "platform/cleanup.h"
#include "platform/faults.h"
#include "platform/file_system_internal.h"
#include "platform/system_calls.h"

namespace pd::platform {

namespace detail {

bool madeFromTemplate(const char* name, const char* prefix) {
  const std::size_t n = std::strlen(prefix);
  if (std::strncmp(name, prefix, n) != 0) return false;
  const char* random = name + n;
  for (int i = 0; i < 6; ++i) {
    const char c = random[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  }
  return random[6] == '\0';
}

}  // namespace detail

int emptyAndRemoveDirectory(const char* path) {
  if (faultHits(Op::RemoveDir, path)) return -1;
  return detail::emptyAndRemoveDirectoryNow(path);
}

DirectoryHold::DirectoryHold(DirectoryHold&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

DirectoryHold& DirectoryHold::operator=(DirectoryHold&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void DirectoryHold::release() {
  if (fd_ >= 0) detail::closeDescriptor(fd_);  // the lock goes with the descriptor
  fd_ = -1;
}

int makeHeldDirectory(std::string* pathTemplate, DirectoryHold* hold, CleanupRegistration* cleanup) {
  hold->release();
  if (cleanup != nullptr) cleanup->release();
  const std::string pattern = *pathTemplate;
  constexpr int kAttempts = 4;
  CleanupCreationScope creation;
  for (int attempt = 1;; ++attempt) {
    *pathTemplate = pattern;
    if (makeTempDirectory(pathTemplate) != 0) return -1;
    switch (detail::holdDirectory(*pathTemplate, &hold->fd_)) {
      case detail::Holding::Held:
      case detail::Holding::Unheld:
        if (cleanup != nullptr) {
          try {
            *cleanup = CleanupRegistration(*pathTemplate, CleanupKind::Directory);
          } catch (const std::bad_alloc&) {
            // Nobody knows of the directory yet: it goes before the shortage ends the run.
            // (The hold goes first: a directory held open cannot be removed everywhere.)
            hold->release();
            detail::removeMadeDirectory(pathTemplate->c_str());
            throw;
          }
        }
        return 0;
      case detail::Holding::Lost:
        break;
    }
    if (attempt == kAttempts) {
      errno = EAGAIN;
      return -1;
    }
  }
}

void removeStaleDirectories(const std::string& parent, const char* prefix,
                            bool (*belongs)(const char* name)) {
  try {
    const std::string where = parent.empty() ? std::string(".") : parent;
    if (faultHits(Op::ListDir, where.c_str())) return;
    detail::removeStaleIn(where, prefix, belongs);
  } catch (const std::bad_alloc&) {
    // Short of memory: the directories wait for another run.
  }
}

}  // namespace pd::platform
