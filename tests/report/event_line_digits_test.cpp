// The digits of the event-line order, which let the sort order most lines by integer
// compares: wherever the digits of two lines differ they must order the lines as the
// comparator does, and wherever they are equal both lines must agree on whether the
// next digit counts. Checked on hand-picked pairs around the case fold, blanks, line
// ends, UTF-8 bytes and shared prefixes of every digit's length, on random lines in
// both styles, and through the sort itself against a stable sort by the comparator.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fsort/keyed_sort.h"
#include "report/report.h"

namespace pd::report {
namespace {

int sign(int v) { return (v > 0) - (v < 0); }

class StyleScope {
 public:
  explicit StyleScope(bool alternate) : saved_(options().alternateSort) {
    options().alternateSort = alternate ? 1 : 0;
  }
  ~StyleScope() { options().alternateSort = saved_; }
  StyleScope(const StyleScope&) = delete;
  StyleScope& operator=(const StyleScope&) = delete;

 private:
  std::int16_t saved_;
};

int compareLines(const std::string& a, const std::string& b) {
  const char* x = a.c_str();
  const char* y = b.c_str();
  return sign(compareEventLines(&x, &y));
}

// Follows the two lines' digits as the sort does. Success when, at the first digit in
// which they differ, the digits order them as the comparator does, or when they stop
// (both lines saying so) with every digit equal.
::testing::AssertionResult digitsAgree(const std::string& a, const std::string& b) {
  const int want = compareLines(a, b);
  std::uint64_t firstA = 0, firstB = 0;
  for (unsigned depth = 0;; ++depth) {
    std::uint64_t da = 0, db = 0;
    const bool moreA = eventLineDigit(a.c_str(), depth, firstA, &da);
    const bool moreB = eventLineDigit(b.c_str(), depth, firstB, &db);
    if (depth == 0) {
      firstA = da;
      firstB = db;
    }
    if (da != db) {
      const bool aFirst = da < db;
      if (want == (aFirst ? -1 : 1)) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << "digit " << depth << " puts \"" << (aFirst ? a : b)
                                           << "\" first, the comparator says " << want;
    }
    if (moreA != moreB) {
      return ::testing::AssertionFailure() << "equal digit " << depth << " but only one line goes on";
    }
    if (!moreA) return ::testing::AssertionSuccess();
    if (depth > 100) return ::testing::AssertionFailure() << "digits never stop";
  }
}

// An event line: place (34, right-justified), date (12), event letter, name (24), rin.
std::string eventLine(const std::string& place, const std::string& date, char event, const std::string& name,
                      int rin) {
  char text[128];
  std::snprintf(text, sizeof text, "%34.34s %-12.12s %c %-24.24s %d", place.c_str(), date.c_str(), event,
                name.c_str(), rin);
  return text;
}

const std::string kBlank34(34, ' ');

struct Pair {
  const char* what;
  std::string a, b;
};

std::vector<Pair> hardPairs() {
  const std::string p12 = "Texas,Harris";  // exactly one and a half digits
  const std::string p24 = p12 + ",Houston,Wes";  // exactly three
  return {
      {"case only", "Paris ABC", "paris abc"},
      {"capital against small past the fold", "[", "a"},
      {"backquote and at-sign around the letters", "`", "@"},
      {"blank below every letter", "a b", "ab"},
      {"tab below blank", "a\tb", "a b"},
      {"empty line", "", "a"},
      {"both empty", "", ""},
      {"one byte", "b", "B"},
      {"ends at the first digit's end", "Texas,Ha", "Texas,Hax"},
      {"ends inside the second digit", p12, p12 + "x"},
      {"ends at the third digit's end", p24, p24 + " "},
      {"equal first digit, case in the second", p12 + "abc", p12 + "ABD"},
      {"equal for 33 bytes", std::string(33, 'q') + "a", std::string(33, 'q') + "B"},
      {"equal for 34 bytes, then the rest", std::string(34, 'q') + "a", std::string(34, 'q') + "b"},
      {"UTF-8 against z", "\xC3\xA9tienne", "zeta"},
      {"UTF-8 capitals range not folded", "\xC1", "\xE1"},
      {"UTF-8 letters differing in the second byte", "\xC3\x89", "\xC3\xA9"},
      {"high byte against tab", "\x80", "\t"},
      {"no place, dates", eventLine("", "1900", 'B', "Smith John", 1), eventLine("", "1899", 'D', "Smith John", 2)},
      {"no place, no date, names", eventLine("", "", 'M', "smith", 3), eventLine("", "", 'M', "Smith", 2)},
      {"same place, event letters", eventLine("Ohio", "1850 MAR 2", 'B', "Ames", 1),
       eventLine("Ohio", "1850 MAR 2", 'D', "Ames", 1)},
      {"same place, first name word shorter", eventLine("Ohio", "1850", 'B', "Smith John", 9),
       eventLine("Ohio", "1701", 'B', "Smithson Al", 1)},
      {"same place, word ends with the line", std::string(50, 'x') + "Smith", std::string(50, 'x') + "Smith Al"},
      {"same place, tab inside the word", std::string(50, 'x') + "Sm\tith", std::string(50, 'x') + "Sm ith"},
      {"same place, long first words equal but for case", eventLine("Ohio", "1700", 'B', "Abcdefghijklmnopq Z", 2),
       eventLine("Ohio", "1850", 'B', "ABCDEFGHIJKLMNOPQ Y", 1)},
      {"same full-width place, the name before the date", eventLine(std::string(34, 'q'), "2000", 'B', "Ames", 1),
       eventLine(std::string(34, 'q'), "1800", 'B', "Zed", 1)},
      {"same place, one without name", std::string(49, 'x'), std::string(50, 'x') + "A"},
      {"same place, both without name", std::string(40, 'x') + "b", std::string(40, 'x') + "a"},
      {"same place, first words of eight letters and nine", eventLine("Ohio", "1850", 'B', "Abcdefgh Z", 1),
       eventLine("Ohio", "1700", 'B', "abcdefghi Y", 1)},
      {"same place, long first words differing in their third digit",
       eventLine("Ohio", "1700", 'B', "Abcdefghijklmnopqrs X", 1), eventLine("Ohio", "1850", 'B', "abcdefghijklmnopqrt W", 1)},
      {"same place and first word, the rest of the line after it", eventLine("Ohio", "1850", 'B', "Smith John", 1),
       eventLine("Ohio", "1850", 'B', "smith Al", 1)},
      {"same place and first word, the date before the rest", eventLine("Ohio", "1901", 'B', "Smith Al", 1),
       eventLine("Ohio", "1900", 'B', "smith John", 2)},
      {"a word that ends with the line against one closed by a blank", std::string(50, 'x') + "Abcdefgh",
       std::string(50, 'x') + "abcdefgh "},
      {"empty name at the end of the line against no name", std::string(50, 'x'), std::string(49, 'x')},
      {"a combining mark behind the place column", std::string(34, 'q') + "\xCC\x81" + std::string(20, 'a'),
       std::string(34, 'q') + std::string(22, 'a')},
      {"a combining mark behind column 50", std::string(50, 'q') + "e\xCC\x81tienne", std::string(50, 'q') + "etienne"},
      {"ASCII up to column 51, then UTF-8", std::string(51, 'q') + "\xC3\xA9", std::string(51, 'q') + "zz"},
      {"short against place-long", "x", kBlank34 + "x"},
      {"blank places, one line longer", kBlank34, kBlank34 + " 1900"},
      {"fewer blanks, then a tab, against more blanks", "  \tx", "   x"},
      {"fewer blanks, then a letter, against more blanks", "  x", "   x"},
      {"blanks only against more blanks", "  ", "   "},
      {"blanks only against blanks and a letter", "   ", "   a"},
      {"blanks, then the first digit's end", "   abcdefg", "   abcdefgh"},
      {"blanks, then case in the second digit", "   abcdefgX", "   abcdefgx"},
      {"blanks, then a letter only in the second digit", "   abcdefg", "   abcdefgA"},
      {"most counted blanks against fewer, then a tab", std::string(126, ' ') + "a", std::string(125, ' ') + "\t"},
      {"most counted blanks against fewer, then a letter", std::string(126, ' '), std::string(125, ' ') + "a"},
      {"more blanks than are counted, then a tab", std::string(127, ' ') + "\t", std::string(126, ' ') + "a"},
      {"more blanks than are counted, both", std::string(200, ' '), std::string(200, ' ') + "a"},
  };
}

class EventLineDigitsTest : public ::testing::TestWithParam<bool> {};

TEST_P(EventLineDigitsTest, AgreeWithTheComparatorOnHardPairs) {
  StyleScope style(GetParam());
  for (const Pair& p : hardPairs()) {
    SCOPED_TRACE(p.what);
    EXPECT_TRUE(digitsAgree(p.a, p.b));
    EXPECT_TRUE(digitsAgree(p.b, p.a));
  }
}

// The alternate order measures its columns in letters: a combining mark joins the
// letter before it, so a letter with its mark at a column's edge moves where the
// column ends. Each pair is one the whole-line order puts the other way round.
TEST(EventLineAlternateOrderTest, ColumnsEndAfterTheMarksOfTheirLastLetter) {
  StyleScope style(true);
  struct Case {
    const char* what;
    std::string first, second;  // the alternate order's
  } cases[] = {
      {"a mark behind column 50 belongs to the place and date side", std::string(49, 'q') + "b\xCC\x81" + "Abc",
       std::string(49, 'q') + "a" + "Abd"},
      {"a mark behind column 34 lengthens the place", std::string(33, 'q') + "e" + "\xFF",
       std::string(33, 'q') + "e\xCC\x81" + " 1850"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(compareLines(c.first, c.second), -1);
    EXPECT_EQ(compareLines(c.second, c.first), 1);
    EXPECT_TRUE(digitsAgree(c.first, c.second));
    StyleScope whole(false);
    EXPECT_EQ(compareLines(c.first, c.second), 1);
  }
}

// Lines over a small alphabet of the bytes that matter (both cases, blank, tab, the
// bytes beside the letters, UTF-8 bytes), with long shared stretches.
std::string randomLine(std::mt19937& rng) {
  static const char kBytes[] = {'a', 'A', 'b', 'B', 'z', 'Z', ' ', ' ', '\t', '[', '`', '@', '\xC3', '\xA9', '\xC1'};
  std::string s(rng() % 80, ' ');
  // Some lines begin with blanks, a few with more than a place column of them.
  const std::size_t blanks = rng() % 3 == 0 ? rng() % 140 : 0;
  // Runs of the same byte, so that many lines share long prefixes.
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = kBytes[rng() % sizeof kBytes];
    for (std::size_t run = 1 + rng() % 20; run > 0 && i < s.size(); --run) s[i++] = rng() % 3 ? c : kBytes[rng() % 4];
  }
  return std::string(blanks, ' ') + s;
}

TEST_P(EventLineDigitsTest, AgreeWithTheComparatorOnRandomLines) {
  StyleScope style(GetParam());
  std::mt19937 rng(GetParam() ? 1861 : 1865);
  std::vector<std::string> lines;
  for (int i = 0; i < 400; ++i) lines.push_back(randomLine(rng));
  // Near-copies: the same line with one byte's case changed, or cut short.
  for (int i = 0; i < 200; ++i) {
    std::string s = lines[rng() % lines.size()];
    if (!s.empty()) {
      char& c = s[rng() % s.size()];
      c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
      if (rng() % 2) s.resize(rng() % s.size());
    }
    lines.push_back(s);
  }
  int failures = 0;
  for (std::size_t i = 0; i < lines.size() && failures < 5; ++i) {
    for (std::size_t j = 0; j < lines.size() && failures < 5; ++j) {
      auto r = digitsAgree(lines[i], lines[j]);
      if (!r) {
        ++failures;
        ADD_FAILURE() << r.message() << "\n  a: \"" << lines[i] << "\"\n  b: \"" << lines[j] << "\"";
      }
    }
  }
}

// Event lines as the walk writes them, with many ties in every column.
std::vector<std::string> eventLines(std::size_t n, unsigned seed) {
  static const char* const kPlaces[] = {"", "Ohio", "ohio", "Texas,Harris,Houston", "TEXAS,harris,houston",
                                        "Franche-Comt\xC3\xA9, Vil", "Polska, Mazowi, Wola D\xC4\x85"};
  static const char* const kDates[] = {"", "1900", "1850 MAR 2", "ABT 1850"};
  static const char* const kNames[] = {"Smith John", "smith john", "Smithson Al", "", "\xC3\x89tienne Petit",
                                       "Ames"};
  std::mt19937 rng(seed);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(eventLine(kPlaces[rng() % 7], kDates[rng() % 4], "BDM"[rng() % 3], kNames[rng() % 6],
                            static_cast<int>(rng() % 50)));
  }
  return out;
}

TEST_P(EventLineDigitsTest, SortGivesTheComparatorsStableOrderOnAnyThreads) {
  StyleScope style(GetParam());
  std::vector<std::string> texts = eventLines(30000, 5);
  std::vector<char*> input;
  for (auto& t : texts) input.push_back(t.data());
  std::vector<char*> want = input;
  std::stable_sort(want.begin(), want.end(), [](char* a, char* b) { return compareEventLines(&a, &b) < 0; });
  for (unsigned threads : {1u, 3u, 8u}) {
    SCOPED_TRACE(::testing::Message() << threads << " threads");
    std::vector<char*> got = input;
    ASSERT_TRUE(fsort::digitSortLines(got.data(), got.size(), compareEventLines, eventLineDigit, threads));
    EXPECT_TRUE(got == want);
  }
}

// Memory whose second page cannot be read: a digit of a line that ends right before
// it must read nothing past the line's terminator that lies beyond the page.
class GuardedPage {
 public:
  GuardedPage() : page_(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))) {
    void* p = ::mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    base_ = static_cast<char*>(p);
    ::mprotect(base_ + page_, page_, PROT_NONE);
  }
  ~GuardedPage() {
    if (base_ != nullptr) ::munmap(base_, 2 * page_);
  }
  GuardedPage(const GuardedPage&) = delete;
  GuardedPage& operator=(const GuardedPage&) = delete;
  // Places the line so that its terminator is `slack` bytes before the guard.
  char* place(const std::string& line, std::size_t slack) {
    char* at = base_ + page_ - line.size() - 1 - slack;
    std::memcpy(at, line.c_str(), line.size() + 1);
    return at;
  }
  bool ok() const { return base_ != nullptr; }

 private:
  std::size_t page_;
  char* base_ = nullptr;
};

