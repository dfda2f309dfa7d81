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

// The run in-process with the n-th allocation refused (and every later one with
// `andLater`). The refusal is armed once the harness has made everything it needs, and
// disarmed as soon as the program returns, so that only the program's own allocations
// count; the captured streams have room enough not to grow during the run.
RunResult runRefusing(const Scratch& s, long n, bool andLater, bool* reached) {
  return runInProcess(s.path(), {"family.ged"},
                      {.tmp = s.tmp(),
                       .beforeStart = [=] { failNthNew(n, andLater); },
                       .afterEnd =
                           [=] {
                             *reached = nthNewReached();
                             failNthNew(0);
                           },
                       .captureReserve = std::size_t{1} << 20});
}

void sweep(bool andLater) {
  const RunResult clean = [] {
    Row row{.name = "clean", .out = cleanReport(), .err = exact("")};
    return cleanRun(row);
  }();
  ASSERT_EQ(clean.status, 0);
  for (long n = 1;; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    Scratch s;
    writeFile(s.file("family.ged"), kFamily);
    fs::create_directory(s.tmp());
    bool reached = false;
    const RunResult r = runRefusing(s, n, andLater, &reached);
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
