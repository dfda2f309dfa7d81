// Runs the whole program in-process in a scratch directory, with the clock fixed and
// the standard streams captured.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "report/report.h"
#include "support/test_support.h"

namespace pd::test {

struct RunResult {
  int status = 0;
  std::string out;
  std::string err;
};

// Noon of 21 Dec 2026 in local time: the title reads "Place Date Report 21 Dec 2026".
inline std::time_t titleClock() {
  struct tm t = {};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 21;
  t.tm_hour = 12;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

// walkThreads: the walk's worker threads (-1: as the program chooses).
inline RunResult runInProcess(const std::string& dir, const std::vector<std::string>& args,
                              int walkThreads = -1) {
  for (const char* v : {"TMP", "tmp", "TEMP", "temp"}) ::unsetenv(v);
  report::resetAllState();
  report::state().walkThreads = walkThreads;
  platform::setClock(titleClock());
  ScopedCwd cwd(dir);
  RunResult r;
  {
    CaptureStd cap;
    std::vector<std::string> storage = {"placedate"};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    r.status = report::placedateMain(static_cast<int>(storage.size()), argv.data());
    r.out = cap.out();
    r.err = cap.err();
  }
  platform::clearClock();
  report::resetAllState();
  return r;
}

// The report's heading for the fixed title date.
inline std::string reportHeading() {
  return std::string(25, ' ') + "Place Date Report 21 Dec 2026\n"
         "The Event letter between the Date and Name field are B M or D, which stand\n"
         "for Born, Married or Died.\n";
}

inline std::string columnHeader() {
  return "Place                              Date         E Name                     Rin \n"
         "---------------------------------- ------------ - ------------------------ ----\n";
}

}  // namespace pd::test
