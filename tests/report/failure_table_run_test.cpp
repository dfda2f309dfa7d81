// The run sequence, the work file and the report pages: every way a whole run can
// fail there, and what it leaves behind.
//
// Covered elsewhere and not repeated here:
// - an illegal option, -l without its argument, no file name after the options
//   (diagnostic, usage text, 255, no work file): command_line_test.cpp, UsageCases;
// - a work file that is a directory: command_line_test.cpp, WorkFileThatCannotBeCreated;
// - a second run while the first holds the work file: command_line_test.cpp;
// - "Sort failed.\n" / "error %d = %s\n": not reachable, the sort ends the run itself on
//   every failure (its messages are in failure_table_sort_test.cpp).
#include <cerrno>

#include "report/failure_table.h"

namespace pd::test::failures {
namespace {

using platform::Op;

const std::string kWorkFileWrite = "Unable to write temporary index file index.$$$\n";
const std::vector<std::string> kIndexAndWork = {"family.gdi", "family.gdm", "family.gdr", "index.$$$"};

class RunFailures : public ::testing::TestWithParam<Row> {};

TEST_P(RunFailures, MessageStatusAndWhatIsLeft) { checkRow(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Table, RunFailures,
    ::testing::Values(
        Row{.name = "work_file_cannot_be_created",
            .arrange = fault(Op::Open, EACCES, "index.$$$"),
            .out = exact(""),
            .err = exact("Unable to open temporary index file. Aborting\n")},
        Row{.name = "work_file_lock_refused",
            .arrange = fault(Op::Lock, EAGAIN, "index.$$$"),
            .out = exact(""),
            .err = exact("Temporary index file index.$$$ is in use by another run in this directory. "
                         "Aborting\n"),
            .left = {"index.$$$"}},
        Row{.name = "work_file_write_fails",
            .arrange = fault(Op::Write, ENOSPC, "index.$$$"),
            .out = exact(""),
            // The first event line goes straight through to the file.
            .err = exact(kIndexing + kWorkFileWrite + "Error = 28  No space left on device\n"),
            .left = kIndexAndWork},
        Row{.name = "work_file_flush_fails",
            .arrange = fault(Op::Flush, EIO, "index.$$$"),
            .out = exact(""),
            .err = exact(kIndexing + "processed 3 rins\n" + kWorkFileWrite +
                         "Error = 5  Input/output error\n"),
            .left = kIndexAndWork},
        // The report never reads the work file back: with several runs the sort's last
        // merge hands its lines on as one run's lines are. Opens of the work file: 1 by
        // the run sequence, 2 the sort's input; a further open or read that would fail
        // is not made, and the report is whole.
        Row{.name = "sorted_work_file_cannot_be_reopened",
            .arrange = fault(Op::Open, EACCES, "index.$$$", 2),
            .out = cleanReport(),
            .err = exact(kSeveralRunsRun),
            .status = 0,
            .left = {"family.gdi", "family.gdm", "family.gdr"},
            .gedcom = severalRunsGedcom(),
            .atStart = smallestSortMemory},
        // Reads of the work file: 1 and 2 the sort's (its lines, then the end).
        Row{.name = "sorted_work_file_read_fails",
            .arrange = fault(Op::Read, EIO, "index.$$$", 2),
            .out = cleanReport(),
            .err = exact(kSeveralRunsRun),
            .status = 0,
            .left = {"family.gdi", "family.gdm", "family.gdr"},
            .gedcom = severalRunsGedcom(),
            .atStart = smallestSortMemory}),
    [](const auto& info) { return std::string(info.param.name); });

// Standard output that cannot take the report: the real program with its output on a
// full device, small reports (one buffer) and long ones (written while the lines come).
struct FullOutputCase {
  const char* name;
  int people;
};
void PrintTo(const FullOutputCase& c, std::ostream* os) { *os << c.name; }

class FullStandardOutput : public ::testing::TestWithParam<FullOutputCase> {};

std::string manyPeople(int n) {
  std::string s = "0 HEAD\n";
  for (int i = 1; i <= n; ++i) {
    s += "0 @I" + std::to_string(i) + "@ INDI\n1 NAME Given /Name" + std::to_string(i) +
         "/\n1 BIRT\n2 DATE " + std::to_string(1800 + i % 200) + "\n2 PLAC Town" + std::to_string(i % 37) +
         "\n";
  }
  return s + "0 TRLR\n";
}

TEST_P(FullStandardOutput, IsAFailureWithItsMessage) {
  TempDir dir;
  const std::string gedcom = manyPeople(GetParam().people);
  writeFile(dir.file("family.ged"), gedcom);
  ProcessOptions po;
  po.cwd = dir.path();
  po.stdoutPath = "/dev/full";
  po.env["TMP"] = dir.path();
  auto r = runProcess({placedateBinary(), "family.ged"}, po);
  EXPECT_EQ(r.status, 255);
  const std::string tail = "Unable to write the report to standard output\nError = 28  No space left on device\n";
  ASSERT_GE(r.err.size(), tail.size()) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
  EXPECT_EQ(r.err.find("Sorting index file\n"), r.err.size() - tail.size() - 19) << r.err;
  // The index is complete and the work file stays, as after any early end.
  EXPECT_EQ(listNames(dir.path()),
            (std::vector<std::string>{"family.gdi", "family.gdm", "family.gdr", "family.ged", "index.$$$"}));
  EXPECT_EQ(readFile(dir.file("family.ged")), gedcom);
  // The next run to a working output prints the whole report.
  po.stdoutPath.clear();
  auto next = runProcess({placedateBinary(), "family.ged"}, po);
  EXPECT_EQ(next.status, 0) << next.err;
  // Three event lines for each person (birth, and death and marriage without place or
  // date); 50 on the first page, then 53 a page with two header lines each.
  const long lines = 3L * GetParam().people;
  const long laterPages = lines > 50 ? (lines - 50 + 52) / 53 : 0;
  EXPECT_EQ(std::count(next.out.begin(), next.out.end(), '\n'), 5 + lines + 2 * laterPages);
}

INSTANTIATE_TEST_SUITE_P(Table, FullStandardOutput,
                         ::testing::Values(FullOutputCase{"one_page", 3}, FullOutputCase{"many_pages", 3000}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pd::test::failures