// Up to 8 bytes of text, folded, packed as a digit.
std::uint64_t foldedBytes(const std::string& text) {
  unsigned char bytes[fsort::kDigitBytes] = {};
  for (std::size_t i = 0; i < fsort::kDigitBytes && i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    bytes[i] = c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
  }
  std::uint64_t d = 0;
  fsort::packDigit(bytes, fsort::kDigitBytes, &d);
  return d;
}

// The whole-line digits written out byte by byte: a byte for the leading blanks (up to
// 126 of them), then the folded bytes behind them up to the terminator.
struct Digits {
  std::size_t lead = 0;
  std::uint64_t digit0 = 0;
  explicit Digits(const std::string& line) {
    while (lead < line.size() && lead < 126 && line[lead] == ' ') ++lead;
    const unsigned char next = lead < line.size() ? static_cast<unsigned char>(line[lead]) : 0;
    const std::uint64_t mark = lead == 126 ? 126 : next < ' ' ? lead : 253 - lead;
    digit0 = mark << 56 | foldedBytes(line.substr(lead, 7)) >> 8;
  }
  std::uint64_t at(const std::string& line, unsigned depth) const {
    return depth == 0 ? digit0 : foldedBytes(line.substr(std::min(line.size(), lead + 8 * depth - 1)));
  }
};

