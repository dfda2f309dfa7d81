// The sort by digits: for every size (around the radix sort's and the thread sharing's
// limits) and thread count, the order is the one std::stable_sort gives under the
// comparator, including lines the comparator finds equal, digits that stop early and
// digits that go on to the end of the line; a refused working space leaves the lines
// as they were; and a whole file sort with the default order uses digits and gives the
// same bytes as without them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fsort/keyed_sort.h"
#include "sort_fixture.h"

namespace pd::fsort::test {
namespace {

using pd::test::CaptureStd;
using pd::test::readFile;
using pd::test::writeFile;

const char* lineAt(const void* slot) { return *static_cast<char* const*>(slot); }

unsigned char fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

// Whole lines, 'A' to 'Z' as small letters.
int caseless(const void* a, const void* b) {
  const auto* p = reinterpret_cast<const unsigned char*>(lineAt(a));
  const auto* q = reinterpret_cast<const unsigned char*>(lineAt(b));
  for (;; ++p, ++q) {
    const unsigned x = fold(*p), y = fold(*q);
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}

bool caselessDigit(const char* line, unsigned depth, std::uint64_t /*first*/, std::uint64_t* digit) {
  unsigned char bytes[kDigitBytes] = {};
  const char* from = line + std::size_t{depth} * kDigitBytes;
  for (unsigned i = 0; i < kDigitBytes && from[i] != '\0'; ++i) bytes[i] = fold(static_cast<unsigned char>(from[i]));
  return packDigit(bytes, kDigitBytes, digit);
}

// Only the first three bytes count; the digit holds two of them and stops, so the
// comparator decides among lines that share them.
int firstThree(const void* a, const void* b) {
  const int r = std::strncmp(lineAt(a), lineAt(b), 3);
  return (r > 0) - (r < 0);
}
bool firstTwoDigit(const char* line, unsigned /*depth*/, std::uint64_t /*first*/, std::uint64_t* digit) {
  packDigit(reinterpret_cast<const unsigned char*>(line), 2, digit);
  return false;
}

// Blanks to a digit's end or none, then up to 40 letters of two kinds in both cases:
// ties in every digit and differences at every byte of them.
std::string sharedPrefix(std::mt19937& rng, std::size_t /*i*/) {
  std::string s(rng() % 3 * kDigitBytes, ' ');
  for (std::size_t k = rng() % 41; k > 0; --k) s += "aAbB"[rng() % 4];
  return s;
}

// Random texts of 0 to 30 bytes over the whole byte range (no NUL).
std::string wide(std::mt19937& rng, std::size_t /*i*/) {
  std::string s(rng() % 31, 'x');
  for (char& c : s) c = static_cast<char>(1 + rng() % 255);
  return s;
}

// Few keys under firstThree, every line different after them.
std::string tiedKeys(std::mt19937& rng, std::size_t i) {
  return std::string(1, "ab"[rng() % 2]) + "ab"[rng() % 2] + "ab"[rng() % 2] + std::to_string(i);
}

// Identical lines.
std::string same(std::mt19937& /*rng*/, std::size_t /*i*/) { return "same line"; }

struct Case {
  const char* name;
  std::string (*make)(std::mt19937&, std::size_t);
  CompareFn compare;
  DigitFn digit;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"CaselessSharedPrefixes", sharedPrefix, caseless, caselessDigit},
    {"BytesWholeRange", wide, defaultCompare, defaultDigit},
    {"DigitsStopEarly", tiedKeys, firstThree, firstTwoDigit},
    {"IdenticalLines", same, defaultCompare, defaultDigit},
};

class DigitSortLinesTest : public ::testing::TestWithParam<Case> {};

TEST_P(DigitSortLinesTest, MatchesStableSortForEverySizeAndThreadCount) {
  const Case& c = GetParam();
  for (std::size_t n : {0, 1, 2, 13, 31, 32, 33, 255, 256, 257, 4095, 4096, 4097, 60001}) {
    std::mt19937 rng(static_cast<unsigned>(n) * 7 + 1);
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < n; ++i) texts.push_back(c.make(rng, i));
    std::vector<char*> input;
    for (auto& t : texts) input.push_back(t.data());
    std::vector<char*> want = input;
    std::stable_sort(want.begin(), want.end(), [&c](char* a, char* b) { return c.compare(&a, &b) < 0; });
    for (unsigned threads : {0u, 1u, 2u, 3u, 8u, 12u}) {
      SCOPED_TRACE(::testing::Message() << n << " lines, " << threads << " threads");
      std::vector<char*> got = input;
      ASSERT_TRUE(digitSortLines(got.data(), n, c.compare, c.digit, threads));
      EXPECT_TRUE(got == want);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, DigitSortLinesTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(DigitSortLinesMemoryTest, RefusedWorkingSpaceLeavesTheLinesAsTheyWere) {
  std::vector<std::string> texts = {"c", "a", "b"};
  std::vector<char*> lines;
  for (auto& t : texts) lines.push_back(t.data());
  const std::vector<char*> before = lines;
  platform::clearFaults();
  platform::injectFault(platform::Op::Alloc, ENOMEM, "", 0, 1);
  EXPECT_FALSE(digitSortLines(lines.data(), lines.size(), defaultCompare, defaultDigit, 1));
  platform::clearFaults();
  EXPECT_TRUE(lines == before);
}

TEST(PackDigitTest, PacksTheFirstByteHighestAndStopsAtTheEnd) {
  std::uint64_t d = 0;
  EXPECT_TRUE(packDigit(reinterpret_cast<const unsigned char*>("ABCDEFGH"), 8, &d));
  EXPECT_EQ(d, 0x4142434445464748u);
  EXPECT_FALSE(packDigit(reinterpret_cast<const unsigned char*>("AB\0D"), 4, &d));
  EXPECT_EQ(d, 0x4142000000000000u);
  EXPECT_TRUE(packDigit(reinterpret_cast<const unsigned char*>("XYZ"), 2, &d));
  EXPECT_EQ(d, 0x5859000000000000u);
}

// A whole file sort in the default order, with and without its digits.
class DigitFileSortTest : public SortFixture {
 protected:
  std::string sortWith(DigitFn digit, const std::string& input) {
    const std::string in = dir_.file("in.txt");
    const std::string out = dir_.file("out.txt");
    writeFile(in, input);
    SortParams p = paramsFor(in, out);
    p.digit = digit;
    p.unique = 1;
    CaptureStd capture;
    EXPECT_EQ(sortFile(&p), 0);
    EXPECT_EQ(capture.err(), "");
    EXPECT_TRUE(leftovers().empty());
    resetState();
    return readFile(out);
  }
};

TEST_F(DigitFileSortTest, DefaultOrderGivesTheSameBytesWithAndWithoutDigits) {
  std::mt19937 rng(3);
  std::string input;
  for (int i = 0; i < 20000; ++i) input += wide(rng, 0) + (i % 7 == 0 ? "\n" : "") + "\n";
  // No digit function: the default order takes defaultDigit; one that never leaves the
  // first digit leaves nearly everything to the comparator.
  EXPECT_EQ(sortWith(nullptr, input), sortWith(firstTwoDigit, input));
}

}  // namespace
}  // namespace pd::fsort::test
