// What the private directories (held_directory.cpp, the same on every system) need of
// each system's file_system.cpp.
#pragma once

#include <string>

namespace pd::platform::detail {

// What became of a directory just made, when its lock was tried: held (the lock's
// descriptor is then in *fd), unheld (no lock to be had on this file system, or an
// injected Lock fault other than EWOULDBLOCK: used as it is), or lost (another run's
// sweep removed it, or holds it and then it is removed when it is still there and
// empty). Never ends the run.
enum class Holding { Held, Unheld, Lost };
Holding holdDirectory(const std::string& path, int* fd);
// Removes the empty directory `path` just made, ignoring any failure (no faults).
void removeMadeDirectory(const char* path);
// The sweep of removeStaleDirectories in the directory `where` (never empty), once
// its ListDir fault is checked: the other faults are checked here. May throw
// std::bad_alloc; never ends the run.
void removeStaleIn(const std::string& where, const char* prefix,
                   bool (*belongs)(const char* name));
// Whether a name is `prefix` followed by six letters or digits: the random part of a
// template that makeTempDirectory filled in. (held_directory.cpp)
bool madeFromTemplate(const char* name, const char* prefix);

}  // namespace pd::platform::detail