TEST(EventLineDigitsMemoryTest, DigitsAreTheFoldedBytesWhereverTheLineLies) {
  StyleScope style(false);
  GuardedPage page;
  ASSERT_TRUE(page.ok());
  for (const std::string& text : {std::string("AbZ\xC3\x89[`@ zQmM Texas,Harris"), std::string("   AbZ\xC3\x89[`@ zQmM Texas,H"),
                                 std::string(20, ' ') + "\tq"}) {
    for (std::size_t length = 0; length <= text.size(); ++length) {
      const std::string line = text.substr(0, length);
      const Digits want(line);
      for (std::size_t slack : {0, 1, 5, 11, 12, 40}) {
        SCOPED_TRACE(::testing::Message() << "\"" << line << "\", " << slack << " before the guard");
        const char* at = page.place(line, slack);
        std::uint64_t first = 0;
        for (unsigned depth = 0;; ++depth) {
          std::uint64_t got = 0;
          const bool more = eventLineDigit(at, depth, first, &got);
          if (depth == 0) first = got;
          EXPECT_EQ(got, want.at(line, depth)) << "digit " << depth;
          EXPECT_EQ(more, length >= want.lead + 8 * depth + 7) << "digit " << depth;
          if (!more) break;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Styles, EventLineDigitsTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Alternate" : "Default"; });

}  // namespace
}  // namespace pd::report
