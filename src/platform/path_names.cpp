/*
 * Answers path-name questions by POSIX rules, with '/' alone separating directories.
 */
#include "platform/path_names.h"

namespace pd::platform {

bool isDirectorySeparator(char c) { return c == '/'; }

char directorySeparator() { return '/'; }

std::size_t fileNameOffset(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  // In "a/b.ged" the slash is at 1, giving 2.
  return slash == std::string_view::npos ? 0 : slash + 1;
}

std::string systemTempDirectory() { return "/tmp"; }

}  // namespace pd::platform
