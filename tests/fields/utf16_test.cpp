// UTF-16 files read as UTF-8 lines, with every line's position a byte offset in the file.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "fields/charset.h"
#include "fields/utf16.h"

namespace pd::fields {
namespace {

// The UTF-16 bytes of the code units, in the byte order asked for.
std::string units(const std::vector<char16_t>& us, bool bigEndian) {
  std::string out;
  for (char16_t u : us) {
    char hi = static_cast<char>(u >> 8);
    char lo = static_cast<char>(u & 0xFF);
    out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
  }
  return out;
}

struct Line {
  std::string text;
  std::int64_t position;  // where it begins in the file
  bool operator==(const Line&) const = default;
};
void PrintTo(const Line& l, std::ostream* os) { *os << '"' << l.text << "\" at " << l.position; }

// All the lines of a file in the byte order given, read from `start` on (just after
// the mark, when there is one).
std::vector<Line> readAll(const std::string& file, bool bigEndian, std::size_t start,
                          std::size_t maxBytes = 255) {
  std::size_t at = start;
  Utf16LineReader reader([&] { return at < file.size() ? static_cast<unsigned char>(file[at++]) : -1; },
                         bigEndian, static_cast<std::int64_t>(at));
  std::vector<Line> lines;
  std::string text;
  for (;;) {
    std::int64_t position = reader.position();
    if (!reader.readLine(text, maxBytes)) break;
    lines.push_back({text, position});
  }
  EXPECT_EQ(reader.position(), static_cast<std::int64_t>(file.size()));
  return lines;
}

struct Utf16Case {
  std::string name;
  std::vector<char16_t> units;
  std::vector<Line> lines;  // positions counted from the first unit
};
void PrintTo(const Utf16Case& c, std::ostream* os) { *os << c.name; }

class Utf16 : public ::testing::TestWithParam<Utf16Case> {};

// Every case in both byte orders, with and without a mark (which moves each position
// by its two bytes).
TEST_P(Utf16, ReadsTheSameLinesInEveryByteOrderWithOrWithoutAMark) {
  const Utf16Case& c = GetParam();
  for (bool bigEndian : {false, true}) {
    for (bool mark : {false, true}) {
      std::string file = units(c.units, bigEndian);
      if (mark) file = units({0xFEFF}, bigEndian) + file;
      std::vector<Line> expected = c.lines;
      for (Line& l : expected) l.position += mark ? 2 : 0;
      EXPECT_EQ(readAll(file, bigEndian, mark ? 2 : 0), expected) << (bigEndian ? "big-endian" : "little-endian")
                                         << (mark ? " with a mark" : " without a mark");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fields, Utf16,
    ::testing::Values(
        Utf16Case{"lf", {u'0', u' ', u'H', u'\n', u'1', u'\n'}, {{"0 H", 0}, {"1", 8}}},
        Utf16Case{"cr_lf", {u'0', u'\r', u'\n', u'1', u'\r', u'\n'}, {{"0", 0}, {"1", 6}}},
        Utf16Case{"lone_cr", {u'0', u'\r', u'1', u'\r'}, {{"0", 0}, {"1", 4}}},
        Utf16Case{"empty_lines", {u'0', u'\n', u'\n', u'\r', u'\n', u'1'}, {{"0", 0}, {"", 4}, {"", 6}, {"1", 10}}},
        Utf16Case{"no_line_end_at_the_end", {u'0', u'\n', u'1'}, {{"0", 0}, {"1", 4}}},
        Utf16Case{"letters", {u'0', u'\n', 0x00E9, 0x0416, 0x5C71, u'\n'}, {{"0", 0}, {"éЖ山", 4}}},
        Utf16Case{"surrogate_pair", {u'a', 0xD834, 0xDD1E, u'b', u'\n', u'c'}, {{"a𝄞b", 0}, {"c", 10}}},
        Utf16Case{"unpaired_high_then_a_letter", {u'a', 0xD834, u'b', u'\n'}, {{"a\uFFFDb", 0}}},
        Utf16Case{"unpaired_high_then_the_line_end", {u'a', 0xD834, u'\r', u'\n', u'b'},
                  {{"a\uFFFD", 0}, {"b", 8}}},
        Utf16Case{"two_high_surrogates_then_a_low", {0xD834, 0xD834, 0xDD1E}, {{"\uFFFD𝄞", 0}}},
        Utf16Case{"unpaired_low", {u'a', 0xDD1E, u'b'}, {{"a\uFFFDb", 0}}},
        Utf16Case{"high_surrogate_at_the_end", {u'a', 0xD834}, {{"a\uFFFD", 0}}},
        Utf16Case{"cr_then_a_surrogate_pair", {u'a', u'\r', 0xD834, 0xDD1E}, {{"a", 0}, {"𝄞", 4}}},
        Utf16Case{"nothing", {}, {}}));

TEST(Utf16, ASingleByteLeftAtTheEndIsAReplacement) {
  std::string file = units({u'0', u'\n'}, false) + "x";
  EXPECT_EQ(readAll(file, false, 0), (std::vector<Line>{{"0", 0}, {"\uFFFD", 4}}));
}

// A file as some Windows programs write it, and the same file without its mark: the
// set is found from the first bytes, and the lines are those of the file in UTF-8.
TEST(Utf16, GivesTheSameTextAsTheSameFileInUtf8) {
  const std::string utf8 = "0 HEAD\r\n1 CHAR UNICODE\r\n0 @I1@ INDI\r\n1 NAME Guérech /de BRETAGNE/\r\n";
  const std::u16string text = u"0 HEAD\r\n1 CHAR UNICODE\r\n0 @I1@ INDI\r\n1 NAME Guérech /de BRETAGNE/\r\n";
  const std::vector<char16_t> us(text.begin(), text.end());
  for (bool bigEndian : {false, true}) {
    for (bool mark : {false, true}) {
      std::string file = (mark ? units({0xFEFF}, bigEndian) : "") + units(us, bigEndian);
      std::optional<DetectedCharset> d = charsetFromFirstBytes(file);
      ASSERT_TRUE(d.has_value());
      EXPECT_EQ(d->charset, bigEndian ? Charset::utf16BigEndian : Charset::utf16LittleEndian);
      EXPECT_EQ(d->markLength, mark ? 2u : 0u);
      std::string joined;
      for (const Line& l : readAll(file, bigEndian, d->markLength)) joined += l.text + "\r\n";
      EXPECT_EQ(joined, utf8);
    }
  }
}

TEST(Utf16, ALongLineIsCutAtAWholeLetterAndReadToItsEnd) {
  std::vector<char16_t> us = {u'a', u'b', 0x00E9, u'c', u'\n', u'd', u'\n'};
  // "abé" is 4 bytes: a cut at 3 leaves the é out, and nothing after it is taken.
  std::string file = units(us, false);
  std::size_t at = 0;
  Utf16LineReader reader([&] { return at < file.size() ? static_cast<unsigned char>(file[at++]) : -1; },
                         false, 0);
  std::string line;
  ASSERT_TRUE(reader.readLine(line, 3));
  EXPECT_EQ(line, "ab");
  EXPECT_TRUE(reader.lineWasCut());
  EXPECT_EQ(reader.position(), 10);
  ASSERT_TRUE(reader.readLine(line, 3));
  EXPECT_EQ(line, "d");
  EXPECT_FALSE(reader.lineWasCut());
  EXPECT_FALSE(reader.readLine(line, 3));
  EXPECT_EQ(line, "");
}

TEST(Utf16, RestartsAtASoughtOffset) {
  std::string file = units({u'0', u'\r', u'1', u'2', u'\n', u'3', u'\n'}, true);
  std::size_t at = 0;
  Utf16LineReader reader([&] { return at < file.size() ? static_cast<unsigned char>(file[at++]) : -1; },
                         true, 0);
  std::string line;
  ASSERT_TRUE(reader.readLine(line, 255));  // "0", with the '1' read ahead
  at = 10;                                   // the caller seeks to the line "3"
  reader.restart(10);
  ASSERT_TRUE(reader.readLine(line, 255));
  EXPECT_EQ(line, "3");
  EXPECT_EQ(reader.position(), 14);
}

}  // namespace
}  // namespace pd::fields
