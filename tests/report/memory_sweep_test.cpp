// Every allocation of a whole run refused in turn (the 1st, the 2nd, ... until a run
// completes without reaching the refused one), and then every allocation from some point
// on: each run ends with status 0 and the clean report, or with 255 and a message; never
// by an abort, and a run ended by a refused allocation leaves nothing of its own behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "report/failure_table.h"
#include "support/throwing_new.h"

namespace pd::test::failures {
namespace {

namespace fs = std::filesystem;

struct SweepRun {
  int status = 0;
  std::string out, err;
  bool reached = false;  // the refused allocation was asked for
};

// The run in-process with the n-th allocation refused; everything the harness needs is
// made before, so that only the program's own allocations count.
SweepRun runRefusing(const Scratch& s, long n, bool andLater) {
  for (const char* v : {"TMP", "tmp", "TEMP", "temp"}) ::unsetenv(v);
  ::setenv("TMP", s.tmp().c_str(), 1);
  report::resetAllState();
  platform::setClock(titleClock());
  SweepRun r;
  {
    ScopedCwd cwd(s.path());
    std::string out, err;
    out.reserve(1 << 20);
    err.reserve(1 << 20);
    auto outFile = platform::File::memoryWriter(&out, "standard output");
    auto errFile = platform::File::memoryWriter(&err, "standard error");
    platform::redirectStandardStreams(outFile.get(), errFile.get());
    std::vector<std::string> storage = {"placedate", "family.ged"};
    std::vector<char*> argv;
    for (auto& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    failNthNew(n, andLater);
    r.status = report::placedateMain(static_cast<int>(storage.size()), argv.data());
    r.reached = nthNewReached();
    failNthNew(0);
    outFile->flush();
    errFile->flush();
    platform::redirectStandardStreams(nullptr, nullptr);
    r.out = out;
    r.err = err;
  }
  platform::clearClock();
  report::resetAllState();
  ::unsetenv("TMP");
  return r;
}

void sweep(bool andLater) {
  const WholeRun clean = [] {
    Row row{.name = "clean", .out = cleanReport(), .err = exact("")};
    return cleanRun(row);
  }();
  ASSERT_EQ(clean.status, 0);
  for (long n = 1;; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    Scratch s;
    writeFile(s.file("family.ged"), kFamily);
    fs::create_directory(s.tmp());
    const SweepRun r = runRefusing(s, n, andLater);
    const bool reached = r.reached;
    ASSERT_TRUE(r.status == 0 || r.status == 255) << r.status;
    if (r.status == 0) {
      EXPECT_EQ(r.out, clean.out);
    } else {
      EXPECT_NE(r.err.find("Unable"), std::string::npos) << r.err;
    }
    const bool refusedAtLarge = r.err.find("Unable to allocate memory. Aborting\n") != std::string::npos;
    for (const auto& name : listNames(s.path())) {
      if (name == "family.ged" || name == "tmp") continue;
      EXPECT_TRUE(name.starts_with("family.gd") || (name == "index.$$$" && !refusedAtLarge))
          << name << " left behind\n" << r.err;
    }
    EXPECT_EQ(listNames(s.tmp()), std::vector<std::string>{}) << r.err;
    EXPECT_EQ(readFile(s.file("family.ged")), kFamily);
    if (!reached) {
      EXPECT_EQ(r.status, 0);
      break;
    }
    if (::testing::Test::HasFailure()) break;
  }
}

TEST(MemorySweep, EachAllocationRefusedInTurn) { sweep(false); }
TEST(MemorySweep, EveryAllocationFromSomePointOnRefused) { sweep(true); }

}  // namespace
}  // namespace pd::test::failures
