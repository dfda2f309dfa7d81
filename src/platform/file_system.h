// The file system: status, removal, renaming, directories, and the private
// directories a run holds. The module keeps no state of its own (a hold is the
// caller's object). Nothing here ends the run: each call answers with its result and
// errno, and each checked call counts for fault injection (faults.h) under its Op on
// its path.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/cleanup.h"

namespace pd::platform {

struct FileStatus {
  std::int64_t size = 0;
  std::int64_t mtimeSeconds = 0;
  std::int64_t mtimeNanoseconds = 0;
  bool isDirectory = false;
  bool isRegular = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t links = 0;
};
// Each returns 0 on success, -1 with errno; none ends the run.
// The status of what `path` names (a symbolic link followed). Stat fault.
int statPath(const char* path, FileStatus* status);
// Removes a file's name (unlink). Remove fault.
int removeFile(const char* path);
// Renames `from` to `to`, replacing what `to` named. Rename fault on `from`.
int renameFile(const char* from, const char* to);
// Creates a private directory (mode 0700) from a template ending in "XXXXXX", changed
// in place to the name made; left as it was on failure. MakeTempDir fault.
int makeTempDirectory(std::string* pathTemplate);
// Removes an empty directory. RemoveDir fault.
int removeDirectory(const char* path);
// Removes the files in a directory and then the directory (not following a link to
// it). It allocates nothing, so that it works when memory has run out. 0, or -1 with
// errno. RemoveDir fault.
int emptyAndRemoveDirectory(const char* path);

struct DirEntry {
  std::string name;
  bool isDirectory = false;
  bool isRegular = false;
};
// Lists the entries of `path` (empty: the current directory) into `entries`, which it
// clears first: "." and ".." included, as stored, each typed by what it names (a link
// followed; neither flag when that cannot be told). 0, or -1 with errno. ListDir fault.
// May throw std::bad_alloc.
int listDirectory(const char* path, std::vector<DirEntry>* entries);

// Private directories.
// A run marks each private directory it makes as its own with an advisory lock (flock)
// on the directory's own descriptor, which it keeps until it has removed the directory;
// however the process ends, the system drops the lock with it. A later run removes a
// directory that an ended run left behind once it can tell that no run holds it.

// The hold on one directory (movable, not copyable). Releasing it, or destroying it,
// drops the lock and leaves the directory as it is.
class DirectoryHold {
 public:
  DirectoryHold() = default;
  ~DirectoryHold() { release(); }
  DirectoryHold(DirectoryHold&& other) noexcept;
  DirectoryHold& operator=(DirectoryHold&& other) noexcept;
  DirectoryHold(const DirectoryHold&) = delete;
  DirectoryHold& operator=(const DirectoryHold&) = delete;
  // Whether a lock is held (a directory on a file system without locks is used unheld).
  bool held() const { return fd_ >= 0; }
  // Drops the lock (nothing when none is held). Never ends the run.
  void release();

 private:
  friend int makeHeldDirectory(std::string* pathTemplate, DirectoryHold* hold,
                               CleanupRegistration* cleanup);
  int fd_ = -1;
};

// Makes a private directory from a template ending in "XXXXXX" (changed in place, as
// by makeTempDirectory, whose faults apply) and takes the lock on it into `hold`. A
// directory that another run's sweep removed, or held, between its making and the
// lock is given up (removed, when it is still there and empty) and another one made,
// four times at most; then -1 with errno EAGAIN. When no lock can be had for another
// reason (a file system without locks; an injected Lock fault on the path other than
// EWOULDBLOCK), the directory is used unheld: no sweep can lock it either, so none
// removes it. With `cleanup`, the directory is also registered there for removal by a
// signal, inside one CleanupCreationScope with its making: no signal can leave it
// behind unregistered. Returns 0, or -1 with errno. Never ends the run; memory short
// for the registration throws std::bad_alloc, the directory removed first.
int makeHeldDirectory(std::string* pathTemplate, DirectoryHold* hold,
                      CleanupRegistration* cleanup = nullptr);

// Removes, in `parent` (empty: the current directory), each directory left by a run
// that ended without removing it: one whose name is `prefix` followed by six letters
// or digits (the random part of the template), that is a directory (not a link to
// one) of the effective user, that no run holds, and whose every entry is a plain file
// whose name `belongs` accepts. Every other directory is left as it is, and so is one
// that cannot be opened, locked or emptied (with the files it still holds). Silent:
// returns nothing, never ends the run. Faults: ListDir on `parent` ("." for the
// current directory), Lock and RemoveDir on a directory's path (`parent` joined with
// its name), Remove on the path of each of its files.
void removeStaleDirectories(const std::string& parent, const char* prefix,
                            bool (*belongs)(const char* name));

}  // namespace pd::platform
