// Ending the process, the environment and the clock.
#pragma once

#include <ctime>

namespace pd::platform {

// A fatal condition ends the run at once with an exit status. The program does this by
// throwing ExitRequest, which the entry point catches (so that a whole run can also be
// driven in-process by tests and fuzzers).
struct ExitRequest {
  int status;
};
[[noreturn]] void exitProcess(int status);

// Environment and clock.
// Null when the variable is not set.
const char* getEnvironment(const char* name);
// Current time; a test may fix it (setClock) so that title dates are known.
std::time_t now();
void setClock(std::time_t fixed);
void clearClock();
// Local calendar date of a time.
struct CalendarDate {
  int day;    // 1..31
  int month;  // 1..12
  int year;   // four digits
};
CalendarDate localDate(std::time_t t);

}  // namespace pd::platform
