// The whole program in-process under injected faults: one row per way a run can fail
// (or only complain and go on). Each row states what the user sees (standard output,
// standard error, exit status) and what the run leaves in its directory; the check
// then also makes sure that the GEDCOM file is untouched, that no temporary directory
// is left behind, and that the next run, once the fault is gone, prints exactly the
// report of a clean run (so nothing left behind is trusted wrongly).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "fsort/fsort_internal.h"
#include "report/run_helpers.h"

namespace pd::test::failures {

// Three individuals and one family, each with places and dates.
inline const std::string kFamily =
    "0 HEAD\n"
    "1 CHAR ASCII\n"
    "0 @I1@ INDI\n"
    "1 NAME John Paul /Smith/\n"
    "1 BIRT\n"
    "2 DATE 12 JAN 1900\n"
    "2 PLAC Boston, Suffolk, Massachusetts\n"
    "1 DEAT\n"
    "2 DATE 3 MAR 1970\n"
    "2 PLAC Salem, Essex, Massachusetts\n"
    "1 FAMS @F1@\n"
    "0 @I2@ INDI\n"
    "1 NAME Mary /Jones/\n"
    "1 BIRT\n"
    "2 DATE 1902\n"
    "2 PLAC Concord, Middlesex, Massachusetts\n"
    "1 FAMS @F1@\n"
    "0 @I3@ INDI\n"
    "1 NAME Ann /Smith/\n"
    "1 BIRT\n"
    "2 DATE 5 JUN 1925\n"
    "2 PLAC Boston, Suffolk, Massachusetts\n"
    "1 FAMC @F1@\n"
    "0 @F1@ FAM\n"
    "1 HUSB @I1@\n"
    "1 WIFE @I2@\n"
    "1 CHIL @I3@\n"
    "1 MARR\n"
    "2 DATE 1 JUN 1924\n"
    "2 PLAC Boston, Suffolk, Massachusetts\n"
    "0 TRLR\n";

inline const std::string kIndexing = "Indexing family.ged file\n";
// The messages of a complete run of the fixture (captured standard error is no
// terminal, so it holds no progress text).
inline const std::string kFamilyRun = kIndexing + "processed 3 rins\nSorting index file\n";

// Individuals (80 unless told), each with a birth and a death line and an empty
// marriage line: 240 event lines, more than one run of the sort's smallest memory plan
// holds (200 lines), so that with smallestSortMemory the sort writes two runs and
// merges them; 150 give 450 lines, three runs.
inline std::string severalRunsGedcom(int people = 80) {
  std::string ged = "0 HEAD\n1 CHAR ASCII\n";
  for (int i = 1; i <= people; ++i) {
    const std::string n = std::to_string(i);
    ged += "0 @I" + n + "@ INDI\n1 NAME Person" + n + " /Name" + std::to_string(i % 7) + "/\n" +
           "1 BIRT\n2 DATE " + std::to_string(i % 28 + 1) + " JAN 1900\n2 PLAC Town" + std::to_string(i % 5) +
           ", Suffolk, Massachusetts\n1 DEAT\n2 DATE 1970\n2 PLAC Salem, Essex, Massachusetts\n";
  }
  return ged + "0 TRLR\n";
}
inline const std::string kSeveralRunsRun = kIndexing + "processed 80 rins\nSorting index file\n";
inline const std::string kThreeRunsRun = kIndexing + "processed 150 rins\nSorting index file\n";
// The sort's memory plan at its smallest: a run holds 200 lines.
inline void smallestSortMemory() { fsort::state().startLines = fsort::kMinLines; }

// An expected text: exact, or (with regex) an ECMAScript pattern in which "{tmp}"
// stands for the directory of the sort's temporary files. Patterns are used only for
// short texts (addresses of the heap report, random directory names).
struct Expect {
  std::string text;
  bool regex = false;
  bool cleanReport = false;  // exactly the report of a clean run
};
inline Expect exact(std::string s) { return {std::move(s), false}; }
inline Expect like(std::string pattern) { return {std::move(pattern), true}; }
inline Expect cleanReport() { return {"", false, true}; }
// A literal text inside a pattern.
inline std::string lit(const std::string& s) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(s, special, R"(\$&)");
}

