// What the process may use of the system, on Windows: its environment and its
// processors.
#include "platform/process.h"
#include "platform/threads.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/win/wide.h"

namespace pd::platform {

// The environment is read in UTF-16 from the process's own block (a variable may be
// set and empty there) and kept as UTF-8; each variable's text stays where it is for
// the rest of the process, as the C library's would.
const char* getEnvironment(const char* name) {
  static auto* mutex = std::make_unique<std::mutex>().release();
  static auto* values = std::make_unique<std::map<std::string, std::unique_ptr<std::string>>>().release();
  const std::wstring wideName = win::widen(name);
  std::wstring value(64, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return nullptr;
    if (n < value.size()) {
      value.resize(n);
      break;
    }
    value.resize(n);  // the size asked for, its terminator counted
  }
  std::string text = win::narrow(value.c_str());
  std::lock_guard<std::mutex> lock(*mutex);
  auto& kept = (*values)[name];
  if (!kept || *kept != text) kept = std::make_unique<std::string>(std::move(text));
  return kept->c_str();
}

namespace detail {

unsigned systemProcessorCount() {
  DWORD_PTR process = 0, system = 0;
  if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) return 0;
  unsigned count = 0;
  for (; process != 0; process &= process - 1) ++count;
  return count;
}

}  // namespace detail

}  // namespace pd::platform
