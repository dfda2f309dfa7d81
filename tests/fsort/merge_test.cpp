// The merge passes on runs written by hand: the queue of numbered files, the order of
// lines that compare equal, duplicate dropping in the copy, and which files remain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "sort_fixture.h"

namespace pd::fsort::test {
namespace {

using pd::test::readFile;
using pd::test::writeFile;

// Orders lines by the text before their first blank; lines with the same key are equal.
int keyCompare(const void* a, const void* b) {
  const char* x = *static_cast<char* const*>(a);
  const char* y = *static_cast<char* const*>(b);
  std::size_t nx = std::strcspn(x, " ");
  std::size_t ny = std::strcspn(y, " ");
  // Only the shorter key's length is compared, so the blank and the tag never count. If that part
  // is equal the shorter key goes first: "k1" against "k10" matches for 2 bytes, then 2 < 3 gives
  // -1.
  int r = std::memcmp(x, y, std::min(nx, ny));
  if (r == 0) r = nx < ny ? -1 : nx > ny ? 1 : 0;
  return (r > 0) - (r < 0);
}

struct QueueCase {
  const char* name;
  int runs;
  std::vector<int> tieOrder;  // runs whose equal lines come out in this order
};

void PrintTo(const QueueCase& c, std::ostream* os) { *os << c.name; }

class MergeQueueTest : public SortFixture, public ::testing::WithParamInterface<QueueCase> {
 protected:
  // Writes runs 0 to runs - 1: each holds the keys "k1" and "k2", tagged with its number.
  void writeRuns(SortParams* p, int runs) {
    // Does by hand what has to be in place before mergeRuns: the prefix, the buffers, and the
    // directory the runs are written into.
    setTmpPrefix(p);
    ASSERT_EQ(allocSortBuffers(p), 0);
    ASSERT_EQ(makePrivateDir(), 0);
    for (int r = 0; r < runs; ++r) {
      writeFile(tmpFileName(static_cast<std::uint32_t>(r)),
                "k1 " + std::to_string(r) + "\nk2 " + std::to_string(r) + "\n");
    }
    // Holds the number of the last run, not the count: three runs are files 0 to 2, so it is 2.
    state().tmpFileNumber = static_cast<std::uint32_t>(runs - 1);
  }
  static std::string expectedOutput(const std::vector<int>& order) {
    std::string out;
    for (const char* key : {"k1", "k2"}) {
      for (int r : order) out += std::string(key) + " " + std::to_string(r) + "\n";
    }
    return out;
  }
};

// Each merge takes the two oldest files and appends its result to the queue. With three runs, 0
// and 1 become file 3, then 2 and 3 become file 4, so run 2's equal lines come before those of 0
// and 1. With five, 0+1 give 5, 2+3 give 6, 4+5 give 7 and 6+7 give 8: the order 2, 3, 4, 0, 1.
TEST_P(MergeQueueTest, EqualLinesFollowTheQueue) {
  const QueueCase& c = GetParam();
  const std::string out = dir_.file("out.txt");
  SortParams p = paramsFor("", out);
  p.compare = keyCompare;
  writeRuns(&p, c.runs);
  ASSERT_EQ(mergeRuns(&p), 0);
  EXPECT_EQ(readFile(out), expectedOutput(c.tieOrder));
  // n runs need n - 1 merges, so the files are 0 to 2n - 2 and the number ends one past the last:
  // 5 for three runs.
  EXPECT_EQ(state().tmpFileNumber, static_cast<std::uint32_t>(2 * c.runs - 1));
  EXPECT_TRUE(leftovers().empty());
  freeSortBuffers(&p);
}

TEST_P(MergeQueueTest, EveryFileStaysWhenDeletionIsOff) {
  const QueueCase& c = GetParam();
  const std::string out = dir_.file("out.txt");
  switches().deleteTmpFiles = 0;
  SortParams p = paramsFor("", out);
  p.compare = keyCompare;
  writeRuns(&p, c.runs);
  ASSERT_EQ(mergeRuns(&p), 0);
  std::vector<std::string> expected;
  for (int i = 0; i < 2 * c.runs - 1; ++i) {
    // Cuts off the directory and its separator, leaving the bare name that listNames gives.
    expected.push_back(tmpFileName(static_cast<std::uint32_t>(i)).substr(state().privateDir.size() + 1));
  }
  // Sorted as text, not by number: six runs leave files 0 to 10, and "S10.TMP" comes before
  // "S2.TMP".
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(pd::test::listNames(state().privateDir), expected);
  // The last file is what was copied out.
  EXPECT_EQ(readFile(tmpFileName(static_cast<std::uint32_t>(2 * c.runs - 2))), readFile(out));
  freeSortBuffers(&p);
}

INSTANTIATE_TEST_SUITE_P(Cases, MergeQueueTest,
                         ::testing::Values(QueueCase{"OneRun", 1, {0}},
                                           QueueCase{"TwoRuns", 2, {0, 1}},
                                           QueueCase{"ThreeRuns", 3, {2, 0, 1}},
                                           QueueCase{"FourRuns", 4, {0, 1, 2, 3}},
                                           QueueCase{"FiveRuns", 5, {2, 3, 4, 0, 1}},
                                           QueueCase{"SixRuns", 6, {4, 5, 0, 1, 2, 3}}),
                         [](const auto& info) { return std::string(info.param.name); });

class MergeFilesTest : public SortFixture {
 protected:
  // Enough for calling mergeFiles directly: the tests name all three files themselves, so neither
  // the private directory nor the file number is needed.
  void SetUpBuffers(SortParams* p) {
    setTmpPrefix(p);
    ASSERT_EQ(allocSortBuffers(p), 0);
  }
};

TEST_F(MergeFilesTest, TwoWayMergeKeepsEveryLine) {
  SortParams p = paramsFor("", "");
  SetUpBuffers(&p);
  writeFile(dir_.file("a"), "a\nc\nc\ne\n");
  writeFile(dir_.file("b"), "b\nc\nd\nf\ng\n");
  ASSERT_EQ(mergeFiles(&p, dir_.file("a"), dir_.file("b"), dir_.file("m")), 0);
  EXPECT_EQ(readFile(dir_.file("m")), "a\nb\nc\nc\nc\nd\ne\nf\ng\n");
  // Unique set: merges still drop nothing.
  p.unique = 1;
  // The same file is both inputs, so every line meets its twin and 4 lines become 8. The earlier
  // content of "m" is replaced.
  ASSERT_EQ(mergeFiles(&p, dir_.file("a"), dir_.file("a"), dir_.file("m")), 0);
  EXPECT_EQ(readFile(dir_.file("m")), "a\na\nc\nc\nc\nc\ne\ne\n");
  freeSortBuffers(&p);
}

TEST_F(MergeFilesTest, EmptyInputs) {
  SortParams p = paramsFor("", "");
  SetUpBuffers(&p);
  writeFile(dir_.file("empty"), "");
  writeFile(dir_.file("b"), "b\n");
  // An empty file is tried on either side, as whichever input is left over must be copied to its
  // end.
  ASSERT_EQ(mergeFiles(&p, dir_.file("empty"), dir_.file("b"), dir_.file("m")), 0);
  EXPECT_EQ(readFile(dir_.file("m")), "b\n");
  ASSERT_EQ(mergeFiles(&p, dir_.file("b"), dir_.file("empty"), dir_.file("m")), 0);
  EXPECT_EQ(readFile(dir_.file("m")), "b\n");
  ASSERT_EQ(mergeFiles(&p, dir_.file("empty"), dir_.file("empty"), dir_.file("m")), 0);
  EXPECT_EQ(readFile(dir_.file("m")), "");
  freeSortBuffers(&p);
}

TEST_F(MergeFilesTest, CopyDropsDuplicatesAcrossRuns) {
  // Identical lines from different runs meet only in the final copy.
  const std::string out = dir_.file("out.txt");
  SortParams p = paramsFor("", out);
  p.unique = 1;
  setTmpPrefix(&p);
  ASSERT_EQ(allocSortBuffers(&p), 0);
  ASSERT_EQ(makePrivateDir(), 0);
  writeFile(tmpFileName(0), "a\nb\nb\n");
  writeFile(tmpFileName(1), "a\nb\nc\nc\n");
  writeFile(tmpFileName(2), "c\nd\n");
  // The queue must know that file 2 is the last run before mergeRuns starts.
  state().tmpFileNumber = 2;
  ASSERT_EQ(mergeRuns(&p), 0);
  // The three runs hold nine lines, in order a a b b b c c c d; one of each remains, whether its
  // duplicates came from one run or several.
  EXPECT_EQ(readFile(out), "a\nb\nc\nd\n");
  EXPECT_TRUE(leftovers().empty());
  freeSortBuffers(&p);
}

}  // namespace
}  // namespace pd::fsort::test
