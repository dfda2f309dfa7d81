// Ending the process, the environment and the clock. The one state kept here is the
// clock a test fixed (setClock), process-wide until clearClock.
#pragma once

#include <ctime>

namespace pd::platform {

// A fatal condition ends the run at once with an exit status. The program does this by
// throwing ExitRequest, which the entry point catches (so that a whole run can also be
// driven in-process by tests and fuzzers).
struct ExitRequest {
  int status;
};
// Ends the run with `status`: throws ExitRequest{status}, which placedateMain turns
// into its exit status (status & 0xFF; the program's fatal conditions use -1, so 255).
// Never returns. Whoever prints the message prints it before calling this.
[[noreturn]] void exitProcess(int status);

// Environment and clock. None of these ends the run.
// The value of the environment variable `name`; null when the variable is not set.
const char* getEnvironment(const char* name);
// Current time; a test may fix it (setClock) so that title dates are known.
std::time_t now();
// Fixes now() at `fixed`; clearClock gives the system's time again.
void setClock(std::time_t fixed);
void clearClock();
// Local calendar date of a time.
struct CalendarDate {
  int day;    // 1..31
  int month;  // 1..12
  int year;   // four digits
};
// The local calendar date of t; 1 January 1970 when the system cannot convert t.
CalendarDate localDate(std::time_t t);

}  // namespace pd::platform
