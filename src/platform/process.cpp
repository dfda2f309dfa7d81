// Ending the run and the clock, the same on every system.
#include "platform/process.h"

#include <optional>

#include "platform/system_calls.h"

namespace pd::platform {

void exitProcess(int status) { throw ExitRequest{status}; }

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
  if (!detail::localTime(t, &tmv)) return CalendarDate{1, 1, 1970};
  return CalendarDate{tmv.tm_mday, tmv.tm_mon + 1, tmv.tm_year + 1900};
}

}  // namespace pd::platform
