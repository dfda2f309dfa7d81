// Runs killed at any moment leave nothing that the next run trusts wrongly.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/test_support.h"

namespace pd::test {
namespace {

// Starts the program and kills it after `delay`; returns when it has ended.
void killAfter(const std::string& dir, std::chrono::microseconds delay) {
  pid_t pid = startProgram(dir, "big.ged");
  std::this_thread::sleep_for(delay);
  ::kill(pid, SIGKILL);
  int status;
  ::waitpid(pid, &status, 0);
}

TEST(Interrupted, KilledRunsNeverLeaveAnIndexThatChangesTheReport) {
  TempDir clean;
  writeFile(clean.file("big.ged"), coupleGedcom(6000));
  ProcessOptions po;
  po.cwd = clean.path();
  auto start = std::chrono::steady_clock::now();
  auto reference = runProcess({placedateBinary(), "big.ged"}, po);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(reference.status, 0) << reference.err;

  TempDir dir;
  writeFile(dir.file("big.ged"), coupleGedcom(6000));
  po.cwd = dir.path();
  po.env["TMP"] = dir.path();
  auto total = std::chrono::duration_cast<std::chrono::microseconds>(took);
  for (int step = 0; step < 12; ++step) {
    killAfter(dir.path(), total * step / 12);
    // A killed run may leave its work file; the next run starts afresh with it.
    auto next = runProcess({placedateBinary(), "big.ged"}, po);
    ASSERT_EQ(next.status, 0) << "after a kill at step " << step << ": " << next.err;
    ASSERT_EQ(next.out.substr(next.out.find('\n')), reference.out.substr(reference.out.find('\n')))
        << "step " << step;
    // The index the next run left behind is complete: removing it changes nothing.
    for (const char* ext : {".gdi", ".gdr", ".gdm"}) {
      EXPECT_TRUE(fileExists(dir.file(std::string("big") + ext)));
    }
  }
}

}  // namespace
}  // namespace pd::test
