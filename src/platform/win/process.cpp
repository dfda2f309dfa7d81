#include "platform/process.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/win/wide.h"

namespace pd::platform {

void exitProcess(int status) { throw ExitRequest{status}; }


// The environment is read in UTF-16 and kept as UTF-8; each variable's text stays
// where it is for the rest of the process, as the C library's would.
const char* getEnvironment(const char* name) {
  static auto* mutex = std::make_unique<std::mutex>().release();
  static auto* values = std::make_unique<std::map<std::string, std::unique_ptr<std::string>>>().release();
  const wchar_t* value = ::_wgetenv(win::widen(name).c_str());
  if (value == nullptr) return nullptr;
  std::string text = win::narrow(value);
  std::lock_guard<std::mutex> lock(*mutex);
  auto& kept = (*values)[name];
  if (!kept || *kept != text) kept = std::make_unique<std::string>(std::move(text));
  return kept->c_str();
}

namespace {
std::optional<std::time_t>& fixedClock() {
  static std::optional<std::time_t> clock;
  return clock;
}
}  // namespace

std::time_t now() {
  if (fixedClock()) return *fixedClock();
  return std::time(nullptr);
}

void setClock(std::time_t fixed) { fixedClock() = fixed; }
void clearClock() { fixedClock().reset(); }

CalendarDate localDate(std::time_t t) {
  struct tm tmv;
  if (::localtime_s(&tmv, &t) != 0) return CalendarDate{1, 1, 1970};
  return CalendarDate{tmv.tm_mday, tmv.tm_mon + 1, tmv.tm_year + 1900};
}

}  // namespace pd::platform
