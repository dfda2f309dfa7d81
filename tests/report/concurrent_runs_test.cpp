// Runs started at the same time in one directory: the work file keeps its name, so
// the second run refuses while the first holds it. No report is ever mixed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "support/test_support.h"

namespace pd::test {
namespace {

const char* const kRefusal =
    "Temporary index file index.$$$ is in use by another run in this directory. Aborting\n";

std::string people(int n, const std::string& town) {
  std::string s = "0 HEAD\n";
  for (int i = 1; i <= n; ++i) {
    s += "0 @I" + std::to_string(i) + "@ INDI\n1 NAME Given" + std::to_string(i % 41) + " /Surname" +
         std::to_string(i % 29) + "/\n1 BIRT\n2 DATE " + std::to_string(1 + i % 28) + " MAR " +
         std::to_string(1750 + i % 250) + "\n2 PLAC " + town + std::to_string(i % 17) + ", County, State\n";
  }
  return s + "0 TRLR\n";
}

struct PairCase {
  const char* name;
  const char* second;  // the GEDCOM file of the second run
  int delayMs;         // the second run starts this much later
};
void PrintTo(const PairCase& c, std::ostream* os) { *os << c.name; }

class ConcurrentRuns : public ::testing::TestWithParam<PairCase> {};

TEST_P(ConcurrentRuns, TheSecondRefusesOrRunsAfterAndNoReportIsMixed) {
  const PairCase& c = GetParam();
  const std::map<std::string, std::string> files = {{"north.ged", people(3000, "North")},
                                                    {"south.ged", people(2000, "South")}};
  // What each run prints alone.
  std::map<std::string, std::string> reference;
  for (const auto& [name, content] : files) {
    TempDir alone;
    writeFile(alone.file(name), content);
    ProcessOptions po;
    po.cwd = alone.path();
    po.env["TMP"] = alone.path();
    auto r = runProcess({placedateBinary(), name}, po);
    ASSERT_EQ(r.status, 0) << r.err;
    reference[name] = r.out;
  }

  TempDir dir;
  for (const auto& [name, content] : files) writeFile(dir.file(name), content);
  ProcessOptions po;
  po.cwd = dir.path();
  po.env["TMP"] = dir.path();
  int completed = 0;
  int refused = 0;
  for (int round = 0; round < 4; ++round) {
    auto first = std::async(std::launch::async, [&] { return runProcess({placedateBinary(), "north.ged"}, po); });
    std::this_thread::sleep_for(std::chrono::milliseconds(c.delayMs));
    auto second = std::async(std::launch::async, [&] { return runProcess({placedateBinary(), c.second}, po); });
    const ProcessResult results[2] = {first.get(), second.get()};
    const std::string names[2] = {"north.ged", c.second};
    int succeeded = 0;
    for (int i = 0; i < 2; ++i) {
      const ProcessResult& r = results[i];
      if (r.status == 0) {
        ++succeeded;
        EXPECT_EQ(r.out, reference[names[i]]) << "round " << round << ", run " << i;
      } else {
        EXPECT_EQ(r.status, 255) << r.err;
        EXPECT_EQ(r.out, "") << "round " << round << ", run " << i;
        EXPECT_EQ(r.err, kRefusal) << "round " << round << ", run " << i;
      }
    }
    EXPECT_GE(succeeded, 1) << "round " << round;
    refused += 2 - succeeded;
    completed += succeeded;
    for (const auto& [name, content] : files) EXPECT_EQ(readFile(dir.file(name)), content);
    // A run that refused never wrote into the work file of the one that ran.
    if (fileExists(dir.file("index.$$$"))) {
      EXPECT_EQ(readFile(dir.file("index.$$$")), "");
    }
  }
  EXPECT_GE(completed, 4);
  RecordProperty("refused", refused);
}

INSTANTIATE_TEST_SUITE_P(Table, ConcurrentRuns,
                         ::testing::Values(PairCase{"same_file_at_once", "north.ged", 0},
                                           PairCase{"same_file_a_little_later", "north.ged", 30},
                                           PairCase{"other_file_at_once", "south.ged", 0},
                                           PairCase{"other_file_a_little_later", "south.ged", 30}),
                         [](const auto& info) { return std::string(info.param.name); });

// The first run is held in the middle of printing its report (its standard output is a
// pipe that is not read until the second run has ended), so it certainly holds the work
// file while the second starts: the second refuses, the first then finishes its report.
// The report is well beyond what the run can hold back: the pipe's buffer (which the
// run may widen to 1 MiB) and the blocks of its report writer (4 MiB).
TEST(ConcurrentRuns, ASecondRunWhileTheFirstPrintsRefusesAndTheFirstFinishes) {
  const std::string gedcom = people(30000, "North");
  TempDir alone;
  writeFile(alone.file("north.ged"), gedcom);
  ProcessOptions po;
  po.cwd = alone.path();
  po.env["TMP"] = alone.path();
  auto reference = runProcess({placedateBinary(), "north.ged"}, po);
  ASSERT_EQ(reference.status, 0) << reference.err;
  ASSERT_GT(reference.out.size(), 7u << 20);

  TempDir dir;
  writeFile(dir.file("north.ged"), gedcom);
  writeFile(dir.file("south.ged"), people(50, "South"));
  int pipeFds[2];
  ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
  pid_t first = startProgram(dir.path(), "north.ged", pipeFds[1]);
  ::close(pipeFds[1]);
  // The first bytes of the report: the first run is printing and will wait for the pipe.
  struct pollfd ready = {pipeFds[0], POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, 120000), 1);

  po.cwd = dir.path();
  po.env["TMP"] = dir.path();
  for (const char* second : {"north.ged", "south.ged"}) {
    auto r = runProcess({placedateBinary(), second}, po);
    EXPECT_EQ(r.status, 255) << second;
    EXPECT_EQ(r.out, "") << second;
    EXPECT_EQ(r.err, kRefusal) << second;
  }

  std::string out;
  char buf[65536];
  for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(first, &status, 0), first);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(out, reference.out);
  EXPECT_FALSE(fileExists(dir.file("index.$$$")));
}

}  // namespace
}  // namespace pd::test
