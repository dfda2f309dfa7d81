// Runs started at the same time in one directory: the work file keeps its name, so
// the second run refuses while the first holds it. No report is ever mixed.
#include <gtest/gtest.h>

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
  bool whileHeld = false;  // the second run starts once the first holds the work file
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
    bool firstRunning = false;
    if (c.whileHeld) {
      using namespace std::chrono_literals;
      while (!fileExists(dir.file("index.$$$")) && first.wait_for(0ms) != std::future_status::ready) {
        std::this_thread::sleep_for(1ms);
      }
      // The lock is taken as soon as the work file is created.
      std::this_thread::sleep_for(20ms);
      firstRunning = first.wait_for(0ms) != std::future_status::ready;
    }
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
    if (firstRunning) {
      EXPECT_EQ(results[1].status, 255) << "round " << round << ": the second run did not refuse";
    }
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
                                           PairCase{"other_file_a_little_later", "south.ged", 30},
                                           PairCase{"same_file_while_the_first_holds_the_work_file",
                                                    "north.ged", 0, true},
                                           PairCase{"other_file_while_the_first_holds_the_work_file",
                                                    "south.ged", 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pd::test