inline ::testing::AssertionResult matches(const std::string& actual, const Expect& e,
                                          const std::string& tmp) {
  if (!e.regex) {
    if (actual == e.text) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "actual:\n" << ::testing::PrintToString(actual)
                                         << "\nexpected:\n" << ::testing::PrintToString(e.text);
  }
  std::string pattern = e.text;
  for (std::size_t at; (at = pattern.find("{tmp}")) != std::string::npos;) {
    pattern.replace(at, 5, lit(tmp));
  }
  if (std::regex_match(actual, std::regex(pattern))) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "actual:\n" << ::testing::PrintToString(actual)
                                       << "\ndoes not match:\n" << pattern;
}

// A scratch directory for one run: the GEDCOM file, and "tmp" for the sort's
// temporary files (TMP points there).
struct Scratch {
  TempDir dir;
  std::string path() const { return dir.path(); }
  std::string file(const std::string& name) const { return dir.file(name); }
  std::string tmp() const { return dir.file("tmp"); }
};

using Step = std::function<void(const Scratch&)>;

struct Row {
  const char* name;
  Step arrange = nullptr;    // files to change and faults to inject
  Expect out;                // standard output
  Expect err;                // standard error
  int status = 255;
  // Names left in the directory besides the GEDCOM file and "tmp".
  std::vector<std::string> left = {};
  bool gedcomGone = false;   // the row removes the GEDCOM file
  std::vector<std::string> args = {"family.ged"};
  std::string gedcom = kFamily;
  Step repair = nullptr;     // what the user must mend before the next run
  bool prebuilt = false;     // a clean run has indexed the file before the row's run
  bool tmpKept = false;      // the row expects the sort's directory to stay in "tmp"
  const char* tmpValue = nullptr;  // TMP for the row's run (default: the scratch "tmp")
  // Called when the row's run starts, its module state fresh (e.g. smallestSortMemory).
  std::function<void()> atStart = nullptr;
};
inline void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

// The clean run of a row's input in a directory of its own.
inline RunResult cleanRun(const Row& row) {
  Scratch s;
  writeFile(s.file("family.ged"), row.gedcom);
  makeDirectory(s.tmp());
  return runInProcess(s.path(), row.args, {.tmp = s.tmp()});
}

inline void checkRow(const Row& row) {
  const RunResult reference = cleanRun(row);
  ASSERT_EQ(reference.status, 0) << reference.err;

  Scratch s;
  writeFile(s.file("family.ged"), row.gedcom);
  makeDirectory(s.tmp());
  if (row.prebuilt) {
    RunResult first = runInProcess(s.path(), row.args, {.tmp = s.tmp()});
    ASSERT_EQ(first.status, 0) << first.err;
  }
  FaultScope faults;
  if (row.arrange) row.arrange(s);
  const RunResult r = runInProcess(s.path(), row.args,
                                   {.tmp = row.tmpValue ? std::string(row.tmpValue) : s.tmp(),
                                    .beforeStart = row.atStart});
  EXPECT_EQ(r.status, row.status);
  if (row.out.cleanReport) {
    EXPECT_EQ(r.out, reference.out) << "the report is not the clean run's";
  } else {
    EXPECT_TRUE(matches(r.out, row.out, s.tmp())) << "standard output";
  }
  EXPECT_TRUE(matches(r.err, row.err, s.tmp())) << "standard error";

  std::vector<std::string> left = row.left;
  if (!row.gedcomGone) left.push_back("family.ged");
  left.push_back("tmp");
  std::sort(left.begin(), left.end());
  EXPECT_EQ(listNames(s.path()), left) << "left in the directory";
  if (!row.tmpKept) {
    EXPECT_EQ(listNames(s.tmp()), std::vector<std::string>{}) << "left in the temporary directory";
  }
  if (std::filesystem::is_regular_file(s.file("family.ged"))) {
    EXPECT_EQ(readFile(s.file("family.ged")), row.gedcom) << "the GEDCOM file was changed";
  }

  // Once the fault is gone (and what the row damaged is mended), the next run prints
  // the clean report: nothing left behind was reused wrongly.
  if (row.repair) row.repair(s);
  const RunResult next = runInProcess(s.path(), row.args, {.tmp = s.tmp()});
  EXPECT_EQ(next.status, 0) << next.out << next.err;
  EXPECT_EQ(next.out, reference.out) << "the next run's report";
}

// Faults through the platform layer.
inline Step fault(platform::Op op, int err, std::string path, int skip = 0, int count = 1) {
  return [=](const Scratch&) { platform::injectFault(op, err, path, skip, count); };
}

}  // namespace pd::test::failures
