// The event-line comparator. It passes equal runs of bytes a word at a time, so it is
// checked against a plain byte-by-byte fold of the same order: hand-picked pairs of
// lines in both styles (around the case fold and the terminator, and field against
// field across the columns), generated lines with long shared
// prefixes in both styles, and lines that end right at the end of readable memory.
// It must also be a consistent order over any lines, in both styles, so that the sort
// and its merges agree on it: antisymmetric, equal to itself, and transitive.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "fields/fields.h"
#include "fields/letters.h"
#include "report/report.h"
#include "support/test_support.h"

namespace pd::report {
namespace {

using test::eventLine;

int sign(int v) { return (v > 0) - (v < 0); }

unsigned fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32u : c; }

// One byte at a time, at most `limit` bytes: capitals as small letters, first
// difference decides by unsigned value, a line that ends first sorts first.
int foldedByBytes(const char* a, const char* b, std::size_t limit) {
  for (std::size_t i = 0; i < limit; ++i) {
    unsigned x = fold(static_cast<unsigned char>(a[i]));
    unsigned y = fold(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
  return 0;
}

// The order of the report in both styles, written out step by step. The columns are
// display columns (fields/letters.h): the place column is the bytes of the first 34, the
// name column starts at the byte where column 50 is reached.
int expectedOrder(const std::string& a, const std::string& b, bool alternate) {
  const std::size_t whole = static_cast<std::size_t>(-1);
  if (alternate) {
    const std::size_t pa = fields::fittingLength(a, 34);
    const std::size_t pb = fields::fittingLength(b, 34);
    int r = foldedByBytes(a.substr(0, pa).c_str(), b.substr(0, pb).c_str(), whole);
    if (r != 0) return r;
    const std::size_t na = fields::fittingLength(a, 50);
    const std::size_t nb = fields::fittingLength(b, 50);
    const bool aHasName = fields::displayWidth(a) >= 50;
    const bool bHasName = fields::displayWidth(b) >= 50;
    if (aHasName != bHasName) return aHasName ? 1 : -1;
    if (aHasName) {
      std::size_t la = a.substr(na).find(' ');
      std::size_t lb = b.substr(nb).find(' ');
      if (la == std::string::npos) la = a.size() - na;
      if (lb == std::string::npos) lb = b.size() - nb;
      r = foldedByBytes(a.c_str() + na, b.c_str() + nb, std::min(la, lb) + 1);
      if (r != 0) return r;
    }
  }
  return foldedByBytes(a.c_str(), b.c_str(), whole);
}

// An event line laid out as the walk lays it out, in display columns, without its
// newline.
std::string laidOut(const std::string& place, const std::string& date, char letter,
                    const std::string& name, int rin = 1) {
  char line[fields::kEventLineMax + 1];
  std::size_t n = fields::formatEventLine(line, place.c_str(), date.c_str(), letter, name.c_str(), rin);
  return std::string(line, n - 1);
}

class StyleScope {
 public:
  explicit StyleScope(bool alternate) : saved_(options().alternateSort) {
    options().alternateSort = alternate ? 1 : 0;
  }
  ~StyleScope() { options().alternateSort = saved_; }

 private:
  std::int16_t saved_;
};

int compareTexts(const char* a, const char* b) { return sign(compareEventLines(&a, &b)); }
int compare(const std::string& a, const std::string& b) { return compareTexts(a.c_str(), b.c_str()); }

const std::string kBoston = " Massachusetts, Suffolk,Boston";
const std::string kLine = eventLine(kBoston, "1900 JAN 12", 'B', "Smith John Paul", 12);

// ---------------------------------------------------------------- pairs of lines

enum class Style { Default, Alternate };

struct Case {
  const char* name;
  std::string a;
  std::string b;
  int expected;
  Style style = Style::Default;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<Case> cases() {
  std::string upper = kLine;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string later = kLine;
  later[60] = 'z';
  std::string e33;  // 33 letters é
  for (int i = 0; i < 33; ++i) e33 += "\xC3\xA9";
  return {
      {"IdenticalLines", kLine, kLine, 0},
      {"CaseOnlyDifferenceIsEqual", kLine, upper, 0},
      {"DifferenceDeepInTheLine", kLine, later, -1},
      {"ShorterPrefixSortsFirst", kLine.substr(0, 40), kLine, -1},
      {"PrefixEndingOnAWordBoundary", kLine.substr(0, 16), kLine, -1},
      {"EmptyLineFirst", "", "a", -1},
      {"BothEmpty", "", "", 0},
      {"CharactersBetweenZAndaSortBelowLetters", "abcdefgh[", "abcdefghA", -1},
      {"UnderscoreBelowSmallLetterButAboveCapital", "ABCDEFGH_", "abcdefgha", -1},
      {"AtSignAndBraceAreNotLetters", "@@@@@@@@{", "````````{", -1},
      {"HighBytesAreNeverFolded", "12345678\xC9", "12345678\xE9", -1},
      {"HighByteAboveAsciiLetter", "Zoe\xC3\xAB", "Zoez", 1},
      {"FoldBeforeTheTerminatorInOneWord", "aBc", "AbC", 0},
      {"TerminatorInTheMiddleOfAWord", std::string("abcd"), std::string("abcde"), -1},
      {"RinsCompareAsText", kLine, eventLine(kBoston, "1900 JAN 12", 'B', "Smith John Paul", 3), -1},
      {"PlacesOfDifferentCaseAreOnePlace", eventLine("boston", "", 'B', "x"), eventLine("BOSTON", "", 'B', "y"), -1},
      {"DateBeforeName", eventLine(kBoston, "1899", 'B', "Zorn"), eventLine(kBoston, "1900", 'B', "Adams"), -1},
      // The alternate style: place, then surname, then the rest of the line.
      {"SurnameBeforeDate", eventLine(kBoston, "1950", 'B', "Smith John"),
       eventLine(kBoston, "1800", 'B', "Smithson Al"), -1, Style::Alternate},
      {"SameSurnameThenDate", eventLine(kBoston, "1950", 'B', "Smith John"),
       eventLine(kBoston, "1800", 'D', "Smith Mary", 2), 1, Style::Alternate},
      {"NoSurnameFirst", eventLine(kBoston, "1950", 'B', " John"), eventLine(kBoston, "1800", 'B', "Adams", 2), -1,
       Style::Alternate},
      {"PlaceBeforeSurname", eventLine(" Ohio", "1950", 'B', "Zorn"), eventLine(kBoston, "1800", 'B', "Adams", 2), 1,
       Style::Alternate},
      {"PlacesOfDifferentCaseAreOnePlaceBeforeTheSurname",
       eventLine(" massachusetts, suffolk,boston", "1950", 'B', "Adams"),
       eventLine(" MASSACHUSETTS, SUFFOLK,BOSTON", "1800", 'B', "Brown", 2), -1, Style::Alternate},
      // Lines of letters longer than a byte: the columns are display columns.
      {"DefaultStyleComparesWholeLinesOfLetters", laidOut(" France,Orl\xC3\xA9" "ans", "1800", 'B', "Zorn"),
       laidOut(" France,Orleans", "1900", 'B', "Adams"), 1},
      {"AccentedPlaceThenSurnameFromColumnFifty", laidOut(" France,Orl\xC3\xA9" "ans", "1800", 'B', "Zorn"),
       laidOut(" France,Orl\xC3\xA9" "ans", "1900", 'B', "Adams", 2), 1, Style::Alternate},
      {"PlaceColumnHoldsThirtyFourLetters", laidOut(e33 + "z", "1800", 'B', "Zorn"),
       laidOut(e33 + "\xC3\xA9", "1900", 'B', "Adams", 2), -1, Style::Alternate},
      {"CyrillicSurnamesBeforeDate",
       laidOut(" Moskva", "1900", 'B', "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2 P"),
       laidOut(" Moskva", "1800", 'B', "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2\xD0\xB0 A", 2), -1,
       Style::Alternate},
      {"WidePlaceLettersThenSurname", laidOut(" \xE6\x9D\xB1\xE4\xBA\xAC", "1800", 'B', "Zorn"),
       laidOut(" \xE6\x9D\xB1\xE4\xBA\xAC", "1900", 'B', "Adams", 2), 1, Style::Alternate},
  };
}

class CompareCases : public ::testing::TestWithParam<Case> {};

TEST_P(CompareCases, OrdersThePairAsTheByteWiseFoldDoes) {
  const Case& c = GetParam();
  const bool alternate = c.style == Style::Alternate;
  StyleScope style(alternate);
  EXPECT_EQ(compare(c.a, c.b), c.expected);
  EXPECT_EQ(compare(c.b, c.a), -c.expected);
  EXPECT_EQ(expectedOrder(c.a, c.b, alternate), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Lines, CompareCases, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- three lines

struct OrderCase {
  const char* name;
  std::string a, b, c;
};
void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class ComparatorOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(ComparatorOrder, IsConsistentInBothStyles) {
  const OrderCase& c = GetParam();
  const std::string* lines[3] = {&c.a, &c.b, &c.c};
  for (bool alternate : {false, true}) {
    StyleScope style(alternate);
    const char* styleName = alternate ? "alternate" : "default";
    for (const std::string* x : lines) {
      EXPECT_EQ(compare(*x, *x), 0) << styleName;
      for (const std::string* y : lines) {
        EXPECT_EQ(compare(*x, *y), -compare(*y, *x)) << styleName;
        for (const std::string* z : lines) {
          if (compare(*x, *y) <= 0 && compare(*y, *z) <= 0) {
            EXPECT_LE(compare(*x, *z), 0) << styleName << ": " << *x << " | " << *y << " | " << *z;
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ComparatorOrder,
    ::testing::Values(
        OrderCase{"surnames_and_dates",
                  eventLine("Boston", "1900", 'B', "Smithson Al"), eventLine("Boston", "1800", 'B', "Smith John"),
                  eventLine("boston", "1850", 'D', "SMITH Ann")},
        OrderCase{"no_surname_and_places_in_other_case",
                  eventLine("Salem", "1900", 'B', " John"), eventLine("SALEM", "1700", 'M', "Adams Eve"),
                  eventLine("salem", "", 'D', "adams")},
        // A line that ends before the name column, between two that do not.
        OrderCase{"line_shorter_than_the_name_column", eventLine("", "1850", 'B', "").substr(0, 39),
                  eventLine("", "1900", 'B', "Adams"), eventLine("", "1800", 'B', "Zorn")},
        OrderCase{"lines_shorter_than_the_place", "Bos", "Boston", "boston x"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- generated lines

// Lines drawn from a few characters around the fold ('@', 'A', 'Z', '[', '`', 'a',
// 'z', '{', blanks, high bytes), sharing long prefixes and differing in case, at every
// alignment relative to a word.
std::vector<std::string> generatedLines(std::mt19937& rng, int count) {
  const std::string alphabet = "@AZ[`az{ Bb\xC1\xE1\xDA\xFA\x7F\x80";
  std::uniform_int_distribution<int> pick(0, static_cast<int>(alphabet.size()) - 1);
  std::uniform_int_distribution<int> length(0, 90);
  std::uniform_int_distribution<int> coin(0, 3);
  std::string base;
  for (int i = 0; i < 90; ++i) base += alphabet[static_cast<std::size_t>(pick(rng))];
  std::vector<std::string> lines;
  for (int n = 0; n < count; ++n) {
    std::string l = base.substr(0, static_cast<std::size_t>(length(rng)));
    for (char& c : l) {
      int r = coin(rng);
      if (r == 0) c = alphabet[static_cast<std::size_t>(pick(rng))];
      else if (r == 1 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      else if (r == 1 && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    lines.push_back(l);
  }
  return lines;
}

TEST(CompareGenerated, BothStylesMatchTheByteWiseFoldAtEveryAlignment) {
  std::mt19937 rng(1234);
  std::vector<std::string> lines = generatedLines(rng, 300);
  std::vector<char> arena(256);
  for (bool alternate : {false, true}) {
    StyleScope style(alternate);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string& a = lines[i];
      const std::string& b = lines[(i * 7 + 3) % lines.size()];
      for (std::size_t shift = 0; shift < 8; ++shift) {
        // The first line moves through every offset within a word, the second stays.
        std::memcpy(arena.data() + shift, a.c_str(), a.size() + 1);
        std::memcpy(arena.data() + 128, b.c_str(), b.size() + 1);
        ASSERT_EQ(compareTexts(arena.data() + shift, arena.data() + 128), expectedOrder(a, b, alternate))
            << (alternate ? "alternate" : "default") << " shift " << shift << "\n[" << a << "]\n[" << b << "]";
      }
    }
  }
}

// Two pages, the second unreadable: a line whose terminator is the last readable byte
// is compared without touching the second page.
class GuardedPage {
 public:
  GuardedPage() : page_(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))) {
    void* p = ::mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    base_ = static_cast<char*>(p);
    ::mprotect(base_ + page_, page_, PROT_NONE);
  }
  ~GuardedPage() {
    if (base_) ::munmap(base_, 2 * page_);
  }
  // Places the line so that its terminator is the last byte before the guard.
  char* placeAtEnd(const std::string& line) {
    char* at = base_ + page_ - line.size() - 1;
    std::memcpy(at, line.c_str(), line.size() + 1);
    return at;
  }
  bool ok() const { return base_ != nullptr; }

 private:
  std::size_t page_;
  char* base_ = nullptr;
};

TEST(CompareAtMemoryEnd, LinesEndingAtTheLastReadableByte) {
  GuardedPage first, second;
  ASSERT_TRUE(first.ok() && second.ok());
  for (bool alternate : {false, true}) {
    StyleScope style(alternate);
    for (std::size_t length = 0; length <= kLine.size(); ++length) {
      std::string a = kLine.substr(0, length);
      std::string b = kLine;
      char* pa = first.placeAtEnd(a);
      char* pb = second.placeAtEnd(b);
      EXPECT_EQ(compareTexts(pa, pb), expectedOrder(a, b, alternate)) << length;
      EXPECT_EQ(compareTexts(pb, pa), expectedOrder(b, a, alternate)) << length;
      EXPECT_EQ(compareTexts(pa, pa), 0) << length;
    }
  }
}

}  // namespace
}  // namespace pd::report
