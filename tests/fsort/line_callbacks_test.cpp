// The default comparator, line reader and line writer.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "sort_fixture.h"

namespace pd::fsort::test {
namespace {

using pd::test::readFile;
using pd::test::writeFile;

// Tables of rows drive the comparator and the reader, each through one parameterized body, while
// the writer has two plain tests. The reader is called again and again on one open file, and a row
// lists what those calls must return and leave in the slot until the file is used up. The writer
// is checked by reading the closed file back and by making a write fail.
struct CompareCase {
  const char* name;
  const char* a;
  const char* b;
  int expected;
};

void PrintTo(const CompareCase& c, std::ostream* os) { *os << c.name; }

class DefaultCompareTest : public ::testing::TestWithParam<CompareCase> {};

TEST_P(DefaultCompareTest, ComparesUnsignedBytes) {
  const CompareCase& c = GetParam();
  // The comparator takes the addresses of line pointers, as a sort over an array of them passes,
  // so each text needs a pointer variable of its own.
  const char* a = c.a;
  const char* b = c.b;
  EXPECT_EQ(defaultCompare(&a, &b), c.expected);
  // Swapping the arguments must flip the sign exactly; a plain byte difference would fail, as "a"
  // against "z" has to give -1 and not -25.
  EXPECT_EQ(defaultCompare(&b, &a), -c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DefaultCompareTest,
    ::testing::Values(CompareCase{"Equal", "abc", "abc", 0}, CompareCase{"Less", "abc", "abd", -1},
                      CompareCase{"FarApartStillOne", "a", "z", -1},
                      CompareCase{"PrefixFirst", "ab", "abc", -1},
                      CompareCase{"EmptyFirst", "", "a", -1},
                      CompareCase{"CaseMatters", "B", "a", -1},
                      CompareCase{"HighBytesAfterAscii", "\xe9", "z", 1}),
    [](const auto& info) { return std::string(info.param.name); });

struct ReadCase {
  const char* name;
  std::string bytes;
  bool binary;
  unsigned lineLen;
  // The result counts the newline although the slot does not hold it: "abc\n" gives 4 with "abc",
  // and a piece cut before its line's end gives just its length.
  std::vector<std::pair<int, std::string>> lines;  // result and slot text of every call
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

// With lineLen 8 a piece holds at most 6 characters. "123456\n" fits and gives 7; "1234567\n"
// gives 6 for "123456", then 2 for "7" and its newline. In the NUL row the first call gives 1 and
// an empty text, and the next one already returns "cd", so "ab" is skipped with its line. That row
// passes its length, since the literal would otherwise end at the NUL.
const ReadCase kReadCases[] = {
    {"EmptyFile", "", false, 134, {}},
    {"NewlineRemovedAndCounted", "abc\n", false, 134, {{4, "abc"}}},
    {"LastLineWithoutNewlineKeepsEveryCharacter", "abc\nxy", false, 134, {{4, "abc"}, {2, "xy"}}},
    {"EmptyLines", "\n\n", false, 134, {{1, ""}, {1, ""}}},
    {"CrLfIsOneNewlineInText", "abc\r\nd\r\n", false, 134, {{4, "abc"}, {2, "d"}}},
    {"LoneCrIsDataInText", "a\rb\n", false, 134, {{4, "a\rb"}}},
    {"CrKeptInBinary", "abc\r\n", true, 134, {{5, "abc\r"}}},
    {"LineOfLineLenMinusTwoWhole", "123456\n", false, 8, {{7, "123456"}}},
    {"LineOfLineLenMinusOne", "1234567\n", false, 8, {{6, "123456"}, {2, "7"}}},
    {"LongLineInPiecesOfLineLenMinusTwo",
     "abcdefghijklmno\nz\n",
     false,
     8,
     {{6, "abcdef"}, {6, "ghijkl"}, {4, "mno"}, {2, "z"}}},
    {"LongLastLineWithoutNewline", "abcdefgh", false, 8, {{6, "abcdef"}, {2, "gh"}}},
    {"LongBinaryLineKeepsCr", "abcdef\r\n", true, 8, {{6, "abcdef"}, {2, "\r"}}},
    {"SmallestSlot", "abc\n", false, 3, {{1, "a"}, {1, "b"}, {2, "c"}}},
    {"LeadingNulIsAnEmptyLine", std::string("\0ab\ncd\n", 7), false, 134, {{1, ""}, {3, "cd"}}},
};

class DefaultReadLineTest : public SortFixture, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(DefaultReadLineTest, ReadsPieces) {
  const ReadCase& c = GetParam();
  const std::string path = dir_.file("lines");
  writeFile(path, c.bytes);
  // Only the open mode tells text from binary; defaultReadLine is not told which it is.
  auto in = platform::File::open(path.c_str(), c.binary ? "rb" : "r");
  ASSERT_NE(in, nullptr);
  // The slot gets lineLen bytes and a fence behind them that must stay untouched.
  std::vector<char> slot(c.lineLen + 8, '#');
  for (const auto& [result, text] : c.lines) {
    ASSERT_EQ(defaultReadLine(*in, slot.data(), c.lineLen), result) << text;
    EXPECT_EQ(std::string(slot.data()), text);
    EXPECT_EQ(std::string(slot.data() + c.lineLen, 8), "########");
  }
  // Asked twice, because the end of the file must be reported again on a further call.
  EXPECT_EQ(defaultReadLine(*in, slot.data(), c.lineLen), 0);
  EXPECT_EQ(defaultReadLine(*in, slot.data(), c.lineLen), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, DefaultReadLineTest, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

class DefaultWriteLineTest : public SortFixture {};

TEST_F(DefaultWriteLineTest, WritesLineAndNewline) {
  const std::string path = dir_.file("out");
  auto out = platform::File::open(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(defaultWriteLine(*out, "abc\r"), 1);
  EXPECT_EQ(defaultWriteLine(*out, ""), 1);
  // Closed before reading back, so that buffered output has reached the file.
  ASSERT_EQ(out->close(), 0);
  EXPECT_EQ(readFile(path), "abc\r\n\n");
}

TEST_F(DefaultWriteLineTest, ReportsAFailedWrite) {
  const std::string path = dir_.file("out");
  auto out = platform::File::open(path.c_str(), "w");
  ASSERT_NE(out, nullptr);
  platform::injectFault(platform::Op::Write, ENOSPC, "out");
  // The failure must show in the result of this very call, not first when the file is closed.
  EXPECT_EQ(defaultWriteLine(*out, "abc"), 0);
}

}  // namespace
}  // namespace pd::fsort::test
