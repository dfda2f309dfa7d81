#include "platform/path_names.h"

#include <windows.h>

#include "platform/win/wide.h"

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

namespace {
std::string askTempDirectory() {
  std::wstring path(MAX_PATH + 1, L'\0');
  const DWORD n = ::GetTempPathW(static_cast<DWORD>(path.size()), path.data());
  if (n == 0 || n >= path.size()) return "C:\\Windows\\Temp";
  path.resize(n);
  // "C:\\" keeps its separator: it is the root, not a directory's end.
  if (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return win::narrow(path.c_str());
}
}  // namespace

// Asked once: GetTempPathW goes by TMP and TEMP too, which the run may change (tests
// do); the system's directory stays the one it named first.
std::string systemTempDirectory() {
  static const std::string directory = askTempDirectory();
  return directory;
}

}  // namespace pd::platform
