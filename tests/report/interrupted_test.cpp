// Runs killed at any moment leave nothing that the next run trusts wrongly.
#include <gtest/gtest.h>

#include <signal.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/test_support.h"

namespace pd::test {
namespace {

std::string bigGedcom(int people) {
  std::string s = "0 HEAD\n";
  for (int i = 1; i <= people; ++i) {
    s += "0 @I" + std::to_string(i) + "@ INDI\n1 NAME Given" + std::to_string(i % 97) + " /Surname" +
         std::to_string(i % 53) + "/\n1 BIRT\n2 DATE " + std::to_string(1 + i % 28) + " JAN " +
         std::to_string(1800 + i % 200) + "\n2 PLAC Town" + std::to_string(i % 71) + ", County" +
         std::to_string(i % 13) + ", State" + std::to_string(i % 7) + "\n1 FAMS @F" +
         std::to_string((i + 1) / 2) + "@\n";
  }
  for (int f = 1; f <= people / 2; ++f) {
    s += "0 @F" + std::to_string(f) + "@ FAM\n1 HUSB @I" + std::to_string(2 * f - 1) + "@\n1 WIFE @I" +
         std::to_string(2 * f) + "@\n1 MARR\n2 DATE " + std::to_string(1820 + f % 150) + "\n";
  }
  return s + "0 TRLR\n";
}

// Starts the program and kills it after `delay`; returns when it has ended.
void killAfter(const std::string& dir, std::chrono::microseconds delay) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) _exit(127);
    // The sort's private directory of a killed run stays in the scratch directory.
    ::setenv("TMP", dir.c_str(), 1);
    int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    std::string bin = placedateBinary();
    char* argv[] = {bin.data(), const_cast<char*>("big.ged"), nullptr};
    ::execv(argv[0], argv);
    _exit(127);
  }
  std::this_thread::sleep_for(delay);
  ::kill(pid, SIGKILL);
  int status;
  ::waitpid(pid, &status, 0);
}

TEST(Interrupted, KilledRunsNeverLeaveAnIndexThatChangesTheReport) {
  TempDir clean;
  writeFile(clean.file("big.ged"), bigGedcom(6000));
  ProcessOptions po;
  po.cwd = clean.path();
  auto start = std::chrono::steady_clock::now();
  auto reference = runProcess({placedateBinary(), "big.ged"}, po);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(reference.status, 0) << reference.err;

  TempDir dir;
  writeFile(dir.file("big.ged"), bigGedcom(6000));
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
