// The program itself given a quoted wildcard (one the shell left as typed).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace pd::test {
namespace {

const char* kGedcom =
    "0 HEAD\n"
    "0 @I1@ INDI\n"
    "1 NAME John /Smith/\n"
    "1 BIRT\n"
    "2 DATE 12 JAN 1900\n"
    "2 PLAC Boston, Suffolk, Massachusetts\n"
    "0 TRLR\n";

TEST(DosWldProgram, PatternMatchingNothingLeavesNoFileArgument) {
  TempDir dir;
  writeFile(dir.file("notes.txt"), "notes\n");
  ProcessOptions po;
  po.cwd = dir.path();
  auto r = runProcess({placedateBinary(), "*.ged"}, po);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "Can't find a file or directory named \"*.ged\"\n"
                   "Can't find a file or directory named \"*.ged\"\n");
  EXPECT_EQ(r.out, usageText(placedateBinary()));
  EXPECT_FALSE(fileExists(dir.file("index.$$$")));
}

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

}  // namespace
}  // namespace pd::test
