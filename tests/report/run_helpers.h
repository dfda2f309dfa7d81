// The whole program in-process: one runner for every test that runs a whole run
// without starting the binary (the process-level runner is runProcess in
// tests/support). The run takes place in a given directory with the clock fixed, the
// standard streams captured and the module state fresh; what differs from test to test
// is set in RunOptions. Beside it, walkWorkFile runs only the walk of one file, for the
// tests that look at the work file's lines before they are sorted.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gedhash/gedhash.h"
#include "platform/platform.h"
#include "report/report.h"
#include "support/test_support.h"

namespace pd::test {

struct RunResult {
  int status = 0;
  std::string out;
  std::string err;
  int faultsHit = 0;  // calls the injected faults and limits made fail
};

struct RunOptions {
  // The value of TMP for the run; unset, none of TMP, tmp, TEMP and temp is set (the
  // sort then uses /tmp).
  std::optional<std::string> tmp = std::nullopt;
  // The walk's worker threads (-1: as the program chooses).
  int walkThreads = -1;
  // The report writer's thread (-1: as the program chooses, 0: none, 1: one) and the
  // size of its blocks.
  int printThreads = -1;
  std::size_t printBlockBytes = std::size_t{1} << 20;
  // Every page header and line written by a call of its own (no lines collected).
  bool printEachLine = false;
  // Called just before the program starts, once the harness has made everything it
  // needs for the run (e.g. to arm a fault or a refused allocation).
  std::function<void()> beforeStart = nullptr;
  // Called just after the program returns, before the harness allocates anything
  // again (e.g. to disarm what beforeStart armed).
  std::function<void()> afterEnd = nullptr;
  // Bytes set aside for each captured stream before the run, so that capturing output
  // up to that size allocates nothing during it.
  std::size_t captureReserve = 0;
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

// Runs placedate with `args` (the program name is put in front) in `dir` and returns
// its exit status and what it wrote on both streams. Faults injected for the run, the
// fixed clock, the module state and the four temporary-directory variables are all
// cleared when it ends, so that the next run starts clean.
inline RunResult runInProcess(const std::string& dir, const std::vector<std::string>& args,
                              const RunOptions& options = {}) {
  for (const char* v : {"TMP", "tmp", "TEMP", "temp"}) unsetEnvironment(v);
  if (options.tmp) setEnvironment("TMP", options.tmp->c_str());
  report::resetAllState();
  report::state().walkThreads = options.walkThreads;
  report::state().printThreads = options.printThreads;
  report::state().printBlockBytes = options.printBlockBytes;
  report::state().printEachLine = options.printEachLine;
  platform::setClock(titleClock());
  RunResult r;
  {
    ScopedCwd cwd(dir);
    CaptureStd cap(options.captureReserve);
    std::vector<std::string> storage = {"placedate"};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (options.beforeStart) options.beforeStart();
    r.status = report::placedateMain(static_cast<int>(storage.size()), argv.data());
    if (options.afterEnd) options.afterEnd();
    r.out = cap.out();
    r.err = cap.err();
  }
  r.faultsHit = platform::faultsHit();
  platform::clearFaults();
  platform::clearClock();
  report::resetAllState();
  for (const char* v : {"TMP", "tmp", "TEMP", "temp"}) unsetEnvironment(v);
  return r;
}

struct WalkResult {
  std::int32_t walked = 0;  // individuals walked
  std::string lines;        // the event lines written to the work file, each with its newline
  std::string err;          // what the walk wrote on standard error
};

// Builds (or reuses) and opens the index of `gedcom` in `dir`, then walks its
// individuals with `options` into a work file in memory, as a run does before its
// sort. What the index build writes is dropped; `errIsTerminal` makes the walk's
// standard error count as a terminal. The module state is fresh before and after.
inline WalkResult walkWorkFile(const std::string& dir, const std::string& gedcom,
                               const report::ReportOptions& options = {},
                               bool errIsTerminal = false) {
  ScopedCwd cwd(dir);
  report::resetAllState();
  report::options() = options;
  WalkResult w;
  {
    CaptureStd indexing;
    gedhash::allocateHashPointers();
    gedhash::buildIndexIfNeeded(gedcom.c_str());
    gedhash::openIndex(gedcom.c_str());
  }
  {
    CaptureStd cap;
    if (errIsTerminal) cap.errIsTerminal();
    auto work = platform::File::memoryWriter(&w.lines, report::kWorkFileName);
    w.walked = report::writeEventLines(*work);
    work->flush();
    w.err = cap.err();
  }
  gedhash::closeIndex(gedcom.c_str(), false);
  gedhash::freeHashPointers();
  report::resetAllState();
  return w;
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
