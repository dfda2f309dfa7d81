// The program itself given a quoted wildcard (one the shell left as typed).
#include <gtest/gtest.h>


#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"

namespace pd::test {
namespace {

// One individual with one dated and placed birth, so a run prints a single event line and counts
// one rin.
const char* kGedcom =
    "0 HEAD\n"
    "0 @I1@ INDI\n"
    "1 NAME John /Smith/\n"
    "1 BIRT\n"
    "2 DATE 12 JAN 1900\n"
    "2 PLAC Boston, Suffolk, Massachusetts\n"
    "0 TRLR\n";

// Expansion drops the pattern, which leaves argv with the program name alone. runSequence then
// prints the usage on standard output and exits with -1, seen here as -1 & 0xFF = 255.
TEST(DosWldProgram, PatternMatchingNothingLeavesNoFileArgument) {
  TempDir dir;
  writeFile(dir.file("notes.txt"), "notes\n");
  ProcessOptions po;
  po.cwd = dir.path();
  auto r = runProcess({placedateBinary(), "*.ged"}, po);
  EXPECT_EQ(r.status, 255);
  // The line comes twice because dosWld goes over the arguments once to count and once to store.
  EXPECT_EQ(r.err, "Can't find a file or directory named \"*.ged\"\n"
                   "Can't find a file or directory named \"*.ged\"\n");
  EXPECT_EQ(r.out, usageText(placedateBinary()));
  // The usage exit comes before the work file is opened, so none may appear.
  EXPECT_FALSE(fileExists(dir.file("index.$$$")));
}

// Names sort by byte value, so 'A' (65) comes before 'f' (102) although family.ged is written
// first.
TEST(DosWldProgram, MatchingFilesAreIndexedInSortedOrder) {
  TempDir dir;
  writeFile(dir.file("family.ged"), kGedcom);
  writeFile(dir.file("ANCEST.GED"), kGedcom);
  writeFile(dir.file("notes.txt"), "notes\n");
  ProcessOptions po;
  po.cwd = dir.path();
  auto r = runProcess({placedateBinary(), "-r", "*.ged"}, po);
  auto first = r.err.find("Indexing ANCEST.GED file\n");
  auto second = r.err.find("Indexing family.ged file\n");
  ASSERT_NE(first, std::string::npos) << r.err;
  ASSERT_NE(second, std::string::npos) << r.err;
  EXPECT_LT(first, second);
  EXPECT_EQ(r.err.find("Can't find"), std::string::npos);
  EXPECT_EQ(r.err.find("notes.txt"), std::string::npos);
}

// With -r the first run removes its index files, so the second starts from the same directory and
// the two outputs can be compared whole.
TEST(DosWldProgram, QuotedPatternBehavesAsTheShellsExpansion) {
  TempDir dir;
  writeFile(dir.file("family.ged"), kGedcom);
  writeFile(dir.file("ANCEST.GED"), kGedcom);
  ProcessOptions po;
  po.cwd = dir.path();
  auto quoted = runProcess({placedateBinary(), "-r", "*.ged"}, po);
  auto expanded = runProcess({placedateBinary(), "-r", "ANCEST.GED", "family.ged"}, po);
  EXPECT_EQ(quoted.status, expanded.status);
  EXPECT_EQ(quoted.err, expanded.err);
  EXPECT_EQ(quoted.out, expanded.out);
}

// The messages of a complete run over one GEDCOM file of one individual.
std::string oneFileRun(const std::string& name) {
  // The text is compared exactly, so a message added to runSequence for a normal run has to be
  // added here too.
  return "Indexing " + name + " file\nprocessed 1 rins\nSorting index file\n";
}

const std::string kLongGedcomName = "smith_" + std::string(110, 'x') + ".ged";  // 120 characters

struct RepeatCase {
  const char* name;
  std::vector<std::string> gedcomFiles;  // written with kGedcom
  std::vector<std::string> directories;  // made beside them
  std::string pattern;
  std::string err;                       // standard error
  std::vector<std::string> left;         // the directory after every run, sorted
};

void PrintTo(const RepeatCase& c, std::ostream* os) { *os << c.name; }

class Repeat : public ::testing::TestWithParam<RepeatCase> {};

// Each case runs twice in one directory: the second run finds the index files the first
// wrote, and every run prints the report of the GEDCOM file named directly.
TEST_P(Repeat, EveryRunReportsTheGedcomFileAlone) {
  const auto& c = GetParam();
  TempDir reference;
  writeFile(reference.file("ref.ged"), kGedcom);
  ProcessOptions referenceOptions;
  referenceOptions.cwd = reference.path();
  // The reference lives in its own directory under another name, so the comparison also requires
  // that the report does not depend on the file name.
  const auto expected = runProcess({placedateBinary(), "ref.ged"}, referenceOptions);
  ASSERT_EQ(expected.status, 0) << expected.err;
  // Without this check an empty reference report would let the comparisons below pass on empty
  // output.
  ASSERT_NE(expected.out.find(eventLine(" Massachusetts, Suffolk,Boston", "1900 JAN 12", 'B', "Smith John", 1) + "\n"),
            std::string::npos) << expected.out;

  TempDir dir;
  for (const auto& f : c.gedcomFiles) writeFile(dir.file(f), kGedcom);
  for (const auto& d : c.directories) makeDirectory(dir.file(d));
  ProcessOptions po;
  po.cwd = dir.path();
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run) + ": placedate '" + c.pattern + "'");
    auto r = runProcess({placedateBinary(), c.pattern}, po);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, expected.out);
    // The list holds no index.$$$, so this also checks that a finished run leaves no work file.
    EXPECT_EQ(listNames(dir.path()), c.left);
  }
}

// In the second run "smith*" also matches smith.gdi, smith.gdm and smith.gdr; taking one as a
// GEDCOM file would add an "Indexing" line and fail the comparison of standard error. In the long
// name, substr(0, 116) cuts the four characters of ".ged" off the 120, leaving the stem that the
// index files share.
INSTANTIATE_TEST_SUITE_P(
    DosWldProgram, Repeat,
    ::testing::Values(
        RepeatCase{"IndexFilesOfTheFirstRunPassedOver", {"smith.ged"}, {}, "smith*",
                   oneFileRun("smith.ged"), {"smith.gdi", "smith.gdm", "smith.gdr", "smith.ged"}},
        RepeatCase{"MatchedDirectoryPassedOver", {"smith.ged"}, {"smith_old"}, "smith*",
                   oneFileRun("smith.ged"),
                   {"smith.gdi", "smith.gdm", "smith.gdr", "smith.ged", "smith_old"}},
        RepeatCase{"LongNameIndexedAndReported", {kLongGedcomName}, {}, "SMITH_*.GED",
                   oneFileRun(kLongGedcomName),
                   {kLongGedcomName.substr(0, 116) + ".gdi", kLongGedcomName.substr(0, 116) + ".gdm",
                    kLongGedcomName.substr(0, 116) + ".gdr", kLongGedcomName}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pd::test
