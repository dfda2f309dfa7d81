// The sort by digits: for every size (around the radix sort's and the thread sharing's
// limits), thread count and way the lines lie in memory, the order is the one
// std::stable_sort gives under the comparator, including lines the comparator finds
// equal, digits that stop early and digits that go on to the end of the line, and the
// lines it says are tied are the only ones that may equal the one before; a refused working space leaves the lines
// as they were; and a whole file sort with the default order uses digits and gives the
// same bytes as without them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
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

// Where the lines lie in memory, which decides how the sort refers to them: one block
// in input order, a few blocks each holding a stretch of the input, blocks in the
// opposite order to the input, or lines taken turn about from many blocks (the last
// two leave no few stretches in input order).
enum class Layout { OneBlock, FewBlocks, Backwards, Interleaved };

class LineLayout {
 public:
  LineLayout(const std::vector<std::string>& texts, Layout layout) {
    const std::size_t n = texts.size();
    // Lines go to regions of the storage: region r holds its lines in input order.
    const std::size_t regions = layout == Layout::OneBlock ? 1 : layout == Layout::FewBlocks ? 5
                                : layout == Layout::Backwards ? std::max<std::size_t>(n, 1) : 100;
    auto regionOf = [&](std::size_t i) {
      switch (layout) {
        case Layout::OneBlock: return std::size_t{0};
        case Layout::FewBlocks: return regions - 1 - i * regions / std::max<std::size_t>(n, 1);  // last stretch first
        case Layout::Backwards: return n - 1 - i;
        case Layout::Interleaved: return i % regions;
      }
      return std::size_t{0};
    };
    std::vector<std::size_t> size(regions, 0);
    for (std::size_t i = 0; i < n; ++i) size[regionOf(i)] += texts[i].size() + 1;
    std::vector<std::size_t> at(regions, 0);
    for (std::size_t r = 1; r < regions; ++r) at[r] = at[r - 1] + size[r - 1];
    storage_.resize(std::max<std::size_t>(at.empty() ? 0 : at.back() + size.back(), 1));
    for (std::size_t i = 0; i < n; ++i) {
      char* line = storage_.data() + at[regionOf(i)];
      std::memcpy(line, texts[i].c_str(), texts[i].size() + 1);
      at[regionOf(i)] += texts[i].size() + 1;
      lines_.push_back(line);
    }
  }
  const std::vector<char*>& lines() const { return lines_; }

 private:
  std::vector<char> storage_;
  std::vector<char*> lines_;
};

class DigitSortLinesTest : public ::testing::TestWithParam<std::tuple<Case, Layout>> {};

// Beside the order, the ties: a line marked untied must come strictly after the one
// before under the comparator, and one equal to the one before, byte for byte, must be
// marked tied.
TEST_P(DigitSortLinesTest, MatchesStableSortForEverySizeAndThreadCount) {
  const Case& c = std::get<0>(GetParam());
  for (std::size_t n : {0, 1, 2, 3, 13, 15, 16, 17, 31, 32, 33, 255, 256, 257, 4095, 4096, 4097, 60001, 70001}) {
    std::mt19937 rng(static_cast<unsigned>(n) * 7 + 1);
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < n; ++i) texts.push_back(c.make(rng, i));
    const LineLayout layout(texts, std::get<1>(GetParam()));
    const std::vector<char*>& input = layout.lines();
    std::vector<char*> want = input;
    std::stable_sort(want.begin(), want.end(), [&c](char* a, char* b) { return c.compare(&a, &b) < 0; });
    for (unsigned threads : {0u, 1u, 2u, 3u, 8u, 12u}) {
      SCOPED_TRACE(::testing::Message() << n << " lines, " << threads << " threads");
      std::vector<char*> got = input;
      std::vector<std::uint8_t> ties(n, 7);
      ASSERT_TRUE(digitSortLines(got.data(), n, c.compare, c.digit, threads, ties.data()));
      EXPECT_TRUE(got == want);
      int wrong = 0;
      for (std::size_t i = 0; i < n && wrong < 3; ++i) {
        const bool untied = i == 0 || c.compare(&got[i - 1], &got[i]) < 0;
        const bool same = i > 0 && std::strcmp(got[i - 1], got[i]) == 0;
        if (ties[i] > 1 || (ties[i] == 0 && !untied) || (same && ties[i] != 1) || (i == 0 && ties[i] != 0)) {
          ++wrong;
          ADD_FAILURE() << "line " << i << " marked " << int{ties[i]} << ": \"" << got[i] << "\"";
        }
      }
    }
  }
}

