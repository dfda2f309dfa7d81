// Sorts of 100,000 lines with the memory made small, so that they take many runs and
// merges; the result must equal the lines sorted in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "sort_fixture.h"

namespace pd::fsort::test {
namespace {

using pd::test::CaptureStd;
using pd::test::readFile;
using pd::test::writeFile;

// A small deterministic generator, the same on every platform.
class Lines {
 public:
  explicit Lines(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  // A line of 0 to maxLength characters (letters, digits, blanks, a few bytes >= 0x80).
  std::string line(std::size_t maxLength) {
    static const char kAlphabet[] = "abcXYZ019 ~\xc3\xa9";
    std::string s(next() % (maxLength + 1), ' ');
    for (char& c : s) c = kAlphabet[next() % (sizeof kAlphabet - 1)];
    return s;
  }

 private:
  std::uint64_t state_;
};

enum class Shape { Random, FewDistinct, CarriageReturns, Long };

struct MultiCase {
  const char* name;
  Shape shape;
  std::size_t pointerLines;  // non-zero: the pointer block is granted at this size
  int stringBufs;            // non-zero: this many string buffers of about bufBytes
  std::size_t bufBytes;
  bool unique = false;
  bool binary = false;
  unsigned lineLen = 0;
  std::uint32_t minRuns = 0;
};

void PrintTo(const MultiCase& c, std::ostream* os) { *os << c.name; }

// String buffers 0 to buffers - 1 are each granted at the largest usable size of at
// most `bytes` (sizes go down from 64 MiB - 2 x lineLen by lineLen).
void shrinkStringBuffers(int buffers, std::size_t bytes, unsigned lineLen) {
  state().maxStrBufs = buffers;
  platform::setAllocationLimit(bytes + 2 + lineLen, "sort string buffer");
}

const MultiCase kMultiCases[] = {
    {"SmallPointerBlock", Shape::Random, 5000, 0, 0, false, false, 0, 20},
    {"OneSmallStringBuffer", Shape::Random, 0, 1, 64 << 10, false, false, 0, 20},
    {"ThreeSmallStringBuffers", Shape::Random, 0, 3, 64 << 10, false, false, 0, 8},
    {"UniqueAcrossRuns", Shape::FewDistinct, 0, 1, 64 << 10, true, false, 0, 10},
    {"DuplicatesKept", Shape::FewDistinct, 0, 1, 64 << 10, false, false, 0, 10},
    {"BinaryKeepsCarriageReturns", Shape::CarriageReturns, 0, 2, 64 << 10, true, true, 0, 10},
    {"LongLinesInPieces", Shape::Long, 0, 1, 512 << 10, false, false, 40, 10},
    // Runs of more than 65536 lines: their duplicates and lengths are found on several
    // threads before the run is written.
    {"UniqueInLargeRuns", Shape::FewDistinct, 0, 1, 640 << 10, true, false, 0, 2},
    {"DuplicatesKeptInLargeRuns", Shape::FewDistinct, 0, 1, 640 << 10, false, false, 0, 2},
    // All the memory: one run of 7 MB, whose buffers are touched ahead by several
    // threads (no guard byte may be hit: the error stream stays empty).
    {"OneLargeRun", Shape::Long, 0, 0, 0, true, false, 0, 1},
};

class MultiRunTest : public SortFixture, public ::testing::WithParamInterface<MultiCase> {};

TEST_P(MultiRunTest, EqualsInMemorySort) {
  const MultiCase& c = GetParam();
  constexpr std::size_t kLineCount = 100000;
  Lines gen(0x9e3779b97f4a7c15ull);
  std::string input;
  std::vector<std::string> expected;
  const std::size_t piece = (c.lineLen ? c.lineLen : kDefaultLineLen) - 2;
  for (std::size_t i = 0; i < kLineCount; ++i) {
    std::string line;
    switch (c.shape) {
      case Shape::Random: line = gen.line(40); break;
      case Shape::FewDistinct: line = "key" + std::to_string(gen.next() % 300); break;
      case Shape::CarriageReturns: line = gen.line(20) + (gen.next() % 2 ? "\r" : ""); break;
      case Shape::Long: line = gen.line(150); break;
    }
    input += line + "\n";
    // A long line comes in pieces of lineLen - 2 characters.
    if (line.empty()) expected.push_back(line);
    for (std::size_t at = 0; at < line.size(); at += piece) expected.push_back(line.substr(at, piece));
  }
  // std::string compares its characters as unsigned bytes, as the default comparator.
  std::stable_sort(expected.begin(), expected.end());
  if (c.unique) expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
  std::string expectedText;
  for (const auto& l : expected) expectedText += l + "\n";

  const std::string in = dir_.file("in.txt");
  writeFile(in, input);
  if (c.pointerLines) limitPointerBlock(c.pointerLines);
  if (c.stringBufs) shrinkStringBuffers(c.stringBufs, c.bufBytes, c.lineLen ? c.lineLen : kDefaultLineLen);
  SortParams p = paramsFor(in, in);
  p.unique = c.unique;
  p.binary = c.binary;
  p.lineLen = static_cast<std::uint16_t>(c.lineLen);
  CaptureStd capture;
  ASSERT_EQ(sortFile(&p), 0);
  EXPECT_EQ(capture.err(), "");
  const std::string got = readFile(in);
  EXPECT_TRUE(got == expectedText) << "output of " << got.size() << " bytes differs from the expected "
                                   << expectedText.size() << " bytes";
  EXPECT_GE(runsOfLastSort(), c.minRuns);
  EXPECT_TRUE(leftovers().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, MultiRunTest, ::testing::ValuesIn(kMultiCases),
                         [](const auto& info) { return std::string(info.param.name); });

class RunBoundaryTest : public SortFixture {};

TEST_F(RunBoundaryTest, EqualLinesOfThreeRunsFollowTheMergeQueue) {
  // Runs of 200 lines: keys 0..199 once in every run, tagged with the run. Runs 0 and 1
  // merge first, then run 2 with their result, so run 2's lines come first.
  std::string input;
  for (int run = 0; run < 3; ++run) {
    for (int i = 0; i < 200; ++i) {
      int key = (i * 37 + run * 11) % 200;
      char line[32];
      std::snprintf(line, sizeof line, "%03d %d\n", key, run);
      input += line;
    }
  }
  const std::string in = dir_.file("in.txt");
  writeFile(in, input);
  limitPointerBlock(201);
  SortParams p = paramsFor(in, in);
  p.compare = [](const void* a, const void* b) {
    return std::strncmp(*static_cast<char* const*>(a), *static_cast<char* const*>(b), 3);
  };
  ASSERT_EQ(sortFile(&p), 0);
  EXPECT_EQ(runsOfLastSort(), 3u);
  std::string expected;
  for (int key = 0; key < 200; ++key) {
    for (int run : {2, 0, 1}) {
      char line[32];
      std::snprintf(line, sizeof line, "%03d %d\n", key, run);
      expected += line;
    }
  }
  EXPECT_EQ(readFile(in), expected);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(RunBoundaryTest, InputEndingWithAFullRunLeavesNoEmptyRun) {
  std::string input;
  for (int i = 400; i > 0; --i) input += std::to_string(100000 + i) + "\n";
  const std::string in = dir_.file("in.txt");
  writeFile(in, input);
  limitPointerBlock(201);
  switches().deleteTmpFiles = 0;
  SortParams p = paramsFor(in, in);
  ASSERT_EQ(sortFile(&p), 0);
  EXPECT_EQ(pd::test::listNames(state().privateDir),
            (std::vector<std::string>{"S0.TMP", "S1.TMP", "S2.TMP"}));
  const std::string s1 = readFile(state().tmpPrefix + "1.TMP");
  EXPECT_EQ(std::count(s1.begin(), s1.end(), '\n'), 200);
  EXPECT_EQ(s1.substr(0, 7), "100001\n");
  std::string expected;
  for (int i = 1; i <= 400; ++i) expected += std::to_string(100000 + i) + "\n";
  EXPECT_EQ(readFile(in), expected);
}

// The lines handed to a sink, each with its newline.
class CollectingSink : public SortedLineSink {
 public:
  void begin() override { ++begun; }
  void line(const char* text, std::size_t length) override { got.append(text, length + 1); }
  std::string got;
  int begun = 0;
};

// Orders lines by their first three bytes alone, so that lines of different runs tie.
int comparePrefix(const void* a, const void* b) {
  return std::strncmp(*static_cast<char* const*>(a), *static_cast<char* const*>(b), 3);
}
// The digit of comparePrefix: the three bytes; lines that share it tie.
bool prefixDigit(const char* line, unsigned depth, std::uint64_t /*first*/, std::uint64_t* digit) {
  packDigit(reinterpret_cast<const unsigned char*>(line), depth == 0 ? 3 : 0, digit);
  return false;
}

enum class Order { Bytes, Prefix, PrefixWithDigit };

struct SinkRunsCase {
  const char* name;
  Order order;
  bool unique;
  std::size_t runLines;  // lines a run holds
  std::size_t lines;     // lines of the input
};
void PrintTo(const SinkRunsCase& c, std::ostream* os) { *os << c.name; }

// Inputs of one to four runs (the last one full or not), their lines drawn from few
// keys so that runs share equal and tying lines, each tagged with where it was read.
const SinkRunsCase kSinkRunsCases[] = {
    {"OneRun", Order::Prefix, false, 200, 150},
    {"TwoRunsTie", Order::Prefix, false, 200, 350},
    {"TwoRunsTieWithDigits", Order::PrefixWithDigit, false, 200, 350},
    {"TwoRunsBytesUnique", Order::Bytes, true, 200, 399},
    {"TwoFullRuns", Order::Prefix, false, 200, 400},
    {"ThreeRunsTie", Order::Prefix, false, 200, 401},
    {"ThreeRunsTieWithDigits", Order::PrefixWithDigit, true, 200, 550},
    {"ThreeRunsTieUnique", Order::Prefix, true, 200, 590},
    {"ThreeRunsBytes", Order::Bytes, false, 200, 450},
    {"ThreeRunsBytesUnique", Order::Bytes, true, 200, 450},
    {"FourRunsTie", Order::Prefix, false, 200, 799},
    {"FourRunsBytesUnique", Order::Bytes, true, 200, 650},
    // A last run of more than 65536 lines, whose duplicates and lengths are found on
    // several threads before it goes into the merge.
    {"ThreeLargeRunsUnique", Order::Bytes, true, 70000, 209000},
    {"ThreeLargeRunsTie", Order::PrefixWithDigit, false, 70000, 209000},
};

class MultiRunSinkTest : public SortFixture, public ::testing::WithParamInterface<SinkRunsCase> {};

// With a sink, the last run of two or three stays in memory and is merged with the run
// files in one pass; the lines the sink is given must be the lines a sort into a file
// writes, whose merges go two files at a time, ties across runs included.
TEST_P(MultiRunSinkTest, SinkGetsWhatTheFileGets) {
  const SinkRunsCase& c = GetParam();
  Lines gen(0x2545f4914f6cdd1dull + c.lines);
  std::string input;
  for (std::size_t i = 0; i < c.lines; ++i) {
    const std::uint64_t r = gen.next();
    // Duplicates (a tag of few values) and ties (same key, other tag) across runs.
    char line[32];
    std::snprintf(line, sizeof line, "k%d %d\n", static_cast<int>(10 + r % 40),
                  static_cast<int>((r >> 8) % (c.unique ? 3 : 1000)));
    input += line;
  }
  auto configure = [&](SortParams& p) {
    p.unique = c.unique ? 1 : 0;
    if (c.order != Order::Bytes) p.compare = comparePrefix;
    if (c.order == Order::PrefixWithDigit) p.digit = prefixDigit;
  };
  const std::string in = dir_.file("in.txt");

  writeFile(in, input);
  limitPointerBlock(c.runLines + 1);
  SortParams toFile = paramsFor(in, in);
  configure(toFile);
  ASSERT_EQ(sortFile(&toFile), 0);
  const std::string expected = readFile(in);
  const std::uint32_t runs = runsOfLastSort();
  EXPECT_EQ(runs, (c.lines + c.runLines - 1) / c.runLines);

  resetState();
  writeFile(in, input);
  limitPointerBlock(c.runLines + 1);
  CollectingSink sink;
  SortParams toSink = paramsFor(in, in);
  configure(toSink);
  toSink.sink = &sink;
  CaptureStd capture;
  ASSERT_EQ(sortFile(&toSink), 0);
  EXPECT_EQ(sink.begun, 1);
  EXPECT_TRUE(sink.got == expected) << "the sink's " << sink.got.size() << " bytes differ from the file's "
                                    << expected.size() << " bytes";
  EXPECT_EQ(readFile(in), input);
  EXPECT_EQ(capture.err(), "");
  EXPECT_TRUE(leftovers().empty());
  EXPECT_EQ(state().strPtrs, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, MultiRunSinkTest, ::testing::ValuesIn(kSinkRunsCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What a sort into a sink writes to its private directory, for two to four runs of 200
// lines: the last run of two or three stays in memory, so only the run files before it
// are written; with four, every run is written, and runs 0 and 1 merged into file 4
// and runs 2 and 3 into file 5 for the merge into the sink.
TEST_F(RunBoundaryTest, OnlyTheRunsBeforeAHeldLastRunAreWritten) {
  struct Case {
    int lines;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {300, {"S0.TMP"}},
      {500, {"S0.TMP", "S1.TMP"}},
      {700, {"S0.TMP", "S1.TMP", "S2.TMP", "S3.TMP", "S4.TMP", "S5.TMP"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    resetState();
    std::string input;
    for (int i = c.lines; i > 0; --i) input += std::to_string(100000 + i) + "\n";
    const std::string in = dir_.file("in.txt");
    writeFile(in, input);
    limitPointerBlock(201);
    switches().deleteTmpFiles = 0;
    CollectingSink sink;
    SortParams p = paramsFor(in, in);
    p.sink = &sink;
    ASSERT_EQ(sortFile(&p), 0);
    EXPECT_EQ(pd::test::listNames(state().privateDir), c.files);
    std::string expected;
    for (int i = 1; i <= c.lines; ++i) expected += std::to_string(100000 + i) + "\n";
    EXPECT_EQ(sink.got, expected);
    std::filesystem::remove_all(state().privateDir);
  }
}

}  // namespace
}  // namespace pd::fsort::test
