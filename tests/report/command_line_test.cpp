// The whole program as a process: usage, option errors, file arguments, work file.
#include <gtest/gtest.h>


#include "support/test_support.h"

namespace pd::test {
namespace {

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  // The number of lines the usage text is expected to show: 55 unless an -l was read before the
  // error.
  int lines;
  // The message without the program's path, which the test puts in front; empty means that nothing
  // at all may reach stderr.
  std::string err;
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class UsageCases : public ::testing::TestWithParam<UsageCase> {};

// Each case runs in a new, empty directory, so an index.$$$ found afterwards could only come from
// this run.
TEST_P(UsageCases, PrintUsageFailAndLeaveNoWorkFile) {
  const auto& c = GetParam();
  TempDir dir;
  std::vector<std::string> argv = {placedateBinary()};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  ProcessOptions po;
  po.cwd = dir.path();
  auto r = runProcess(argv, po);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, usageText(placedateBinary(), c.lines));
  std::string err = c.err;
  if (!err.empty()) err = placedateBinary() + err;
  EXPECT_EQ(r.err, err);
  EXPECT_FALSE(fileExists(dir.file("index.$$$")));
}

// Options take effect in order: "-l 30" is read before -x fails, so the usage shows 30. The "-7"
// after -l is its argument, not an option, and is shown as given.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, UsageCases,
    ::testing::Values(UsageCase{"NoArguments", {}, 55, ""},
                      UsageCase{"OnlyOptions", {"-M", "-a"}, 55, ""},
                      UsageCase{"IllegalOption", {"-x", "file.ged"}, 55, ": illegal option -- x\n"},
                      UsageCase{"EarlierLinesShown", {"-l", "30", "-x", "file.ged"}, 30,
                                ": illegal option -- x\n"},
                      UsageCase{"MissingArgument", {"-l"}, 55, ": option requires an argument -- l\n"},
                      UsageCase{"NegativeLinesShown", {"-l", "-7", "-q"}, -7, ": illegal option -- q\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The work file's message must be the only one, although file.ged does not exist here either.
TEST(CommandLine, WorkFileThatCannotBeCreated) {
  TempDir dir;
  makeDirectory(dir.file("index.$$$"));  // a directory where the work file goes
  ProcessOptions po;
  po.cwd = dir.path();
  auto r = runProcess({placedateBinary(), "file.ged"}, po);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Unable to open temporary index file. Aborting\n");
}

}  // namespace
}  // namespace pd::test

namespace pd::test {
namespace {

TEST(CommandLine, SecondRunInTheSameDirectoryRefusesWhileTheFirstHoldsTheWorkFile) {
  TempDir dir;
  // Hold the lock as a running program would.
  auto holder = platform::File::open(dir.file("index.$$$").c_str(), "a");
  ASSERT_TRUE(holder);
  ASSERT_EQ(holder->tryLock(), 0);
  // This text reveals a second run that empties or rewrites the file before it notices the lock:
  // the last check would then fail.
  writeFile(dir.file("index.$$$"), "line of the first run\n");
  ProcessOptions po;
  po.cwd = dir.path();
  auto r = runProcess({placedateBinary(), "file.ged"}, po);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "Temporary index file index.$$$ is in use by another run in this directory. Aborting\n");
  EXPECT_EQ(readFile(dir.file("index.$$$")), "line of the first run\n");  // untouched
}

}  // namespace
}  // namespace pd::test
