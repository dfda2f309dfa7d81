// The external sort of the work file, seen from the whole run: every way it can fail
// or complain, the message and status, and that its temporary directory never stays.
//
// The module's own tables (tests/fsort/sort_failure_test.cpp, tmp_files_test.cpp,
// merge_test.cpp) cover the same messages on sortFile directly, the merge passes of
// inputs of several runs, and the integrity checks: "failed sanity test 4 in buf %d\n"
// (StringGuardTest, IntegrityTest) ends the run; checks 1 and 3 and "strPtrs modified"
// only print (IntegrityTest). Those need the sort's buffers damaged from inside and
// are not reachable from a whole run.
#include <cerrno>

#include "report/failure_table.h"

namespace pd::test::failures {
namespace {

using platform::Op;

const std::vector<std::string> kIndexFiles = {"family.gdi", "family.gdm", "family.gdr"};
const std::vector<std::string> kIndexAndWork = {"family.gdi", "family.gdm", "family.gdr", "index.$$$"};
const std::string kRunFile = "{tmp}/fsort[A-Za-z0-9]{6}/S0\\.TMP";
const std::string kPrivate = "{tmp}/fsort[A-Za-z0-9]{6}";

std::string errorLine(int err) {
  return "Error = " + std::to_string(err) + "  " + platform::errorText(err) + "\n";
}
// The messages of the run up to the sort, then the sort's, as a pattern.
std::string sortSays(const std::string& pattern) { return lit(kFamilyRun) + pattern; }
const std::string kDefaultingRest =
    "Tmp files normally go in " + platform::systemTempDirectory() + "\n"
    "or as specified by TMP or TEMP environmental variables\n"
    "Defaulting to current directory\n";
std::string defaulting(const std::string& tmp) {
  return "Can't access tmp directory \"" + tmp + "\"\n" + kDefaultingRest;
}

// Allocations refused from the sort's first one on. Where that is in the run depends on
// the stages before it, so it is found by refusing from ever later allocations until the
// run gets as far as the sort.
int firstSortAllocation() {
  static int first = -1;
  if (first >= 0) return first;
  int low = 0, high = 64;  // the run reaches the sort when refusals start at `high`
  while (low < high) {
    int mid = (low + high) / 2;
    Scratch s;
    writeFile(s.file("family.ged"), kFamily);
    makeDirectory(s.tmp());
    platform::injectFault(Op::Alloc, ENOMEM, "", mid, -1);
    RunResult r = runInProcess(s.path(), {"family.ged"}, {.tmp = s.tmp()});
    if (r.err.find("Sorting index file\n") != std::string::npos) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  return first = low;
}

Step refuseSortAllocations(int after) {
  return [after](const Scratch&) {
    int from = firstSortAllocation() + after;
    platform::injectFault(Op::Alloc, ENOMEM, "", from, -1);
  };
}

class SortFailures : public ::testing::TestWithParam<Row> {};

TEST_P(SortFailures, MessageStatusAndWhatIsLeft) { checkRow(GetParam()); }

// A work file that fits in memory is sorted there and printed from there: it is read
// once, and no run file or sorted work file is written.
INSTANTIATE_TEST_SUITE_P(
    Files, SortFailures,
    ::testing::Values(
        // Opens of the work file: 1 by the run sequence, 2 the sort's input.
        Row{.name = "input_cannot_be_opened",
            .arrange = fault(Op::Open, EACCES, "index.$$$", 1),
            .out = exact(""),
            .err = like(sortSays(lit("Unable to open index.$$$\n" + errorLine(EACCES)))),
            .left = kIndexAndWork},
        Row{.name = "input_read_fails",
            .arrange = fault(Op::Read, EIO, "index.$$$"),
            .out = exact(""),
            .err = like(sortSays(lit("Unable to read index.$$$\n" + errorLine(EIO)))),
            .left = kIndexAndWork},
        // Without its private directory the sort does not start: it names the first run file.
        // Refused in the temporary directory and in the current one.
        Row{.name = "private_directory_refused",
            .arrange = fault(Op::MakeTempDir, EACCES, "fsort", 0, -1),
            .out = exact(""),
            .err = like(sortSays(lit("Can't access tmp directory \"") + "{tmp}" + lit("\"\n" + kDefaultingRest) +
                                 "Unable to open S0\\.TMP\n" + lit(errorLine(EACCES)))),
            .left = kIndexAndWork}),
    [](const auto& info) { return std::string(info.param.name); });

// A work file of several runs: all but the last are written to run files, and those
// files and the last run, kept in memory, are merged into the report in one pass. With
// two runs that is run file 0 and run 1; with three, run files 0 and 1 and run 2.
Row severalRuns(Row row) {
  row.gedcom = severalRunsGedcom();
  row.atStart = smallestSortMemory;
  return row;
}
Row threeRuns(Row row) {
  row.gedcom = severalRunsGedcom(150);
  row.atStart = smallestSortMemory;
  return row;
}
std::string severalRunsSay(const std::string& pattern) { return lit(kSeveralRunsRun) + pattern; }
std::string threeRunsSay(const std::string& pattern) { return lit(kThreeRunsRun) + pattern; }
// The second run file, which the merge into the report reads with three runs.
const std::string kSecondRunFile = "{tmp}/fsort[A-Za-z0-9]{6}/S1\\.TMP";
// A failing read in the last merge comes after part of the report.
const std::string kPartOfTheReport = lit(reportHeading() + columnHeader()) + "[\\s\\S]*";

INSTANTIATE_TEST_SUITE_P(
    SeveralRuns, SortFailures,
    ::testing::Values(
        severalRuns(Row{.name = "run_file_cannot_be_opened",
                        .arrange = fault(Op::Open, EACCES, "S0.TMP"),
                        .out = exact(""),
                        .err = like(severalRunsSay("Unable to open " + kRunFile + "\n" + lit(errorLine(EACCES)))),
                        .left = kIndexAndWork}),
        severalRuns(Row{.name = "run_file_write_fails",
                        .arrange = fault(Op::Write, ENOSPC, "S0.TMP"),
                        .out = exact(""),
                        .err = like(severalRunsSay("Unable to write " + kRunFile + "\n" + lit(errorLine(ENOSPC)))),
                        .left = kIndexAndWork}),
        severalRuns(Row{.name = "run_file_close_fails",
                        .arrange = fault(Op::Close, EIO, "S0.TMP"),
                        .out = exact(""),
                        .err = like(severalRunsSay("Unable to write " + kRunFile + "\n" + lit(errorLine(EIO)))),
                        .left = kIndexAndWork}),
        // Opens of a run file: 1 to write it, 2 to merge it.
        severalRuns(Row{.name = "run_file_cannot_be_reopened",
                        .arrange = fault(Op::Open, EIO, "S0.TMP", 1),
                        .out = exact(""),
                        .err = like(severalRunsSay("Unable to open " + kRunFile + "\n" + lit(errorLine(EIO)))),
                        .left = kIndexAndWork}),
        // With three runs, runs 0 and 1 are read in the merge into the report.
        threeRuns(Row{.name = "second_run_file_cannot_be_reopened",
                      .arrange = fault(Op::Open, EIO, "S1.TMP", 1),
                      .out = exact(""),
                      .err = like(threeRunsSay("Unable to open " + kSecondRunFile + "\n" + lit(errorLine(EIO)))),
                      .left = kIndexAndWork}),
        threeRuns(Row{.name = "second_run_file_read_fails",
                      .arrange = fault(Op::Read, EIO, "S1.TMP"),
                      .out = like(kPartOfTheReport),
                      .err = like(threeRunsSay("Unable to read " + kSecondRunFile + "\n" + lit(errorLine(EIO)))),
                      .left = kIndexAndWork}),
        // The last run stays in memory and goes into the merge from there: its run file
        // (S1 of two runs, S2 of three) is never opened, and no merge writes a file
        // (S2 of two runs, S3 of three), so faults on them are never met.
        severalRuns(Row{.name = "last_run_file_is_not_written",
                        .arrange = fault(Op::Open, ENOSPC, "S1.TMP", 0, -1),
                        .out = cleanReport(),
                        .err = exact(kSeveralRunsRun),
                        .status = 0,
                        .left = kIndexFiles}),
        threeRuns(Row{.name = "last_run_file_is_not_written_three_runs",
                      .arrange = fault(Op::Open, ENOSPC, "S2.TMP", 0, -1),
                      .out = cleanReport(),
                      .err = exact(kThreeRunsRun),
                      .status = 0,
                      .left = kIndexFiles}),
        severalRuns(Row{.name = "no_merge_file_is_written",
                        .arrange = fault(Op::Open, ENOSPC, "S2.TMP", 0, -1),
                        .out = cleanReport(),
                        .err = exact(kSeveralRunsRun),
                        .status = 0,
                        .left = kIndexFiles}),
        threeRuns(Row{.name = "no_merge_file_is_written_three_runs",
                      .arrange = fault(Op::Open, ENOSPC, "S3.TMP", 0, -1),
                      .out = cleanReport(),
                      .err = exact(kThreeRunsRun),
                      .status = 0,
                      .left = kIndexFiles}),
        // Opens of the work file: 1 by the run sequence, 2 the sort's input. The last
        // merge goes to the report, so the work file is never opened to be rewritten:
        // a third open that would fail is not made, for two runs or three.
        severalRuns(Row{.name = "output_cannot_be_opened",
                        .arrange = fault(Op::Open, ENOSPC, "index.$$$", 2),
                        .out = cleanReport(),
                        .err = exact(kSeveralRunsRun),
                        .status = 0,
                        .left = kIndexFiles}),
        threeRuns(Row{.name = "output_cannot_be_opened_three_runs",
                      .arrange = fault(Op::Open, ENOSPC, "index.$$$", 2),
                      .out = cleanReport(),
                      .err = exact(kThreeRunsRun),
                      .status = 0,
                      .left = kIndexFiles}),
        severalRuns(Row{.name = "run_file_removal_fails",
                        .arrange = fault(Op::Remove, EACCES, "S0.TMP"),
                        .out = cleanReport(),
                        .err = like(severalRunsSay("Unable to delete " + kRunFile + "\n" + lit(errorLine(EACCES)) +
                                                   "Unable to delete " + kPrivate + "\n" +
                                                   lit(errorLine(ENOTEMPTY)))),
                        .status = 0,
                        .left = kIndexFiles,
                        .tmpKept = true})),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Memory, SortFailures,
    ::testing::Values(
        Row{.name = "pointer_block_refused",
            .arrange = refuseSortAllocations(0),
            .out = exact(""),
            .err = like(sortSays("Unable to allocate pointer buf for [0-9]+ bytes, [0-9]+ lines\n" +
                                 lit(errorLine(ENOMEM))) +
                        "Heap dump from fsort line 973\nNear heap [0-9]+\n(  USED block at 0x[0-9a-f]+ of size "
                        "0X[0-9A-F]{4,}\n)*OK - (empty|end of) heap\n"),
            .left = kIndexAndWork},
        Row{.name = "first_line_buffer_refused",
            .arrange = refuseSortAllocations(1),
            .out = exact(""),
            .err = like(sortSays("Unable to allocate readBuf1 of [0-9]+ bytes" + lit(errorLine(ENOMEM)))),
            .left = kIndexAndWork},
        Row{.name = "second_line_buffer_refused",
            .arrange = refuseSortAllocations(2),
            .out = exact(""),
            .err = like(sortSays("Unable to allocate readBuf2 of [0-9]+ bytes" + lit(errorLine(ENOMEM)))),
            .left = kIndexAndWork},
        Row{.name = "every_string_buffer_refused",
            .arrange = refuseSortAllocations(3),
            .out = exact(""),
            .err = like(sortSays("Unable to allocate string buf of [0-9]+ bytes" + lit(errorLine(ENOMEM)))),
            .left = kIndexAndWork}),
    [](const auto& info) { return std::string(info.param.name); });

// Conditions that only print: the sort goes on and the report is whole.
INSTANTIATE_TEST_SUITE_P(
    GoesOn, SortFailures,
    ::testing::Values(
        Row{.name = "private_directory_removal_fails",
            .arrange = fault(Op::RemoveDir, EACCES, "fsort"),
            .out = cleanReport(),
            .err = like(sortSays("Unable to delete " + kPrivate + "\n" + lit(errorLine(EACCES)))),
            .status = 0,
            .left = kIndexFiles,
            .tmpKept = true},
        Row{.name = "temporary_directory_missing",
            .out = cleanReport(),
            .err = exact(kFamilyRun + defaulting("/no/such/directory")),
            .status = 0,
            .left = kIndexFiles,
            .tmpValue = "/no/such/directory"},
        // A temporary directory that is a file, or that takes no directory of ours, is
        // no better than a missing one.
        Row{.name = "temporary_directory_is_a_file",
            .arrange = [](const Scratch& s) { writeFile(s.file("notadir"), "x"); },
            .out = cleanReport(),
            .err = exact(kFamilyRun + defaulting("notadir")),
            .status = 0,
            .left = {"family.gdi", "family.gdm", "family.gdr", "notadir"},
            .tmpValue = "notadir"},
        Row{.name = "temporary_directory_takes_nothing",
            .arrange = fault(Op::MakeTempDir, EACCES, "tmp/fsort"),
            .out = cleanReport(),
            .err = like(lit(kFamilyRun) + lit("Can't access tmp directory \"") + "{tmp}" +
                        lit("\"\n" + kDefaultingRest)),
            .status = 0,
            .left = kIndexFiles}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pd::test::failures
