// Every call the platform layer makes for a run can fail. For each kind of operation the
// sweep fails its 1st, 2nd, 3rd ... call of a whole run, one at a time, until a run
// completes with no fault hit: then every call of that kind has been failed once. Each
// failing run must end in one of the two ways a run ends, and leave nothing that harms
// the user or the next run:
// - status 0 (the run could go on) or 255 with a message on standard error;
// - the GEDCOM file byte for byte as it was;
// - in the directory nothing but the GEDCOM file, its three index files and the work
//   file (a fatal end leaves the work file, which the next run takes over); files left
//   in a private directory only when removing them is what failed;
// - the next run, without faults, prints the clean report and leaves exactly the GEDCOM
//   file and its index files, with TMP empty (it sweeps what was left).
// Cold runs build the index; warm runs find it built. The test prints, per kind, how many
// calls a cold and a warm run make.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "report/failure_table.h"

namespace pd::test::failures {
namespace {

struct Kind {
  platform::Op op;
  const char* name;
};

const Kind kKinds[] = {
    {platform::Op::Open, "open"},       {platform::Op::Read, "read"},
    {platform::Op::Write, "write"},     {platform::Op::Seek, "seek"},
    {platform::Op::Tell, "tell"},       {platform::Op::Flush, "flush"},
    {platform::Op::Close, "close"},     {platform::Op::Stat, "stat"},
    {platform::Op::Remove, "remove"},   {platform::Op::Rename, "rename"},
    {platform::Op::ListDir, "listdir"}, {platform::Op::MakeTempDir, "mktempdir"},
    {platform::Op::RemoveDir, "rmdir"}, {platform::Op::Lock, "lock"},
    {platform::Op::Alloc, "alloc"},
};
void PrintTo(const Kind& k, std::ostream* os) { *os << k.name; }

// No kind comes near this many calls in a run of the fixture; reaching it means the
// sweep never finds a run without a fault hit.
constexpr int kMostCalls = 20000;

const std::vector<std::string> kIndexed = {"family.gdi", "family.gdm", "family.gdr", "family.ged",
                                           "tmp"};

bool isIndexedName(const std::string& name) {
  return std::find(kIndexed.begin(), kIndexed.end(), name) != kIndexed.end();
}

// One sweep over the calls of `kind`; returns how many calls of it a run makes.
int sweep(const Kind& kind, bool warm, const RunResult& reference) {
  const bool removalFails = kind.op == platform::Op::Remove || kind.op == platform::Op::RemoveDir;
  for (int call = 0; call < kMostCalls; ++call) {
    SCOPED_TRACE(std::string(warm ? "warm" : "cold") + " run, " + kind.name + " call " +
                 std::to_string(call + 1));
    Scratch s;
    writeFile(s.file("family.ged"), kFamily);
    makeDirectory(s.tmp());
    if (warm) {
      const RunResult first = runInProcess(s.path(), {"family.ged"}, {.tmp = s.tmp()});
      if (first.status != 0) {
        ADD_FAILURE() << "the clean first run failed: " << first.err;
        return -1;
      }
    }
    // Armed just before the program starts, so that only the program's own calls count.
    const RunResult r = runInProcess(s.path(), {"family.ged"},
                                     {.tmp = s.tmp(), .beforeStart = [&] {
                                        platform::injectFault(kind.op, EIO, "", call, 1);
                                      }});
    if (r.faultsHit == 0) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, reference.out);
      return call;
    }

    EXPECT_TRUE(r.status == 0 || r.status == 255) << "status " << r.status;
    if (r.status == 255) {
      EXPECT_NE(r.err, reference.err) << "a fatal end without a message of its own";
    }
    EXPECT_EQ(readFile(s.file("family.ged")), kFamily) << "the GEDCOM file was changed";
    for (const auto& name : listNames(s.path())) {
      const bool allowed = isIndexedName(name) || name == "index.$$$" ||
                           (removalFails && name.rfind(".gedhash-", 0) == 0);
      EXPECT_TRUE(allowed) << "left in the directory: " << name;
    }
    if (!removalFails) {
      EXPECT_EQ(listNames(s.tmp()), std::vector<std::string>{}) << "left in the temporary directory";
    }

    const RunResult next = runInProcess(s.path(), {"family.ged"}, {.tmp = s.tmp()});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(next.out, reference.out) << "the next run's report";
    EXPECT_EQ(listNames(s.path()), kIndexed) << "left after the next run";
    EXPECT_EQ(listNames(s.tmp()), std::vector<std::string>{}) << "left in TMP after the next run";
    if (::testing::Test::HasFailure()) return -1;  // one failing call tells enough
  }
  ADD_FAILURE() << "still hitting faults after " << kMostCalls << " calls";
  return -1;
}

class FaultSweep : public ::testing::TestWithParam<Kind> {};

TEST_P(FaultSweep, EveryCallFailedInTurnEndsCleanlyAndTheNextRunIsClean) {
  Scratch s;
  writeFile(s.file("family.ged"), kFamily);
  makeDirectory(s.tmp());
  const RunResult reference = runInProcess(s.path(), {"family.ged"}, {.tmp = s.tmp()});
  ASSERT_EQ(reference.status, 0) << reference.err;

  const int cold = sweep(GetParam(), false, reference);
  const int warm = sweep(GetParam(), true, reference);
  std::printf("%-10s calls in a cold run %5d, in a warm run %5d\n", GetParam().name, cold, warm);
}

INSTANTIATE_TEST_SUITE_P(EveryKind, FaultSweep, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pd::test::failures
