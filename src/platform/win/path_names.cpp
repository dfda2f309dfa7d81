#include "platform/path_names.h"

namespace pd::platform {

bool isDirectorySeparator(char c) { return c == '/' || c == '\\'; }

char directorySeparator() { return '\\'; }

std::size_t fileNameOffset(std::string_view path) {
  const std::size_t separator = path.find_last_of("/\\");
  if (separator != std::string_view::npos) return separator + 1;
  // "C:tree.ged": the name of the current directory of drive C.
  const bool drive = path.size() >= 2 && path[1] == ':' &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  return drive ? 2 : 0;
}

}  // namespace pd::platform
