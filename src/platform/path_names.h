// The shape of path names on this system: what separates directories, and where the
// name of a file begins. On POSIX systems only '/' separates; on Windows '\' does
// too, and a drive prefix ("C:", as in "C:tree.ged" or "D:\data") comes before them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pd::platform {

// Whether `c` separates directories in a path.
bool isDirectorySeparator(char c);
// The separator the system itself writes between a directory and a name.
char directorySeparator();
// The offset in `path` where its last part begins: behind the last separator, or
// behind a drive prefix when there is no separator after it; 0 when the path has no
// directory part. A path that names only a directory ("data/", "C:") gives its length.
std::size_t fileNameOffset(std::string_view path);
// The system's own directory for temporary files, without a final separator: "/tmp" on
// POSIX systems; on Windows the one GetTempPathW names when the process first asks.
// Never ends the run.
std::string systemTempDirectory();

}  // namespace pd::platform
