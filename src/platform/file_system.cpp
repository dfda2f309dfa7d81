/*
 * Wraps the system's calls for status, removal, renaming and listing, and carries out the locking
 * and sweeping of private directories. A new directory goes through holdDirectory, which locks it
 * and then confirms that its name still leads to it. A sweep starts in removeStaleIn, which
 * gathers candidate names through namesIn and hands each to removeIfStale. Both sides take the
 * same flock on the directory itself, so whichever comes second sees that the other has it. No
 * state is kept between calls.
 */
#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "platform/faults.h"
#include "platform/file_system_internal.h"

namespace pd::platform {

// Fills status only after stat has succeeded, so a failure leaves the caller's values as they
// were.
int statPath(const char* path, FileStatus* status) {
  if (faultHits(Op::Stat, path)) return -1;
  struct stat st;
  if (::stat(path, &st) != 0) return -1;
  status->size = st.st_size;
  status->mtimeSeconds = st.st_mtim.tv_sec;
  status->mtimeNanoseconds = st.st_mtim.tv_nsec;
  status->isDirectory = S_ISDIR(st.st_mode);
  status->isRegular = S_ISREG(st.st_mode);
  status->device = static_cast<std::uint64_t>(st.st_dev);
  status->inode = static_cast<std::uint64_t>(st.st_ino);
  status->links = static_cast<std::uint64_t>(st.st_nlink);
  return 0;
}

int removeFile(const char* path) {
  if (faultHits(Op::Remove, path)) return -1;
  return ::unlink(path);
}

int renameFile(const char* from, const char* to) {
  if (faultHits(Op::Rename, from)) return -1;
  return ::rename(from, to);
}

int makeTempDirectory(std::string* pathTemplate) {
  if (faultHits(Op::MakeTempDir, pathTemplate->c_str())) return -1;
  // mkdtemp overwrites the X's in place and needs a terminated, writable buffer. Working on a copy
  // keeps the template intact for a failed call.
  std::vector<char> buf(pathTemplate->begin(), pathTemplate->end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) return -1;
  *pathTemplate = buf.data();
  return 0;
}

int removeDirectory(const char* path) {
  if (faultHits(Op::RemoveDir, path)) return -1;
  return ::rmdir(path);
}

int listDirectory(const char* path, std::vector<DirEntry>* entries) {
  entries->clear();
  if (faultHits(Op::ListDir, path)) return -1;
  DIR* dir = ::opendir(path[0] ? path : ".");
  if (dir == nullptr) return -1;
  int dfd = ::dirfd(dir);
  while (struct dirent* e = ::readdir(dir)) {
    DirEntry entry;
    entry.name = e->d_name;
    struct stat st;
    // Flags 0 follow a link, so a link to a directory counts as a directory. A dangling link fails
    // here and is still listed, with both flags false.
    if (::fstatat(dfd, e->d_name, &st, 0) == 0) {
      entry.isDirectory = S_ISDIR(st.st_mode);
      entry.isRegular = S_ISREG(st.st_mode);
    }
    entries->push_back(std::move(entry));
  }
  ::closedir(dir);
  return 0;
}


namespace {

// A descriptor closed at the end of its scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Hands the descriptor to the caller and leaves -1 behind, so the destructor closes nothing and
  // a lock on it lives on.
  int take() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// An inode number is unique only within its device, so both must match.
bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The lock on a directory's own descriptor, without waiting.
bool lockDirectory(int fd, const char* path) {
  if (faultHits(Op::Lock, path)) return false;
  return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

}  // namespace

namespace detail {

Holding holdDirectory(const std::string& path, int* fd) {
  Descriptor dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) return errno == ENOENT ? Holding::Lost : Holding::Unheld;
  struct stat opened, named;
  if (::fstat(dir.get(), &opened) != 0) return Holding::Unheld;
  if (!lockDirectory(dir.get(), path.c_str())) {
    // Only EWOULDBLOCK means that another holder has the lock. Other errors mean that no lock can
    // be had here, and the directory is used without one.
    if (errno != EWOULDBLOCK) return Holding::Unheld;
    // Another run's sweep holds it (it found it empty): it goes, whoever removes it.
    if (::lstat(path.c_str(), &named) == 0 && sameFile(opened, named)) ::rmdir(path.c_str());
    return Holding::Lost;
  }
  // A sweep may have removed it before the lock was taken.
  if (::lstat(path.c_str(), &named) != 0 || !sameFile(opened, named)) return Holding::Lost;
  *fd = dir.take();
  return Holding::Held;
}

void removeMadeDirectory(const char* path) { ::rmdir(path); }

}  // namespace detail

namespace {

// The names in the open directory (without "." and ".."), only those made from the
// template of `prefix` unless it is null; false when it cannot be read through.
bool namesIn(int fd, const char* prefix, std::vector<std::string>* names) {
  // closedir also closes the descriptor given to fdopendir, so a duplicate is handed over. The
  // caller's fd stays open, and with it the flock that both share. They share the read position
  // too, hence the rewind below.
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return false;
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    ::close(copy);
    return false;
  }
  ::rewinddir(dir);
  // readdir returns null both at the end and on an error; only errno tells them apart.
  errno = 0;
  while (struct dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    if (prefix == nullptr || detail::madeFromTemplate(e->d_name, prefix)) names->push_back(e->d_name);
  }
  const bool complete = errno == 0;
  ::closedir(dir);
  return complete;
}

void removeIfStale(int parentFd, const std::string& path, const char* name,
                   bool (*belongs)(const char* name)) {
  struct stat named, opened;
  if (::fstatat(parentFd, name, &named, AT_SYMLINK_NOFOLLOW) != 0) return;
  // With links not followed, a link to a directory fails the S_ISDIR test.
  if (!S_ISDIR(named.st_mode) || named.st_uid != ::geteuid()) return;
  Descriptor dir(::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0 || ::fstat(dir.get(), &opened) != 0 || !sameFile(named, opened)) return;
  // Held by a run that is alive, or by a file system without locks: not stale.
  if (!lockDirectory(dir.get(), path.c_str())) return;
  std::vector<std::string> files;
  // A partial list could hide a file that does not belong, so nothing is removed on one.
  if (!namesIn(dir.get(), nullptr, &files)) return;
  // All entries are checked before the first is unlinked: with two accepted files and one
  // subdirectory, neither file is touched.
  for (const auto& f : files) {
    struct stat st;
    if (!belongs(f.c_str())) return;
    if (::fstatat(dir.get(), f.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
  }
  for (const auto& f : files) {
    const std::string filePath = path + "/" + f;
    if (faultHits(Op::Remove, filePath.c_str()) || ::unlinkat(dir.get(), f.c_str(), 0) != 0) return;
  }
  // The name must still stand for the directory that was emptied.
  if (::fstatat(parentFd, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(named, opened)) return;
  // The removal below fails on a directory that is not empty, so a file added since the listing
  // keeps it in place.
  if (faultHits(Op::RemoveDir, path.c_str())) return;
  ::unlinkat(parentFd, name, AT_REMOVEDIR);
}

}  // namespace

namespace detail {

void removeStaleIn(const std::string& where, const char* prefix,
                   bool (*belongs)(const char* name)) {
  // Gives "/tmp/" for "/tmp" and leaves "/" alone; back() needs a string that is not empty. The
  // joined path serves for matching faults, while the system calls go through descriptors.
  const std::string joint = where.back() == '/' ? where : where + "/";
  Descriptor parentDir(::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parentDir.get() < 0) return;
  std::vector<std::string> names;
  // An incomplete list does no harm here, since each name is judged by itself.
  namesIn(parentDir.get(), prefix, &names);
  for (const auto& name : names) {
    removeIfStale(parentDir.get(), joint + name, name.c_str(), belongs);
  }
}

}  // namespace detail

}  // namespace pd::platform