const char* layoutName(Layout layout) {
  switch (layout) {
    case Layout::OneBlock: return "OneBlock";
    case Layout::FewBlocks: return "FewBlocks";
    case Layout::Backwards: return "Backwards";
    case Layout::Interleaved: return "Interleaved";
  }
  return "";
}

INSTANTIATE_TEST_SUITE_P(Inputs, DigitSortLinesTest,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(Layout::OneBlock, Layout::FewBlocks,
                                                              Layout::Backwards, Layout::Interleaved)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + layoutName(std::get<1>(info.param));
                         });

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

// A whole file sort in the default order, with and without its digits, to a file or
// to a sink (the run held in memory goes there from its sorted lines).
class CollectingSink : public SortedLineSink {
 public:
  void begin() override {}
  void line(const char* text, std::size_t length) override { got.append(text, length + 1); }
  std::string got;
};

// Success when the two outputs are the same; else where they part (a diff of the whole
// outputs would be far too large).
::testing::AssertionResult sameOutput(const std::string& got, const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  const auto at = static_cast<std::size_t>(std::mismatch(got.begin(), got.begin() + std::min(got.size(), want.size()),
                                                          want.begin()).first - got.begin());
  const std::size_t from = want.rfind('\n', at == 0 ? 0 : at - 1);
  const std::size_t line = from == std::string::npos ? 0 : from + 1;
  return ::testing::AssertionFailure() << got.size() << " bytes, " << want.size() << " wanted; they part at byte "
                                       << at << ", in the line wanted as \""
                                       << want.substr(line, want.find('\n', line) - line) << "\"";
}

class DigitFileSortTest : public SortFixture {
 protected:
  std::string sortWith(DigitFn digit, const std::string& input, bool toSink, CompareFn dupCompare = nullptr) {
    const std::string in = dir_.file("in.txt");
    const std::string out = dir_.file("out.txt");
    writeFile(in, input);
    SortParams p = paramsFor(in, out);
    p.digit = digit;
    p.unique = 1;
    p.dupCompare = dupCompare;
    CollectingSink sink;
    if (toSink) p.sink = &sink;
    CaptureStd capture;
    EXPECT_EQ(sortFile(&p), 0);
    EXPECT_EQ(capture.err(), "");
    EXPECT_TRUE(leftovers().empty());
    resetState();
    return toSink ? sink.got : readFile(out);
  }
};

// On one thread and on several (a run of 70000 lines), with duplicates dropped.
TEST_F(DigitFileSortTest, DefaultOrderGivesTheSameBytesWithAndWithoutDigits) {
  for (int lines : {20000, 70000}) {
    SCOPED_TRACE(::testing::Message() << lines << " lines");
    std::mt19937 rng(3);
    std::string input;
    for (int i = 0; i < lines; ++i) input += wide(rng, 0) + (i % 7 == 0 ? "\n" : "") + "\n";
    // A CR before a newline is a line end of its own to the reader.
    std::replace(input.begin(), input.end(), '\r', 'r');
    // No digit function: the default order takes defaultDigit; one that never leaves the
    // first digit leaves nearly everything to the comparator. Either way the lines are
    // in byte order, each once.
    std::vector<std::string> texts;
    for (std::size_t at = 0; at < input.size();) {
      const std::size_t end = input.find('\n', at);
      texts.push_back(input.substr(at, end - at));
      at = end + 1;
    }
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    std::string want;
    for (const auto& t : texts) want += t + "\n";
    for (bool toSink : {false, true}) {
      EXPECT_TRUE(sameOutput(sortWith(nullptr, input, toSink), want)) << toSink;
      EXPECT_TRUE(sameOutput(sortWith(firstTwoDigit, input, toSink), want)) << toSink;
    }
  }
}

// A caller's duplicates need not be equal byte for byte: lines whose digits differ are
// still compared as duplicates under such an equality.
TEST_F(DigitFileSortTest, DuplicatesUnderTheCallersEqualityNeedNotTieInTheDigits) {
  for (int lines : {2000, 70000}) {
    SCOPED_TRACE(::testing::Message() << lines << " lines");
    std::mt19937 rng(5);
    std::vector<std::string> texts;
    for (int i = 0; i < lines; ++i) texts.push_back(std::string(1, "abc"[rng() % 3]) + "xy" + std::to_string(rng() % 1000));
    std::string input;
    for (const auto& t : texts) input += t + "\n";
    std::sort(texts.begin(), texts.end());
    std::string want;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (i == 0 || texts[i].compare(0, 3, texts[i - 1], 0, 3) != 0) want += texts[i] + "\n";
    }
    for (bool toSink : {false, true}) EXPECT_TRUE(sameOutput(sortWith(nullptr, input, toSink, firstThree), want)) << toSink;
  }
}

}  // namespace
}  // namespace pd::fsort::test
